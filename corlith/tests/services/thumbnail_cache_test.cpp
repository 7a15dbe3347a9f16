// ThumbnailCache against the fake core: stored thumbnails first and the file when there is none,
// the newest request served first with few loads at a time, the byte budget, and loads that end
// after a clear or after the cache has gone.
#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "core_client/core_lib.hpp"
#include "core_client/reply_ports.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "services/thumbnail_cache.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::until;
using corlith::test::Wire;
using services::EditorState;
using services::ThumbnailCache;
using Status = ThumbnailCache::Status;

namespace {


// Encodes in memory: the buffer writes into `out`, so the bytes are those a file of that format
// would hold.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// A flag of 1, the length as an int32, then the bytes: "garbage" gives 1, 7 and its seven bytes.
// The bytes need not be an image, which the unreadable row relies on.
Wire storedReply(const QByteArray& bytes) {
    return ok().u8(1).i32(std::int32_t(bytes.size())).raw(test::Bytes(bytes.begin(), bytes.end()));
}

// The flag alone, 0, with no length or bytes after it.
Wire noneReply() { return ok().u8(0); }

// One colour throughout, so scaling leaves the colour as it was and a single pixel is enough to
// recognise the image.
QImage filled(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The image id a recorded get_thumbnail call asked for.
std::uint64_t askedId(const FakeCoreCall& c) {
    // The id comes first in the call's data, lowest byte first: 7 followed by seven zeros gives 7.
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= std::uint64_t(c.data[i]) << (8 * i);
    return id;
}

}  // namespace

// The cases share one loaded fake core, while each builds its own editor state and cache. What
// could leak from one case into the next is therefore in the core's script, the open replies and
// the worker pool, which init() and cleanup() deal with.
class ThumbnailCacheTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // Holds a reference to the object in fake_, so it is declared after it and destroyed before
    // it.
    std::unique_ptr<Calls> calls_;
    QTemporaryDir dir_;

    // Stands outside the private slots, or Qt Test would take it for a case. A failed write ends
    // the program, so a row never runs against a file that was not written.
    QString writeFile(const QString& name, const QImage& image, const char* format) {
        const QString path = dir_.filePath(name);
        if (!image.save(path, format)) qFatal("could not write %s", qPrintable(path));
        return path;
    }

private slots:
    // Runs once, before any data function, so the folder is there when sources_data() writes into
    // it. If it fails, Qt Test runs none of the cases.
    void initTestCase() {
        fake_ = test::startFakeCore();
        calls_ = std::make_unique<Calls>(*fake_);
        QVERIFY(dir_.isValid());
    }

    // Runs before each data row as well, which is what lets sources() expect exactly one call per
    // row.
    void init() { fake_->reset(); }

    // Runs after the case's own cache is gone, also when a check failed half-way. Replies still on
    // their way must end here, before init() resets the fake for the next case.
    void cleanup() {
        test::finishCalls();
    }

    // Where each thumbnail comes from, and what a list sees of it.
    void sources_data() {
        QTest::addColumn<QByteArray>("stored");  // empty: the core has none
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");  // invalid: the load fails
        QTest::addColumn<QRgb>("colour");

        const QString jpeg = writeFile("wide.jpg", filled(1200, 800, qRgb(200, 40, 40)), "JPG");
        const QString tall = writeFile("tall.png", filled(90, 300, qRgb(40, 200, 40)), "PNG");
        const QString small = writeFile("small.png", filled(100, 60, qRgb(40, 40, 200)), "PNG");
        // Exists and opens but does not decode, unlike gone.jpg below, which cannot be opened at
        // all.
        const QString junk = dir_.filePath("junk.jpg");
        QFile f(junk);
        f.open(QIODevice::WriteOnly);
        f.write("not an image at all");
        f.close();

        // The stored image differs from the JPEG in height and colour, so the result shows which
        // of the two was used.
        QTest::newRow("stored thumbnail, not the file") << encoded(filled(160, 120, qRgb(250, 250, 0)), "PNG") << jpeg
                                                        << QSize(160, 120) << qRgb(250, 250, 0);
        // The long edge goes from 1200 to 160, and 800 * 160 / 1200 = 106.67 becomes 106: the
        // fraction is dropped.
        QTest::newRow("no stored thumbnail: a JPEG scaled to the long edge")
            << QByteArray() << jpeg << QSize(160, 106) << qRgb(200, 40, 40);
        // Here the height is the long edge: 90 * 160 / 300 = 48.
        QTest::newRow("no stored thumbnail: a tall PNG") << QByteArray() << tall << QSize(48, 160) << qRgb(40, 200, 40);
        QTest::newRow("a file smaller than a thumbnail is never enlarged")
            << QByteArray() << small << QSize(100, 60) << qRgb(40, 40, 200);
        // The core answers that it has a thumbnail, so the fallback to the file has to come from
        // the failed decoding and not from the flag.
        QTest::newRow("unreadable stored bytes: the file") << QByteArray("garbage") << tall << QSize(48, 160)
                                                           << qRgb(40, 200, 40);
        QTest::newRow("nothing readable: failed") << QByteArray() << junk << QSize() << QRgb(0);
        QTest::newRow("a file that is gone: failed") << QByteArray() << dir_.filePath("gone.jpg") << QSize() << QRgb(0);
    }

    void sources() {
        QFETCH(QByteArray, stored);
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QRgb, colour);
        EditorState editor;
        ThumbnailCache cache(editor);
        fake_->script(fn::get_thumbnail, stored.isEmpty() ? noneReply() : storedReply(stored));
        // Watches before the first request, so the signal cannot be missed.
        QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);

        // The first request only starts the load and returns a null image at once; the result
        // comes through the event loop.
        QVERIFY(cache.thumbnail("7", file).isNull());
        QCOMPARE(cache.status("7", file), Status::loading);
        // The signal is awaited in the failing rows too: a list hears of a failed load in the same
        // way as of a finished one.
        QTRY_VERIFY_WITH_TIMEOUT((ready.count() == 1), test::kStateTimeoutMs);
        QCOMPARE(ready.at(0).at(0).toString(), QString("7"));
        QCOMPARE(askedId(calls_->last(fn::get_thumbnail)), std::uint64_t(7));

        const QImage image = cache.thumbnail("7", file);
        if (!size.isValid()) {
            QVERIFY(image.isNull());
            QCOMPARE(cache.status("7", file), Status::failed);
        } else {
            QCOMPARE(image.size(), size);
            QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
            // JPEG is lossy, so each channel may be off by up to 7.
            const QRgb centre = image.pixel(size.width() / 2, size.height() / 2);
            QVERIFY2(std::abs(qRed(centre) - qRed(colour)) < 8 && std::abs(qGreen(centre) - qGreen(colour)) < 8 &&
                         std::abs(qBlue(centre) - qBlue(colour)) < 8,
                     qPrintable(QString::number(centre, 16)));
            QCOMPARE(cache.status("7", file), Status::ready);
        }
        // Asked again, a cached or failed entry makes no new call.
        test::settle();
        QCOMPARE(calls_->count(fn::get_thumbnail), 1);
        QCOMPARE(cache.loadsStarted(), 1);
    }

    // A list scrolled fast: a few lookups run at once, the rest wait newest first, a request asked
    // for again moves to the front, and the oldest fall off a full queue.
    void newestFirst() {
        EditorState editor;
        ThumbnailCache cache(editor);
        const QString file = writeFile("order.png", filled(20, 20, qRgb(1, 2, 3)), "PNG");
        fake_->byDefault(fn::get_thumbnail, storedReply(encoded(filled(4, 4, qRgb(9, 9, 9)), "PNG")), 60);
        constexpr int running = ThumbnailCache::kMaxLookups;
        constexpr int asked = running + 12;
        constexpr int again = running + 4;
        // The event loop does not turn during these requests, so no reply can free a place: the
        // first `running` ids start and the other twelve wait.
        for (int id = 1; id <= asked; ++id) cache.thumbnail(QString::number(id), file);
        cache.thumbnail(QString::number(again), file);  // back into view
        QCOMPARE(calls_->count(fn::get_thumbnail), running);
        QCOMPARE(cache.status(QString::number(asked), file), Status::queued);
        // This id is the oldest one waiting and so the last to be served; once it is ready, every
        // lookup has been recorded.
        QTRY_VERIFY_WITH_TIMEOUT((cache.status(QString::number(running + 1), file) == Status::ready), test::kStateTimeoutMs);

        std::vector<std::uint64_t> order;
        for (const auto& c : calls_->of(fn::get_thumbnail)) order.push_back(askedId(c));
        std::vector<std::uint64_t> expected;
        for (int id = 1; id <= running; ++id) expected.push_back(std::uint64_t(id));
        // If four ran at once, 1 to 4 would start, 5 to 16 wait and 8 be asked for again, giving 1
        // 2 3 4, 8, 16 down to 9, then 7 6 5. The repeated id appears once: moving it makes no
        // second call.
        expected.push_back(std::uint64_t(again));
        for (int id = asked; id > running; --id)
            if (id != again) expected.push_back(std::uint64_t(id));
        QCOMPARE(order, expected);

        // Of kMaxQueued + 10 requests the first `running` load and the rest queue, which is 10 -
        // running too many. Those dropped are the oldest waiting, ids 100 + running to 109, so 110
        // is the first one kept.
        for (int id = 100; id < 100 + ThumbnailCache::kMaxQueued + 10; ++id) cache.thumbnail(QString::number(id), file);
        QCOMPARE(cache.status("100", file), Status::loading);
        QCOMPARE(cache.status(QString::number(100 + running - 1), file), Status::loading);
        QCOMPARE(cache.status(QString::number(100 + running), file), Status::missing);  // fell off the end, never loaded
        QCOMPARE(cache.status("109", file), Status::missing);
        QCOMPARE(cache.status("110", file), Status::queued);
        QCOMPARE(cache.status(QString::number(100 + ThumbnailCache::kMaxQueued + 9), file), Status::queued);
        cache.clear();
    }

    // The byte budget: the least recently asked-for thumbnail leaves first.
    void budget() {
        EditorState editor;
        const QImage one = filled(10, 10, qRgb(5, 5, 5));
        // Measured in the format the cache keeps, four bytes a pixel: 10 x 10 makes 400 bytes, and
        // the budget of 800 holds two.
        const qsizetype each = one.convertToFormat(QImage::Format_ARGB32_Premultiplied).sizeInBytes();
        ThumbnailCache cache(editor, nullptr, 2 * each);
        fake_->byDefault(fn::get_thumbnail, storedReply(encoded(one, "PNG")));
        const QString file = dir_.filePath("unused.jpg");
        // Each load is finished before the next is asked for, so the order of use is certain: 1,
        // then 2.
        for (const char* id : {"1", "2"}) {
            cache.thumbnail(id, file);
            until([&] { return cache.status(id, file) == Status::ready; });
        }
        QVERIFY(!cache.thumbnail("1", file).isNull());  // now the most recent
        // A third image would make 1200 bytes against 800, so one must leave, and after the
        // request above that is 2.
        cache.thumbnail("3", file);
        QTRY_VERIFY_WITH_TIMEOUT((cache.status("3", file) == Status::ready), test::kStateTimeoutMs);
        QCOMPARE(cache.status("2", file), Status::missing);
        QCOMPARE(cache.status("1", file), Status::ready);
        QCOMPARE(cache.cachedBytes(), 2 * each);
        // The same id under another path (a cleared catalog reuses ids) is another thumbnail.
        QCOMPARE(cache.status("1", dir_.filePath("other.jpg")), Status::missing);
    }

    // Loads that end after a clear store nothing; loads that end after the cache has gone touch
    // nothing (this runs under AddressSanitizer too).
    void lateLoads() {
        EditorState editor;
        const QString file = dir_.filePath("late.jpg");
        fake_->byDefault(fn::get_thumbnail, storedReply(encoded(filled(8, 8, qRgb(1, 1, 1)), "PNG")), 40);
        {
            ThumbnailCache cache(editor);
            QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
            cache.thumbnail("1", file);
            // Comes before any turn of the event loop, so the load is still under way when the
            // cache is cleared.
            cache.clear();
            // The order matters: a reply can hand work to the pool, and the pool's result comes
            // back through the event loop. Only after all three waits does a count of zero mean
            // that nothing was announced.
            until([] { return core_client::ReplyPorts::instance().openCount() == 0; });
            QThreadPool::globalInstance()->waitForDone();
            test::settle(60);
            QCOMPARE(ready.count(), 0);
            QCOMPARE(cache.status("1", file), Status::missing);
            QCOMPARE(cache.cachedBytes(), qsizetype(0));
        }
        {
            auto cache = std::make_unique<ThumbnailCache>(editor);
            for (int id = 1; id <= 5; ++id) cache->thumbnail(QString::number(id), file);
            // The cache goes with its requests unanswered, while the editor it was built on lives
            // on.
            cache.reset();
        }
        // Waiting here makes the late results arrive within this case, so a touch of the destroyed
        // cache shows up here and not in a later one.
        QTRY_VERIFY_WITH_TIMEOUT((core_client::ReplyPorts::instance().openCount() == 0), test::kStateTimeoutMs);
        QThreadPool::globalInstance()->waitForDone();
        test::settle(60);
    }
};

QTEST_MAIN(ThumbnailCacheTest)
#include "thumbnail_cache_test.moc"
