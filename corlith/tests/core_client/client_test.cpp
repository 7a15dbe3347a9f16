// The core client against the fake core library: every call function's number and argument bytes,
// the decoding of every result shape, the error codes, truncated and malformed replies, completion
// out of order, the release of every reply, and the state objects' start-up calls.
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <thread>
#include <atomic>

#include "app/profiling.hpp"
#include "core_client/calls.hpp"
#include "core_client/core_lib.hpp"
#include "core_client/reply_ports.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "support/fake_core.hpp"

using namespace corlith;
using namespace corlith::core_client;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::Wire;

namespace {


// A result as text, so that one table can hold calls of every result type.
QString num(double v) { return QString::number(v, 'g', 17); }
// The describe overloads turn each result type into one line of text. Numbers are written in full
// and bytes as hex, so a wrongly decoded field shows up in the comparison.
QString describe(const QString& s) { return s; }
QString describe(bool b) { return b ? "true" : "false"; }
QString describe(std::uint32_t v) { return QString::number(v); }
QString describe(std::uint64_t v) { return QString::number(v); }
QString describe(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }
QString describe(const models::PaletteColorDto& c) {
    return QString("rgb(%1,%2,%3) %4 %5").arg(c.r()).arg(c.g()).arg(c.b()).arg(c.hex(), num(c.share()));
}
// The mask pointer is dereferenced without a check, so a decoded mask must carry its bytes. The
// last word tells how the final flag of the reply was read.
QString describe(const models::AiMaskDto& m) {
    return QString("mask %1 %2 %3x%4 %5 %6")
        .arg(m.maskId(), m.label())
        .arg(m.width())
        .arg(m.height())
        .arg(describe(*m.mask()), m.madeByModel() ? "model" : "simple");
}
QString describe(const models::PreviewRgba& p) {
    return QString("preview %1x%2 %3").arg(p.width()).arg(p.height()).arg(describe(*p.rgba()));
}
QString describe(const models::ItemErrorDto& e) { return e.itemId() + ":" + e.message(); }
// Declared ahead of its definition because the job overload below already needs it for its list of
// item errors.
template <class T>
QString describe(const std::vector<T>& items);
// An absent message prints as "none". Progress travels as a 32-bit float and is printed with 17
// digits, so 0.1f appears as 0.10000000149011612.
QString describe(const models::JobStateDto& j) {
    return QString("job %1 %2 %3 %4/%5 %6 msg=%7 attempts=%8 retryable=%9 errors=%10")
        .arg(j.jobId())
        .arg(j.kind(), j.state())
        .arg(j.completed())
        .arg(j.total())
        .arg(num(j.progress()))
        .arg(j.message().value_or("none"))
        .arg(j.attempts())
        .arg(describe(j.retryable()))
        .arg(describe(*j.itemErrors()));
}
QString describe(const models::ImportSummaryDto& s) {
    return QString("imported %1 skipped %2 failed %3 cancelled %4 cataloged %5 verified %6")
        .arg(s.imported())
        .arg(s.skipped())
        .arg(s.failed())
        .arg(describe(s.cancelled()))
        .arg(s.cataloged())
        .arg(describe(s.verifiedFromDestination()));
}
QString describe(const models::ImportVolumeDto& v) {
    return v.root() + " " + v.label() + " " + describe(v.readOnly());
}
// The templates come after the record overloads on purpose: the records live in another namespace,
// so a template finds just the overloads declared before it. Put an overload for a new record
// above this point.
template <class T>
QString describe(const std::optional<T>& v) {
    return v ? describe(*v) : QString("none");
}
template <class T>
QString describe(const std::vector<T>& items) {
    QStringList parts;
    for (const auto& i : items) parts << describe(i);
    return "[" + parts.join(", ") + "]";
}

// Waits for a call and gives its outcome as text: "unit" for a call without a result, otherwise
// the described value. Failures read "error", the kind as a number, then the message. Tests that
// care about what was sent, and not what came back, ignore the return value.
template <class T>
QString settle(CoreCall<T> call) {
    auto r = test::await(std::move(call));
    if (!r) return QString("error %1: %2").arg(int(r.error().kind)).arg(r.error().message);
    if constexpr (std::is_void_v<T>)
        return "unit";
    else
        return describe(*r);
}

// A job record with its optional message and one item error present. The id is the largest 64-bit
// value, so reading it as signed would show. The record is 88 bytes long, counting 4 length bytes
// before each text; truncatedRecords cuts into it at chosen places.
Wire jobRecord() {
    return Wire()
        .u64(std::numeric_limits<std::uint64_t>::max())
        .text("export")
        .text("failed")
        .u64(2)
        .u64(3)
        .f32(0.1f)
        .u8(1)
        .text("stopped")
        .u32(4)
        .u8(1)
        .i32(1)
        .text("a.jpg")
        .text("broken");
}

// One call and what it should do on both sides: the function number and argument bytes that reach
// the core, the reply the fake gives, and the text that settle makes of the decoded result.
struct CallRow {
    const char* name;
    int function;
    std::function<QString()> invoke;
    // Hex digits as text, in the form that Wire::hex and FakeCore::dataHex give, not the raw
    // bytes.
    QByteArray argumentsHex;
    Wire reply;
    QString result;
};

// Function numbers are written out, so a call that sends another number fails its row. Several
// rows pin down default arguments that the call leaves out: applyTonePreview sends 720,
// exportImage 90 and extractImagePalette 5. An optional argument travels as a byte 0, or as 1
// followed by its value. The canUndo row answers with 2 to show that a nonzero byte other than 1
// also reads as true.
std::vector<CallRow> callRows() {
    const Wire noData;
    auto t = [](std::string_view s) { return Wire().text(s); };
    return {
        {"accountRefresh", 2, [] { return settle(accountRefresh()); }, "", ok().text("{}"), "{}"},
        {"accountRevoke", 3, [] { return settle(accountRevoke()); }, "", ok(), "unit"},
        {"accountSignInForProvider", 4, [] { return settle(accountSignInForProvider("{}", "GoogleDrive")); },
         t("{}").text("GoogleDrive").hex(), ok().text("\"SignedOut\""), "\"SignedOut\""},
        {"accountSignOutForProvider", 5, [] { return settle(accountSignOutForProvider("GooglePhotos")); },
         t("GooglePhotos").hex(), ok(), "unit"},
        {"accountStateForProvider", 6, [] { return settle(accountStateForProvider("GoogleDrive")); },
         t("GoogleDrive").hex(), ok().text("s"), "s"},
        {"applyTonePreview", 8, [] { return settle(applyTonePreview("{}")); }, t("{}").u32(720).hex(), ok(), "unit"},
        {"canRedo", 10, [] { return settle(canRedo()); }, "", ok().u8(1), "true"},
        {"canUndo", 11, [] { return settle(canUndo()); }, "", ok().u8(2), "true"},
        {"cancelImport", 12, [] { return settle(cancelImport(7)); }, Wire().u64(7).hex(), ok(), "unit"},
        {"cancelJob", 13, [] { return settle(cancelJob(7)); }, Wire().u64(7).hex(), ok(), "unit"},
        {"clearCatalog", 14, [] { return settle(clearCatalog()); }, "", ok().u64(~0ull), "18446744073709551615"},
        {"createImportJob", 16, [] { return settle(createImportJob()); }, Wire().u64(0).hex(), ok().u64(5), "5"},
        {"createJob", 17, [] { return settle(createJob("export", 3)); }, t("export").u64(3).hex(), ok().u64(9), "9"},
        {"currentHistoryIndex", 18, [] { return settle(currentHistoryIndex()); }, "", ok().u32(3), "3"},
        {"deleteLayer", 19, [] { return settle(deleteLayer("mask_1")); }, t("mask_1").hex(), ok(), "unit"},
        {"deletePreset", 20, [] { return settle(deletePreset(9)); }, Wire().u64(9).hex(), ok(), "unit"},
        {"driveCreateFolder", 21, [] { return settle(driveCreateFolder("a")); }, t("a").u8(0).hex(), ok().text("f"),
         "f"},
        {"driveCreateFolder in a parent", 21, [] { return settle(driveCreateFolder("a", QString("p"))); },
         t("a").u8(1).text("p").hex(), ok().text("f"), "f"},
        {"driveListFolders", 22, [] { return settle(driveListFolders()); }, Wire().u8(0).hex(), ok().text("[]"), "[]"},
        {"executeCommand", 23, [] { return settle(executeCommand("x")); }, t("x").hex(), ok().text("cmd_1"), "cmd_1"},
        {"exportBatch", 24, [] { return settle(exportBatch({1, 2}, "d", "{}")); },
         Wire().i32(2).u64(1).u64(2).text("d").text("{}").u8(0).hex(), ok().u64(3), "3"},
        {"exportBatch into an existing job", 24, [] { return settle(exportBatch({1}, "d", "{}", 5)); },
         Wire().i32(1).u64(1).text("d").text("{}").u8(1).u64(5).hex(), ok().u64(5), "5"},
        {"exportImage", 25, [] { return settle(exportImage(4, "o", "png")); },
         Wire().u64(4).text("o").text("png").u8(90).hex(), ok(), "unit"},
        {"extractImagePalette", 26, [] { return settle(extractImagePalette()); }, Wire().u32(5).hex(),
         ok().i32(1).u8(16).u8(32).u8(48).text("#102030").f64(0.5), "[rgb(16,32,48) #102030 0.5]"},
        {"generateAiMask", 28, [] { return settle(generateAiMask("custom", QString("point:0.5,0.5"))); },
         t("custom").u8(1).text("point:0.5,0.5").hex(),
         ok().text("m1").text("Object").u32(2).u32(1).i32(2).u8(0).u8(255).u8(0), "mask m1 Object 2x1 00ff simple"},
        {"getActiveImageInfo", 29, [] { return settle(getActiveImageInfo()); }, "", ok().u8(0), "none"},
        {"getActiveParams", 30, [] { return settle(getActiveParams()); }, "", ok().u8(1).text("{}"), "{}"},
        {"getHistorySummary", 31, [] { return settle(getHistorySummary()); }, "", ok().text("[]"), "[]"},
        {"getJobState", 32, [] { return settle(getJobState(~0ull)); }, Wire().u64(~0ull).hex(),
         ok().u8(1).raw(jobRecord().bytes()),
         "job 18446744073709551615 export failed 2/3 0.10000000149011612 msg=stopped attempts=4 retryable=true "
         "errors=[a.jpg:broken]"},
        {"getPreviewRgba", 33, [] { return settle(getPreviewRgba()); }, "",
         ok().u8(1).u32(2).u32(1).i32(8).u64(0x0807060504030201ull), "preview 2x1 0102030405060708"},
        {"getThumbnail", 34, [] { return settle(getThumbnail(3)); }, Wire().u64(3).hex(),
         ok().u8(1).i32(3).u8(0xff).u8(0xd8).u8(0xff), "ffd8ff"},
        {"importCatalogFolder", 35, [] { return settle(importCatalogFolder("/p")); }, t("/p").u8(1).hex(),
         ok().u32(12), "12"},
        {"importJobState", 36, [] { return settle(importJobState(1)); }, Wire().u64(1).hex(), ok().u8(0), "none"},
        {"initEditor", 37, [] { return settle(initEditor("/db")); }, t("/db").hex(), ok(), "unit"},
        {"invertLayer", 38, [] { return settle(invertLayer("m")); }, t("m").hex(), ok().u8(1), "true"},
        {"jumpToHistoryIndex", 40, [] { return settle(jumpToHistoryIndex(-1)); }, "ffffffff", ok(), "unit"},
        {"listGroups", 41, [] { return settle(listGroups()); }, "", ok().text("[]"), "[]"},
        {"listImportJobs", 42, [] { return settle(listImportJobs()); }, "", ok().i32(0), "[]"},
        {"listJobs", 43, [] { return settle(listJobs()); }, "",
         ok().i32(1).u64(6).text("import").text("running").u64(0).u64(0).f32(1).u8(0).u32(0).u8(0).i32(0),
         "[job 6 import running 0/0 1 msg=none attempts=0 retryable=false errors=[]]"},
        {"listPresets", 44, [] { return settle(listPresets()); }, "", ok().text("[]"), "[]"},
        {"listVolumes", 45, [] { return settle(listVolumes()); }, "", ok().i32(1).text("/media/card").text("Card").u8(1),
         "[/media/card Card true]"},
        {"loadPreset", 46, [] { return settle(loadPreset(4)); }, Wire().u64(4).hex(), ok().u8(1).text("{}"), "{}"},
        {"openImage", 47, [] { return settle(openImage("/i.jpg")); }, t("/i.jpg").hex(), ok().text("img_1"), "img_1"},
        {"publishBatch", 49, [] { return settle(publishBatch("{}", "GooglePhotos")); },
         t("{}").u8(0).text("GooglePhotos").hex(), ok().u64(8), "8"},
        {"publishBatch into an existing job", 49, [] { return settle(publishBatch("{}", "GoogleDrive", 6)); },
         t("{}").u8(1).u64(6).text("GoogleDrive").hex(), ok().u64(6), "6"},
        {"redo", 50, [] { return settle(redo()); }, "", ok().u8(1).text("cmd_2"), "cmd_2"},
        {"releaseImage", 51, [] { return settle(releaseImage(1)); }, Wire().u64(1).hex(), ok().u8(0), "false"},
        {"removeCatalogEntry", 52, [] { return settle(removeCatalogEntry(8)); }, Wire().u64(8).hex(), ok(), "unit"},
        {"restoreImportJobs", 55, [] { return settle(restoreImportJobs()); }, "", ok().u64(0), "0"},
        {"runImport", 56, [] { return settle(runImport(1, "/s", "Card", "{date}", "/d")); },
         Wire().u64(1).text("/s").text("Card").text("{date}").text("/d").hex(),
         ok().u64(4).u64(1).u64(0).u8(1).u64(3).u8(1),
         "imported 4 skipped 1 failed 0 cancelled true cataloged 3 verified true"},
        {"savePreset", 57, [] { return settle(savePreset("n", "{}")); }, t("n").text("{}").hex(), ok().text("prs_1"),
         "prs_1"},
        {"searchCatalog", 58, [] { return settle(searchCatalog("{}")); }, t("{}").hex(), ok().text("[]"), "[]"},
        {"setGroupPrimary", 59, [] { return settle(setGroupPrimary(1, 2)); }, Wire().u64(1).u64(2).hex(), ok(), "unit"},
        {"setLayerParams", 60, [] { return settle(setLayerParams("m", "{}")); }, t("m").text("{}").hex(), ok(), "unit"},
        {"setStackState", 61, [] { return settle(setStackState(1, true)); }, Wire().u64(1).u8(1).hex(), ok(), "unit"},
        {"signInWithBrowser", 62, [] { return settle(signInWithBrowser("GoogleDrive")); }, t("GoogleDrive").hex(),
         ok().text("{}"), "{}"},
        {"undo", 65, [] { return settle(undo()); }, "", ok().u8(0), "none"},
        {"xmpImport", 68, [] { return settle(xmpImport("<x/>")); }, t("<x/>").hex(), ok().text("{}"), "{}"},
    };
}

}  // namespace

// Tests share one fake core for the whole run, since the library and the reply ports are single
// instances that are set up once. A test scripts replies, makes calls, then looks at what the fake
// recorded. Scripts have to be in place before the call that uses them.
class ClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;

private slots:
    // Qt Test runs this once, before the first test, and the fake then lives as long as the test
    // object.
    void initTestCase() {
        fake_ = test::startFakeCore();
    }

    // Runs before each test and each data row. The registration counters must survive the reset,
    // because the first test still expects to find them at 1.
    void init() { fake_->reset(); }

    // Each call registers once, in order, and only during init.
    void registersTheReplyPathOnce() {
        const FakeCoreCounters c = fake_->counters();
        QCOMPARE(c.store_post_function, 1);
        QCOMPARE(c.init_ui_api, 1);
        QCOMPARE(c.shutdown_callbacks_created, 1);
        // A second start has to be refused with an error, and the count below shows that it did
        // not register the reply function again.
        auto again = CoreLib::instance().init();
        QVERIFY(!again.has_value());
        QVERIFY(again.error().contains("twice"));
        QCOMPARE(fake_->counters().store_post_function, 1);
        // A call without a script gets an error reply instead of waiting forever. Tests rely on
        // this where an operation makes further calls that they do not script.
        QCOMPARE(settle(canUndo()), QString("error 1: fake core: no reply scripted for function %1").arg(fn::can_undo));
    }

    void everyCallSendsItsNumberAndArguments() {
        // Taken before the loop so that the check at the end measures this test's own replies,
        // whatever was outstanding earlier.
        const int before = fake_->counters().outstanding_replies;
        for (const CallRow& row : callRows()) {
            // Scripted just before the call, so the rows stay independent of one another even
            // where two of them use the same function.
            fake_->script(row.function, row.reply);
            const QString result = row.invoke();
            const FakeCoreCall c = fake_->lastCall();
            QVERIFY2(c.function == row.function, row.name);
            QVERIFY2(FakeCore::dataHex(c) == row.argumentsHex,
                     qPrintable(QString("%1 sent %2").arg(row.name, FakeCore::dataHex(c))));
            // The fake must know the buffer that was sent, and its allocated length must cover the
            // data; callBuffersGrowAsSpecified checks the exact lengths.
            QVERIFY2(c.buffer_known && c.buffer_length >= c.data_length, row.name);
            QVERIFY2(result == row.result, qPrintable(QString("%1 answered %2").arg(row.name, result)));
        }
        // One recorded call for each row, so no call made a second one behind the scenes. The
        // checks that follow find replies not released, argument buffers not freed and ports left
        // open.
        QCOMPARE(fake_->callCount(), int(callRows().size()));
        QCOMPARE(fake_->counters().outstanding_replies, before);
        QCOMPARE(fake_->counters().live_call_buffers, 0);
        QCOMPARE(ReplyPorts::instance().openCount(), std::size_t(0));
    }

    // The buffer starts at 8 bytes and grows by doubling before a write that would reach its end.
    void callBuffersGrowAsSpecified() {
        struct Case {
            std::function<QString()> invoke;
            int bufferLength;
            int dataLength;
        };
        // Scripts for the same function are used up one per call, hence two for execute_command,
        // which two of the cases call.
        fake_->script(fn::can_undo, ok().u8(0));
        fake_->script(fn::execute_command, ok().text("c"));
        fake_->script(fn::execute_command, ok().text("c"));
        fake_->script(fn::init_editor, ok());
        // The expected lengths count 4 bytes for a text's length. In the last case c is 8, p is 4
        // once that length is written, and n is 100, so the new size is max(16, 104) = 104 and the
        // text fills it exactly.
        const Case cases[] = {
            {[] { return settle(canUndo()); }, 8, 0},                                  // no arguments
            {[] { return settle(executeCommand("12345")); }, 16, 9},                    // 4 + 5 reaches 9 > 8
            {[] { return settle(executeCommand("1234")); }, 16, 8},                     // exactly 8 grows too
            {[] { return settle(initEditor(QString(100, QChar('d')))); }, 104, 104},    // max(2c, p + n)
        };
        for (const Case& k : cases) {
            k.invoke();
            const FakeCoreCall c = fake_->lastCall();
            QCOMPARE(c.buffer_length, k.bufferLength);
            QCOMPARE(c.data_length, k.dataLength);
        }
    }

    // Texts travel as UTF-8; an unpaired surrogate becomes U+FFFD.
    void textsAreWrittenAsUtf8() {
        fake_->script(fn::execute_command, ok().text("c"));
        const QString s = QString::fromUtf8("\xc3\xa9\xf0\x9f\x92\xa1") + QChar(0xD800) + "x";
        settle(executeCommand(s));
        // The length in front counts bytes, not characters: 2 for the accented letter, 4 for the
        // emoji, 3 for U+FFFD and 1 for "x" make 10, written as 0a000000 with the low byte first.
        QCOMPARE(FakeCore::dataHex(fake_->lastCall()), QByteArray("0a000000c3a9f09f92a1efbfbd78"));
    }

    // The first byte of a reply tells its kind: 0 success, 1 error, 2 end of stream, 3 panic. The
    // error kinds in the results use other numbers, so a panic (3) becomes error 2 and an end of
    // stream (2) becomes error 3. Replies that cannot be understood become error 4.
    void repliesThatAreNotSuccesses_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");
        auto hex = [](const Wire& w) { return w.hex(); };
        QTest::newRow("error text, unchanged") << hex(Wire().u8(1).text("Editor not initialized. Call init_editor() first."))
                                               << "error 1: Editor not initialized. Call init_editor() first.";
        QTest::newRow("panic") << hex(Wire().u8(3).text("x")) << "error 2: x";
        QTest::newRow("end of stream") << hex(Wire().u8(2)) << "error 3: ";
        QTest::newRow("unknown code") << hex(Wire().u8(7)) << "error 4: Unsupported message (action=7)";
        QTest::newRow("empty") << QByteArray() << "error 4: empty reply";
        // The length promises 5 bytes and one follows, so decoding must stop at the end of the
        // reply instead of reading on.
        QTest::newRow("truncated text") << hex(Wire().u8(0).i32(5).u8('a')) << "error 4: reply ends before its result";
        QTest::newRow("negative count") << hex(Wire().u8(0).i32(-1)) << "error 4: negative count in reply";
        // 0xc0 0xaf is an overlong form of "/", which UTF-8 forbids although its bit pattern could
        // be decoded.
        QTest::newRow("text not UTF-8") << hex(Wire().u8(0).i32(2).u8(0xc0).u8(0xaf))
                                        << "error 4: reply text is not valid UTF-8";
        QTest::newRow("error text not UTF-8") << hex(Wire().u8(1).i32(1).u8(0xff))
                                              << "error 4: reply text is not valid UTF-8";
        // These three bytes would encode U+D800. Outgoing surrogates are replaced, as
        // textsAreWrittenAsUtf8 shows, but in a reply they count as an error.
        QTest::newRow("surrogate in UTF-8") << hex(Wire().u8(0).i32(3).u8(0xed).u8(0xa0).u8(0x80))
                                            << "error 4: reply text is not valid UTF-8";
        QTest::newRow("bytes after the result are ignored") << hex(Wire().u8(0).text("t").u8(9)) << "t";
    }
    void repliesThatAreNotSuccesses() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, result);
        const QByteArray raw = QByteArray::fromHex(reply);
        // Sent raw, with no status byte added, because the rows include that byte themselves and
        // one of them is an empty reply.
        fake_->script(fn::execute_command, Wire().raw(test::Bytes(raw.begin(), raw.end())));
        QCOMPARE(settle(executeCommand("c")), result);
    }

    void truncatedRecords_data() {
        QTest::addColumn<int>("cut");
        // The cuts fall at different fields, counting the status and presence bytes first: 1
        // leaves the status alone, 9 ends inside the id, 20 ends right after the kind, 40 lies
        // inside the total, and 50 ends right after the progress.
        for (int cut : {1, 9, 20, 40, 50}) QTest::addRow("cut at %d", cut) << cut;
    }
    void truncatedRecords() {
        QFETCH(int, cut);
        test::Bytes full = ok().u8(1).raw(jobRecord().bytes()).bytes();
        // Shortening the finished bytes leaves the kept part valid, so the missing end is the one
        // thing wrong with the reply.
        full.resize(std::size_t(cut));
        fake_->script(fn::get_job_state, Wire().raw(full));
        QCOMPARE(settle(getJobState(1)), QString("error 4: reply ends before its result"));
    }

    // A list count larger than the reply could hold fails without reserving for it.
    void hugeListCountsFail() {
        // The count claims 2147483647 jobs while no bytes follow it.
        fake_->script(fn::list_jobs, ok().i32(std::numeric_limits<std::int32_t>::max()));
        QCOMPARE(settle(listJobs()), QString("error 4: reply ends before its result"));
    }

    // Replies complete their own calls in the order the core finishes them.
    // The first call's reply is held back until the second call has completed, whatever the load.
    void repliesArriveOutOfOrder() {
        // The delay of -1 keeps the fake from answering by itself; the reply goes out through post
        // further down, so the order does not depend on timing.
        fake_->script(fn::execute_command, Wire(), -1);
        fake_->script(fn::get_history_summary, ok().text("fast"), 0);
        auto slow = executeCommand("a");
        // The port has to be read before the second call is made, because lastCall would then
        // describe that one.
        const std::int64_t slowPort = fake_->lastCall().reply_port;
        auto fast = getHistorySummary();
        QCOMPARE(*test::await(std::move(fast)), QString("fast"));
        // The second reply must not have completed the first call, although both were waiting at
        // the same time.
        QVERIFY(!slow.isReady());
        QVERIFY(fake_->post(slowPort, ok().text("slow")));
        QCOMPARE(*test::await(std::move(slow)), QString("slow"));
    }

    // Many calls at once each get their own reply, and every reply is released once.
    void concurrentCallsKeepTheirReplies() {
        std::vector<CoreCall<QString>> calls;
        // The last argument spreads the replies out: i = 0 gets (40 % 7) * 5 = 25 and i = 5 gets
        // 0, so later calls can be answered before earlier ones. The text is the call's own
        // number, which exposes a mix-up.
        for (int i = 0; i < 40; ++i) fake_->script(fn::execute_command, ok().text(std::to_string(i)), (40 - i) % 7 * 5);
        for (int i = 0; i < 40; ++i) calls.push_back(executeCommand(QString::number(i)));
        // Awaited in the order of the calls, not of the replies, so some results are already there
        // when their turn comes.
        for (int i = 0; i < 40; ++i) QCOMPARE(*test::await(std::move(calls[std::size_t(i)])), QString::number(i));
        QCOMPARE(fake_->counters().outstanding_replies, 0);
    }

    // A preview's or a mask's bytes are the reply's own, not a copy: the reply stays with the UI
    // while they are held, and is released once, with the last pointer to them.
    void largeBytesHoldTheirReply_data() {
        QTest::addColumn<std::function<models::SharedBytes()>>("fetch");
        QTest::addColumn<int>("function");
        QTest::addColumn<Wire>("reply");
        using Fetch = std::function<models::SharedBytes()>;
        // The lambda returns just the bytes; the decoded preview is gone once it ends, so the
        // returned pointer alone must keep the reply alive. A failed call gives a null pointer,
        // which the test rejects. The reply's 64-bit number arrives low byte first, giving the
        // bytes 01 to 08.
        QTest::newRow("preview") << Fetch([] {
            auto got = test::await(getPreviewRgba());
            return got && *got ? (*got)->rgba() : nullptr;
        }) << 33 << ok().u8(1).u32(2).u32(1).i32(8).u64(0x0807060504030201ull);
        QTest::newRow("mask") << Fetch([] {
            auto got = test::await(generateAiMask("subject", std::nullopt));
            return got ? got->mask() : nullptr;
        }) << 28 << ok().text("m1").text("Subject").u32(8).u32(1).i32(8).u64(0x0807060504030201ull).u8(1);
    }
    void largeBytesHoldTheirReply() {
        QFETCH(std::function<models::SharedBytes()>, fetch);
        QFETCH(int, function);
        QFETCH(Wire, reply);
        const auto before = fake_->counters().outstanding_replies;
        fake_->script(function, reply);
        models::SharedBytes bytes = fetch();
        QVERIFY(bytes);
        // Exactly one reply more than before: the one whose bytes are held.
        QCOMPARE(fake_->counters().outstanding_replies, before + 1);
        models::SharedBytes second = bytes;
        bytes.reset();
        // Dropping the first pointer must change nothing while the second remains. The bytes are
        // then read through the second, which shows that they are still valid.
        QCOMPARE(fake_->counters().outstanding_replies, before + 1);
        QCOMPARE(second->toHex(), QByteArray("0102030405060708"));
        second.reset();
        QCOMPARE(fake_->counters().outstanding_replies, before);
    }

    // Replies that arrive together, from another thread while the UI thread is busy, reach their
    // calls in the order they came; one posted by a handler waits for the next turn; each reply's
    // bytes are released once, when its handler lets go of them.
    void repliesThatArriveTogetherKeepTheirOrder() {
        // Static because the release function below is a plain function pointer, to which a
        // capturing lambda cannot convert. It is atomic since a release need not happen on the
        // thread that reads the count.
        static std::atomic<int> released{0};
        released = 0;
        // Every message points at this one byte, so it must outlive their delivery. The release
        // function just counts and frees nothing.
        static std::uint8_t byte = 0;
        const auto message = [] {
            return CorlithReplyMessage{&byte, 1, nullptr, [](std::uint8_t*, std::int64_t, void*) { ++released; }};
        };
        ReplyPorts& ports = ReplyPorts::instance();
        constexpr int kReplies = 30;
        std::vector<int> delivered;
        std::vector<std::int64_t> portOf(kReplies);
        int lateRuns = 0;
        for (int i = 0; i < kReplies; ++i) {
            // i and message are copied because the handler runs long after its turn of the loop
            // has ended. The references stay valid because the test waits for the deliveries
            // before it returns.
            portOf[std::size_t(i)] = ports.open([&, i, message](std::shared_ptr<ReplyBytes> bytes) {
                QVERIFY(bytes);
                delivered.push_back(i);
                // The first handler answers a call of its own on the spot.
                if (i == 0) {
                    // Opened and posted while the other 29 replies are still waiting. Its mark,
                    // -1, must come after all of theirs and not straight after the 0 that caused
                    // it.
                    const std::int64_t late = ports.open([&](std::shared_ptr<ReplyBytes>) {
                        ++lateRuns;
                        delivered.push_back(-1);
                    });
                    const CorlithReplyMessage m = message();
                    QVERIFY(ReplyPorts::post(late, &m));
                }
            });
        }
        // Posted in an order of their own, all before the UI thread looks.
        std::vector<int> order(kReplies);
        // 7 and 30 share no factor, so each index comes up once: 0, 7, 14, 21, 28, 5 and so on.
        // Port 0 is first, so its handler posts the late reply as early as possible.
        for (int i = 0; i < kReplies; ++i) order[std::size_t(i)] = (i * 7) % kReplies;
        std::thread core([&] {
            for (int i : order) {
                const CorlithReplyMessage m = message();
                QVERIFY(ReplyPorts::post(portOf[std::size_t(i)], &m));
            }
        });
        // Joining blocks the UI thread without running its event loop, so no handler has run by
        // the time all the replies are posted.
        core.join();
        // Runs the event loop until the 30 replies and the late one have been delivered, or the
        // time runs out.
        QTRY_COMPARE_WITH_TIMEOUT(int(delivered.size()), kReplies + 1, test::kStateTimeoutMs);
        std::vector<int> expected = order;
        expected.push_back(-1);
        QCOMPARE(delivered, expected);
        QCOMPARE(lateRuns, 1);
        // 31 releases for 31 messages: fewer would be a leak, more a double release. The ports
        // must also have closed by themselves after their one message.
        QCOMPARE(released.load(), kReplies + 1);
        QCOMPARE(ports.openCount(), std::size_t(0));
    }

    // A second message to a port that has had its reply is refused, and the core frees it.
    void aPortTakesOneMessage() {
        fake_->script(fn::can_redo, ok().u8(1));
        settle(canRedo());
        // The call has completed by now, so its port has had its reply, and post must report
        // failure for a second one.
        const std::int64_t port = fake_->lastCall().reply_port;
        const auto refused = fake_->counters().refused_replies;
        QVERIFY(!fake_->post(port, ok().u8(1)));
        QCOMPARE(fake_->counters().refused_replies, refused + 1);
    }

    void editorInitialisesTheCoreOnce() {
        // Scripted once, although two editors initialise. The further loads have no script and get
        // error replies, yet both initialisations must still succeed.
        fake_->script(fn::init_editor, ok());
        services::EditorState a;
        QVERIFY(test::await(a.initialize("/tmp/x/catalog.db")).has_value());
        services::EditorState b;
        QVERIFY(test::await(b.initialize("/tmp/y/catalog.db")).has_value());
        // Each also loads the history, catalog, presets and stacks; init_editor went once.
        int inits = 0;
        // Adds 1 for each init_editor among the recorded calls. The path check after it shows that
        // the first editor's path was the one sent, and as the very first call.
        for (int i = 0; i < fake_->callCount(); ++i) inits += fake_->call(i).function == fn::init_editor;
        QCOMPARE(inits, 1);
        QCOMPARE(FakeCore::dataHex(fake_->call(0)), Wire().text("/tmp/x/catalog.db").hex());
    }

    void openAndCloseAnImage() {
        services::EditorState editor;
        fake_->script(fn::open_image, ok().text("img_12"));
        // The byte 1 says that the information is present; the JSON text follows it.
        fake_->script(fn::get_active_image_info, ok().u8(1).text(R"({"file_name":"a.jpg","height":2,"image_id":"img_12","width":3})"));
        fake_->script(fn::release_image, ok().u8(1));
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")).has_value());
        QCOMPARE(editor.image().activeImageId().value_or(""), QString("img_12"));
        QCOMPARE(editor.image().fileName().value_or(""), QString("a.jpg"));
        QVERIFY(editor.image().hasImage());
        QVERIFY(!editor.isProcessing());
        test::await(editor.image().closeActiveImage());
        QVERIFY(!editor.image().hasImage());
        QVERIFY(!editor.image().activeImageId());
        // Closing sends the image's number and not its text id: "img_12" is released as the 64-bit
        // value 12.
        QCOMPARE(FakeCore::dataHex(fake_->lastCall()), Wire().u64(12).hex());
        const int calls = fake_->callCount();
        test::await(editor.image().closeActiveImage());  // nothing open: no call
        QCOMPARE(fake_->callCount(), calls);
    }

    void openFailuresAreReportedAndPassedOn() {
        services::EditorState editor;
        fake_->script(fn::open_image, Wire().u8(1).text("Failed to open image: File not found: /p/x.jpg"));
        // Said once: the core's text already leads with the words.
        QTest::ignoreMessage(QtInfoMsg, "Failed to open image: File not found: /p/x.jpg");
        auto opened = test::await(editor.image().openImage("/p/x.jpg"));
        QVERIFY(!opened);
        QCOMPARE(opened.error(), QString("Failed to open image: File not found: /p/x.jpg"));
        QVERIFY(!editor.image().hasImage());
        // A failed open must also end the busy state, or the editor would look as if it were still
        // loading.
        QVERIFY(!editor.isProcessing());
    }

    void closingGoesOnWhenTheReleaseFails() {
        services::EditorState editor;
        fake_->script(fn::open_image, ok().text("img_3"));
        // The core knows nothing about the image here. Opening succeeds all the same, just without
        // a file name.
        fake_->script(fn::get_active_image_info, ok().u8(0));
        fake_->script(fn::release_image, Wire().u8(1).text("gone"));
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")).has_value());
        QVERIFY(!editor.image().fileName());
        QTest::ignoreMessage(QtInfoMsg, "Failed to release image: gone");
        test::await(editor.image().closeActiveImage());
        // The image counts as closed in the UI even though the core refused to release it; the
        // error is logged and not passed on.
        QVERIFY(!editor.image().hasImage());
    }

    void importStateRestoresAndListsJobs() {
        services::ImportState imports;
        QSignalSpy changed(&imports, &services::ImportState::activityChanged);
        // The restore fails, but the job list must still be fetched, so the queued job appears and
        // the change signal goes out once.
        fake_->script(fn::restore_import_jobs, Wire().u8(1).text("disk"));
        fake_->script(fn::list_import_jobs, ok().i32(1).u64(6).text("import").text("queued").u64(0).u64(2).f32(0).u8(0).u32(0).u8(1).i32(0));
        QTest::ignoreMessage(QtInfoMsg, "Restore import jobs failed: disk");
        test::await(imports.initialize());
        QCOMPARE(imports.activity().size(), std::size_t(1));
        QCOMPARE(imports.activity()[0].status, QString("queued"));
        QCOMPARE(changed.count(), 1);

        fake_->script(fn::restore_import_jobs, ok().u64(0));
        // Now the listing fails, here as a panic, which the log marks with "core panic: ". The
        // signal count stays at 1, so a failed listing announces no change.
        fake_->script(fn::list_import_jobs, Wire().u8(3).text("boom"));
        QTest::ignoreMessage(QtInfoMsg, "List import jobs failed: core panic: boom");
        test::await(imports.initialize());
        QCOMPARE(changed.count(), 1);
    }

    // Three cycles of one image with a close after each: six steps, in order, in log and marker.
    void profilingRunOpensAndClosesEachCycle() {
        QTemporaryDir dir;
        const QString marker = dir.filePath("marker.txt");
        app::ProfilingOptions o;
        o.open = "/p/a.jpg";
        o.repeat = 3;
        o.closeAfterMs = 20;
        o.marker = marker;
        // Each cycle uses one open, one information and one release reply, in that order, so three
        // full sets are queued.
        for (int i = 0; i < 3; ++i) {
            fake_->script(fn::open_image, ok().text("img_" + std::to_string(i + 1)));
            fake_->script(fn::get_active_image_info, ok().u8(0));
            fake_->script(fn::release_image, ok().u8(1));
        }
        services::EditorState editor;
        // The number counts the images, not the cycles: one path repeated three times is still 1.
        QTest::ignoreMessage(QtInfoMsg, "[profile] 1 images to open");
        for (int i = 0; i < 3; ++i) {
            QTest::ignoreMessage(QtInfoMsg, qPrintable(QString("[profile] cycle %1 open: /p/a.jpg").arg(i)));
            QTest::ignoreMessage(QtInfoMsg, qPrintable(QString("[profile] cycle %1 close: /p/a.jpg").arg(i)));
        }
        QVERIFY(test::await(app::runProfiling(o, editor)).has_value());

        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        const QStringList steps = {"open 0", "close 0", "open 1", "close 1", "open 2", "close 2"};
        QCOMPARE(lines.size(), steps.size());
        // Accepts a date and time with three or six digits after the seconds, then a space. The
        // times themselves are not compared.
        const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? )");
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY2(stamp.match(lines[i]).hasMatch(), qPrintable(lines[i]));
            // Everything after the first space, so the time stamp drops out and the step and path
            // remain.
            QCOMPARE(lines[i].section(' ', 1), steps[i] + " /p/a.jpg");
        }
        // Opening also reads the image's edits, preview, history and palette; the opens and closes
        // alternate.
        QStringList functions;
        for (int i = 0; i < fake_->callCount(); ++i)
            if (int f = fake_->call(i).function; f == fn::open_image || f == fn::release_image) functions << test::callName(f);
        QCOMPARE(functions.join(' '), QString("open_image release_image open_image release_image open_image release_image"));
    }

    // A failing open ends the run; without close-after the images stay open.
    void profilingRunStopsAtAFailedOpen() {
        app::ProfilingOptions o;
        o.open = "/p/a.jpg";
        // Two cycles are asked for, but the first open fails, so the second must not begin; the
        // single recorded call below shows that.
        o.repeat = 2;
        fake_->script(fn::open_image, Wire().u8(1).text("Decode failed: bad"));
        services::EditorState editor;
        QTest::ignoreMessage(QtInfoMsg, "[profile] 1 images to open");
        QTest::ignoreMessage(QtInfoMsg, "[profile] cycle 0 open: /p/a.jpg");
        QTest::ignoreMessage(QtInfoMsg, "Failed to open image: Decode failed: bad");
        auto run = test::await(app::runProfiling(o, editor));
        QVERIFY(!run);
        // The run passes on the core's own text. The words "Failed to open image: " are added for
        // the log, because this text does not start with them.
        QCOMPARE(run.error(), QString("Decode failed: bad"));
        QCOMPARE(fake_->callCount(), 1);
    }
};

// Makes the application object, whose event loop the waits need, and runs the private slots as
// tests. The moc output is included after it because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_MAIN(ClientTest)
#include "client_test.moc"
