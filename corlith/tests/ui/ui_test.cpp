// The UI without a core library: record readers and their equality, the call writer's growth, the
// load order of the core library, calls made before the client is initialised, the profiling
// options, the theme and the file dialogs.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "app/profiling.hpp"
#include "core_client/calls.hpp"
#include "core_client/core_lib.hpp"
#include "core_client/record_readers.hpp"
#include "core_client/wire.hpp"
#include "models/api_records.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "ui/develop/param_format.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/kit/vornui_theme.hpp"

using namespace corlith;
using corlith::test::Wire;

namespace {

// A heap allocator standing in for the core's, with a log of every resize.
std::map<std::uint8_t*, std::int32_t> blocks;
// Pairs of old and new length, in the order of the calls. The first allocation is not logged here,
// so a writer that never outgrows its start capacity leaves this empty.
std::vector<std::pair<int, int>> resizes;

// Allocates one byte more than asked, so even a request for 0 bytes asks calloc for a real block.
// blocks records the length asked for, not the extra byte, so it can be compared with the capacity
// the writer reports.
std::uint8_t* testNew(std::int32_t n) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(std::size_t(n) + 1, 1));
    blocks[p] = n;
    return p;
}
// The old entry goes before the new one is written: realloc may return the same address, and
// erasing afterwards would then drop the entry of the live block.
std::uint8_t* testResize(std::uint8_t* p, std::int32_t oldLength, std::int32_t newLength) {
    resizes.emplace_back(oldLength, newLength);
    blocks.erase(p);
    auto* q = static_cast<std::uint8_t*>(std::realloc(p, std::size_t(newLength) + 1));
    blocks[q] = newLength;
    return q;
}

core_client::ReplyReader reader(const Wire& w) { return core_client::ReplyReader(w.bytes()); }

// Only the share varies, so two records read from these bytes can differ in nothing but that
// number.
Wire paletteBytes(double share) { return Wire().u8(1).u8(2).u8(3).text("#010203").f64(share); }

// errors is written as the list's count and also decides how many pairs of texts follow, so the
// two agree: jobBytes(2) ends in the count 2 and two pairs "i", "m".
Wire jobBytes(int errors) {
    Wire w;
    w.u64(std::numeric_limits<std::uint64_t>::max()).text("import").text("running").u64(1).u64(2).f32(0.1f).u8(0).u32(0).u8(0).i32(errors);
    for (int i = 0; i < errors; ++i) w.text("i").text("m");
    return w;
}

// For bytes that must be readable: a failed read ends the whole test program with the reader's
// error, as there is no record to return. Tests that expect a failure call readRecord themselves.
template <class R>
R readOne(const Wire& w) {
    auto r = reader(w);
    auto v = core_client::readRecord<R>(r);
    if (!v) qFatal("record not read: %s", qPrintable(r.error()));
    return *v;
}

// Polls the top-level widgets and runs the event loop between looks, as the dialog may only appear
// once events are handled. It returns the first visible file dialog, so a test has to close one
// dialog before it asks for the next. Running out of time ends the program.
QFileDialog* openDialog() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < test::kStateTimeoutMs) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    qFatal("no file dialog opened");
}

// What the user types into the file name field.
void type(QFileDialog* d, const QString& name) { d->findChild<QLineEdit*>("fileNameEdit")->setText(name); }

// QFileDialog hides accept() and reject() behind QDialog's public ones.
void accept(QDialog* d) { d->accept(); }
void reject(QDialog* d) { d->reject(); }

}  // namespace

// The slots run in the order they are declared, in one process, and share the application object,
// its theme, the environment and the settings. A test that depends on one of these sets it up
// itself instead of relying on what an earlier test left behind.
class UiTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Where the dialogs must start when no folder is remembered.
    QString pictures_;

private slots:
    // Runs before every test, so the settings and the standard folders already resolve inside
    // home_ when a dialog first asks for them.
    void initTestCase() {
        QVERIFY(home_.isValid());
        // The settings and the user's folders of this run only.
        const QString config = home_.filePath("config");
        // A name other than "Pictures", so a dialog that starts here must have found it through
        // user-dirs.dirs and not through a built-in default.
        pictures_ = home_.filePath("Bilder");
        QVERIFY(QDir().mkpath(config) && QDir().mkpath(pictures_));
        // The stream is a temporary: it is closed, and the line flushed to disk, at the end of
        // this statement, before anything can read the file.
        std::ofstream(QDir(config).filePath("user-dirs.dirs").toStdString()) << "XDG_PICTURES_DIR=\"" << pictures_.toStdString() << "\"\n";
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
    }

    // --- records ---

    void previewsCompareTheirPixelsByIdentity() {
        // Two pixels by one at four bytes each make 8, the byte count in the third field; the u64
        // supplies exactly these eight bytes.
        const Wire bytes = Wire().u32(2).u32(1).i32(8).u64(0x0807060504030201ull);
        const auto a = readOne<models::PreviewRgba>(bytes);
        const auto b = readOne<models::PreviewRgba>(bytes);
        // Each read builds its own pixel buffer, so equal content is not enough. A copy shares the
        // buffer of its source and therefore stays equal to it, with the same hash.
        QVERIFY(!(a == b));
        QVERIFY(a == a);
        const models::PreviewRgba copy = a;
        QVERIFY(copy == a);
        QCOMPARE(copy.hash(), a.hash());
        QCOMPARE(a.rgba()->size(), 8);
    }

    void volumesWithEqualFieldsAreEqual() {
        // The flag byte is 2, not 1, yet readOnly() has to be true: the reader may not test for
        // exactly 1.
        const Wire bytes = Wire().text("/media/card").text("Card").u8(2);
        const auto a = readOne<models::ImportVolumeDto>(bytes);
        const auto b = readOne<models::ImportVolumeDto>(bytes);
        QVERIFY(a == b);
        QCOMPARE(a.hash(), b.hash());
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(a.readOnly());
        const auto other = readOne<models::ImportVolumeDto>(Wire().text("/media/card").text("Card").u8(0));
        QVERIFY(!(a == other));
    }

    // The error list counts by identity, even when it is empty: two reads of the same bytes make
    // two lists, so the records differ although every value in them matches.
    void jobsWithTheirOwnErrorListsDiffer() {
        const auto a = readOne<models::JobStateDto>(jobBytes(0));
        const auto b = readOne<models::JobStateDto>(jobBytes(0));
        QVERIFY(!(a == b));
        QVERIFY(a == a);
        QCOMPARE(a.jobId(), std::numeric_limits<std::uint64_t>::max());
        // The progress travels as a 32-bit float. 0.1f widened to double is 0.10000000149011612,
        // and a comparison with 0.1 would fail.
        QCOMPARE(a.progress(), 0.10000000149011612);
        QVERIFY(!a.message());
        const auto withErrors = readOne<models::JobStateDto>(jobBytes(2));
        QCOMPARE(withErrors.itemErrors()->size(), std::size_t(2));
        QCOMPARE(withErrors.itemErrors()->at(1).message(), QString("m"));
    }

    void aNotANumberShareIsNeverEqual() {
        const auto a = readOne<models::PaletteColorDto>(paletteBytes(std::nan("")));
        const auto again = readOne<models::PaletteColorDto>(paletteBytes(std::nan("")));
        QVERIFY(!(a == again));
        // A NaN differs even from itself, so comparing the fields would give false here. The
        // result is true because a record counts as equal to itself before its fields matter.
        QVERIFY(a == a);
        QVERIFY(readOne<models::PaletteColorDto>(paletteBytes(0.25)) == readOne<models::PaletteColorDto>(paletteBytes(0.25)));
    }

    void masksAndSummariesRead() {
        // One byte per pixel: a 1 by 2 mask has the byte count 2 and the bytes 7 and 9. The last
        // byte is the flag that madeByModel() returns.
        const auto m = readOne<models::AiMaskDto>(Wire().text("m").text("Subject").u32(1).u32(2).i32(2).u8(7).u8(9).u8(1));
        QCOMPARE(m.label(), QString("Subject"));
        QVERIFY(m.madeByModel());
        QCOMPARE(*m.mask(), QByteArray("\x07\x09", 2));
        const Wire summary = Wire().u64(1).u64(2).u64(3).u8(1).u64(4).u8(1);
        QVERIFY(readOne<models::ImportSummaryDto>(summary) == readOne<models::ImportSummaryDto>(summary));
        QCOMPARE(readOne<models::ImportSummaryDto>(summary).cataloged(), std::uint64_t(4));
        QVERIFY(readOne<models::ImportSummaryDto>(summary).verifiedFromDestination());
    }

    void recordsFailWhenBytesAreMissingOrBad_data() {
        QTest::addColumn<QByteArray>("bytes");
        // One byte where the four of the width are needed.
        QTest::newRow("short width") << Wire().u8(1).hex();
        // The count promises 4 bytes and one follows, so the reader has to compare the count with
        // what is left before it takes the pixels.
        QTest::newRow("pixels cut") << Wire().u32(1).u32(1).i32(4).u8(1).hex();
        // A negative count has to be refused as such; turned into an unsigned size it would be
        // enormous.
        QTest::newRow("negative count") << Wire().u32(1).u32(1).i32(-4).hex();
    }
    void recordsFailWhenBytesAreMissingOrBad() {
        QFETCH(QByteArray, bytes);
        const QByteArray raw = QByteArray::fromHex(bytes);
        core_client::ReplyReader r(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), std::size_t(raw.size())));
        QVERIFY(!core_client::readRecord<models::PreviewRgba>(r));
        QVERIFY(r.failed());
    }

    void volumeTextsAreDecodedStrictly() {
        // A text of length 1 holding 0x80, a continuation byte that cannot start a UTF-8
        // character. The rest of the record is complete, so the text is the one reason for the
        // read to fail.
        const Wire bytes = Wire().i32(1).u8(0x80).text("x").u8(0);
        auto r = reader(bytes);
        QVERIFY(!core_client::readRecord<models::ImportVolumeDto>(r));
        QCOMPARE(r.error(), QString("reply text is not valid UTF-8"));
    }

    // --- the call writer ---

    void theWriterGrowsBeforeWritesThatReachTheEnd() {
        struct Step {
            std::function<void(core_client::CallWriter&)> write;
            std::vector<std::pair<int, int>> resizes;
            int capacity, length;
        };
        // A write of several bytes doubles the buffer when it would reach the end, not only when
        // it would pass it; a single byte still takes the last place. A text or list starts with a
        // four-byte count. The last step writes 4, then 4 + 8 = 12 passes 8 and grows to 16, 12 +
        // 8 = 20 passes 16 and grows to 32, and the third number ends at 28.
        const Step steps[] = {
            {[](auto&) {}, {}, 8, 0},
            {[](auto& w) { w.u64(1); }, {{8, 16}}, 16, 8},  // eight bytes into eight grow first
            {[](auto& w) { for (int i = 0; i < 8; ++i) w.u8(1); }, {}, 8, 8},  // single bytes fill it
            {[](auto& w) { for (int i = 0; i < 9; ++i) w.boolean(true); }, {{8, 16}}, 16, 9},
            {[](auto& w) { w.u32(1); w.u32(2); }, {{8, 16}}, 16, 8},
            {[](auto& w) { w.text(QString(3, 'a')); w.text(QString()); }, {{8, 16}}, 16, 11},
            {[](auto& w) { w.i32(0); w.u32(0); w.text(QString()); }, {{8, 16}}, 16, 12},
            {[](auto& w) { w.listU64(std::vector<std::uint64_t>{1, 2, 3}); }, {{8, 16}, {16, 32}}, 32, 28},
        };
        int i = 0;
        for (const Step& s : steps) {
            resizes.clear();
            core_client::CallWriter w(core_client::BufferFunctions{&testNew, &testResize});
            s.write(w);
            QVERIFY(w.ok());
            // The buffer belongs to the test from here on, which is why it frees it below.
            const auto h = w.handOver();
            QVERIFY2(resizes == s.resizes, qPrintable(QString("step %1").arg(i)));
            QCOMPARE(h.bufferLength, s.capacity);
            QCOMPARE(h.dataLength, s.length);
            // The buffer handed over must be the block the allocator returned last, at the length
            // it was last resized to; at() throws for a stale pointer.
            QCOMPARE(blocks.at(h.buffer), h.bufferLength);
            blocks.erase(h.buffer);
            std::free(h.buffer);
            ++i;
        }
    }

    // --- loading the core library ---

    void theCoreLibraryIsLookedForInOneFolder_data() {
        QTest::addColumn<QString>("env");  // "-" for unset
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("debugText");
        const QString name = "libcorlith_ffi.so";
        // The library is present in both folders, so this row shows that the variable wins over
        // the program's own folder.
        QTest::newRow("CORE_LIBRARY_DIR holds it") << "/opt/core" << QStringList{"/opt/core/" + name, "/app/lib/" + name}
                                                   << "/opt/core/" + name << "by open(/opt/core/" + name + ")";
        // A name without a slash leaves the search to the system's loader. The copy in /app/lib is
        // present and must still be passed over, since the variable is set.
        QTest::newRow("CORE_LIBRARY_DIR lacks it: the plain name, not beside the program")
            << "/opt/core" << QStringList{"/app/lib/" + name} << name
            << "by open(" + name + ")(after trying /opt/core/" + name + " but it does not exist)";
        QTest::newRow("beside the program") << "-" << QStringList{"/app/lib/" + name} << "/app/lib/" + name
                                            << "by open(/app/lib/" + name + ")";
        QTest::newRow("nowhere") << "-" << QStringList{} << name
                                 << "by open(" + name + ")(after trying /app/lib/" + name + " but it does not exist)";
    }
    void theCoreLibraryIsLookedForInOneFolder() {
        QFETCH(QString, env);
        QFETCH(QStringList, present);
        QFETCH(QString, target);
        QFETCH(QString, debugText);
        // Whether a file exists is answered from the row's list, so the plan is tested without
        // touching the disk or loading anything.
        const auto load = core_client::planCoreLibraryLoad(env == "-" ? std::nullopt : std::optional(env), "/app",
                                                           [&](const QString& p) { return present.contains(p); });
        QCOMPARE(load.target, target);
        QCOMPARE(load.debugText, debugText);
    }

    // Before CoreLib::init nothing is allocated or sent: the call fails at once.
    void callsBeforeInitFailAtOnce() {
        auto call = core_client::executeCommand("{}");
        // No event is processed between the call and this check, so the failure must already be in
        // the result and not be posted for later.
        QVERIFY(call.isReady());
        auto r = call.take();
        QVERIFY(!r);
        QCOMPARE(r.error().kind, core_client::CoreError::Kind::NotInitialised);
        services::EditorState editor;
        auto init = test::await(editor.initialize("/x/catalog.db"));
        QVERIFY(!init);
        // The editor state passes the client's message on unchanged.
        QCOMPARE(init.error(), r.error().message);
    }

    // --- profiling options ---

    void optionValues_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("open");  // "-" for none
        QTest::addColumn<qint64>("repeat");
        // Without the option, or with a value that cannot be read, the repeat count is 1.
        QTest::newRow("none") << QStringList{} << "-" << qint64(1);
        QTest::newRow("open and repeat") << QStringList{"--profile-open", "a.jpg", "--profile-repeat", "3"} << "a.jpg" << qint64(3);
        QTest::newRow("open as the last argument") << QStringList{"--profile-repeat", "2", "--profile-open"} << "-" << qint64(2);
        // Each option is searched for on its own: --profile-repeat is taken as the value of
        // --profile-open and is still found as an option, with the value 5.
        QTest::newRow("the next argument, whatever it is") << QStringList{"--profile-open", "--profile-repeat", "5"}
                                                           << "--profile-repeat" << qint64(5);
        QTest::newRow("first occurrence") << QStringList{"--profile-open", "a", "--profile-open", "b"} << "a" << qint64(1);
        QTest::newRow("not a number") << QStringList{"--profile-repeat", "abc"} << "-" << qint64(1);
        // 0x1F is 16 + 15 = 31. A sign stands before the prefix, as in the next row.
        QTest::newRow("hexadecimal") << QStringList{"--profile-repeat", "0x1F"} << "-" << qint64(31);
        QTest::newRow("signed hexadecimal") << QStringList{"--profile-repeat", "-0x10"} << "-" << qint64(-16);
        QTest::newRow("plus sign") << QStringList{"--profile-repeat", "+7"} << "-" << qint64(7);
        QTest::newRow("negative") << QStringList{"--profile-repeat", "-2"} << "-" << qint64(-2);
        QTest::newRow("bare prefix") << QStringList{"--profile-repeat", "0x"} << "-" << qint64(1);
        QTest::newRow("two signs") << QStringList{"--profile-repeat", "--4"} << "-" << qint64(1);
        QTest::newRow("trailing text") << QStringList{"--profile-repeat", "4x"} << "-" << qint64(1);
        // This is 2^63, one more than the largest qint64. With a minus sign, in the next row, it
        // is exactly the smallest one, so a parser cannot read the digits into a qint64 first and
        // negate them afterwards.
        QTest::newRow("too large") << QStringList{"--profile-repeat", "9223372036854775808"} << "-" << qint64(1);
        QTest::newRow("smallest") << QStringList{"--profile-repeat", "-9223372036854775808"} << "-"
                                  << std::numeric_limits<qint64>::min();
    }
    void optionValues() {
        QFETCH(QStringList, args);
        QFETCH(QString, open);
        QFETCH(qint64, repeat);
        const auto o = app::readProfilingOptions(args);
        QCOMPARE(o.open.value_or("-"), open);
        QCOMPARE(o.repeat, repeat);
        // Only an image to open counts as a request in these rows; a repeat count alone starts
        // nothing.
        QCOMPARE(o.requested(), open != "-");
    }

    void supportedImages_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("supported");
        QTest::newRow("upper case") << "/a/IMG_1.CR2" << true;
        QTest::newRow("jpeg") << "b.jpeg" << true;
        QTest::newRow("rw2") << "c.Rw2" << true;
        QTest::newRow("text") << "d.txt" << false;
        // The dot belongs to the folder's name; the file itself has no extension.
        QTest::newRow("extension only in the folder") << "/x.png/readme" << false;
        QTest::newRow("webp is not among them") << "e.webp" << false;
    }
    void supportedImages() {
        QFETCH(QString, path);
        QFETCH(bool, supported);
        QCOMPARE(app::isSupportedImage(path), supported);
    }

    // A folder's supported files (a link to a file counts), not its sub-folders; it wins over --profile-open.
    void profilingFolderScan() {
        QTemporaryDir dir;
        namespace fs = std::filesystem;
        const fs::path root = dir.path().toStdString();
        std::ofstream(root / "A.JPG") << "x";
        std::ofstream(root / "b.txt") << "x";
        // A folder named like an image: the name alone must not be enough.
        fs::create_directory(root / "c.png");
        fs::create_symlink(root / "A.JPG", root / "d.png");
        // Its target is never created, so this link leads to no file and is left out, while d.png
        // is listed under its own name and not that of its target.
        fs::create_symlink(root / "missing.jpg", root / "e.jpg");
        const auto o = app::readProfilingOptions({"--profile-open", "x.jpg", "--profile-folder", dir.path()});
        QStringList images = app::profilingImages(o);
        // The order in which a folder lists its entries is not defined.
        images.sort();
        QCOMPARE(images, (QStringList{dir.filePath("A.JPG"), dir.filePath("d.png")}));

        const auto missing = app::readProfilingOptions({"--profile-folder", dir.filePath("nothing")});
        // Has to be announced before the call that logs it. The test also fails if the message
        // does not come, so this checks the logging as well as the empty result.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^\\[profile\\] folder scan failed: "));
        QVERIFY(app::profilingImages(missing).isEmpty());
    }

    void markerTimestamps() {
        qputenv("TZ", "UTC");
        // The C library keeps the zone it has read; tzset makes it look at TZ again after each
        // change.
        tzset();
        using namespace std::chrono;
        const auto at = system_clock::time_point(seconds(1700000000));
        // Three decimals when the microseconds are a whole number of milliseconds, otherwise six,
        // padded with zeros: 123000 gives .123, 123456 gives .123456 and 7 gives .000007.
        QCOMPARE(app::markerTimestamp(at + microseconds(123000)), QString("2023-11-14T22:13:20.123"));
        QCOMPARE(app::markerTimestamp(at + microseconds(123456)), QString("2023-11-14T22:13:20.123456"));
        QCOMPARE(app::markerTimestamp(at + microseconds(7)), QString("2023-11-14T22:13:20.000007"));
        qputenv("TZ", "Europe/Berlin");
        tzset();
        // The stamp is local time: Berlin is one hour ahead of UTC in November, so 22:13 becomes
        // 23:13.
        QCOMPARE(app::markerTimestamp(at), QString("2023-11-14T23:13:20.000"));
        qunsetenv("TZ");
        tzset();
    }

    // --- theme ---

    void themeRecordAndLerp() {
        // With no extension installed, of() has to fall back to a default-made theme. This bare
        // theme stays on the application, so the theme tests that follow install the full one
        // again.
        ui::AppTheme bare = ui::buildVornuiTheme();
        bare.extensions.clear();
        ui::installAppTheme(*qApp, bare);
        QCOMPARE(ui::VornuiTheme::of(nullptr), ui::VornuiTheme{});

        ui::VornuiTheme other;
        other.background = 0x00000000;
        other.accentSoft = 0xFFFFFFFF;
        const ui::VornuiTheme base;
        QCOMPARE(base.lerp(&other, 0), base);
        QCOMPARE(base.lerp(&other, 1), other);
        const ui::VornuiTheme half = base.lerp(&other, 0.5);
        QCOMPARE(half.background, QRgb(0x7F040405));  // each channel truncated: 255/2, 9/2, 9/2, 11/2
        QCOMPARE(half.accentSoft, QRgb(0x92AEC0D5));
        // other keeps the default surface, and halfway between two equal colours is that same
        // colour.
        QCOMPARE(half.surface, base.surface);
        // An extension of another type has no colours to blend with, so lerp has to give back its
        // own theme unchanged.
        const ui::ThemeExtension unrelated;
        QCOMPARE(base.lerp(&unrelated, 0.5), base);
        // Unclamped, a factor of 2 would take a channel from 0 to 510, beyond what a byte holds.
        QCOMPARE(ui::lerpColor(0xFF000000, 0xFFFFFFFF, 2.0), QRgb(0xFFFFFFFF));  // clamped
    }

    void theApplicationTheme() {
        ui::installAppTheme(*qApp, ui::buildVornuiTheme());
        QCOMPARE(ui::VornuiTheme::of(nullptr).accent, QRgb(0xFF5E81AC));
        QCOMPARE(qApp->palette().color(QPalette::Window).rgba(), QRgb(0xFF09090B));
        QCOMPARE(qApp->palette().color(QPalette::Highlight).rgba(), QRgb(0xFF5E81AC));
        QCOMPARE(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
        // The text font must exist on the machine, not only be asked for.
        QLabel label("Velquin");
        QCOMPARE(QFontInfo(label.font()).family(), QString("Inter"));
        QCOMPARE(label.font().pixelSize(), 12);
    }

    // What a widget asks for is what it shows: the theme gives the application its font and
    // leaves every font a widget sets alone (a label's size and weight, the value field's fixed
    // font), in a dialog as anywhere else.
    void askedForFontsAreTheFontsShown() {
        ui::installAppTheme(*qApp, ui::buildVornuiTheme());
        QDialog dialog;
        auto* plain = new QLabel("Velquin", &dialog);
        auto* title = new QLabel("Velquin", &dialog);
        title->setFont(ui::vorn::textFont(ui::vorn::font::heading));
        services::EditorState editor;
        auto* row = new ui::ParamSlider(editor, ui::basicParams().front(), &dialog);
        auto* column = new QVBoxLayout(&dialog);
        for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(title), static_cast<QWidget*>(row)})
            column->addWidget(w);
        dialog.show();
        // Showing a widget polishes it, and the style may change fonts at that point, so they are
        // compared only afterwards.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(QFontInfo(plain->font()).pixelSize(), 12);
        QCOMPARE(QFontInfo(title->font()).pixelSize(), 14);
        QCOMPARE(QFontInfo(title->font()).weight(), 600);
        QCOMPARE(QFontInfo(row->field()->font()).pixelSize(), 10);
        QCOMPARE(QFontInfo(row->field()->font()).family(),
                 QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
        // The painted text is as wide as the asked-for font makes it.
        QCOMPARE(title->sizeHint().width(), QFontMetrics(ui::vorn::textFont(ui::vorn::font::heading)).horizontalAdvance("Velquin"));
    }

    // --- dialogs ---

    void openImageDialog() {
        QTemporaryDir dir;
        for (const char* name : {"IMG_0001.CR2", "b.jpg", "c.txt", "d.dng"}) std::ofstream(dir.filePath(name).toStdString()) << "x";
        services::SystemDialogService dialogs;
        // The call returns a pending choice while the dialog is still open. If it blocked until
        // the dialog closed, the test could never reach the dialog to fill it in.
        auto choice = dialogs.pickOpenImagePath();
        QFileDialog* d = openDialog();
        QCOMPARE(d->windowTitle(), QString("Open Image"));
        QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
        d->setDirectory(dir.path());
        auto* list = d->findChild<QListView*>("listView");
        QVERIFY(list);
        auto shown = [&] {
            QStringList names;
            // Read anew at each look: the root index changes when the dialog moves to another
            // folder, and the rows count below it.
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < list->model()->rowCount(root); ++r) names << list->model()->index(r, 0, root).data().toString();
            names.sort();
            return names;
        };
        // The file model lists a folder in the background, so the names are read until they match.
        // c.txt is filtered out, and the upper-case CR2 is kept.
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"IMG_0001.CR2", "b.jpg", "d.dng"}), test::kStateTimeoutMs);
        type(d, "IMG_0001.CR2");
        accept(d);
        QCOMPARE(test::await(std::move(choice)).value_or(""), dir.filePath("IMG_0001.CR2"));
    }

    void cancelledDialogsYieldNothing() {
        services::SystemDialogService dialogs;
        auto choice = dialogs.pickImportDirectory();
        QFileDialog* d = openDialog();
        QCOMPARE(d->windowTitle(), QString("Import Folder"));
        QCOMPARE(d->fileMode(), QFileDialog::Directory);
        reject(d);
        // A cancelled dialog still completes its choice, with no value in it, so whoever waits for
        // it is not left hanging.
        QVERIFY(!test::await(std::move(choice)));
    }

    void folderAndSaveDialogs() {
        QTemporaryDir dir;
        services::SystemDialogService dialogs;
        auto folder = dialogs.pickExportDirectory();
        QFileDialog* d = openDialog();
        QCOMPARE(d->windowTitle(), QString("Choose Export Folder"));
        d->setDirectory(dir.path());
        // Nothing is selected or typed: accepting then chooses the folder the dialog is in.
        accept(d);
        QCOMPARE(test::await(std::move(folder)).value_or(""), dir.path());

        auto path = dialogs.pickExportPath("photo.jpg");
        d = openDialog();
        QCOMPARE(d->windowTitle(), QString("Save Exported Image"));
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(d->findChild<QLineEdit*>("fileNameEdit")->text(), QString("photo.jpg"));
        d->setDirectory(dir.path());
        // The suggested name is joined to the dialog's current folder. No photo.jpg exists there,
        // so no question about overwriting can come in between.
        accept(d);
        QCOMPARE(test::await(std::move(path)).value_or(""), dir.filePath("photo.jpg"));
    }

    // Each dialog starts in the folder last chosen for its kind, kept in the settings, else in the
    // user's Pictures folder; never in the working folder.
    void dialogsStartInTheLastFolderElsePictures() {
        // Earlier tests have accepted dialogs and so may have left folders in the same settings;
        // the first dialog here must find none.
        QSettings().clear();
        // Two different folders, so a dialog that reads the folder remembered for the other kind
        // is noticed.
        QTemporaryDir photos, exports;
        const QString working = QDir::currentPath();
        services::SystemDialogService dialogs;
        auto startsIn = [](QFileDialog* d) { return QDir(d->directory()).absolutePath(); };

        auto imported = dialogs.pickImportDirectory();
        QFileDialog* d = openDialog();
        QCOMPARE(startsIn(d), pictures_);
        QVERIFY(startsIn(d) != working);
        d->setDirectory(photos.path());
        accept(d);
        QCOMPARE(test::await(std::move(imported)).value_or(""), photos.path());

        // The open dialog shares the import's folder; the export ones have their own.
        auto opened = dialogs.pickOpenImagePath();
        d = openDialog();
        QCOMPARE(startsIn(d), photos.path());
        reject(d);
        QVERIFY(!test::await(std::move(opened)));
        auto folder = dialogs.pickExportDirectory();
        d = openDialog();
        QCOMPARE(startsIn(d), pictures_);
        d->setDirectory(exports.path());
        accept(d);
        QCOMPARE(test::await(std::move(folder)).value_or(""), exports.path());
        auto saved = dialogs.pickExportPath("IMG_0001.jpg");
        d = openDialog();
        // The save dialog starts in the folder accepted in the export folder dialog: both export
        // dialogs share one remembered folder.
        QCOMPARE(startsIn(d), exports.path());
        QCOMPARE(d->findChild<QLineEdit*>("fileNameEdit")->text(), QString("IMG_0001.jpg"));
        const QString other = photos.filePath("out");
        QVERIFY(QDir().mkpath(other));
        // A full path in the name field overrides the folder the dialog shows, so the folder to
        // remember must come from the chosen file.
        type(d, other + "/IMG_0001.jpg");
        accept(d);
        QCOMPARE(test::await(std::move(saved)).value_or(""), other + "/IMG_0001.jpg");
        // The folder of the saved file is the export dialogs' next start.
        folder = dialogs.pickExportDirectory();
        d = openDialog();
        QCOMPARE(startsIn(d), other);
        reject(d);
        // The result does not matter, but the cancelled dialog has to be finished before the next
        // one opens, as openDialog returns the first visible one.
        test::await(std::move(folder));

        // A remembered folder that is gone: Pictures again.
        QVERIFY(QDir(other).removeRecursively());
        saved = dialogs.pickExportPath("a.png");
        d = openDialog();
        QCOMPARE(startsIn(d), pictures_);
        reject(d);
        test::await(std::move(saved));
    }

    void numericIds_data() {
        QTest::addColumn<QString>("text");
        // -2 stands for the largest 64-bit unsigned number, which this signed column cannot hold.
        QTest::addColumn<qint64>("id");  // -1: out of range
        // Leading zeros are dropped and the digits read as decimal: 0042 is 42.
        QTest::newRow("loaded image") << "img_0042" << qint64(42);
        // Reading stops at the first character after the digits, so a1b2 gives 1 and neither 12
        // nor 2.
        QTest::newRow("first run only") << "a1b2" << qint64(1);
        QTest::newRow("no digits") << "img_" << qint64(0);
        QTest::newRow("largest") << "18446744073709551615" << qint64(-2);
        // 2^64, one more than the largest value in the row above: the result is empty rather than
        // wrapped round to 0, which is what a text without digits gives.
        QTest::newRow("too long") << "img_18446744073709551616" << qint64(-1);
    }
    void numericIds() {
        QFETCH(QString, text);
        QFETCH(qint64, id);
        const auto v = services::parseNumericId(text);
        if (id == -1)
            QVERIFY(!v);
        else if (id == -2)
            QCOMPARE(*v, std::numeric_limits<std::uint64_t>::max());
        else
            QCOMPARE(*v, std::uint64_t(id));
    }
};

QTEST_MAIN(UiTest)
#include "ui_test.moc"
