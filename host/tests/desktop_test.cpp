// The program on a real X server (run under xvfb-run): build/bundle/corlith starts against the fake
// core (or the real one, when the build has it), its window appears with the title "Velquin" at
// (10, 10) with 1280 x 720 pixels, scaled by the screen's factor, first under the splash card while
// the core starts, then painted in the theme's frame; screenshots are saved under build/screenshots;
// closing the window, SIGTERM or SIGINT ends the program with 0; a second program on one catalog
// ends with 1.
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "corlith_api_ids.hpp"
#include "corlith_bridge.h"
#include "image_fixtures.hpp"

namespace {

namespace fn = corlith::api_ids::fn;

struct Window {
    xcb_window_t id;
    QRect geometry;
};

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

class XServer {
public:
    // A loaded server can refuse a connection for a moment (its listen queue full while a program
    // starts): the connection is tried again for a while before the test gives up.
    XServer() {
        QElapsedTimer t;
        t.start();
        int error = 0, first = 0;
        for (;;) {
            c_ = xcb_connect(nullptr, nullptr);
            error = xcb_connection_has_error(c_);
            if (first == 0) first = error;
            if (error == 0 || t.elapsed() > 20000) break;
            xcb_disconnect(c_);
            QTest::qWait(200);
        }
        if (error == 0 && t.elapsed() > 200) qWarning("the X server took %lld ms to accept a connection (xcb error %d before)", t.elapsed(), first);
        if (error != 0)
            qFatal("no X server at DISPLAY=%s (xcb error %d): run this test under xvfb-run", qgetenv("DISPLAY").constData(),
                   error);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XServer() { xcb_disconnect(c_); }

    xcb_atom_t atom(const char* name) {
        auto r = reply(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QString title(xcb_window_t w) {
        auto r = reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr));
        if (!r) return {};
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())),
                                 xcb_get_property_value_length(r.get()));
    }

    // The mapped top-level window with this title.
    std::optional<Window> find(const QString& name) {
        auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
        if (!tree) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto attributes =
                reply(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || title(children[i]) != name) continue;
            auto g = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr));
            if (g) return Window{children[i], QRect(g->x, g->y, g->width, g->height)};
        }
        return std::nullopt;
    }

    // The size of the first icon the window carries for the window manager (_NET_WM_ICON: width,
    // height, then the pixels), or an empty size.
    QSize icon(const Window& w) {
        auto r = reply(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w.id, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 2),
                                              nullptr));
        if (!r || xcb_get_property_value_length(r.get()) < 8) return {};
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        return QSize(int(v[0]), int(v[1]));
    }

    QImage grab(const Window& w) {
        auto r = reply(xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id, 0, 0, uint16_t(w.geometry.width()),
                          uint16_t(w.geometry.height()), ~0u),
            nullptr));
        if (!r) return {};
        return QImage(xcb_get_image_data(r.get()), w.geometry.width(), w.geometry.height(), w.geometry.width() * 4,
                      QImage::Format_RGB32)
            .copy();
    }

    // What a window manager sends when the user closes the window.
    void close(const Window& w) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w.id;
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, w.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

    // Input as the X server delivers it, sent to the window: keys by their keysym (Latin-1 text
    // and a few named keys), pointer presses, moves and releases at window coordinates.
    // Return in a file dialog, again while it stays open: the completer's popup, opened under a
    // typed path, can take a Return for itself.
    // Each Return is given ten seconds to close the dialog, time enough for a loaded machine.
    bool submit(const Window& dialog, const QString& title) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            key(dialog, 0xff0d);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 10000) {
                if (!find(title)) return true;
                QTest::qWait(20);
            }
        }
        return false;
    }
    // A path typed into the file dialog with this title and submitted. A dialog just mapped may
    // not yet have given its name field the keyboard, and keys sent then are lost, so while the
    // dialog stays open its field is selected whole (Ctrl+A) and typed again.
    bool enter(const QString& title, const QString& text) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::optional<Window> dialog = find(title);
            if (!dialog) return true;
            focus(*dialog);
            key(*dialog, 'a', XCB_MOD_MASK_CONTROL);
            type(*dialog, text);
            if (submit(*dialog, title)) return true;
        }
        return false;
    }

    void key(const Window& w, std::uint32_t keysym, std::uint16_t state = 0) {
        const xcb_keycode_t code = keycode(keysym);
        if (code == 0) qFatal("no key for keysym %x", keysym);
        for (std::uint8_t type : {std::uint8_t(XCB_KEY_PRESS), std::uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = code;
            e.time = XCB_CURRENT_TIME;
            e.root = root_;
            e.event = w.id;
            e.child = XCB_NONE;
            e.state = state;
            e.same_screen = 1;
            xcb_send_event(c_, 1, w.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        }
        xcb_flush(c_);
    }
    // What a window manager does when the user activates the window: the keyboard goes to it. Once
    // the server answers that it has, the program's focus event is queued before anything sent
    // after, so the keys that follow reach the window that has the focus.
    void focus(const Window& w) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w.id, XCB_CURRENT_TIME);
        auto r = reply(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        if (!r || r->focus != w.id) qFatal("the X server did not give the window the keyboard");
    }
    void type(const Window& w, const QString& text) {
        for (QChar ch : text) key(w, ch.unicode());
    }
    void pointer(const Window& w, std::uint8_t type, QPoint at, std::uint16_t state) {
        xcb_button_press_event_t e{};
        e.response_type = type;
        e.detail = type == XCB_MOTION_NOTIFY ? 0 : 1;
        e.time = XCB_CURRENT_TIME;
        e.root = root_;
        e.event = w.id;
        e.child = XCB_NONE;
        e.root_x = std::int16_t(w.geometry.x() + at.x());
        e.root_y = std::int16_t(w.geometry.y() + at.y());
        e.event_x = std::int16_t(at.x());
        e.event_y = std::int16_t(at.y());
        e.state = state;
        e.same_screen = 1;
        xcb_send_event(c_, 1, w.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }
    void drag(const Window& w, QPoint from, QPoint to, int steps = 1) {
        pointer(w, XCB_BUTTON_PRESS, from, 0);
        for (int i = 1; i <= steps; ++i) {
            QTest::qWait(30);
            pointer(w, XCB_MOTION_NOTIFY, from + (to - from) * i / steps, XCB_BUTTON_MASK_1);
        }
        QTest::qWait(30);
        pointer(w, XCB_BUTTON_RELEASE, to, XCB_BUTTON_MASK_1);
    }
    void click(const Window& w, QPoint at) { drag(w, at, at, 0); }

private:
    xcb_keycode_t keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto r = reply(xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, std::uint8_t(count)), nullptr));
        if (!r) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
        for (int k = 0; k < count; ++k)
            if (syms[k * r->keysyms_per_keycode] == keysym) return xcb_keycode_t(setup->min_keycode + k);
        return 0;
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
};

QString hexText(const std::string& s) {
    QByteArray b;
    const auto n = static_cast<std::uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) b.append(char(n >> (8 * i)));
    return QString::fromLatin1((b + QByteArray::fromStdString(s)).toHex());
}

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// The viewport's backdrop where no picture is: its two grey squares.
bool checkerboard(QRgb c) { return c == 0x3A3A3A || c == 0x4A4A4A; }

// The editor's frame is painted: the top bar shows where the splash cover was.
bool editorFrame(const QImage& shot) { return !shot.isNull() && pixel(shot, 5, 20) == 0x0F0F11; }

// How long the program is given to reach a state before the test fails: long enough for a loaded
// machine; a state that comes ends the wait at once.
constexpr int kStateMs = 30000;
// Each channel within `tolerance` of the other colour's.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
// The top bar's Export button (left of Publish) at 1280 x 720, and its menu, whose left edge is the
// button's: a point right of the first row's text, and the rows' centres (the formats, then a
// divider and "Batch Export…").
constexpr QPoint kExportButton(1120, 18);
constexpr QPoint kExportMenuShown(1175, 66);
constexpr int kExportMenuRowX = 1147;
constexpr QPoint kExportPng(kExportMenuRowX, 44 + 32 + 16);

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    struct Session {
        Window window;
        QImage shot;  // the last one
        std::vector<QImage> shots;
        int exitCode;
        QString output;
        QSize icon;  // the window's icon, as the window manager sees it
    };

    // A screenshot once the program has printed `after` (at once when empty) and the window shows
    // the state `shows` looks for (given the picture and what the program has printed), saved as
    // `name`.
    struct Shot {
        QString after;
        QString name;
        std::function<bool(const QImage&, const QString&)> shows = [](const QImage& shot, const QString&) {
            return editorFrame(shot);
        };
    };

    static constexpr const char* kSplashHidden = "[startup] splash hidden";

    // The real program on the real core, its data under `dataHome`; what it prints is gathered while
    // a test waits on it.
    struct RealProgram {
        QProcess process;
        QString output;

        RealProgram(const QString& dataHome, const QString& runtimeDir) {
            auto env = QProcessEnvironment::systemEnvironment();
            env.remove("CORE_LIBRARY_DIR");
            env.remove("QT_QPA_PLATFORM");
            env.insert("XDG_DATA_HOME", dataHome);
            env.insert("XDG_CONFIG_HOME", dataHome + "-config");  // the window's place of this run only
            env.insert("XDG_RUNTIME_DIR", runtimeDir);
            process.setProcessEnvironment(env);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(CORLITH_BUNDLE_DIR "/corlith");
        }

        bool waitFor(const std::function<bool()>& done, int ms) {
            QElapsedTimer t;
            t.start();
            while (!done() && t.elapsed() < ms && process.state() != QProcess::NotRunning) {
                QTest::qWait(20);
                output += QString::fromUtf8(process.readAll());
            }
            return done();
        }
    };

    // An opaque picture of one colour.
    static velquin::fixtures::Rgba8 flatPicture(std::uint32_t width, std::uint32_t height, QRgb colour) {
        velquin::fixtures::Rgba8 flat{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        for (std::size_t i = 0; i < flat.rgba.size(); i += 4) {
            flat.rgba[i] = std::uint8_t(qRed(colour));
            flat.rgba[i + 1] = std::uint8_t(qGreen(colour));
            flat.rgba[i + 2] = std::uint8_t(qBlue(colour));
            flat.rgba[i + 3] = 255;
        }
        return flat;
    }

    // Waits for the program's window (`w`), the splash gone and the editor frame drawn, and makes
    // the screenshots' folder. `noCore` says, with nothing more waited for, that the core could not
    // initialise the editor.
    static void waitForEditor(RealProgram& program, XServer& x, std::optional<Window>& w, bool& noCore) {
        const QString& output = program.output;
        QVERIFY2(program.waitFor([&] { return bool(w = x.find("Velquin")); }, kStateMs), qPrintable(output));
        QVERIFY2(program.waitFor([&] { return output.contains(kSplashHidden); }, kStateMs), qPrintable(output));
        noCore = output.contains("Editor init FAILED");
        if (noCore) return;
        QVERIFY2(program.waitFor([&] { return editorFrame(x.grab(*w)); }, kStateMs), qPrintable(output));
        QDir().mkpath(SCREENSHOT_DIR);
    }

    // Ctrl+O in the window, and `image` entered in the open dialog.
    static void openThroughDialog(RealProgram& program, XServer& x, const Window& w, const QString& image) {
        x.focus(w);
        x.key(w, 'o', XCB_MOD_MASK_CONTROL);
        QVERIFY2(program.waitFor([&] { return bool(x.find("Open Image")); }, kStateMs), qPrintable(program.output));
        QVERIFY(x.enter("Open Image", image));
    }

    // Starts the program, waits for its window, takes a screenshot once the splash is gone, closes
    // the window and waits for the program to end.
    Session run(QProcessEnvironment env, const QString& shotName, const QString& script,
                const QStringList& arguments = {}) {
        return run(env, {{kSplashHidden, shotName}}, script, arguments);
    }

    Session run(QProcessEnvironment env, const std::vector<Shot>& shots, const QString& script,
                const QStringList& arguments = {}) {
        env.remove("QT_QPA_PLATFORM");
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));
        // Every run opens at the first start's place.
        QDir(dir_.filePath("config")).removeRecursively();
        env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", dir_.path());
        QFile s(dir_.filePath("script.txt"));
        s.open(QIODevice::WriteOnly | QIODevice::Truncate);
        s.write(script.toUtf8());
        s.close();
        env.insert("FAKE_CORE_SCRIPT", s.fileName());
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(CORLITH_BUNDLE_DIR "/corlith", arguments);
        XServer x;
        std::optional<Window> w;
        QElapsedTimer t;
        t.start();
        while (!(w = x.find("Velquin")) && t.elapsed() < kStateMs && p.state() != QProcess::NotRunning) QTest::qWait(20);
        if (!w) qFatal("no window appeared: %s", p.readAll().constData());
        Session session{*w, {}, {}, -1, {}, {}};
        QDir().mkpath(SCREENSHOT_DIR);
        for (const Shot& shot : shots) {
            t.restart();
            while (!shot.after.isEmpty() && !session.output.contains(shot.after) && t.elapsed() < kStateMs &&
                   p.state() != QProcess::NotRunning) {
                p.waitForReadyRead(50);
                session.output += QString::fromUtf8(p.readAll());
            }
            if (!shot.after.isEmpty() && !session.output.contains(shot.after))
                qFatal("the program did not print \"%s\": %s", qPrintable(shot.after), qPrintable(session.output));
            // The frames that show the state; the test's checks say what is wrong if it never comes.
            t.restart();
            QImage picture = x.grab(*w);
            while (!shot.shows(picture, session.output) && t.elapsed() < kStateMs && p.state() != QProcess::NotRunning) {
                QTest::qWait(20);
                session.output += QString::fromUtf8(p.readAll());
                picture = x.grab(*w);
            }
            session.shots.push_back(picture);
            session.shots.back().save(QString(SCREENSHOT_DIR "/") + shot.name);
        }
        session.shot = session.shots.back();
        session.icon = x.icon(*w);
        x.close(*w);
        if (!p.waitForFinished(kStateMs)) p.kill();
        session.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        session.output += QString::fromUtf8(p.readAll());
        return session;
    }

    // One line of the fake core's script: the function, the delay of its reply, the reply in hex.
    static QString scriptLine(std::int32_t function, int delayMs, const QString& hex) {
        return QString("%1 %2 %3\n").arg(function).arg(delayMs).arg(hex);
    }

    // A start-up whose catalog opens (after `initDelayMs`) with no import jobs to restore.
    static QString initScript(int initDelayMs = 0) {
        return scriptLine(fn::init_editor, initDelayMs, "00") + scriptLine(fn::restore_import_jobs, 0, "000000000000000000") +
               scriptLine(fn::list_import_jobs, 0, "0000000000");
    }

private slots:
    void theWindowShowsTheEditorFrameAndCloses() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CORE_LIBRARY_DIR", FAKE_CORE_DIR);
        const auto frame = [](const QImage& shot, const QString&) {
            return editorFrame(shot) && pixel(shot, 514, 38) == 0x5E81AC && checkerboard(pixel(shot, 800, 400));
        };
        const Session s = run(env, {{kSplashHidden, "program_window.png", frame}}, initScript());
        QCOMPARE(s.window.geometry, QRect(10, 10, 1280, 720));
        QCOMPARE(s.exitCode, 0);
        QVERIFY2(s.output.contains("[startup] first frame painted after"), qPrintable(s.output));
        QCOMPARE(pixel(s.shot, 5, 20), QRgb(0x0F0F11));      // top bar
        QCOMPARE(pixel(s.shot, 640, 39), QRgb(0x27272A));    // its bottom border
        QCOMPARE(pixel(s.shot, 4, 120), QRgb(0x0F0F11));     // left sidebar, 280 px
        QCOMPARE(pixel(s.shot, 279, 120), QRgb(0x0F0F11));
        QCOMPARE(pixel(s.shot, 100, 300), QRgb(0x111113));   // the catalog panel in it
        QCOMPARE(pixel(s.shot, 282, 300), QRgb(0x111113));   // its collapse strip
        QCOMPARE(pixel(s.shot, 301, 300), QRgb(0x1F1F23));   // its drag handle
        QVERIFY(checkerboard(pixel(s.shot, 800, 400)));      // the empty viewport
        QCOMPARE(pixel(s.shot, 514, 38), QRgb(0x5E81AC));    // the Library tab's underline
        QVERIFY2(!s.icon.isEmpty(), "the window has no icon");
    }

    // While the core starts (here an init_editor that takes 2.5 s), the window is up with the splash
    // card from its first frame; once start-up has ended the editor shows.
    void theSplashShowsWhileTheCoreStarts() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CORE_LIBRARY_DIR", FAKE_CORE_DIR);
        // The card has faded in and grown to its size (past it and back): its left border, at full
        // strength, stands at x 428 over the cover.
        const auto card = [](const QImage& shot, const QString&) {
            return pixel(shot, 5, 20) == 0x09090B && pixel(shot, 427, 360) == 0x09090B &&
                   pixel(shot, 428, 360) == 0x27272A && pixel(shot, 440, 360) == 0x111113;
        };
        const Session s = run(env, {{"", "program_splash.png", card}, {kSplashHidden, "program_after_splash.png"}},
                              initScript(2500));
        QCOMPARE(s.exitCode, 0);
        const QImage& splash = s.shots[0];
        QCOMPARE(pixel(splash, 5, 20), QRgb(0x09090B));    // the cover, over the top bar
        QCOMPARE(pixel(splash, 100, 300), QRgb(0x09090B));  // and over the sidebar
        QCOMPARE(pixel(splash, 427, 360), QRgb(0x09090B));  // beside the card
        QCOMPARE(pixel(splash, 428, 360), QRgb(0x27272A));  // its border
        QCOMPARE(pixel(splash, 440, 360), QRgb(0x111113));  // the card, in its left margin
        const qsizetype frame = s.output.indexOf("[startup] first frame painted after");
        const qsizetype ended = s.output.indexOf("[startup] start-up ended");
        QVERIFY2(frame >= 0 && ended > frame, qPrintable(s.output));
        QVERIFY(s.output.indexOf(kSplashHidden) > ended);
        QCOMPARE(pixel(s.shot, 5, 20), QRgb(0x0F0F11));  // the top bar
    }

    // At a scale of 1.5 every number is multiplied: (15, 15) and 1920 x 1080. A failed init shows
    // its banner under the top bar.
    void theWindowScalesWithTheScreen() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CORE_LIBRARY_DIR", FAKE_CORE_DIR);
        env.insert("QT_SCALE_FACTOR", "1.5");
        const QString error = "Failed to init catalog: disk full";
        const auto banner = [](const QImage& shot, const QString&) {
            return editorFrame(shot) && pixel(shot, 1200, 64) == 0x5C1A1A;
        };
        const Session s = run(env, {{kSplashHidden, "program_window_scaled_init_failed.png", banner}},
                              scriptLine(fn::init_editor, 0, "01" + hexText(error.toStdString())));
        QCOMPARE(s.window.geometry, QRect(15, 15, 1920, 1080));
        QCOMPARE(s.exitCode, 0);
        QCOMPARE(pixel(s.shot, 1200, 64), QRgb(0x5C1A1A));  // the banner
        QCOMPARE(pixel(s.shot, 1200, 30), QRgb(0x0F0F11));  // the top bar above it
        QVERIFY(s.output.contains("error : " + error));
    }

#ifdef CORLITH_REAL_CORE
    // The real core library beside the program.
    void theRealCoreStartsTheWindow() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("CORE_LIBRARY_DIR");
        const Session s = run(env, "program_window_real_core.png", QString());
        QCOMPARE(s.window.geometry, QRect(10, 10, 1280, 720));
        QCOMPARE(s.exitCode, 0);
        QVERIFY2(s.output.contains("Core library loaded from " CORLITH_BUNDLE_DIR "/lib/libcorlith_ffi.so"),
                 qPrintable(s.output));
        qInfo().noquote() << s.output;
    }

    // A photo opened at start (the profiling run's open, never closed) shows fitted in the
    // viewport, its left half red and its right half blue, beside the frame.
    void theEditorShowsAnOpenedPhoto() {
        const QString image = dir_.filePath("halves.png");
        velquin::fixtures::Rgba8 halves{900, 600, std::vector<std::uint8_t>(900 * 600 * 4)};
        for (std::size_t i = 0; i < halves.rgba.size(); i += 4) {
            const bool left = (i / 4) % 900 < 450;
            halves.rgba[i] = left ? 220 : 20;
            halves.rgba[i + 1] = 30;
            halves.rgba[i + 2] = left ? 20 : 220;
            halves.rgba[i + 3] = 255;
        }
        QVERIFY(velquin::fixtures::write_png(image.toStdString(), halves).has_value());
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("CORE_LIBRARY_DIR");
        // Both halves show, or the core has said it cannot start the editor (the test is skipped).
        const QRegularExpression initError("error : (.*(not initialized|not available).*)\n");
        const auto photo = [&](const QImage& shot, const QString& output) {
            return initError.match(output).hasMatch() || output.contains("FAILED") ||
                   (qRed(pixel(shot, 560, 380)) > 150 && qBlue(pixel(shot, 1024, 380)) > 150);
        };
        const Session s = run(env, {{kSplashHidden, "program_editor_photo.png", photo}}, QString(), {"--profile-open", image});
        QCOMPARE(s.exitCode, 0);
        if (const auto m = initError.match(s.output); m.hasMatch())
            QSKIP(qPrintable("the core library cannot initialise the editor: " + m.captured(1)));
        QVERIFY2(!s.output.contains("FAILED"), qPrintable(s.output));
        // The viewport spans x 304..1280 and y 40..720; the picture is fitted about its centre (792, 380).
        const QRgb left = pixel(s.shot, 560, 380), right = pixel(s.shot, 1024, 380);
        QVERIFY2(qRed(left) > 150 && qBlue(left) < 100, qPrintable(QString::number(left, 16)));
        QVERIFY2(qBlue(right) > 150 && qRed(right) < 100, qPrintable(QString::number(right, 16)));
        QVERIFY(checkerboard(pixel(s.shot, 320, 380)));  // the checkerboard beside it
    }

    // SIGTERM (a logout) and SIGINT (Ctrl+C) end the program as closing its window does: exit code
    // 0, the catalog checkpointed (no write-ahead log left behind) and its lock file gone.
    void aStopSignalEndsTheProgramAsClosingItsWindowDoes_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void aStopSignalEndsTheProgramAsClosingItsWindowDoes() {
        QFETCH(int, signal);
        const QString data = dir_.filePath("stop-" + QString::number(signal));
        const QString db = data + "/Velquin/Velquin/catalog.db";
        RealProgram program(data, dir_.path());
        QVERIFY2(program.waitFor([&] { return program.output.contains(kSplashHidden); }, 30000), qPrintable(program.output));
        if (program.output.contains("Editor init FAILED")) QSKIP("the core library cannot initialise the editor");
        // Start-up has written to the catalog: its log holds what is not in the file yet.
        QVERIFY(program.waitFor([&] { return QFileInfo(db + "-wal").size() > 0; }, 30000));
        QVERIFY(QFileInfo::exists(db + "-lock"));
        QCOMPARE(::kill(pid_t(program.process.processId()), signal), 0);
        QVERIFY(program.process.waitForFinished(20000));
        program.output += QString::fromUtf8(program.process.readAll());
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QVERIFY2(!QFileInfo::exists(db + "-wal") || QFileInfo(db + "-wal").size() == 0, qPrintable(program.output));
        QVERIFY(!QFileInfo::exists(db + "-lock"));
        QVERIFY(QFileInfo(db).size() > 0);
    }

    // A second program on the catalog another one has open says so in one line, naming the first
    // one's process, and ends with 1 before it touches the catalog; the first goes on.
    void aSecondProgramOnTheSameCatalogSaysSoAndEnds() {
        const QString data = dir_.filePath("two");
        RealProgram first(data, dir_.path());
        QVERIFY2(first.waitFor([&] { return first.output.contains(kSplashHidden); }, 30000), qPrintable(first.output));
        if (first.output.contains("Editor init FAILED")) QSKIP("the core library cannot initialise the editor");

        RealProgram second(data, dir_.path());
        second.waitFor([] { return false; }, 30000);  // until it ends
        QCOMPARE(second.process.state(), QProcess::NotRunning);
        second.output += QString::fromUtf8(second.process.readAll());
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 1);
        const QString line = QString(CORLITH_CATALOG_IN_USE) + " (process " + QString::number(first.process.processId()) +
                             "): " + data + "/Velquin/Velquin/catalog.db\n";
        QCOMPARE(second.output.count(line), 1);
        QVERIFY2(!second.output.contains("FAILED"), qPrintable(second.output));

        QCOMPARE(first.process.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(first.process.processId()), SIGTERM), 0);
        QVERIFY(first.process.waitForFinished(20000));
        QCOMPARE(first.process.exitCode(), 0);
    }

    // A photographer's road through the real program, by keyboard and pointer as the X server
    // delivers them: Ctrl+O and the file dialog open a photo, which shows; in Develop the exposure
    // slider brightens it; Ctrl+Z takes that back and Ctrl+Y brings it again; the export menu's
    // PNG and the save dialog write the file, which is checked.
    void aPhotoIsOpenedEditedUndoneAndExported() {
        // A folder whose path types without Shift.
        const QString folder = QDir::tempPath() + "/velquin-desktop-" + QString::number(QCoreApplication::applicationPid());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QString image = folder + "/halves.png";
        velquin::fixtures::Rgba8 halves{900, 600, std::vector<std::uint8_t>(900 * 600 * 4)};
        for (std::size_t i = 0; i < halves.rgba.size(); i += 4) {
            const bool left = (i / 4) % 900 < 450;
            halves.rgba[i] = left ? 160 : 20;
            halves.rgba[i + 1] = 30;
            halves.rgba[i + 2] = left ? 20 : 160;
            halves.rgba[i + 3] = 255;
        }
        QVERIFY(velquin::fixtures::write_png(image.toStdString(), halves).has_value());
        const QString exported = folder + "/exported.png";

        RealProgram program(folder + "/data", dir_.path());
        QProcess& p = program.process;
        QString& output = program.output;
        auto waitFor = [&](const std::function<bool()>& done, int ms = kStateMs) { return program.waitFor(done, ms); };
        XServer x;
        std::optional<Window> w;
        bool noCore = false;
        waitForEditor(program, x, w, noCore);
        if (QTest::currentTestFailed()) return;
        if (noCore) QSKIP("the core library cannot initialise the editor");

        // The left half of the picture, fitted about the viewport's centre (792, 380).
        const QPoint leftHalf(600, 380), rightHalf(990, 380);
        auto at = [&](QPoint p) { return pixel(x.grab(*w), p.x(), p.y()); };
        openThroughDialog(program, x, *w, image);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(waitFor([&] { return qRed(at(leftHalf)) > 120 && qBlue(at(rightHalf)) > 120; }), qPrintable(output));
        x.focus(*w);
        const QRgb opened = at(leftHalf);
        x.grab(*w).save(SCREENSHOT_DIR "/program_road_opened.png");

        x.click(*w, QPoint(592, 18));  // the Develop tab
        QVERIFY(waitFor([&] { return at(QPoint(592, 38)) == 0x5E81AC; }));  // its underline
        x.grab(*w).save(SCREENSHOT_DIR "/program_road_develop.png");
        // The Exposure row's slider, the first of the Basic section: from its thumb to the right in
        // one move, so that the picture passes through no other exposure and the first brighter
        // frame is the edit's.
        x.drag(*w, QPoint(1113, 201), QPoint(1150, 201));
        QVERIFY2(waitFor([&] { return qGreen(at(leftHalf)) > qGreen(opened) + 20; }),
                 qPrintable(QString::number(at(leftHalf), 16) + " " + output));
        const QRgb brighter = at(leftHalf);
        x.grab(*w).save(SCREENSHOT_DIR "/program_road_exposure.png");
        x.key(*w, 'z', XCB_MOD_MASK_CONTROL);
        QVERIFY2(waitFor([&] { return at(leftHalf) == opened; }),
                 qPrintable(QString::number(at(leftHalf), 16) + " not " + QString::number(opened, 16) + " " + output));
        x.key(*w, 'y', XCB_MOD_MASK_CONTROL);
        QVERIFY2(waitFor([&] { return at(leftHalf) == brighter; }),
                 qPrintable(QString::number(at(leftHalf), 16) + " not " + QString::number(brighter, 16) + " " + output));

        x.click(*w, kExportButton);
        QVERIFY(waitFor([&] { return at(kExportMenuShown) == 0x18181B; }));  // the menu, faded in
        x.grab(*w).save(SCREENSHOT_DIR "/program_road_export_menu.png");
        x.click(*w, kExportPng);
        std::optional<Window> save;
        QVERIFY2(waitFor([&] { return bool(save = x.find("Save Exported Image")); }), qPrintable(output));
        QVERIFY(x.enter("Save Exported Image", exported));
        QVERIFY2(waitFor([&] { return QFileInfo(exported).size() > 0; }, 60000), qPrintable(output));
        QVERIFY(waitFor([&] { return !QImage(exported).isNull(); }));
        const QImage file(exported);
        QCOMPARE(file.size(), QSize(900, 600));
        QVERIFY(qGreen(file.pixel(200, 300)) > 30 + 20);  // the exposure is in it
        x.grab(*w).save(SCREENSHOT_DIR "/program_road_exported.png");

        x.close(*w);
        if (!p.waitForFinished(kStateMs)) p.kill();
        QCOMPARE(p.exitCode(), 0);
        QDir(folder).removeRecursively();
    }

    // A photographer's road through the library of the real program: the catalog's Import Folder
    // button and the folder dialog bring in a folder of three photos, whose thumbnails the catalog
    // lists; a search in the catalog's field narrows the list to the one photo it names, a click
    // on that row opens it in the viewport, the list staying narrowed, and an emptied field lists
    // them all again.
    void aFolderIsImportedSearchedAndAPhotoOpened() {
        // A folder whose path types without Shift, with one flat-coloured photo per name.
        const QString folder =
            QDir::tempPath() + "/velquin-library-" + QString::number(QCoreApplication::applicationPid());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder + "/photos"));
        struct Photo {
            const char* name;
            QRgb colour;
        };
        const Photo photos[] = {{"amber", 0xC8821E}, {"fjord", 0x1E3CBE}, {"meadow", 0x28A03C}};
        for (const Photo& photo : photos) {
            const QString file = folder + "/photos/" + photo.name + ".png";
            QVERIFY(velquin::fixtures::write_png(file.toStdString(), flatPicture(600, 400, photo.colour)).has_value());
        }

        RealProgram program(folder + "/data", dir_.path());
        QProcess& p = program.process;
        QString& output = program.output;
        auto waitFor = [&](const std::function<bool()>& done, int ms = kStateMs) { return program.waitFor(done, ms); };
        XServer x;
        std::optional<Window> w;
        bool noCore = false;
        waitForEditor(program, x, w, noCore);
        if (QTest::currentTestFailed()) return;
        if (noCore) QSKIP("the core library cannot initialise the editor");

        // Which photos' colours show along a line of the window, in the order of the photos.
        auto along = [&](QPoint from, QPoint step, int count) {
            const QImage shot = x.grab(*w);
            QStringList names;
            for (const Photo& photo : photos)
                for (int i = 0; i < count; ++i)
                    if (const QPoint at = from + step * i; near(pixel(shot, at.x(), at.y()), photo.colour, 24)) {
                        names << photo.name;
                        break;
                    }
            return names;
        };
        auto listed = [&] { return along(QPoint(140, 200), QPoint(0, 4), 100); };  // the catalog list, to the filmstrip
        auto filmstrip = [&] { return along(QPoint(30, 670), QPoint(4, 0), 150); };
        const QPoint centre(792, 330);  // the viewport's, above the filmstrip
        auto shows = [&](QRgb colour) { return near(pixel(x.grab(*w), centre.x(), centre.y()), colour, 40); };

        x.focus(*w);
        x.click(*w, QPoint(198, 140));  // the catalog's Import Folder
        std::optional<Window> dialog;
        QVERIFY2(waitFor([&] { return bool(dialog = x.find("Import Folder")); }), qPrintable(output));
        QVERIFY(x.enter("Import Folder", folder + "/photos"));
        // The list holds all three; as many as its height has room for show.
        QVERIFY2(waitFor([&] { return listed().size() >= 2; }, 60000), qPrintable(listed().join(' ') + "\n" + output));
        QVERIFY(!x.find("Import Folder"));
        QVERIFY2(waitFor([&] { return filmstrip().size() == 3; }), qPrintable(filmstrip().join(' ')));
        x.grab(*w).save(SCREENSHOT_DIR "/program_library_imported.png");
        QVERIFY(checkerboard(pixel(x.grab(*w), 320, 330)));  // nothing open yet

        x.focus(*w);
        x.click(*w, QPoint(140, 181));  // "Search images..."
        x.type(*w, "fjord");
        QVERIFY2(waitFor([&] { return listed() == QStringList{"fjord"}; }), qPrintable(listed().join(' ')));
        x.grab(*w).save(SCREENSHOT_DIR "/program_library_searched.png");

        x.click(*w, QPoint(140, 258));  // the first row's thumbnail
        // It shows, fitted: the backdrop beside it.
        QVERIFY2(waitFor([&] { return shows(photos[1].colour) && checkerboard(pixel(x.grab(*w), 320, 330)); }),
                 qPrintable(QString::number(pixel(x.grab(*w), centre.x(), centre.y()), 16) + "\n" + output));
        x.grab(*w).save(SCREENSHOT_DIR "/program_library_opened.png");
        QCOMPARE(listed(), QStringList{"fjord"});
        QVERIFY(!output.contains("Failed to open"));

        // An emptied field lists the whole catalog again.
        x.click(*w, QPoint(140, 181));
        x.key(*w, 'a', XCB_MOD_MASK_CONTROL);
        x.key(*w, 0xff08);  // BackSpace
        QVERIFY2(waitFor([&] { return listed().size() >= 2 && filmstrip().size() == 3; }),
                 qPrintable(listed().join(' ') + " / " + filmstrip().join(' ')));
        QVERIFY(shows(photos[1].colour));  // the open photo stays
        x.grab(*w).save(SCREENSHOT_DIR "/program_library_cleared.png");

        x.close(*w);
        if (!p.waitForFinished(kStateMs)) p.kill();
        QCOMPARE(p.exitCode(), 0);
        QDir(folder).removeRecursively();
    }

    // The profiling run through the real core: two cycles of a generated JPEG, each an open and a
    // close, logged and marked before the window comes up.
    void theProfilingRunOpensAndClosesThroughTheRealCore() {
        const QString image = dir_.filePath("profile.jpg");
        QVERIFY(velquin::fixtures::write_jpeg(image.toStdString(), velquin::fixtures::gradient(640, 480)).has_value());
        const QString marker = dir_.filePath("marker.txt");
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("CORE_LIBRARY_DIR");
        const Session s = run(env, "program_window_profiled.png", QString(),
                              {"--profile-open", image, "--profile-repeat", "2", "--profile-close-after", "1",
                               "--profile-marker", marker});
        QVERIFY2(s.exitCode == 0, qPrintable(QString::number(s.exitCode) + "\n" + s.output));
        // A core library whose API table is not built yet answers init_editor with a "not
        // initialized" or "not available" text: the run then cannot start.
        const QRegularExpression initError("error : (.*(not initialized|not available).*)\n");
        if (const auto m = initError.match(s.output); m.hasMatch())
            QSKIP(qPrintable("the core library cannot initialise the editor: " + m.captured(1)));
        QVERIFY2(!s.output.contains("FAILED"), qPrintable(s.output));
        QFile f(marker);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(s.output));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        const QStringList steps{"open 0", "close 0", "open 1", "close 1"};
        QCOMPARE(lines.size(), steps.size());
        for (int i = 0; i < steps.size(); ++i) QCOMPARE(lines[i].section(' ', 1), steps[i] + ' ' + image);
        for (const QString& step : steps)
            QVERIFY2(s.output.contains("[profile] cycle " + step.section(' ', 1) + ' ' + step.section(' ', 0, 0) +
                                       ": " + image),
                     qPrintable(s.output));
        QVERIFY(!s.output.contains("Failed to release image"));
    }

    // The tone curve in the real program: in Develop, the "Tone Curve" section's master curve,
    // dragged up from its middle, brightens the picture while the pointer moves and the exported
    // file has it; after a restart the photo opens with the curve, which the canvas draws again.
    void aCurveDragBrightensTheExportAndComesBackAfterARestart() {
        const QString folder = QDir::tempPath() + "/velquin-curve-" + QString::number(QCoreApplication::applicationPid());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QString image = folder + "/grey.png";
        QVERIFY(velquin::fixtures::write_png(image.toStdString(), flatPicture(900, 600, 0x646464)).has_value());
        const QString exported = folder + "/curved.png";
        const QPoint picture(792, 380);             // the viewport's centre, on the photo
        const QPoint basic(1009, 156), curveHeader(1030, 189);
        const QPoint middle(1113, 332), lifted(1113, 262);  // the canvas's centre, and 70 px above

        bool noCore = false;
        auto session = [&](bool edit) {
            RealProgram program(folder + "/data", dir_.path());
            QProcess& p = program.process;
            QString& output = program.output;
            auto waitFor = [&](const std::function<bool()>& done, int ms = kStateMs) { return program.waitFor(done, ms); };
            XServer x;
            std::optional<Window> w;
            waitForEditor(program, x, w, noCore);
            if (noCore) {
                p.kill();
                p.waitForFinished(kStateMs);
            }
            if (noCore || QTest::currentTestFailed()) return;
            auto at = [&](QPoint q) { return pixel(x.grab(*w), q.x(), q.y()); };
            // The brightest red in a small square about a point of the window.
            auto brightest = [&](QPoint q) {
                const QImage shot = x.grab(*w);
                int most = 0;
                for (int dy = -6; dy <= 6; ++dy)
                    for (int dx = -6; dx <= 6; ++dx) most = std::max(most, qRed(pixel(shot, q.x() + dx, q.y() + dy)));
                return most;
            };

            openThroughDialog(program, x, *w, image);
            if (QTest::currentTestFailed()) return;
            // Unedited grey on the first run; brighter, with the stored curve, after the restart.
            QVERIFY2(waitFor([&] { return edit ? qGreen(at(picture)) == 100 : qGreen(at(picture)) > 100 + 20; }),
                     qPrintable(QString::number(at(picture), 16) + " " + output));
            x.focus(*w);
            x.click(*w, QPoint(592, 18));  // the Develop tab
            QVERIFY(waitFor([&] { return at(QPoint(592, 38)) == 0x5E81AC; }));
            // A state that holds over several looks in a row: the sections fold and open animated,
            // and a look in the middle of that can pass for the end.
            auto steadily = [](std::function<bool()> shows) {
                return [shows, held = 0]() mutable {
                    held = shows() ? held + 1 : 0;
                    return held >= 5;
                };
            };
            x.click(*w, basic);  // folds Basic, so that the curve section opens below it
            // The curve section's header in its place, its title lit.
            QVERIFY(waitFor(steadily([&] { return at(QPoint(1113, 201)) == 0x111113 && brightest(curveHeader) > 200; })));
            x.click(*w, curveHeader);
            // The canvas: the curve through its centre (first run), or above it (the lifted curve).
            QVERIFY2(waitFor(steadily(
                         [&] { return edit ? brightest(middle) > 200 : brightest(lifted) > 200 && brightest(middle) < 120; })),
                     qPrintable(output));
            x.grab(*w).save(SCREENSHOT_DIR + QString(edit ? "/program_curve_opened.png" : "/program_curve_restarted.png"));
            if (edit) {
                x.drag(*w, middle, lifted, 7);
                QVERIFY2(waitFor([&] { return qGreen(at(picture)) > 100 + 20; }),
                         qPrintable(QString::number(at(picture), 16) + " " + output));
                QVERIFY(waitFor([&] { return brightest(lifted) > 200; }));
                x.grab(*w).save(SCREENSHOT_DIR "/program_curve_dragged.png");

                x.click(*w, kExportButton);
                QVERIFY(waitFor([&] { return at(kExportMenuShown) == 0x18181B; }));
                x.click(*w, kExportPng);
                std::optional<Window> save;
                QVERIFY2(waitFor([&] { return bool(save = x.find("Save Exported Image")); }), qPrintable(output));
                QVERIFY(x.enter("Save Exported Image", exported));
                QVERIFY2(waitFor([&] { return QFileInfo(exported).size() > 0; }, 60000), qPrintable(output));
                QVERIFY(waitFor([&] { return !QImage(exported).isNull(); }));
                const QImage file(exported);
                QCOMPARE(file.size(), QSize(900, 600));
                QVERIFY2(qGreen(file.pixel(450, 300)) > 100 + 20, qPrintable(QString::number(file.pixel(450, 300), 16)));
            }
            x.close(*w);
            if (!p.waitForFinished(kStateMs)) p.kill();
            QCOMPARE(p.exitCode(), 0);
        };
        session(true);
        if (noCore) QSKIP("the core library cannot initialise the editor");
        if (QTest::currentTestFailed()) return;
        session(false);
        QDir(folder).removeRecursively();
    }
#endif

#ifdef CORLITH_REAL_CORE
    // A grey photo opened in the real program: the Grading section opened, a drag on the Midtones
    // wheel from its centre toward green (down and to the right) tints the picture green, and the
    // exported file carries the tint.
    void aWheelDragTintsThePictureAndTheExportedFile() {
        const QString folder =
            QDir::tempPath() + "/velquin-grading-" + QString::number(QCoreApplication::applicationPid());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QString image = folder + "/grey.png";
        QVERIFY(velquin::fixtures::write_png(image.toStdString(), flatPicture(900, 600, 0x808080)).has_value());
        const QString exported = folder + "/graded.png";

        RealProgram program(folder + "/data", dir_.path());
        QProcess& p = program.process;
        QString& output = program.output;
        auto waitFor = [&](const std::function<bool()>& done, int ms = kStateMs) { return program.waitFor(done, ms); };
        XServer x;
        std::optional<Window> w;
        bool noCore = false;
        waitForEditor(program, x, w, noCore);
        if (QTest::currentTestFailed()) return;
        if (noCore) QSKIP("the core library cannot initialise the editor");

        const QPoint middle(620, 330);  // the fitted picture's centre
        auto at = [&](QPoint q) { return pixel(x.grab(*w), q.x(), q.y()); };
        auto neutral = [](QRgb c) { return std::abs(qGreen(c) - qRed(c)) < 6 && std::abs(qGreen(c) - qBlue(c)) < 6; };
        openThroughDialog(program, x, *w, image);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(waitFor([&] { return qGreen(at(middle)) > 100 && neutral(at(middle)); }), qPrintable(output));
        x.focus(*w);
        const QRgb opened = at(middle);

        x.click(*w, QPoint(592, 18));  // the Develop tab
        QVERIFY(waitFor([&] { return at(QPoint(592, 38)) == 0x5E81AC; }));  // its underline
        // The panel settled: three grabs of it in a row alike.
        const QRect panel(960, 50, 320, 580);
        auto settledPanel = [&] {
            QImage last;
            int alike = 0;
            return waitFor([&] {
                const QImage now = x.grab(*w).copy(panel);
                alike = now == last ? alike + 1 : 0;
                last = now;
                return alike >= 2;
            });
        };
        // A state that holds over several looks in a row: the sections fold and open animated,
        // and a look in the middle of that can pass for the end.
        auto steadily = [](std::function<bool()> shows) {
            return [shows, held = 0]() mutable {
                held = shows() ? held + 1 : 0;
                return held >= 5;
            };
        };
        auto dark = [](QRgb c) { return qRed(c) < 0x30 && qGreen(c) < 0x30 && qBlue(c) < 0x30; };
        // "Basic" folds: where its Exposure row was, the Tone Curve header's ground. A click made
        // while the view was still changing can be lost, so one that left the row is made again.
        QVERIFY(settledPanel());
        bool folded = false;
        for (int attempt = 0; attempt < 2 && !folded; ++attempt) {
            if (attempt > 0 && at(QPoint(1113, 201)) == 0x111113) break;
            x.click(*w, QPoint(1010, 157));
            folded = waitFor(steadily([&] { return at(QPoint(1113, 201)) == 0x111113; }), kStateMs / 2);
        }
        if (!folded) x.grab(*w).save(SCREENSHOT_DIR "/program_grading_not_folded.png");
        QVERIFY2(folded, qPrintable(QString::number(at(QPoint(1113, 201)), 16) + " " + output));
        QVERIFY(settledPanel());
        // "Grading" opens: the Midtones wheel, its rim at the top in red. Clicked again only while
        // nothing of the section shows where the wheel comes.
        const QPoint centre(1120, 373);
        auto wheelRim = [&] {
            const QRgb top = at(centre - QPoint(0, 40));
            return qRed(top) > 150 && qGreen(top) < 90;
        };
        bool wheelShown = false;
        for (int attempt = 0; attempt < 2 && !wheelShown; ++attempt) {
            if (attempt > 0 && !dark(at(centre))) break;
            x.click(*w, QPoint(1018, 253));
            wheelShown = waitFor(steadily(wheelRim), kStateMs / 2);
        }
        if (!wheelShown) x.grab(*w).save(SCREENSHOT_DIR "/program_grading_not_open.png");
        QVERIFY2(wheelShown, qPrintable(QString::number(at(centre - QPoint(0, 40)), 16)));
        x.grab(*w).save(SCREENSHOT_DIR "/program_grading_open.png");
        // Toward hue 120 (a third of a turn clockwise from the top) at about 80 %.
        x.drag(*w, centre, centre + QPoint(30, 17), 8);
        QVERIFY2(waitFor([&] {
                     const QRgb c = at(middle);
                     return qGreen(c) > qRed(c) + 12 && qGreen(c) > qBlue(c) + 12;
                 }),
                 qPrintable(QString::number(at(middle), 16) + " from " + QString::number(opened, 16) + " " + output));
        x.grab(*w).save(SCREENSHOT_DIR "/program_grading_green.png");

        x.click(*w, kExportButton);
        QVERIFY(waitFor([&] { return at(kExportMenuShown) == 0x18181B; }));
        x.click(*w, kExportPng);
        QVERIFY2(waitFor([&] { return bool(x.find("Save Exported Image")); }), qPrintable(output));
        QVERIFY(x.enter("Save Exported Image", exported));
        QVERIFY2(waitFor([&] { return QFileInfo(exported).size() > 0; }, 60000), qPrintable(output));
        QVERIFY(waitFor([&] { return !QImage(exported).isNull(); }));
        const QImage file(exported);
        QCOMPARE(file.size(), QSize(900, 600));
        const QRgb graded = file.pixel(450, 300);
        QVERIFY2(qGreen(graded) > qRed(graded) + 12 && qGreen(graded) > qBlue(graded) + 12,
                 qPrintable(QString::number(graded, 16)));

        x.close(*w);
        if (!p.waitForFinished(kStateMs)) p.kill();
        QCOMPARE(p.exitCode(), 0);
        QDir(folder).removeRecursively();
    }

    // Two of three imported photos selected in the catalog (a click, then a Ctrl-click; the viewport
    // shows the first, the second stays unopened), "Batch
    // Export…" from the export menu, and the dialog driven from the keyboard: the watermark on
    // with a text of its own, the folder chosen, Start. The folder then holds the two photos,
    // named after them, each with the watermark in its bottom-right corner and nowhere else.
    void twoCatalogPhotosAreBatchExportedWithAWatermark() {
        const QString folder = QDir::tempPath() + "/velquin-batch-" + QString::number(QCoreApplication::applicationPid());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder + "/photos"));
        struct Photo {
            const char* name;
            QRgb colour;
        };
        const Photo photos[] = {{"amber", 0xC8821E}, {"fjord", 0x1E3CBE}, {"meadow", 0x28A03C}};
        for (const Photo& photo : photos) {
            const QString file = folder + "/photos/" + photo.name + ".png";
            QVERIFY(velquin::fixtures::write_png(file.toStdString(), flatPicture(600, 400, photo.colour)).has_value());
        }
        const QString out = folder + "/out";

        RealProgram program(folder + "/data", dir_.path());
        QProcess& p = program.process;
        QString& output = program.output;
        auto waitFor = [&](const std::function<bool()>& done, int ms = kStateMs) { return program.waitFor(done, ms); };
        XServer x;
        std::optional<Window> w;
        bool noCore = false;
        waitForEditor(program, x, w, noCore);
        if (QTest::currentTestFailed()) return;
        if (noCore) QSKIP("the core library cannot initialise the editor");

        // The photos whose thumbnails show in the catalog list, top to bottom, each with a point on it.
        struct Row {
            Photo photo;
            QPoint at;
        };
        auto rows = [&] {
            const QImage shot = x.grab(*w);
            std::vector<Row> out;
            for (int y = 200; y < 412; y += 2)
                for (const Photo& photo : photos)
                    if (near(pixel(shot, 140, y), photo.colour, 24) &&
                        std::none_of(out.begin(), out.end(), [&](const Row& r) { return r.photo.name == photo.name; }))
                        out.push_back({photo, QPoint(140, y + 4)});
            return out;
        };

        x.focus(*w);
        x.click(*w, QPoint(198, 140));  // the catalog's Import Folder
        QVERIFY2(waitFor([&] { return bool(x.find("Import Folder")); }), qPrintable(output));
        QVERIFY(x.enter("Import Folder", folder + "/photos"));
        // The first two rows the list shows.
        std::vector<Row> shown;
        const bool listed = waitFor([&] { return (shown = rows()).size() >= 2; }, 60000);
        x.grab(*w).save(SCREENSHOT_DIR "/program_batch_imported.png");
        QVERIFY2(listed, qPrintable(output));
        const Row first = shown[0], second = shown[1];

        // A click opens and selects the first; a Ctrl-click adds the second without opening it.
        x.focus(*w);
        x.click(*w, first.at);
        QVERIFY2(waitFor([&] { return near(pixel(x.grab(*w), 792, 330), first.photo.colour, 40); }), qPrintable(output));
        x.pointer(*w, XCB_BUTTON_PRESS, second.at, XCB_MOD_MASK_CONTROL);
        QTest::qWait(30);
        x.pointer(*w, XCB_BUTTON_RELEASE, second.at, XCB_MOD_MASK_CONTROL | XCB_BUTTON_MASK_1);
        x.grab(*w).save(SCREENSHOT_DIR "/program_batch_selected.png");

        x.click(*w, kExportButton);
        const QPoint batchRow(kExportMenuRowX, 44 + 3 * 32 + 9 + 16);  // below the three formats and the divider
        QVERIFY(waitFor([&] { return pixel(x.grab(*w), kExportMenuShown.x(), kExportMenuShown.y()) == 0x18181B; }));  // the menu, faded in
        x.grab(*w).save(SCREENSHOT_DIR "/program_batch_menu.png");
        x.click(*w, batchRow);
        std::optional<Window> dialog;
        QVERIFY2(waitFor([&] { return bool(dialog = x.find("Batch Export")); }), qPrintable(output));
        QVERIFY2(waitFor([&] { return !x.grab(*dialog).isNull(); }), qPrintable(output));

        // From the format drop-down: the size, the file name, the policy, then "Add watermark".
        x.focus(*dialog);
        for (int i = 0; i < 4; ++i) x.key(*dialog, 0xff09);  // Tab
        x.key(*dialog, ' ');
        x.key(*dialog, 0xff09);  // the watermark's kind
        x.key(*dialog, 0xff09);  // its text
        x.key(*dialog, 'a', XCB_MOD_MASK_CONTROL);
        x.type(*dialog, "velquin");
        // Opacity, scale, position, tile, then "Choose Folder".
        for (int i = 0; i < 5; ++i) x.key(*dialog, 0xff09);
        x.key(*dialog, ' ');
        QVERIFY2(waitFor([&] { return bool(x.find("Choose Export Folder")); }), qPrintable(output));
        QVERIFY(QDir().mkpath(out));
        QVERIFY(x.enter("Choose Export Folder", out));
        QVERIFY2(waitFor([&] { return !x.find("Choose Export Folder"); }), qPrintable(output));
        dialog = x.find("Batch Export");
        QVERIFY(dialog);
        x.grab(*dialog).save(SCREENSHOT_DIR "/program_batch_dialog.png");
        // "Close", then "Start Export", which Return presses.
        x.focus(*dialog);
        x.key(*dialog, 0xff09);
        x.key(*dialog, 0xff09);
        x.key(*dialog, 0xff0d);  // Return

        QStringList expected{QString(first.photo.name) + ".png", QString(second.photo.name) + ".png"};
        expected.sort();
        auto files = [&] { return QDir(out).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); };
        QVERIFY2(waitFor([&] {
                     return files() == expected &&
                            std::all_of(expected.begin(), expected.end(), [&](const QString& f) { return !QImage(out + "/" + f).isNull(); });
                 }, 60000),
                 qPrintable(files().join(' ') + "\n" + output));
        QVERIFY2(waitFor([&] { return bool(dialog = x.find("Batch Export")) && !x.grab(*dialog).isNull(); }), qPrintable(output));
        x.grab(*dialog).save(SCREENSHOT_DIR "/program_batch_done.png");
        for (const Photo& photo : {first.photo, second.photo}) {
            const QImage file(out + "/" + photo.name + ".png");
            QCOMPARE(file.size(), QSize(600, 400));
            // The watermark changes pixels in the bottom-right quarter and only there.
            int inCorner = 0, elsewhere = 0;
            for (int y = 0; y < file.height(); y += 2)
                for (int xx = 0; xx < file.width(); xx += 2) {
                    const bool changed = !near(file.pixel(xx, y), photo.colour, 6);
                    (xx >= 300 && y >= 200 ? inCorner : elsewhere) += changed;
                }
            QVERIFY2(inCorner > 50 && elsewhere == 0, qPrintable(QString("%1: %2 in the corner, %3 elsewhere")
                                                                    .arg(photo.name).arg(inCorner).arg(elsewhere)));
        }

        // Escape closes the dialog.
        x.focus(*dialog);
        x.key(*dialog, 0xff1b);
        QVERIFY2(waitFor([&] { return !x.find("Batch Export"); }), qPrintable(output));
        x.close(*w);
        if (!p.waitForFinished(kStateMs)) p.kill();
        QCOMPARE(p.exitCode(), 0);
        QDir(folder).removeRecursively();
    }
#endif

#ifdef CORLITH_REAL_CORE
    // Crop in the real program: a 3000 x 2250 photo of four coloured quarters opened, the top bar's
    // crop button brings the crop bars, "3:2" and a quarter turn clockwise on them turn the picture
    // with its frame, Apply leaves crop mode with the cut photo shown turned, and the exported file
    // is the 3:2 middle of the photo turned upright: 2000 x 3000, the lower left quarter at its top
    // left.
    void aCropTo3x2TurnedAQuarterIsWhatTheExportHolds() {
        const QString folder = QDir::tempPath() + "/velquin-crop-" + QString::number(QCoreApplication::applicationPid());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QString image = folder + "/quarters.png";
        constexpr QRgb kRed = 0xB03030, kGreen = 0x30A030, kBlue = 0x3040B0, kLight = 0xD0D0D0;
        velquin::fixtures::Rgba8 quarters = flatPicture(3000, 2250, kRed);
        for (std::uint32_t y = 0; y < quarters.height; ++y)
            for (std::uint32_t x = 0; x < quarters.width; ++x) {
                const QRgb c = y < 1125 ? (x < 1500 ? kRed : kGreen) : (x < 1500 ? kBlue : kLight);
                std::uint8_t* px = &quarters.rgba[(std::size_t(y) * quarters.width + x) * 4];
                px[0] = std::uint8_t(qRed(c));
                px[1] = std::uint8_t(qGreen(c));
                px[2] = std::uint8_t(qBlue(c));
            }
        QVERIFY(velquin::fixtures::write_png(image.toStdString(), quarters).has_value());
        const QString exported = folder + "/cropped.png";

        RealProgram program(folder + "/data", dir_.path());
        QProcess& p = program.process;
        QString& output = program.output;
        auto waitFor = [&](const std::function<bool()>& done, int ms = kStateMs) { return program.waitFor(done, ms); };
        XServer x;
        std::optional<Window> w;
        bool noCore = false;
        waitForEditor(program, x, w, noCore);
        if (QTest::currentTestFailed()) return;
        if (noCore) QSKIP("the core library cannot initialise the editor");

        auto at = [&](QPoint q) { return pixel(x.grab(*w), q.x(), q.y()); };
        // The colour's own channel leads the others by a margin (light: all high).
        auto is = [](QRgb c, QRgb colour) {
            const int r = qRed(c), g = qGreen(c), b = qBlue(c);
            if (colour == kRed) return r > g + 60 && r > b + 60;
            if (colour == kGreen) return g > r + 60 && g > b + 60;
            if (colour == kBlue) return b > r + 60 && b > g + 60;
            return r > 180 && g > 180 && b > 180;
        };
        const QPoint upperLeft(690, 190);  // on the picture's upper left quarter, with the bars shown or not
        const QPoint cropButton(1256, 18), originalChip(30, 100), ratio3x2(187, 93), turnCw(1252, 58);
        const QPoint apply(1220, 605);  // beside its label
        openThroughDialog(program, x, *w, image);
        if (QTest::currentTestFailed()) return;
        QVERIFY2(waitFor([&] { return is(at(upperLeft), kRed); }),
                 qPrintable(QString::number(at(upperLeft), 16) + " " + output));
        x.focus(*w);

        // The bars: "Original" checked (filled in the accent) and Apply in the accent.
        x.click(*w, cropButton);
        const bool barsShown = waitFor([&] { return at(originalChip) == 0x5E81AC && at(apply) == 0x5E81AC; });
        if (!barsShown) x.grab(*w).save(SCREENSHOT_DIR "/program_crop_not_entered.png");
        QVERIFY2(barsShown, qPrintable(output));
        x.grab(*w).save(SCREENSHOT_DIR "/program_crop_entered.png");
        x.click(*w, ratio3x2);
        QVERIFY(waitFor([&] { return at(ratio3x2 + QPoint(0, 11)) == 0x5E81AC && at(originalChip) != 0x5E81AC; }));
        // Turned clockwise, the lower left quarter comes to the upper left.
        x.click(*w, turnCw);
        QVERIFY2(waitFor([&] { return is(at(upperLeft), kBlue); }), qPrintable(QString::number(at(upperLeft), 16)));
        x.grab(*w).save(SCREENSHOT_DIR "/program_crop_turned.png");

        x.click(*w, apply);
        // The bars gone (the empty viewport where the chips' row was: the pressed Apply button's own
        // colours say nothing), the cut photo still turned.
        const QPoint chipRowEnd(1100, 93);
        QVERIFY2(waitFor([&] { return checkerboard(at(chipRowEnd)) && is(at(upperLeft), kBlue); }),
                 qPrintable(QString::number(at(chipRowEnd), 16) + " " + output));
        x.grab(*w).save(SCREENSHOT_DIR "/program_crop_applied.png");
        QVERIFY(!output.contains("Crop failed"));

        x.click(*w, kExportButton);
        QVERIFY(waitFor([&] { return at(kExportMenuShown) == 0x18181B; }));
        x.click(*w, kExportPng);
        QVERIFY2(waitFor([&] { return bool(x.find("Save Exported Image")); }), qPrintable(output));
        QVERIFY(x.enter("Save Exported Image", exported));
        QVERIFY2(waitFor([&] { return QFileInfo(exported).size() > 0; }, 60000), qPrintable(output));
        QVERIFY(waitFor([&] { return !QImage(exported).isNull(); }));
        const QImage file(exported);
        // The 3000 x 2000 middle of the photo, turned: 2:3.
        QCOMPARE(file.size(), QSize(2000, 3000));
        const struct {
            QPoint at;
            QRgb colour;
        } corners[] = {{{100, 100}, kBlue}, {{1900, 100}, kRed}, {{100, 2900}, kLight}, {{1900, 2900}, kGreen}};
        for (const auto& c : corners)
            QVERIFY2(is(file.pixel(c.at), c.colour), qPrintable(QString("(%1, %2): %3").arg(c.at.x()).arg(c.at.y())
                                                                   .arg(file.pixel(c.at) & 0xFFFFFF, 6, 16, QChar('0'))));

        x.close(*w);
        if (!p.waitForFinished(kStateMs)) p.kill();
        QCOMPARE(p.exitCode(), 0);
        QDir(folder).removeRecursively();
    }
#endif

#ifdef CORLITH_REAL_CORE
    // A 12-megapixel photo, a warm block in the middle of a grey ground, opened in the real
    // program: the Masking section opened, "Subject" lays its red wash over the block, two Right
    // presses on the layer's Exposure slider make +1 EV, O hides the red, and the exported file
    // is brighter on the block (where the subject mask selects) than the photo was, and about as
    // it was in the corners (where it hardly does).
    void aSubjectMaskBrightensItsRegionInTheExport() {
        // A name of one length whatever the process id: the masking note shows the models folder under
        // it, and a longer path wraps that note onto another line: the panel, scrolled to show the
        // whole section, then moves the sliders from under the clicks.
        const QString folder =
            QDir::tempPath() + "/vq-mask-" + QString::number(QCoreApplication::applicationPid()).rightJustified(7, u'0');
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QString image = folder + "/photo.jpg";
        velquin::fixtures::Rgba8 photo = flatPicture(4000, 3000, 0x606060);
        for (std::uint32_t y = 1050; y < 1950; ++y)
            for (std::uint32_t xx = 1400; xx < 2600; ++xx) {
                std::uint8_t* px = &photo.rgba[(std::size_t(y) * 4000 + xx) * 4];
                px[0] = 0xA0, px[1] = 0x70, px[2] = 0x40;
            }
        QVERIFY(velquin::fixtures::write_jpeg(image.toStdString(), photo, 92).has_value());
        const QString exported = folder + "/masked.png";

        RealProgram program(folder + "/data", dir_.path());
        QProcess& p = program.process;
        QString& output = program.output;
        auto waitFor = [&](const std::function<bool()>& done, int ms = kStateMs) { return program.waitFor(done, ms); };
        XServer x;
        std::optional<Window> w;
        bool noCore = false;
        waitForEditor(program, x, w, noCore);
        if (QTest::currentTestFailed()) return;
        if (noCore) QSKIP("the core library cannot initialise the editor");

        const QPoint middle(620, 330);  // the fitted picture's centre in the develop view
        auto at = [&](QPoint q) { return pixel(x.grab(*w), q.x(), q.y()); };
        // The mean of the red, green and blue over a square of the window.
        auto meanAt = [&](QPoint q) {
            const QImage shot = x.grab(*w);
            double sum = 0;
            for (int dy = -8; dy <= 8; ++dy)
                for (int dx = -8; dx <= 8; ++dx) {
                    const QRgb c = pixel(shot, q.x() + dx, q.y() + dy);
                    sum += (qRed(c) + qGreen(c) + qBlue(c)) / 3.0;
                }
            return sum / (17 * 17);
        };
        openThroughDialog(program, x, *w, image);
        if (QTest::currentTestFailed()) return;
        x.focus(*w);
        x.click(*w, QPoint(592, 18));  // the Develop tab
        QVERIFY(waitFor([&] { return at(QPoint(592, 38)) == 0x5E81AC; }));
        QVERIFY2(waitFor([&] { return at(middle) != 0x0D0D0F && !output.contains("Failed to open"); }), qPrintable(output));
        // The window settled: three grabs in a row alike (the sections fold and open animated, and
        // the picture comes sharper after its first frame).
        auto settledPanel = [&] {
            QImage last;
            int alike = 0;
            return waitFor([&] {
                const QImage now = x.grab(*w).copy(QRect(300, 50, 980, 580));
                alike = now == last ? alike + 1 : 0;
                last = now;
                return alike >= 2;
            });
        };
        QVERIFY(settledPanel());
        const double opened = meanAt(middle);
        const QRgb plain = at(middle);

        x.click(*w, QPoint(1010, 125));  // the Masking header; opened, it scrolls to the top
        QVERIFY(settledPanel());
        x.grab(*w).save(SCREENSHOT_DIR "/program_masking_open.png");
        // The layer's Exposure slider: its thumb is the first run of the accent down the column the
        // layer's sliders centre on (the Basic sliders' thumbs lie left of it). Where it shows
        // depends on how far the panel scrolled, which the sections open before decide.
        auto exposureThumb = [&] {
            const QImage shown = x.grab(*w);
            int top = -1;
            for (int y = 60; y < 600; ++y) {
                const bool accent = near(pixel(shown, 1135, y), 0x5E81AC, 40);
                if (accent && top < 0) top = y;
                if (!accent && top >= 0) return (top + y - 1) / 2;
            }
            return -1;
        };
        // "Subject"; a click made while the panel still moved can be lost, so it is made once more
        // when no layer came of it.
        int thumb = -1;
        for (int attempt = 0; attempt < 2 && thumb < 0; ++attempt) {
            x.click(*w, QPoint(1015, 135));
            waitFor([&] { return (thumb = exposureThumb()) >= 0; }, kStateMs / 2);
        }
        if (thumb < 0) x.grab(*w).save(SCREENSHOT_DIR "/program_masking_no_layer.png");
        QVERIFY2(thumb >= 0, qPrintable("no mask layer came of Subject " + output));
        QVERIFY2(waitFor([&] { return qRed(at(middle)) > qRed(plain) + 25; }),
                 qPrintable(QString::number(at(middle), 16) + " " + output));
        QVERIFY(settledPanel());
        thumb = exposureThumb();
        QVERIFY(thumb >= 0);
        x.grab(*w).save(SCREENSHOT_DIR "/program_masking_subject.png");

        // +0.5 twice on it.
        x.click(*w, QPoint(1135, thumb));
        x.key(*w, 0xFF53);  // Right
        x.key(*w, 0xFF53);  // Right
        x.key(*w, 'o');  // the red off: the brightness shows
        // Brighter with the red off: green rises with the exposure, where the red wash would lower it.
        QVERIFY2(waitFor([&] { return meanAt(middle) > opened + 15 && qGreen(at(middle)) > qGreen(plain) + 15; }),
                 qPrintable(QString::number(meanAt(middle)) + " from " + QString::number(opened) + " " + output));
        // Only the picture of the record waits for the window to settle; the file is what is checked.
        if (!settledPanel()) qWarning("the window was still changing after +1 EV");
        x.grab(*w).save(SCREENSHOT_DIR "/program_masking_plus_1ev.png");

        x.click(*w, kExportButton);
        QVERIFY(waitFor([&] { return at(kExportMenuShown) == 0x18181B; }));
        x.click(*w, kExportPng);
        QVERIFY2(waitFor([&] { return bool(x.find("Save Exported Image")); }), qPrintable(output));
        QVERIFY(x.enter("Save Exported Image", exported));
        QVERIFY2(waitFor([&] { return QFileInfo(exported).size() > 0; }, 120000), qPrintable(output));
        QVERIFY(waitFor([&] { return !QImage(exported).isNull(); }, 60000));
        const QImage file(exported);
        QCOMPARE(file.size(), QSize(4000, 3000));
        // Mean brightness of a block of the file and of the photo at the same place.
        auto block = [&](int cx, int cy, bool ofFile) {
            double sum = 0;
            int n = 0;
            for (int y = cy - 100; y < cy + 100; y += 4)
                for (int xx = cx - 100; xx < cx + 100; xx += 4) {
                    int r, g, b;
                    if (ofFile) {
                        const QRgb c = file.pixel(xx, y);
                        r = qRed(c), g = qGreen(c), b = qBlue(c);
                    } else {
                        const std::size_t i = (std::size_t(y) * photo.width + std::size_t(xx)) * 4;
                        r = photo.rgba[i], g = photo.rgba[i + 1], b = photo.rgba[i + 2];
                    }
                    sum += (r + g + b) / 3.0;
                    ++n;
                }
            return sum / n;
        };
        const double centreGain = block(2000, 1500, true) - block(2000, 1500, false);
        const double cornerGain = block(150, 150, true) - block(150, 150, false);
        QVERIFY2(centreGain > 20 && std::abs(cornerGain) < 5,
                 qPrintable(QString("centre +%1, corner +%2").arg(centreGain).arg(cornerGain)));

        x.close(*w);
        if (!p.waitForFinished(kStateMs)) p.kill();
        QCOMPARE(p.exitCode(), 0);
        QDir(folder).removeRecursively();
    }
#endif

};

QTEST_GUILESS_MAIN(DesktopTest)
#include "desktop_test.moc"
