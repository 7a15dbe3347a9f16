// A mask layer's local adjustment against the real core library (libcorlith_ffi.so of this
// build) on a photo made by the fixture generator: a selection makes the core's mask, +1 EV on the
// layer's Exposure slider brightens the picture where the mask selects and leaves it where the
// mask is 0, and deleting the layer brings the photo back. The grabs are saved as PNG files for a
// person to look at.
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "core_client/calls.hpp"
#include "develop_support.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/real_core.hpp"
#include "ui/develop/masking_panel.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"

using namespace corlith;
using services::EditorState;
namespace dv = corlith::test::develop;
namespace fx = velquin::fixtures;

namespace {

constexpr int kCoreMs = 60000;

// Takes the core's own mask of the open image as the layer, held by the core under its id: a box
// over the picture's middle, so that the mask is exactly 0 outside it (the simple subject mask
// never quite reaches 0).
class CoreMasks final : public services::MaskCoordinator {
public:
    using Result = models::Outcome<std::optional<models::MaskLayer>>;
    async::Future<Result> select(services::MaskSelectionKind, int, int, models::SharedBytes, QString maskId,
                                 std::optional<QPointF>) override {
        auto mask = co_await core_client::generateAiMask(QStringLiteral("custom"), QStringLiteral("box:0.3,0.2,0.7,0.8"));
        if (!mask) co_return Result(std::unexpected(mask.error().text()));
        models::MaskLayer layer;
        layer.id = maskId;
        layer.label = mask->label();
        layer.width = int(mask->width());
        layer.height = int(mask->height());
        layer.bytes = mask->mask();
        layer.coreLayerId = mask->maskId();
        co_return Result(std::move(layer));
    }
};

// The mean brightness, (r + g + b) / 3, over the pixels of the picture whose mask value (sampled
// at the same place) passes `where`.
template <class Where>
double meanWhere(const QImage& picture, const models::MaskLayer& mask, Where where, int* count = nullptr) {
    double sum = 0;
    int n = 0;
    const auto* m = reinterpret_cast<const unsigned char*>(mask.bytes->constData());
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) {
            const int mx = std::min(mask.width - 1, x * mask.width / picture.width());
            const int my = std::min(mask.height - 1, y * mask.height / picture.height());
            if (!where(m[my * mask.width + mx])) continue;
            const QRgb p = picture.pixel(x, y);
            sum += (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
            ++n;
        }
    if (count) *count = n;
    return n ? sum / n : 0;
}

}  // namespace

class MaskingRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;

private:
    // The develop screen in `window`, 1400 x 900, with these sections open, shown and settled, and
    // its masking panel.
    static void showDevelop(QWidget& window, EditorState& e, const QStringList& open, ui::MaskingPanel*& panel) {
        auto [viewport, tone] = dv::developWindow(window, e);
        for (ui::VornModuleSection* s : tone->sections())
            if (open.contains(s->title())) s->toggle();
        window.resize(1400, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && test::animationsDone(&window)), kCoreMs);
        panel = tone->findChild<ui::MaskingPanel*>();
        QVERIFY(panel);
    }

private slots:
    void initTestCase() { test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, kCoreMs, std::make_unique<CoreMasks>()); }
    void cleanupTestCase() { test::stopRealCore(editor_); }

    void aLayersExposureBrightensOnlyUnderItsMask() {
        EditorState& e = *editor_;
        test::openPhoto(e, dir_.filePath("photo.jpg"), fx::photo(1500, 1000, 5), 92, kCoreMs);
        if (QTest::currentTestFailed()) return;
        QWidget window;
        ui::MaskingPanel* panel = nullptr;
        showDevelop(window, e, {"Masking", "Basic"}, panel);
        if (QTest::currentTestFailed()) return;

        QTest::mouseClick(panel->quickButton("masking_select_subject"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().activeMaskLayer() != nullptr), kCoreMs);
        const models::MaskLayer mask = *e.image().activeMaskLayer();
        QVERIFY(mask.coreLayerId.has_value());
        auto selected = [](int v) { return v == 255; };
        auto unselected = [](int v) { return v == 0; };
        int inside = 0, outside = 0;
        const QImage before = e.image().previewImage();
        const double baseIn = meanWhere(before, mask, selected, &inside);
        const double baseOut = meanWhere(before, mask, unselected, &outside);
        QVERIFY2(inside > 200 && outside > 200, qPrintable(QString("%1 selected, %2 not").arg(inside).arg(outside)));

        const qint64 shown = e.image().previewImage().cacheKey();
        panel->row("exposure")->slider()->setValueAsUser(1.0);
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().previewImage().cacheKey() != shown), kCoreMs);
        const QImage after = e.image().previewImage();
        const double upIn = meanWhere(after, mask, selected);
        const double upOut = meanWhere(after, mask, unselected);
        QVERIFY2(upIn > baseIn + 15, qPrintable(QString("under the mask %1 -> %2").arg(baseIn).arg(upIn)));
        QVERIFY2(std::abs(upOut - baseOut) < 1.5, qPrintable(QString("outside %1 -> %2").arg(baseOut).arg(upOut)));

        const QString artefacts = QStringLiteral(ARTEFACT_DIR);
        QDir().mkpath(artefacts);
        QVERIFY(window.grab().toImage().save(artefacts + "/masking_subject_plus_1ev.png"));

        // Without the layer the photo is as it was.
        QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
        const qint64 lit = e.image().previewImage().cacheKey();
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().previewImage().cacheKey() != lit), kCoreMs);
        const double backIn = meanWhere(e.image().previewImage(), mask, selected);
        QVERIFY2(std::abs(backIn - baseIn) < 1.5, qPrintable(QString("%1 -> %2").arg(baseIn).arg(backIn)));
    }

    // The layer is kept with the image's edits: closed and opened again, the panel shows it with
    // its values and the picture is rendered under it.
    void aLayerComesBackWhenTheImageIsOpenedAgain() {
        EditorState& e = *editor_;
        const QString path = dir_.filePath("again.jpg");
        test::openPhoto(e, path, fx::photo(900, 600, 7), 92, kCoreMs);
        if (QTest::currentTestFailed()) return;
        QWidget window;
        ui::MaskingPanel* panel = nullptr;
        showDevelop(window, e, {"Masking"}, panel);
        if (QTest::currentTestFailed()) return;
        const QImage plain = e.image().previewImage();

        QTest::mouseClick(panel->quickButton("masking_select_subject"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().activeMaskLayer() != nullptr), kCoreMs);
        const models::MaskLayer made = *e.image().activeMaskLayer();
        const qint64 shown = e.image().previewImage().cacheKey();
        panel->row("exposure")->slider()->setValueAsUser(1.0);
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().previewImage().cacheKey() != shown), kCoreMs);

        test::await(e.image().closeActiveImage(), kCoreMs);
        QTRY_VERIFY_WITH_TIMEOUT(e.image().maskLayers().empty(), kCoreMs);
        auto opened = test::await(e.image().openImage(path), kCoreMs);
        QVERIFY2(opened, opened ? "" : qPrintable(opened.error()));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().maskLayers().size() == 1u), kCoreMs);

        const models::MaskLayer back = e.image().maskLayers().front();
        QCOMPARE(back.coreLayerId, made.coreLayerId);
        QCOMPARE(back.label, made.label);
        QCOMPARE(back.exposure, 1.0);
        QCOMPARE(back.width, made.width);
        QCOMPARE(back.height, made.height);
        QVERIFY(back.bytes && made.bytes);
        QCOMPARE(*back.bytes, *made.bytes);
        QTRY_COMPARE_WITH_TIMEOUT(panel->layerTitle()->text(), made.label, kCoreMs);
        QTRY_COMPARE_WITH_TIMEOUT(panel->row("exposure")->slider()->value(), 1.0, kCoreMs);
        auto selected = [](int v) { return v == 255; };
        const double baseIn = meanWhere(plain, back, selected);
        QTRY_VERIFY_WITH_TIMEOUT(meanWhere(e.image().previewImage(), back, selected) > baseIn + 15, kCoreMs);
        QVERIFY(window.grab().toImage().save(QStringLiteral(ARTEFACT_DIR) + "/masking_layer_reopened.png"));
    }

    // Whether a simple mask stood in for a model is kept with the layer: opened again, the panel
    // says so for a background or hair (no model files here) and not for a clicked object, which
    // no model makes. The layer comes back under the name of what was asked for, though the simple
    // mask that made the hair's calls it an object.
    void theSimpleMaskNoteComesBackWithTheLayer_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("note");
        QTest::addColumn<QString>("label");
        QTest::newRow("background") << "background" << QString() << true << "Background";
        QTest::newRow("hair") << "hair" << QString() << true << "Hair";
        QTest::newRow("clicked object") << "custom" << "point:0.5,0.5" << false << "Object";
    }
    void theSimpleMaskNoteComesBackWithTheLayer() {
        QFETCH(QString, target);
        QFETCH(QString, hint);
        QFETCH(bool, note);
        QFETCH(QString, label);
        EditorState& e = *editor_;
        const QString path = dir_.filePath("note_" + target + ".jpg");
        test::openPhoto(e, path, fx::photo(600, 400, 3), 92, kCoreMs);
        if (QTest::currentTestFailed()) return;
        QWidget window;
        ui::MaskingPanel* panel = nullptr;
        showDevelop(window, e, {"Masking"}, panel);
        if (QTest::currentTestFailed()) return;

        // The core's own layer, kept with the image's edits.
        auto made = test::await(core_client::generateAiMask(target, hint.isEmpty() ? std::nullopt : std::optional(hint)), kCoreMs);
        QVERIFY2(made, made ? "" : qPrintable(made.error().text()));
        QVERIFY(!made->madeByModel());
        test::await(e.image().closeActiveImage(), kCoreMs);
        auto opened = test::await(e.image().openImage(path), kCoreMs);
        QVERIFY2(opened, opened ? "" : qPrintable(opened.error()));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().maskLayers().size() == 1u), kCoreMs);

        QCOMPARE(e.image().maskLayers().front().coreLayerId.value_or(""), made->maskId());
        QCOMPARE(e.image().maskLayers().front().simpleMaskStoodIn, note);
        QCOMPARE(e.image().maskLayers().front().label, label);
        QTRY_COMPARE_WITH_TIMEOUT(panel->modelNote()->isVisible(), note, kCoreMs);
        if (note) QVERIFY(panel->modelNote()->text().startsWith("Simple mask: no AI model was found."));
        test::await(e.image().closeActiveImage(), kCoreMs);
    }
};

QTEST_MAIN(MaskingRealCoreTest)
#include "masking_real_core_test.moc"
