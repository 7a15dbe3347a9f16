// The mask coordinator and its local segmenter: the segmenter's values on small made-up previews,
// the labels, target texts and point hints, and the two passes against the fake core (the core's
// mask taken, the local one kept when the core fails or a newer selection overtakes it, and the
// simple mask reported when no model made it).
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "services/ai_segmenter.hpp"
#include "services/editor_state.hpp"
#include "services/image_state.hpp"
#include "services/mask_coordinator.hpp"
#include "support/fake_core.hpp"

using namespace corlith;
using namespace corlith::test;
using services::AiSegmenter;
using services::MaskSelectionKind;
using services::TwoPassMaskCoordinator;

namespace {

QByteArray uniform(int w, int h, std::uint8_t r = 90, std::uint8_t g = 120, std::uint8_t b = 60) {
    QByteArray out(qsizetype(w) * h * 4, '\0');
    for (qsizetype i = 0; i < out.size(); i += 4) {
        out[i] = char(r);
        out[i + 1] = char(g);
        out[i + 2] = char(b);
        out[i + 3] = char(255);
    }
    return out;
}

// 128 × 128, black but for a white square well inside the border band.
QByteArray whiteCentre() {
    QByteArray out = uniform(128, 128, 0, 0, 0);
    for (int y = 40; y < 90; ++y)
        for (int x = 40; x < 90; ++x)
            for (int c = 0; c < 3; ++c) out[(y * 128 + x) * 4 + c] = char(255);
    return out;
}

int cell(const QByteArray& mask, int i, int j) { return static_cast<unsigned char>(mask.at(j * AiSegmenter::kSide + i)); }

// The core's AI mask reply: a w × h mask of one value.
Wire maskReply(const char* id, std::uint32_t w, std::uint32_t h, std::uint8_t value, bool madeByModel,
               std::uint32_t bytes = ~0u) {
    const std::uint32_t n = bytes == ~0u ? w * h : bytes;
    Wire out = ok().text(id).text("Core label").u32(w).u32(h).i32(std::int32_t(n));
    for (std::uint32_t i = 0; i < n; ++i) out.u8(value);
    return out.u8(madeByModel ? 1 : 0);
}

using Result = models::Outcome<std::optional<models::MaskLayer>>;

}  // namespace

class MaskCoordinatorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;

    models::SharedBytes preview_ = std::make_shared<const QByteArray>(uniform(8, 6));

    Result selectNow(TwoPassMaskCoordinator& c, MaskSelectionKind kind, std::optional<QPointF> point = std::nullopt) {
        return await(c.select(kind, 8, 6, preview_, "mask_7", point));
    }

private slots:
    void initTestCase() { startFakeCore(fake_, calls_); }
    void init() {
        finishCalls();
        fake_->reset();
        fake_->byDefault(fn::delete_layer, ok());
    }
    void cleanup() { finishCalls(); }

    // ---- the local segmenter ----

    void segmenterValues_data() {
        QTest::addColumn<std::function<QByteArray()>>("mask");
        QTest::addColumn<int>("i");
        QTest::addColumn<int>("j");
        QTest::addColumn<int>("value");
        using M = std::function<QByteArray()>;
        const M subject = [] { return AiSegmenter::segmentSubject(uniform(300, 200), 300, 200); };
        const M point = [] { return AiSegmenter::segmentPoint(uniform(300, 200), 300, 200, {0.5, 0.5}); };
        const M background = [] {
            return *services::HeuristicMaskGenerator().generate(MaskSelectionKind::background, 300, 200, uniform(300, 200),
                                                                std::nullopt).bytes;
        };
        // A uniform picture has no contrast to its border: the prior alone.
        QTest::newRow("subject, uniform, near the prior's peak") << subject << 64 << 59 << 171;
        QTest::newRow("subject, uniform, top left") << subject << 0 << 0 << 7;
        QTest::newRow("subject, uniform, bottom right") << subject << 127 << 127 << 6;
        QTest::newRow("point at the centre, uniform, (63, 63)") << point << 63 << 63 << 247;
        QTest::newRow("point at the centre, uniform, (64, 64)") << point << 64 << 64 << 247;
        QTest::newRow("point at the centre, uniform, top left") << point << 0 << 0 << 5;
        QTest::newRow("point at the centre, uniform, bottom right") << point << 127 << 127 << 5;
        QTest::newRow("background, uniform, near the centre") << background << 64 << 59 << 84;
        QTest::newRow("background, uniform, top left") << background << 0 << 0 << 248;
        // White on a black border: the full contrast of √3.
        QTest::newRow("subject, white centre on black") << M([] { return AiSegmenter::segmentSubject(whiteCentre(), 128, 128); })
                                                        << 64 << 59 << 254;
        // Only the top half of the rows is in the buffer: the cells below have no sample.
        QTest::newRow("subject, cut buffer, a cell with no sample")
            << M([] { return AiSegmenter::segmentSubject(uniform(128, 128).left(128 * 64 * 4), 128, 128); }) << 64 << 100 << 0;
        QTest::newRow("subject, cut buffer, a sampled cell keeps the prior")
            << M([] { return AiSegmenter::segmentSubject(uniform(128, 128).left(128 * 64 * 4), 128, 128); }) << 64 << 59 << 171;
        QTest::newRow("point whose seed lies past the buffer")
            << M([] { return AiSegmenter::segmentPoint(uniform(128, 128).left(128 * 64 * 4), 128, 128, {0.5, 0.9}); })
            << 10 << 10 << 0;
        // A 1 × 1 preview: every cell samples its one pixel.
        QTest::newRow("point on a one-pixel preview, a corner")
            << M([] { return AiSegmenter::segmentPoint(uniform(1, 1), 1, 1, {0.5, 0.5}); }) << 127 << 127 << 5;
    }
    void segmenterValues() {
        QFETCH(std::function<QByteArray()>, mask);
        QFETCH(int, i);
        QFETCH(int, j);
        QFETCH(int, value);
        const QByteArray m = mask();
        QCOMPARE(m.size(), qsizetype(AiSegmenter::kCells));
        QCOMPARE(cell(m, i, j), value);
    }

    // Each cell takes its nearest pixel, without averaging: on a picture whose left half is red
    // and right half blue, the point mask at a red pixel is high on the left and low on the right.
    void segmenterSamplesNearestPixels() {
        const int w = 300, h = 3;
        QByteArray halves = uniform(w, h, 255, 0, 0);
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x) {
                halves[(y * w + x) * 4] = char(0);
                halves[(y * w + x) * 4 + 2] = char(255);
            }
        const QByteArray m = AiSegmenter::segmentPoint(halves, w, h, {0.25, 0.5});
        QVERIFY(cell(m, 63, 64) > 50);    // sx = floor(63 · 300 / 128) = 147: red
        QCOMPARE(cell(m, 64, 64), 0);     // sx = 150: blue, a colour distance of √2
        QVERIFY(cell(m, 32, 64) > cell(m, 63, 64));
    }

    // The overlay of a layer: white at the mask's alpha (premultiplied), inverted on demand, and
    // transparent wherever the mask has no byte, whatever the new image's memory held.
    void overlayImage_data() {
        QTest::addColumn<bool>("inverted");
        QTest::newRow("as made") << false;
        QTest::newRow("inverted") << true;
    }
    void overlayImage() {
        QFETCH(bool, inverted);
        for (int round = 0; round < 3; ++round) {  // fresh images may reuse the last one's memory
            const QImage img = models::maskOverlayImage(QByteArray("\x00\x40\xff\x80\x10", 5), 3, 3, inverted);
            QCOMPARE(img.format(), QImage::Format_ARGB32_Premultiplied);
            const auto px = [&](int x, int y) { return img.pixel(x, y); };
            const auto white = [&](int a) { return qRgba(a, a, a, a); };
            const auto alpha = [&](int b) { return inverted ? 255 - b : b; };
            QCOMPARE(px(0, 0), white(alpha(0x00)));
            QCOMPARE(px(1, 0), white(alpha(0x40)));
            QCOMPARE(px(2, 0), white(alpha(0xff)));
            QCOMPARE(px(0, 1), white(alpha(0x80)));
            QCOMPARE(px(1, 1), white(alpha(0x10)));
            for (const QPoint p : {QPoint(2, 1), QPoint(0, 2), QPoint(2, 2)}) QCOMPARE(img.pixel(p), QRgb(0));
        }
        QVERIFY(models::maskOverlayImage(QByteArray(), 3, 3, false).isNull());
    }

    // ---- labels, targets, hints ----

    void labelsAndTargets_data() {
        QTest::addColumn<MaskSelectionKind>("kind");
        QTest::addColumn<std::optional<QPointF>>("point");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("target");
        using P = std::optional<QPointF>;
        QTest::newRow("subject") << MaskSelectionKind::subject << P() << "Subject" << "subject";
        QTest::newRow("background") << MaskSelectionKind::background << P() << "Background" << "background";
        QTest::newRow("point, halves up") << MaskSelectionKind::point << P(QPointF(0.125, 0.5)) << "Object (13%, 50%)" << "custom";
        QTest::newRow("point at the corners") << MaskSelectionKind::point << P(QPointF(0, 1)) << "Object (0%, 100%)" << "custom";
        QTest::newRow("point, none") << MaskSelectionKind::point << P() << "Object" << "custom";
        QTest::newRow("face") << MaskSelectionKind::face << P() << "Face Skin" << "face";
        QTest::newRow("hair") << MaskSelectionKind::hair << P() << "Hair" << "hair";
        QTest::newRow("eyes") << MaskSelectionKind::eyes << P() << "Eyes & Brows" << "eyes";
        QTest::newRow("lips") << MaskSelectionKind::lips << P() << "Lips" << "lips";
        QTest::newRow("clothes") << MaskSelectionKind::clothes << P() << "Clothes" << "clothes";
        QTest::newRow("body skin") << MaskSelectionKind::bodySkin << P() << "Body Skin" << "body_skin";
    }
    void labelsAndTargets() {
        QFETCH(MaskSelectionKind, kind);
        QFETCH(std::optional<QPointF>, point);
        QFETCH(QString, label);
        QFETCH(QString, target);
        QCOMPARE(TwoPassMaskCoordinator::labelFor(kind, point), label);
        QCOMPARE(services::maskTargetText(kind), target);
    }

    void pointHints_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("hint");
        QTest::newRow("shortest digits") << QPointF(0.5, 0.25) << "point:0.5,0.25";
        QTest::newRow("whole numbers keep a fraction") << QPointF(0, 1) << "point:0.0,1.0";
        QTest::newRow("below a millionth: exponent form") << QPointF(1e-7, 0.3) << "point:1e-7,0.3";
        QTest::newRow("a millionth itself stays plain") << QPointF(0.000001, 0.00001) << "point:0.000001,0.00001";
        QTest::newRow("round-trip digits") << QPointF(0.1 + 0.2, 2.5e-8) << "point:0.30000000000000004,2.5e-8";
    }
    void pointHints() {
        QFETCH(QPointF, point);
        QFETCH(QString, hint);
        QCOMPARE(services::pointHint(point), hint);
    }

    // ---- the two passes ----

    // No pixels or an empty preview: no layer, no core call, the request counter unchanged.
    void noPreviewNoLayer() {
        TwoPassMaskCoordinator c;
        const auto check = [&](int w, int h, models::SharedBytes rgba) {
            auto r = await(c.select(MaskSelectionKind::subject, w, h, rgba, "mask_1", std::nullopt));
            QVERIFY(r.has_value());
            QVERIFY(!r->has_value());
        };
        check(0, 6, preview_);
        check(8, 0, preview_);
        check(8, 6, nullptr);
        check(8, 6, std::make_shared<const QByteArray>());
        QCOMPARE(c.requestSeq(), std::uint64_t(0));
        QCOMPARE(calls_->count(fn::generate_ai_mask), 0);
    }

    // The core's mask is the layer's (with the table's label and the core's layer to adjust); the
    // call carries the kind's target, and a hint for a point only; a simple mask is reported
    // unless the model made it (and never for a point, which no model makes).
    void coreMaskTaken_data() {
        QTest::addColumn<MaskSelectionKind>("kind");
        QTest::addColumn<std::optional<QPointF>>("point");
        QTest::addColumn<bool>("madeByModel");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("simple");
        using P = std::optional<QPointF>;
        QTest::newRow("subject by the model") << MaskSelectionKind::subject << P() << true << "subject -" << false;
        QTest::newRow("subject by the simple mask") << MaskSelectionKind::subject << P() << false << "subject -" << true;
        QTest::newRow("background by the simple mask") << MaskSelectionKind::background << P() << false << "background -" << true;
        QTest::newRow("body skin by the model") << MaskSelectionKind::bodySkin << P() << true << "body_skin -" << false;
        QTest::newRow("point") << MaskSelectionKind::point << P(QPointF(0.25, 0.75)) << false << "custom point:0.25,0.75"
                               << false;
        QTest::newRow("point without one: no hint") << MaskSelectionKind::point << P() << false << "custom -" << false;
    }
    void coreMaskTaken() {
        QFETCH(MaskSelectionKind, kind);
        QFETCH(std::optional<QPointF>, point);
        QFETCH(bool, madeByModel);
        QFETCH(QString, sent);
        QFETCH(bool, simple);
        fake_->script(fn::generate_ai_mask, maskReply("mask_core_3", 8, 6, 200, madeByModel));
        TwoPassMaskCoordinator c;
        Result r = selectNow(c, kind, point);
        QVERIFY(r && *r);
        const models::MaskLayer& layer = **r;
        QCOMPARE(layer.id, QString("mask_7"));
        QCOMPARE(layer.label, TwoPassMaskCoordinator::labelFor(kind, point));
        QCOMPARE(layer.width, 8);
        QCOMPARE(layer.height, 6);
        QCOMPARE(*layer.bytes, QByteArray(48, char(200)));
        QCOMPARE(layer.coreLayerId.value_or(""), QString("mask_core_3"));
        QCOMPARE(layer.simpleMaskStoodIn, simple);
        QVERIFY(!layer.inverted);
        QCOMPARE(layer.exposure, 0.0);

        const FakeCoreCall call = calls_->last(fn::generate_ai_mask);
        const QString target = Calls::textAt(call);
        const int flag = 4 + int(target.toUtf8().size());
        QVERIFY(call.data_length > flag);
        const QString hint = call.data[flag] ? Calls::textAt(call, flag + 1) : QString("-");
        QCOMPARE(target + " " + hint, sent);
        QCOMPARE(c.requestSeq(), std::uint64_t(1));
    }

    // A failed core pass, or a mask smaller than its size says, leaves the local 128 × 128 mask,
    // with the note on the debug console; the simple mask stood in.
    void coreFailureKeepsLocalMask_data() {
        QTest::addColumn<Wire>("reply");
        QTest::addColumn<QString>("note");
        QTest::newRow("core error") << Wire().u8(1).text("No active image") << "No active image";
        QTest::newRow("short mask") << maskReply("mask_core_4", 8, 6, 200, true, 10) << "the core's mask has 10 bytes for 8 x 6";
    }
    void coreFailureKeepsLocalMask() {
        QFETCH(Wire, reply);
        QFETCH(QString, note);
        fake_->script(fn::generate_ai_mask, reply);
        QTest::ignoreMessage(QtInfoMsg, qPrintable("[MaskCoordinator] Refinement pass note: " + note));
        TwoPassMaskCoordinator c;
        Result r = selectNow(c, MaskSelectionKind::background);
        QVERIFY(r && *r);
        QCOMPARE((*r)->width, 128);
        QCOMPARE((*r)->height, 128);
        QCOMPARE(*(*r)->bytes, *services::HeuristicMaskGenerator()
                                    .generate(MaskSelectionKind::background, 8, 6, *preview_, std::nullopt)
                                    .bytes);
        QCOMPARE((*r)->label, QString("Background"));
        QVERIFY(!(*r)->coreLayerId);
        QVERIFY((*r)->simpleMaskStoodIn);
    }

    // Two selections in quick succession, the first's core answer held back until the second's
    // layer is in: the first keeps its local mask (and the core's layer made for it is removed),
    // the second carries the core mask; both layers are added and the second is the active one.
    void newerSelectionOvertakes() {
        ordinaryEditorAnswers(*fake_, previewReply(8, 6));
        fake_->script(fn::generate_ai_mask, Wire(), -1);
        fake_->script(fn::generate_ai_mask, maskReply("mask_core_b", 8, 6, 255, true));
        services::EditorState editor;
        await(editor.image().refreshPreview());
        QCOMPARE(editor.image().previewWidth(), 8);

        async::detach(editor.image().selectSubject());
        async::detach(editor.image().selectBackground());
        until([&] { return editor.image().maskLayers().size() == 1; });
        const models::MaskLayer second = editor.image().maskLayers()[0];
        QCOMPARE(second.label, QString("Background"));
        QCOMPARE(second.coreLayerId.value_or(""), QString("mask_core_b"));
        QCOMPARE(second.width, 8);

        const FakeCoreCall first = calls_->of(fn::generate_ai_mask).at(0);
        QVERIFY(fake_->post(first.reply_port, maskReply("mask_core_a", 8, 6, 255, true)));
        until([&] { return editor.image().maskLayers().size() == 2; });
        const models::MaskLayer older = editor.image().maskLayers()[1];
        QCOMPARE(older.label, QString("Subject"));
        QCOMPARE(older.width, 128);
        QCOMPARE(older.height, 128);
        QVERIFY(!older.coreLayerId);
        QVERIFY(older.simpleMaskStoodIn);
        QCOMPARE(editor.image().activeMaskId().value_or(""), second.id);
        until([&] { return calls_->count(fn::delete_layer) == 1; });
        QCOMPARE(Calls::textAt(calls_->last(fn::delete_layer)), QString("mask_core_a"));
        until([&] { return !editor.isProcessing(); });
    }

    // A request still waiting for the core when its coordinator is gone ends without touching it.
    void answerAfterCoordinatorGone() {
        fake_->script(fn::generate_ai_mask, Wire(), -1);
        auto c = std::make_unique<TwoPassMaskCoordinator>();
        auto pending = c->select(MaskSelectionKind::subject, 8, 6, preview_, "mask_9", std::nullopt);
        until([&] { return calls_->count(fn::generate_ai_mask) == 1; });
        c.reset();
        QVERIFY(fake_->post(calls_->last(fn::generate_ai_mask).reply_port, maskReply("mask_core_9", 8, 6, 9, true)));
        Result r = await(std::move(pending));
        QVERIFY(r && *r);
        QCOMPARE((*r)->coreLayerId.value_or(""), QString("mask_core_9"));
    }
};

QTEST_MAIN(MaskCoordinatorTest)
#include "mask_coordinator_test.moc"
