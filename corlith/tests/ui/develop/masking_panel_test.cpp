// The masking panel and the viewport's mask washes against the fake core: the read-out and the
// washes as tables; layers added, picked with the chips, inverted and deleted, as the card, the
// chips and the core's layer calls show them; the sliders reaching the layer the chips picked, a
// drag's values joined while the core is busy; "Click Object" armed and disarmed; the layers back
// in a panel made anew; the overlay toggled by its button and by O, and the washes on screen laid
// once per change.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <memory>

#include "develop_support.hpp"
#include "support/panel_support.hpp"
#include "ui/develop/masking_panel.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using services::EditorState;
using services::MaskSelectionKind;
namespace dv = corlith::test::develop;

namespace {

// A coordinator that makes a 4 x 3 mask selecting the left half, labelled by its kind, held by
// the core under "core_" and the layer's id.
class HalfMasks final : public services::MaskCoordinator {
public:
    using Result = models::Outcome<std::optional<models::MaskLayer>>;
    // Copied into each layer as it is made, so a test can change it between two selections.
    bool simple = false;
    // A selection by kind alone adds nothing here, so the size counts the clicks on the picture
    // that led to a selection.
    std::vector<QPointF> points;

    // Answers at once with a finished future and ignores the picture and its size, so no test
    // waits on a real model. The layer keeps the id it was given, from which the core's id is
    // made; coreIdOf() follows the same rule.
    async::Future<Result> select(MaskSelectionKind kind, int, int, models::SharedBytes, QString maskId,
                                 std::optional<QPointF> point) override {
        if (point) points.push_back(*point);
        models::MaskLayer layer;
        layer.id = maskId;
        // A kind other than these two goes by its own name, which is how a click on the picture
        // comes to be labelled "point".
        layer.label = kind == MaskSelectionKind::subject ? QString("Subject")
                      : kind == MaskSelectionKind::hair  ? QString("Hair")
                                                         : services::maskSelectionKindName(kind);
        layer.width = 4;
        layer.height = 3;
        QByteArray bytes;
        // Each of the three lines is 255 255 0 0, so a quarter of the way across lies inside the
        // mask and three quarters outside. The length of 4 must be given, because the literal
        // contains zero bytes and would otherwise end at the first one.
        for (int y = 0; y < 3; ++y) bytes.append(QByteArray("\xff\xff\x00\x00", 4));
        layer.bytes = std::make_shared<const QByteArray>(bytes);
        layer.coreLayerId = "core_" + maskId;
        layer.simpleMaskStoodIn = simple;
        return async::Future<Result>::ready(Result(std::move(layer)));
    }
};

// A layer change as the core receives it: the core's own id for the layer and the values sent
// along.
struct LayerParams {
    QString layer;
    QJsonObject values;
};

LayerParams layerParamsOf(const FakeCoreCall& c) {
    const QString id = Calls::textAt(c);
    // A text is a 4-byte length and then its UTF-8 bytes, so the JSON starts right after the id:
    // "core_7" has 6 bytes and puts it at 4 + 6 = 10. The size is taken in UTF-8, since
    // QString::size() counts UTF-16 units.
    const QString json = Calls::textAt(c, 4 + int(id.toUtf8().size()));
    return {id, QJsonDocument::fromJson(json.toUtf8()).object()};
}

}  // namespace

// The panel and the viewport share one EditorState, so a test can act on one and look at the
// other. makeWindow() builds them afresh for each test, and the layers come from HalfMasks, which
// the state owns and the test can still reach.
class MaskingPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;
    std::unique_ptr<EditorState> editor_;
    // Borrowed: the EditorState owns the coordinator, so this pointer is good only as long as
    // editor_ lives.
    HalfMasks* masks_ = nullptr;
    std::unique_ptr<QWidget> window_;
    // Pointers to the parts of window_, filled by makeWindow() and not to be used once window_ is
    // gone.
    dv::DevelopWindow develop_{};

    ui::MaskingPanel* panel() const { return develop_.panel->findChild<ui::MaskingPanel*>(); }
    void settled() { dv::idle(*editor_); }

    // The develop window on a fresh state with the test image (a 4 x 3 preview) open, "Masking" opened.
    void makeWindow() {
        auto masks = std::make_unique<HalfMasks>();
        // Taken before the move in the next line, which leaves the unique_ptr empty.
        masks_ = masks.get();
        editor_ = std::make_unique<EditorState>(std::move(masks));
        // The image is opened before the window is built, so the panel starts with its buttons
        // ready for input.
        QVERIFY(test::await(editor_->image().openImage("/p/a.jpg")).has_value());
        window_ = std::make_unique<QWidget>();
        develop_ = dv::developWindow(*window_, *editor_);
        openMasking(develop_.panel);
        window_->resize(1000, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(window_.get()), test::kStateTimeoutMs);
        QVERIFY(panel() != nullptr);
    }
    // Takes the panel as an argument because layersAreBackInAPanelMadeAnew() opens the section in
    // a second one. The check before toggle() keeps an open section from being closed.
    static void openMasking(ui::TonePanel* tone) {
        for (ui::VornModuleSection* s : tone->sections())
            if (s->title() == u"Masking" && !s->isExpanded()) s->toggle();
    }
    // Waits for the state after the click, so the new layer is in place when this returns.
    void click(const QString& key) {
        QPushButton* b = panel()->quickButton(key);
        QVERIFY2(b != nullptr, qPrintable(key));
        QTest::mouseClick(b, Qt::LeftButton);
        settled();
    }
    std::vector<LayerParams> layerParams() const { return dv::readCalls(*calls_, fn::set_layer_params, layerParamsOf); }
    // The index is the layer's place in the state's list, which shifts when an earlier layer is
    // deleted. The layer must exist.
    QString coreIdOf(int layer) const { return "core_" + editor_->image().maskLayers()[std::size_t(layer)].id; }

private slots:
    void initTestCase() { test::startFakeCore(fake_, calls_); }
    void init() {
        fake_->reset();
        dv::defaults(*fake_);
        // The layer calls succeed at once by default; the test of a busy core puts a slower answer
        // in place of this one.
        fake_->byDefault(fn::set_layer_params, ok());
        fake_->byDefault(fn::invert_layer, ok().u8(1));
        fake_->byDefault(fn::delete_layer, ok());
    }
    void cleanup() {
        // The widgets refer to the editor state, so the window goes first.
        window_.reset();
        dv::dropEditor(editor_);
    }

    // Mask values show one decimal where the HSL rows show whole numbers; the sign rule is the
    // same.
    void readOut_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << 0.0 << "+0.0";
        QTest::newRow("positive") << 12.5 << "+12.5";
        QTest::newRow("negative") << -3.2 << "-3.2";
        // The sign follows the rounded value: -0.04 becomes 0.0 and must not read "-0.0".
        QTest::newRow("a tiny negative reads zero") << -0.04 << "+0.0";
        // 2.25 is exact in binary and so a true tie, which rounding half to even would take to
        // 2.2.
        QTest::newRow("half away from zero") << 2.25 << "+2.3";
        QTest::newRow("the end") << -100.0 << "-100.0";
    }
    void readOut() {
        QFETCH(double, value);
        QFETCH(QString, shown);
        QCOMPARE(ui::formatMaskValue(value), shown);
    }

    // The expected washes are written as colour@opacity, in the order in which they are laid: the
    // red overlay first, then temperature, then tint. The overlay switch governs the red one
    // alone.
    void washes_data() {
        QTest::addColumn<double>("exposure");
        QTest::addColumn<double>("temperature");
        QTest::addColumn<double>("tint");
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<QString>("washes");
        QTest::newRow("neutral, overlay on") << 0.0 << 0.0 << 0.0 << true << "ef4444@0.42";
        QTest::newRow("neutral, overlay off: nothing") << 0.0 << 0.0 << 0.0 << false << "";
        // The opacity fits 0.16 per unit of exposure: 2.5 gives 0.4, and the next row's -7 would
        // give 1.12 but stops at 0.8. The sign picks white or black.
        QTest::newRow("exposure +2.5: white, overlay off") << 2.5 << 0.0 << 0.0 << false << "ffffff@0.4";
        QTest::newRow("exposure beyond the range caps at 0.8") << -7.0 << 0.0 << 0.0 << false << "000000@0.8";
        QTest::newRow("exposure 0.01 is not a wash") << 0.01 << 0.0 << 0.0 << false << "";
        QTest::newRow("warm and magenta over red") << 0.0 << 50.0 << 100.0 << true
                                                    << "ef4444@0.42 ff8c00@0.2 ff00b4@0.35";
        // Together with the row above, this fits 0.004 per unit of temperature and 0.0035 per unit
        // of tint: 100 gives 0.4 and 40 gives 0.14. The sign picks the colour, the size the
        // opacity.
        QTest::newRow("cool and green") << 0.0 << -100.0 << -40.0 << false << "008cff@0.4 00ff64@0.14";
        QTest::newRow("temperature 0.5 is not a wash") << 0.0 << 0.5 << -0.5 << false << "";
    }
    void washes() {
        QFETCH(double, exposure);
        QFETCH(double, temperature);
        QFETCH(double, tint);
        QFETCH(bool, overlay);
        QFETCH(QString, washes);
        models::MaskLayer l;
        l.exposure = exposure;
        l.temperature = temperature;
        l.tint = tint;
        l.saturation = 80;  // never a wash
        QStringList got;
        // Four significant digits hide the rounding noise of the products, so 0.35 is compared as
        // "0.35".
        for (const ui::MaskWash& w : ui::maskWashes(l, overlay))
            got << test::hex(w.color) + "@" + QString::number(w.opacity, 'g', 4);
        QCOMPARE(got.join(' '), washes);
    }

    void layersAreAddedPickedInvertedAndDeleted() {
        makeWindow();
        ui::MaskingPanel* p = panel();
        QVERIFY(p->hint()->isVisible());
        QVERIFY(!p->layerCard()->isVisible());

        click("masking_select_subject");
        QVERIFY(!p->hint()->isVisible());
        QCOMPARE(p->layerTitle()->text(), QString("Subject"));
        QVERIFY(!p->layerChips()->isVisible());  // one layer needs no choice
        for (ui::MaskSliderRow* r : p->rows()) QCOMPARE(r->valueText()->text(), QString("+0.0"));

        // A new layer is picked at once, and with two of them the chips appear.
        click("masking_select_hair");
        QCOMPARE(p->layerTitle()->text(), QString("Hair"));
        QVERIFY(p->layerChips()->isVisible());
        QCOMPARE(p->layerChips()->count(), 2);
        QCOMPARE(p->layerChips()->currentIndex(), 1);
        click("masking_select_hair");  // a second of one name is numbered
        QCOMPARE(p->layerChips()->tabText(2), QString("Hair 2"));
        // Takes the third layer away again, which leaves Subject at 0 and Hair at 1. The rest of
        // the test counts on those places.
        QTest::mouseClick(p->deleteButton(), Qt::LeftButton);
        settled();
        QCOMPARE(p->layerChips()->count(), 2);

        // The sliders act on the layer the chips picked, in the core too.
        p->row("exposure")->slider()->setValueAsUser(2.5);
        settled();
        QCOMPARE(p->row("exposure")->valueText()->text(), QString("+2.5"));
        // The call must name the core's id for the picked layer, not its place in the chips.
        QCOMPARE(layerParams().back().layer, coreIdOf(1));
        QCOMPARE(layerParams().back().values["exposure"].toDouble(), 2.5);

        QTest::mouseClick(p->layerChips(), Qt::LeftButton, {}, p->layerChips()->tabRect(0).center());
        settled();
        QCOMPARE(p->layerTitle()->text(), QString("Subject"));
        QCOMPARE(p->row("exposure")->valueText()->text(), QString("+0.0"));
        p->row("sharpness")->slider()->setValueAsUser(-20);  // below its range: clamped to 0
        p->row("temperature")->slider()->setValueAsUser(-30);
        settled();
        QCOMPARE(layerParams().back().layer, coreIdOf(0));
        QCOMPARE(layerParams().back().values["temperature"].toDouble(), -30.0);
        // Hair stands at 2.5 by now, so a 0 here shows that its exposure was not carried over to
        // Subject.
        QCOMPARE(layerParams().back().values["exposure"].toDouble(), 0.0);
        QCOMPARE(layerParams().back().values["sharpness"].toDouble(), 0.0);
        QCOMPARE(editor_->image().maskLayers()[1].exposure, 2.5);  // the other layer keeps its own

        // Inverting twice restores the layer: the suffix comes with the first click and goes with
        // the second.
        QTest::mouseClick(p->invertButton(), Qt::LeftButton);
        settled();
        QCOMPARE(p->layerTitle()->text(), QString("Subject (Inverted)"));
        QCOMPARE(Calls::textAt(calls_->last(fn::invert_layer)), coreIdOf(0));
        QTest::mouseClick(p->invertButton(), Qt::LeftButton);
        settled();
        QCOMPARE(p->layerTitle()->text(), QString("Subject"));

        // Deleting the picked layer leaves the newest remaining one.
        const QString subjectCore = coreIdOf(0);
        // The core id was read beforehand, because once Subject is deleted index 0 belongs to
        // Hair.
        QTest::mouseClick(p->deleteButton(), Qt::LeftButton);
        settled();
        QCOMPARE(Calls::textAt(calls_->last(fn::delete_layer)), subjectCore);
        QCOMPARE(p->layerTitle()->text(), QString("Hair"));
        QCOMPARE(p->row("exposure")->valueText()->text(), QString("+2.5"));
        QVERIFY(!p->layerChips()->isVisible());
        // With the last layer gone, the panel is back to its hint, as at the start.
        QTest::mouseClick(p->deleteButton(), Qt::LeftButton);
        settled();
        QVERIFY(p->hint()->isVisible());
        QVERIFY(!p->layerCard()->isVisible());
    }

    void aDragSendsItsNewestValuesWhileTheCoreIsBusy() {
        makeWindow();
        click("masking_select_subject");
        // Each layer change waits 150 ms in the core: moves meanwhile join the one waiting.
        fake_->byDefault(fn::set_layer_params, ok(), 150);
        ui::VornSlider* s = panel()->row("tint")->slider();
        // Thirty calls of 150 ms sent one after another would take 4.5 s. Joined, the values that
        // arrive during a call leave with the next one.
        for (int v = 1; v <= 30; ++v) s->setValueAsUser(v);
        settled();
        const std::vector<LayerParams> sent = layerParams();
        // The bound is loose because the exact count depends on timing. What is fixed is that the
        // last call carries 30 and that no later answer sets the state back.
        QVERIFY2(sent.size() < 10, qPrintable(QString::number(sent.size())));
        QCOMPARE(sent.back().values["tint"].toDouble(), 30.0);
        QCOMPARE(editor_->image().activeMaskLayer()->tint, 30.0);
    }

    void aLayerDragRendersLiveAndEndsOnTheSharpPicture() {
        makeWindow();
        click("masking_select_subject");
        // The largest edge each render since `from` was asked for: after the call's text.
        auto edges = [&](std::size_t from) {
            std::vector<std::uint32_t> out;
            const auto all = calls_->of(fn::apply_tone_preview);
            // The edge follows the call's text, which begins with its own length: a text of 50
            // bytes puts it at 4 + 50 = 54.
            for (std::size_t i = from; i < all.size(); ++i) out.push_back(Calls::u32At(all[i], 4 + int(Calls::u32At(all[i]))));
            return out;
        };
        // Leaves out the renders that came from adding the layer.
        const std::size_t start = calls_->of(fn::apply_tone_preview).size();
        ui::VornSlider* s = panel()->row("exposure")->slider();
        const int y = s->height() / 2;
        const int x = int(s->thumbCenter().x());
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(x, y));
        for (int i = 1; i <= 6; ++i) {
            QTest::mouseMove(s, QPoint(x + i * 4, y));
            // Waiting after each move lets its render go out before the next one, so the moves are
            // not joined into one.
            settled();
        }
        const std::vector<std::uint32_t> moves = edges(start);
        QVERIFY(!moves.empty());
        // While the button is held, each render is asked for at the small size.
        for (std::uint32_t e : moves) QCOMPARE(e, 720u);
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(x + 24, y));
        settled();
        // The release adds exactly one render, at 1920, so the drag does not end on the small
        // picture.
        QCOMPARE(edges(start).size(), moves.size() + 1);
        QCOMPARE(edges(start).back(), 1920u);
        // A click on invert is a change of its own.
        const std::size_t beforeInvert = calls_->of(fn::apply_tone_preview).size();
        QTest::mouseClick(panel()->invertButton(), Qt::LeftButton);
        settled();
        // There is no drag to follow here, so the one render goes straight to the full size.
        QCOMPARE(edges(beforeInvert), std::vector<std::uint32_t>{1920u});
    }

    void theQuickButtonsTakeInputOnlyWithAnImageOpen() {
        makeWindow();
        for (const char* key : {"masking_select_subject", "masking_select_background"})
            QVERIFY2(panel()->quickButton(key)->isEnabled(), key);
        QVERIFY(panel()->objectButton()->isEnabled());
        test::await(editor_->image().closeActiveImage());
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->quickButton("masking_select_subject")->isEnabled(), test::kStateTimeoutMs);
        QVERIFY(!panel()->objectButton()->isEnabled());
        // A click on a disabled button asks the core for nothing.
        QTest::mouseClick(panel()->quickButton("masking_select_background"), Qt::LeftButton);
        settled();
        QVERIFY(editor_->image().maskLayers().empty());
        // Opening the same file again must also give the buttons back; they follow whether an
        // image is open, not which one.
        QVERIFY(test::await(editor_->image().openImage("/p/a.jpg")).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(panel()->quickButton("masking_select_background")->isEnabled(), test::kStateTimeoutMs);
    }

    void clickObjectShowsItsArmedState() {
        makeWindow();
        QPushButton* b = panel()->objectButton();
        QCOMPARE(b->accessibleName(), QString("Click Object"));
        QVERIFY(!b->isChecked());
        QTest::mouseClick(b, Qt::LeftButton);
        // Arming changes the state within the click itself, so there is no wait before this check.
        QCOMPARE(editor_->image().activeTool(), models::EditorTool::aiSelect);
        QVERIFY(b->isChecked());
        // Another tool chosen elsewhere disarms it.
        editor_->image().setActiveTool(models::EditorTool::pointer);
        QVERIFY(!b->isChecked());
        // The first click arms and the second disarms, which returns to the pointer tool.
        QTest::mouseClick(b, Qt::LeftButton);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(editor_->image().activeTool(), models::EditorTool::pointer);
        QVERIFY(!b->isChecked());
    }

    void anArmedClickSelectsTheObjectUnderIt() {
        makeWindow();
        ui::DevelopViewport* view = develop_.viewport;
        const QRectF r = view->drawnRect();
        // Turns a fraction of the drawn picture into a point in the view, so the test does not
        // depend on how the picture is fitted into it.
        auto at = [&](double fx, double fy) { return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height()).toPoint(); };
        // Unarmed, a click selects nothing.
        QTest::mouseClick(view, Qt::LeftButton, {}, at(0.5, 0.5));
        settled();
        QVERIFY(editor_->image().maskLayers().empty());
        QTest::mouseClick(panel()->objectButton(), Qt::LeftButton);
        QCOMPARE(view->cursor().shape(), Qt::CrossCursor);
        QTest::mouseClick(view, Qt::LeftButton, {}, at(0.25, 0.5));
        settled();
        QCOMPARE(masks_->points.size(), std::size_t(1));
        // toPoint() rounds to whole pixels, so the fraction that arrives can be slightly off;
        // hence the tolerance of 0.01.
        QVERIFY(std::abs(masks_->points[0].x() - 0.25) < 0.01 && std::abs(masks_->points[0].y() - 0.5) < 0.01);
        QCOMPARE(panel()->layerTitle()->text(), QString("point"));
        // Off the picture nothing; a drag nothing; the tool stays armed for the next click.
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(3, 3));
        // The press and the release are far apart, so this is a drag and must not count as a click
        // on the picture.
        QTest::mousePress(view, Qt::LeftButton, {}, at(0.3, 0.3));
        QTest::mouseMove(view, at(0.6, 0.6));
        QTest::mouseRelease(view, Qt::LeftButton, {}, at(0.6, 0.6));
        settled();
        QCOMPARE(masks_->points.size(), std::size_t(1));
        // A double-click selects once and fits the view.
        auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            // Hand-made events give the order of a real double-click: press, release,
            // double-click, release. The buttons argument is the state after the event, so it is
            // empty for a release.
            QMouseEvent e(type, at(0.75, 0.5), view->mapToGlobal(at(0.75, 0.5)), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        settled();
        // One more than before, not two: the first press and release select, and the second half
        // of the double-click must not select again.
        QCOMPARE(masks_->points.size(), std::size_t(2));
        QCOMPARE(editor_->image().maskLayers().size(), std::size_t(2));
        QCOMPARE(editor_->image().activeTool(), models::EditorTool::aiSelect);
        QTest::mouseClick(panel()->objectButton(), Qt::LeftButton);
        QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
    }

    void theSimpleMaskSaysWhereModelFilesGo() {
        makeWindow();
        click("masking_select_subject");
        QVERIFY(!panel()->modelNote()->isVisible());
        // Set between the two clicks, so the note is seen to follow the layer now picked.
        masks_->simple = true;
        click("masking_select_background");
        QVERIFY(panel()->modelNote()->isVisible());
        QVERIFY(panel()->modelNote()->text().contains(ui::modelFolderText()));
        // Only the end of the path is compared, as its start depends on the machine.
        QVERIFY(ui::modelFolderText().endsWith("/Corlith/models/bundled"));
    }

    void layersAreBackInAPanelMadeAnew() {
        makeWindow();
        click("masking_select_subject");
        click("masking_select_hair");
        // Hair was added last and is still picked, so the 40 belongs to the layer at 1.
        panel()->row("shadows")->slider()->setValueAsUser(40);
        settled();
        QTest::mouseClick(panel()->layerChips(), Qt::LeftButton, {}, panel()->layerChips()->tabRect(0).center());
        settled();
        // A second panel on the same state, with the first still open. Which layer is picked and
        // what its values are must therefore come from the state.
        ui::TonePanel again(*editor_);
        openMasking(&again);
        again.resize(320, 1400);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        // Searched in the new panel, as panel() would find the first one.
        auto* p = again.findChild<ui::MaskingPanel*>();
        QCOMPARE(p->layerChips()->count(), 2);
        QCOMPARE(p->layerChips()->currentIndex(), 0);
        QCOMPARE(p->layerTitle()->text(), QString("Subject"));
        QTest::mouseClick(p->layerChips(), Qt::LeftButton, {}, p->layerChips()->tabRect(1).center());
        QCOMPARE(p->row("shadows")->valueText()->text(), QString("+40.0"));
    }

    void theOverlayTogglesAndItsWashesAreLaidOncePerChange() {
        makeWindow();
        ui::DevelopViewport* view = develop_.viewport;
        // Draws the view anew at each call and reads one pixel at half height, a given part of the
        // way across the picture.
        auto pixelAt = [&](double fx) {
            const QRectF r = view->drawnRect();
            return view->grab().toImage().pixel(QPointF(r.left() + fx * r.width(), r.center().y()).toPoint());
        };
        const QRgb plain = pixelAt(0.25);
        click("masking_select_subject");
        // The red wash lies where the mask is set; 40 levels are well above any rounding in the
        // drawing.
        QTRY_VERIFY_WITH_TIMEOUT(qRed(pixelAt(0.25)) > qRed(plain) + 40, test::kStateTimeoutMs);
        QVERIFY(test::near(pixelAt(0.75), plain));  // the mask is 0 there

        // The name says what the next click will do, so it reads "Hide" while the overlay is on.
        ui::VornIconButton* eye = panel()->overlayButton();
        QCOMPARE(eye->accessibleName(), QString("Hide Red Overlay (O)"));
        QTest::mouseClick(eye, Qt::LeftButton);
        QVERIFY(!editor_->image().showMaskOverlay());
        QCOMPARE(eye->accessibleName(), QString("Show Red Overlay (O)"));
        QTRY_VERIFY_WITH_TIMEOUT(test::near(pixelAt(0.25), plain), test::kStateTimeoutMs);

        // O toggles it back wherever focus is, but not while a text field takes the letter.
        view->setFocus();
        // The key goes to the window and not to the view, as the shortcut is to work wherever
        // focus is.
        QTest::keyClick(window_.get(), Qt::Key_O);
        QVERIFY(editor_->image().showMaskOverlay());
        QCOMPARE(eye->accessibleName(), QString("Hide Red Overlay (O)"));
        QLineEdit* field = develop_.panel->findChild<QLineEdit*>();
        QVERIFY(field != nullptr);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_O);
        // The overlay is still on, so the letter went to the field and did not toggle it.
        QVERIFY(editor_->image().showMaskOverlay());

        // Exposure shows white even with the overlay off; repaints that change nothing lay nothing again.
        QTest::mouseClick(eye, Qt::LeftButton);
        panel()->row("exposure")->slider()->setValueAsUser(5);
        settled();
        // By the table of washes, an exposure of 5 gives white at 0.8. Green is measured because
        // the red overlay would not raise it.
        QTRY_VERIFY_WITH_TIMEOUT(qGreen(pixelAt(0.25)) > qGreen(plain) + 100, test::kStateTimeoutMs);
        // Read after the white wash has reached the screen, so the counts hold still unless
        // something changes.
        const int builds = view->washBuilds();
        const int tints = view->tintBuilds();
        for (int i = 0; i < 3; ++i) view->grab();
        QCOMPARE(view->washBuilds(), builds);
        panel()->row("tint")->slider()->setValueAsUser(50);
        settled();
        // Forces a repaint, so the washes for the new tint are built before they are counted.
        view->grab();
        QCOMPARE(view->washBuilds(), builds + 1);
        QCOMPARE(view->tintBuilds(), tints + 1);  // the white tint is kept, the magenta one made
    }
};

// Makes the main() with the QApplication that the widgets need; the moc output below belongs to
// the Q_OBJECT class defined above.
QTEST_MAIN(MaskingPanelTest)
#include "masking_panel_test.moc"
