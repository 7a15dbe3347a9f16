// Start-up, each case in a process of its own: the real program with a missing or mismatching core
// library, and the UI's start-up (this binary as a probe, run with "--probe" and the arguments the
// program would pass) against the fake core with a temporary XDG_DATA_HOME: the screens under the
// splash before the core is called, the catalog path made and handed to init_editor, the failure
// block, the one line and end for a catalog another program has open, and the profiling run before
// the splash may go.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/app_shell.hpp"
#include "corlith_bridge.h"
#include "image_fixtures.hpp"
#include "support/fake_core.hpp"
#include "ui/shell/splash_screen.hpp"

namespace fn = corlith::fn;
using corlith::test::ok;
using corlith::test::Wire;

namespace {

// The probe: what libapp.so's entry point does, in a window of its own. It tells when the screen
// tree has started (and whether the splash covers it), and ends once start-up has ended, printing
// the start-up error it shows.
int probe(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Velquin");
    QApplication::setApplicationName("Velquin");
    QStringList args;
    for (int i = 2; i < argc; ++i) args << QString::fromUtf8(argv[i]);
    QWidget view;
    auto splashShowing = [&] {
        auto* root = view.findChild<corlith::app::CorlithApp*>();
        return root && root->splash()->isShowingSplash() ? "yes" : "no";
    };
    const int rc = corlith::app::uiMain(args, &view, [&] {
        std::fprintf(stderr, "[probe] screen tree started, splash showing: %s\n", splashShowing());
        view.show();
        auto* root = view.findChild<corlith::app::CorlithApp*>();
        QObject::connect(root, &corlith::app::CorlithApp::startupEnded, &app, [&] {
            const auto& error = corlith::app::appServices()->editor->initError();
            std::fprintf(stderr, "[probe] start-up ended, start-up error: %s, splash showing: %s\n",
                         error ? qPrintable(*error) : "none", splashShowing());
            QTimer::singleShot(0, &app, [&] {
                // The font the screens' texts are drawn in.
                if (auto* text = view.findChild<QWidget*>("init_error_text"))
                    std::fprintf(stderr, "[probe] text font: %s\n", qPrintable(QFontInfo(text->font()).family()));
                app.quit();
            });
        });
    });
    if (rc != 0) return rc;
    return app.exec();
}

struct Run {
    int exitCode = -1;
    QString output;  // standard output and error, in order
    QStringList log;  // the fake core's lines
};

QString hexText(const QString& s) { return QString::fromLatin1(Wire().text(s.toStdString()).hex()); }

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    Run start(const QString& program, const QStringList& args, const QList<Wire>& scriptLines = {},
              const QList<int>& scriptFunctions = {}, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        const QString script = dir_.filePath("script.txt");
        const QString log = dir_.filePath("fake.log");
        QFile::remove(log);
        QFile s(script);
        s.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int i = 0; i < scriptLines.size(); ++i)
            s.write(QString("%1 0 %2\n").arg(scriptFunctions[i]).arg(QString::fromLatin1(scriptLines[i].hex())).toUtf8());
        s.close();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("FAKE_CORE_SCRIPT", script);
        env.insert("FAKE_CORE_LOG", log);
        if (!env.contains("XDG_DATA_HOME")) env.insert("XDG_DATA_HOME", dir_.filePath("data"));
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));  // the program's settings of this run only
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(30000)) p.kill();
        Run r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.output = QString::fromUtf8(p.readAll());
        QFile l(log);
        if (l.open(QIODevice::ReadOnly)) r.log = QString::fromUtf8(l.readAll()).split('\n', Qt::SkipEmptyParts);
        return r;
    }

    QProcessEnvironment withFakeCore() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CORE_LIBRARY_DIR", FAKE_CORE_DIR);
        return env;
    }

    Run startProbe(const QStringList& args, const QList<int>& functions, const QList<Wire>& replies,
                   QProcessEnvironment env) {
        return start(QCoreApplication::applicationFilePath(), QStringList{"--probe"} + args, replies, functions, env);
    }

    // The functions the fake core's log shows called, by name.
    static QStringList calls(const Run& r) {
        QStringList c;
        for (const QString& line : r.log)
            if (line.startsWith("call ")) c << corlith::test::callName(line.section(' ', 1, 1).toInt());
        return c;
    }

    // A call's line in the fake core's log.
    static QString callLine(std::int32_t function, const QString& path) {
        return "call " + QString::number(function) + " " + hexText(path);
    }

private slots:
    // No core library beside the program: the program stops, shows nothing, ends with 1.
    void theProgramStopsWithoutItsCoreLibrary() {
        const QString bundle = dir_.filePath("bundle");
        QDir().mkpath(bundle + "/data");
        QVERIFY(QFile::copy(CORLITH_BUNDLE_DIR "/corlith", bundle + "/corlith"));
        QVERIFY(QFile::copy(CORLITH_BUNDLE_DIR "/data/libapp.so", bundle + "/data/libapp.so"));
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("CORE_LIBRARY_DIR");
        const Run r = start(bundle + "/corlith", {}, {}, {}, env);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.output.contains("Velquin cannot start: Failed to load the core library by open(libcorlith_ffi.so)"
                                   "(after trying " + bundle + "/lib/libcorlith_ffi.so but it does not exist)"),
                 qPrintable(r.output));
        QVERIFY(!r.output.contains("first frame"));
    }

    // A core library of another API definition: nothing registered, nothing called, exit code 1.
    void theProgramStopsAtAContentHashMismatch() {
        auto env = withFakeCore();
        env.insert("FAKE_CORE_CONTENT_HASH", "12345");
        const Run r = start(CORLITH_BUNDLE_DIR "/corlith", {}, {}, {}, env);
        QCOMPARE(r.exitCode, 1);
        const QString ui = QString::number(CORLITH_API_CONTENT_HASH);
        QVERIFY2(r.output.contains(QRegularExpression("content hash mismatch: the UI was built with " + ui +
                                                      " and the core library reports 12345; .*rebuild the core")),
                 qPrintable(r.output));
        QVERIFY(r.output.contains("Core library loaded from " FAKE_CORE_DIR "/libcorlith_ffi.so"));
        QVERIFY2(r.log.isEmpty(), qPrintable(r.log.join('\n')));
        QVERIFY(!r.output.contains("first frame"));
    }

    // Without a usable display the program says so and ends with 1, instead of Qt's abort.
    void theProgramEndsWithOneWithoutADisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("message");
        QTest::newRow("no display at all") << QString() << "corlith: no display to open the window on";
        QTest::newRow("an X display nobody serves") << ":87" << "corlith: the window system cannot be used";
    }
    void theProgramEndsWithOneWithoutADisplay() {
        QFETCH(QString, display);
        QFETCH(QString, message);
        auto env = withFakeCore();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
        if (!display.isEmpty()) env.insert("DISPLAY", display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(CORLITH_BUNDLE_DIR "/corlith", {});
        QVERIFY(p.waitForFinished(30000));
        const QString output = QString::fromUtf8(p.readAll());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(output.contains(message), qPrintable(output));
    }

    void startUpMakesTheCatalogPathAndInitialises() {
        // init_editor, then the history, the catalog, the user presets and the stacks, then the
        // import jobs.
        const Run r = startProbe({},
                                 {fn::init_editor, fn::get_history_summary, fn::can_undo, fn::can_redo,
                                  fn::current_history_index, fn::search_catalog, fn::list_presets, fn::list_groups,
                                  fn::restore_import_jobs, fn::list_import_jobs},
                                 {ok(), ok().text("[]"), ok().u8(0), ok().u8(0), ok().u32(0), ok().text("[]"), ok().text("[]"),
                                  ok().text("[]"), ok().u64(0), ok().i32(0)},
                                 withFakeCore());
        QCOMPARE(r.exitCode, 0);
        const QString folder = dir_.filePath("data") + "/Velquin/Velquin";
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(r.log.mid(0, 4), (QStringList{"store_post_function", "init_ui_api", "create_shutdown_callback",
                                               callLine(fn::init_editor, folder + "/catalog.db")}));
        QCOMPARE(calls(r).join(' '), QString("init_editor get_history_summary can_undo can_redo current_history_index "
                                             "search_catalog list_presets list_groups restore_import_jobs list_import_jobs"));
        QCOMPARE(r.log.last(), QString("shutdown_callback_ran"));
        // The screens come first, under the splash, and the core is called after.
        QVERIFY2(r.output.contains("[probe] screen tree started, splash showing: yes"), qPrintable(r.output));
        QVERIFY2(r.output.contains("[probe] start-up ended, start-up error: none, splash showing: yes"),
                 qPrintable(r.output));
        QVERIFY(!r.output.contains("FAILED"));
    }

    void aFailingInitPrintsTheBlockAndShowsTheBanner() {
        const QString error = "Failed to init catalog: unable to open database file";
        const Run r = startProbe({}, {fn::init_editor}, {Wire().u8(1).text(error.toStdString())}, withFakeCore());
        QCOMPARE(r.exitCode, 0);
        const QString db = dir_.filePath("data") + "/Velquin/Velquin/catalog.db";
        const QString block = "=== Editor init FAILED ===\nerror : " + error +
                              "\nstack : runAppWithDeps: EditorState.initialize\ndbPath: " + db + "\n" +
                              QString(26, '=') + "\n";
        QVERIFY2(r.output.contains(block), qPrintable(r.output));
        QVERIFY(r.output.contains("[probe] start-up ended, start-up error: " + error));
        QVERIFY2(r.output.contains("[probe] text font: Inter\n"), qPrintable(r.output));
        QCOMPARE(calls(r), QStringList{"init_editor"});  // import jobs are not restored after a failed init
    }

    // The catalog is open in another running program: one line says so, and the program ends with
    // 1 instead of starting with a banner (no failure block, no further call).
    void aCatalogOpenElsewhereEndsTheProgramWithOneLine() {
        const QString db = dir_.filePath("data") + "/Velquin/Velquin/catalog.db";
        const QString error = QString(CORLITH_CATALOG_IN_USE) + " (process 4242): " + db;
        const Run r = startProbe({}, {fn::init_editor}, {Wire().u8(1).text(error.toStdString())}, withFakeCore());
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.output.count(error + "\n"), 1);
        QVERIFY2(!r.output.contains("FAILED"), qPrintable(r.output));
        QVERIFY2(!r.output.contains("[probe] start-up ended"), qPrintable(r.output));
        QCOMPARE(calls(r), QStringList{"init_editor"});
    }

    // XDG_DATA_HOME is a file: the folder cannot be made, the path is never known.
    void anUnusableDataFolderFailsBeforeThePathIsKnown() {
        const QString file = dir_.filePath("not-a-folder");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        auto env = withFakeCore();
        env.insert("XDG_DATA_HOME", file);
        const Run r = startProbe({}, {}, {}, env);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.output.contains("=== Editor init FAILED ===\nerror : the application-support folder is "
                                   "unavailable: " + file + "/Velquin/Velquin\n"),
                 qPrintable(r.output));
        QVERIFY(r.output.contains("\ndbPath: null\n"));
        QVERIFY(calls(r).isEmpty());
    }

    // The profiling run opens and closes the image three times under the splash: it ends before
    // start-up does, so the editor shows only after the last cycle.
    void theProfilingRunEndsBeforeTheSplashGoes() {
        const QString image = dir_.filePath("profile.jpg");
        QVERIFY(velquin::fixtures::write_jpeg(image.toStdString(), velquin::fixtures::gradient(64, 48)).has_value());
        const QString marker = dir_.filePath("marker.txt");
        QList<int> functions{fn::init_editor, fn::restore_import_jobs, fn::list_import_jobs};
        QList<Wire> replies{ok(), ok().u64(0), ok().i32(0)};
        for (int i = 0; i < 3; ++i) {
            functions << fn::open_image << fn::get_active_image_info << fn::release_image;
            replies << ok().text("img_" + std::to_string(i + 1))
                    << ok().u8(1).text(R"({"file_name":"profile.jpg","height":48,"image_id":"img_1","width":64})")
                    << ok().u8(1);
        }
        const Run r = startProbe({"--profile-open", image, "--profile-repeat", "3", "--profile-close-after", "50",
                                  "--profile-marker", marker},
                                 functions, replies, withFakeCore());
        QCOMPARE(r.exitCode, 0);
        // Each open also reads the image's edits, preview, history and palette.
        QStringList steps;
        for (const QString& f : calls(r))
            if (QStringList{"init_editor", "restore_import_jobs", "list_import_jobs", "open_image", "release_image"}.contains(f))
                steps << f;
        QCOMPARE(steps.join(' '), QString("init_editor restore_import_jobs list_import_jobs open_image release_image "
                                          "open_image release_image open_image release_image"));
        QVERIFY(r.log.contains(callLine(fn::open_image, image)));
        const qsizetype lastClose = r.output.indexOf("[profile] cycle 2 close: " + image);
        const qsizetype ended = r.output.indexOf("[probe] start-up ended, start-up error: none, splash showing: yes");
        QVERIFY2(lastClose > 0 && ended > lastClose, qPrintable(r.output));
        QVERIFY(r.output.indexOf("[probe] screen tree started") < r.output.indexOf("[profile] cycle 0 open: "));
        QFile m(marker);
        QVERIFY(m.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(m.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines[5].endsWith(" close 2 " + image));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--probe") return probe(argc, argv);
    QApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
