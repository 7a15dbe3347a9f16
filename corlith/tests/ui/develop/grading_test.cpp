// The "Grading" section against the fake core: the wheel's geometry and its painted hues as
// tables, the tap and double-tap reset at the 350 ms boundary on an injected clock, drags and
// keys as the core sees them (previews, then one AdjustTone with both values of the zone and its
// label), the Blending and Balance rows and their label resets, the mode tabs and read-outs, the
// wheel sizes, undo bringing a wheel back, and answers arriving after the panel is gone.
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QTest>

#include <chrono>
#include <map>
#include <memory>

#include "develop_support.hpp"
#include "ui/develop/grading_section.hpp"
#include "ui/develop/grading_wheel.hpp"
#include "ui/develop/param_format.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using services::EditorState;
using ui::ColorGradingSection;
using ui::ColorWheel;
using ui::ColorWheelMath;
using ui::GradingMode;
using ui::GradingZone;
namespace dv = corlith::test::develop;
using namespace std::chrono_literals;

namespace {

// One AdjustTone (or live preview) as the core receives it: the new value of each id and the label.
struct Tone {
    std::map<QString, double> values;
    QString label;
};

Tone toneOf(const FakeCoreCall& c) {
    const QJsonObject tone = dv::adjustToneOf(c);
    Tone out{{}, tone["label"].toString()};
    for (const QJsonValue d : tone["deltas"].toArray())
        out.values[d["param_id"].toString()] = d["new_value"].toDouble();
    return out;
}

// The hue (degrees) of an RGB colour.
double hueOf(QRgb c) { return QColor(c).hsvHueF() * 360; }

double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360 - d);
}

}  // namespace

class GradingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;
    std::unique_ptr<EditorState> editor_;
    std::unique_ptr<ui::TonePanel> panel_;
    ui::GradingSection* grading_ = nullptr;
    std::chrono::milliseconds now_{1'000'000};

    std::vector<Tone> commits() const { return dv::readCalls(*calls_, fn::execute_command, toneOf); }
    std::vector<Tone> previews() const { return dv::readCalls(*calls_, fn::apply_tone_preview, toneOf); }
    void settled() { dv::idle(*editor_); }
    ColorGradingSection* section() const { return grading_->section(); }
    ColorWheel* wheel(GradingMode m, GradingZone z) {
        ColorWheel* w = section()->wheel(m, z);
        w->setClock([this] { return now_; });
        return w;
    }
    // A tap (press and release without moving) at a point of the wheel's disc.
    static void tap(ColorWheel* w, QPointF canvasPoint) {
        const QPoint at = w->toWidget(canvasPoint).toPoint();
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    }

private slots:
    void initTestCase() { test::startFakeCore(fake_, calls_); }
    void init() {
        fake_->reset();
        dv::defaults(*fake_);
    }
    // The tone panel on a fresh state with an image open, its Grading section open and shown.
    void makePanel(int width = 320) {
        QVERIFY(dv::newEditor(editor_));
        panel_ = std::make_unique<ui::TonePanel>(*editor_);
        panel_->resize(width, 1600);
        for (ui::VornModuleSection* s : panel_->sections())
            if (s->title() == u"Grading" || s->title() == u"Basic") s->toggle();
        panel_->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel_.get()));
        grading_ = panel_->findChild<ui::GradingSection*>();
        QVERIFY(grading_);
        QTRY_VERIFY_WITH_TIMEOUT((section()->isVisible() && test::animationsDone(panel_.get())),
                                 test::kStateTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT((section()->wheel(GradingMode::threeWay, GradingZone::shadows)->canvasRect().width() >= 50),
                                 test::kStateTimeoutMs);
    }
    void cleanup() {
        panel_.reset();
        grading_ = nullptr;
        dv::dropEditor(editor_);
    }

    // ---- geometry and painting ----

    void positionToValue_data() {
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("saturation");
        QTest::newRow("top") << QPointF(50, 0) << 0.0 << 100.0;
        QTest::newRow("right") << QPointF(100, 50) << 90.0 << 100.0;
        QTest::newRow("bottom") << QPointF(50, 100) << 180.0 << 100.0;
        QTest::newRow("left") << QPointF(0, 50) << 270.0 << 100.0;
        QTest::newRow("half way right") << QPointF(75, 50) << 90.0 << 50.0;
        QTest::newRow("centre") << QPointF(50, 50) << 0.0 << 0.0;
        QTest::newRow("outside the disc") << QPointF(50, 200) << 180.0 << 100.0;
        QTest::newRow("top left, beyond the rim") << QPointF(0, 0) << 315.0 << 100.0;
        QTest::newRow("just left of top") << QPointF(49, 0) << 360.0 - std::atan2(1, 50) * 180 / M_PI << 100.0;
    }
    void positionToValue() {
        QFETCH(QPointF, at);
        QFETCH(double, hue);
        QFETCH(double, saturation);
        const ui::HueSatResult v = ColorWheelMath::polarToHueSat(at, QSizeF(100, 100));
        QVERIFY2(std::abs(v.hue - hue) < 1e-9, qPrintable(QString::number(v.hue)));
        QVERIFY2(std::abs(v.saturation - saturation) < 1e-9, qPrintable(QString::number(v.saturation)));
        QVERIFY(v.hue >= 0 && v.hue < 360);
    }

    void valueToPosition_data() {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<QPointF>("at");
        QTest::newRow("hue 0, full") << 0.0 << 100.0 << QPointF(50, 0);
        QTest::newRow("hue 90") << 90.0 << 100.0 << QPointF(100, 50);
        QTest::newRow("hue 180, half") << 180.0 << 50.0 << QPointF(50, 75);
        QTest::newRow("hue 270") << 270.0 << 100.0 << QPointF(0, 50);
        QTest::newRow("above 100 is 100") << 0.0 << 150.0 << QPointF(50, 0);
        QTest::newRow("below 0 is the centre") << 45.0 << -10.0 << QPointF(50, 50);
        QTest::newRow("a wide box: the radius is the smaller half") << 90.0 << 100.0 << QPointF(100, 50);
    }
    void valueToPosition() {
        QFETCH(double, hue);
        QFETCH(double, saturation);
        QFETCH(QPointF, at);
        const QPointF p = ColorWheelMath::hueSatToOffset(QSizeF(100, 100), hue, saturation);
        QVERIFY2(std::abs(p.x() - at.x()) < 1e-9 && std::abs(p.y() - at.y()) < 1e-9,
                 qPrintable(QString("%1, %2").arg(p.x()).arg(p.y())));
        // And back: a position gives the values it came from.
        if (saturation > 0 && saturation <= 100) {
            const ui::HueSatResult v = ColorWheelMath::polarToHueSat(p, QSizeF(100, 100));
            QVERIFY(hueDistance(v.hue, hue) < 1e-9);
            QVERIFY(std::abs(v.saturation - saturation) < 1e-9);
        }
        const QPointF wide = ColorWheelMath::hueSatToOffset(QSizeF(200, 100), 90, 100);
        QCOMPARE(wide, QPointF(150, 50));
    }

    // Each hue is painted where the geometry puts it: the disc's pixel near the rim has that hue.
    void thePaintedHuesLieWhereTheGeometrySays() {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            QPainter p(&image);
            ui::ColorWheelPainter{0, 0, false, false}.paint(p, QSizeF(200, 200));
        }
        for (double h = 0; h < 360; h += 30) {
            const QPointF at = ColorWheelMath::hueSatToOffset(QSizeF(200, 200), h, 90);
            const QRgb c = image.pixel(at.toPoint());
            QVERIFY2(hueDistance(hueOf(c), h) < 8,
                     qPrintable(QString("hue %1 painted as %2 (%3)").arg(h).arg(hueOf(c)).arg(c, 8, 16)));
        }
        // The centre is dark.
        QVERIFY(qGray(image.pixel(100 + 12, 100 + 12)) < 40);
    }

    // The handle's dot: the HSV colour of the value, white at 70 % up to a saturation of 0.5.
    void theHandleDot_data() {
        QTest::addColumn<double>("saturation");
        QTest::addColumn<bool>("grey");
        QTest::newRow("0") << 0.0 << true;
        QTest::newRow("0.5") << 0.5 << true;
        QTest::newRow("0.6") << 0.6 << false;
    }
    void theHandleDot() {
        QFETCH(double, saturation);
        QFETCH(bool, grey);
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            QPainter p(&image);
            ui::ColorWheelPainter{0, saturation, false, false}.paint(p, QSizeF(100, 100));
        }
        const QColor dot = image.pixelColor(50, 50);
        // White at 70 % over the dark centre is a light grey; the near-white HSV colour is opaque.
        if (grey) QVERIFY2(dot.value() > 150 && dot.value() < 215, qPrintable(dot.name()));
        else QVERIFY2(dot.value() > 245, qPrintable(dot.name()));
    }

    // ---- the wheel's gestures ----

    // A tap commits its position at once; a second tap less than 350 ms later resets the zone
    // instead (on any place of the disc), one at 350 ms or later sets its own value; a reset
    // forgets the tap, so a third quick tap sets a value again.
    void tapsAndTheResetTap_data() {
        QTest::addColumn<QList<int>>("gapsMs");  // before each tap after the first
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("one tap") << QList<int>{} << QStringList{"Color Grading: Shadows"};
        QTest::newRow("349 ms resets") << QList<int>{349}
                                       << QStringList{"Color Grading: Shadows", "Reset Shadows Grading"};
        QTest::newRow("350 ms sets") << QList<int>{350}
                                     << QStringList{"Color Grading: Shadows", "Color Grading: Shadows"};
        QTest::newRow("at once resets") << QList<int>{0}
                                        << QStringList{"Color Grading: Shadows", "Reset Shadows Grading"};
        QTest::newRow("a third quick tap sets again")
            << QList<int>{100, 100}
            << QStringList{"Color Grading: Shadows", "Reset Shadows Grading", "Color Grading: Shadows"};
        QTest::newRow("slow taps each set")
            << QList<int>{2000, 350}
            << QStringList{"Color Grading: Shadows", "Color Grading: Shadows", "Color Grading: Shadows"};
    }
    void tapsAndTheResetTap() {
        QFETCH(QList<int>, gapsMs);
        QFETCH(QStringList, labels);
        makePanel();
        ColorWheel* w = wheel(GradingMode::threeWay, GradingZone::shadows);
        const QSizeF size = w->canvasRect().size();
        // Each tap at a place of its own, so a set value shows which tap made it.
        const double hues[] = {90, 180, 270};
        tap(w, ColorWheelMath::hueSatToOffset(size, 0, 80));
        for (int i = 0; i < gapsMs.size(); ++i) {
            now_ += std::chrono::milliseconds(gapsMs[i]);
            tap(w, ColorWheelMath::hueSatToOffset(size, hues[i], 60));
        }
        settled();
        const std::vector<Tone> c = commits();
        QStringList got;
        for (const Tone& t : c) got << t.label;
        QCOMPARE(got, labels);
        for (std::size_t i = 0; i < c.size(); ++i) {
            QCOMPARE(int(c[i].values.size()), 2);
            const double hue = c[i].values.at("cg_shadows_hue");
            const double sat = c[i].values.at("cg_shadows_saturation");
            if (c[i].label.startsWith("Reset")) {
                QCOMPARE(hue, 0.0);
                QCOMPARE(sat, 0.0);
            } else {
                const double want = i == 0 ? 0 : hues[i - 1];
                QVERIFY2(hueDistance(hue, want) < 4, qPrintable(QString::number(hue)));
                QVERIFY2(std::abs(sat - (i == 0 ? 80 : 60)) < 3, qPrintable(QString::number(sat)));
            }
        }
        // Each tap was previewed before its commit, under the live label.
        QVERIFY(!previews().empty());
        QCOMPARE(previews().front().label, QString("Shadows Color Grading"));
        QCOMPARE(editor_->image().paramValue(u"cg_shadows_hue"), c.back().values.at("cg_shadows_hue"));
        QCOMPARE(w->hue(), c.back().values.at("cg_shadows_hue"));
    }

    // A drag previews every move under the zone's live label and commits once, on release, the
    // value the wheel shows; the hover halo and the drag state follow the pointer.
    void aDragPreviewsThenCommitsOnce() {
        makePanel();
        ColorWheel* w = wheel(GradingMode::threeWay, GradingZone::midtones);
        const QSizeF size = w->canvasRect().size();
        const QPoint from = w->toWidget(ColorWheelMath::hueSatToOffset(size, 0, 0)).toPoint();
        QTest::mouseMove(w, from);
        QVERIFY(w->isHovering());
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        for (int s = 10; s <= 70; s += 10)
            QTest::mouseMove(w, w->toWidget(ColorWheelMath::hueSatToOffset(size, 120, s)).toPoint());
        QVERIFY(w->isDragging());
        QVERIFY(std::abs(w->saturation() - 70) < 3);
        QTRY_VERIFY_WITH_TIMEOUT((!previews().empty()), test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::execute_command), 0);
        QCOMPARE(previews().back().label, QString("Midtones Color Grading"));
        QVERIFY(previews().back().values.contains("cg_midtones_hue"));
        QTest::mouseRelease(w, Qt::LeftButton, {}, w->toWidget(ColorWheelMath::hueSatToOffset(size, 120, 70)).toPoint());
        QVERIFY(!w->isDragging());
        settled();
        const std::vector<Tone> c = commits();
        QCOMPARE(int(c.size()), 1);
        QCOMPARE(c[0].label, QString("Color Grading: Midtones"));
        const double hue = c[0].values.at("cg_midtones_hue");
        const double sat = c[0].values.at("cg_midtones_saturation");
        QVERIFY2(hueDistance(hue, 120) < 3, qPrintable(QString::number(hue)));
        QVERIFY2(std::abs(sat - 70) < 3, qPrintable(QString::number(sat)));
        // The wheel's own value, passed once through the geometry.
        const ui::HueSatResult shown =
            ColorWheelMath::polarToHueSat(ColorWheelMath::hueSatToOffset(size, w->hue(), w->saturation()), size);
        QVERIFY(std::abs(hue - shown.hue) < 1e-9 && std::abs(sat - shown.saturation) < 1e-9);
        QCOMPARE(editor_->image().paramValue(u"cg_midtones_hue"), w->hue());
        // The other wheels did not move.
        QCOMPARE(section()->wheel(GradingMode::threeWay, GradingZone::shadows)->saturation(), 0.0);
        QTest::mouseMove(w, QPoint(w->width() / 2, 2));  // over the label, off the disc
        QVERIFY(!w->isHovering());
    }

    // The keys move the focused wheel: each press previews, the release commits once.
    void keysTurnAndSaturateTheFocusedWheel() {
        makePanel();
        ColorWheel* w = wheel(GradingMode::threeWay, GradingZone::highlights);
        panel_->activateWindow();
        w->setFocus(Qt::TabFocusReason);
        QTest::keyPress(w, Qt::Key_PageUp);
        QTest::keyRelease(w, Qt::Key_PageUp);
        for (int i = 0; i < 3; ++i) QTest::sendKeyEvent(QTest::KeyAction::Press, w, Qt::Key_Right, QString(), {});
        QTest::keyRelease(w, Qt::Key_Right);
        QTest::keyPress(w, Qt::Key_Left);
        QTest::keyRelease(w, Qt::Key_Left);
        QTest::keyPress(w, Qt::Key_Down);
        QTest::keyRelease(w, Qt::Key_Down);
        settled();
        std::vector<Tone> c = commits();
        QCOMPARE(int(c.size()), 4);
        QCOMPARE(c[0].values.at("cg_highlights_saturation"), 10.0);
        QCOMPARE(c[1].values.at("cg_highlights_hue"), 3.0);
        QCOMPARE(c[2].values.at("cg_highlights_hue"), 2.0);
        QCOMPARE(c[3].values.at("cg_highlights_saturation"), 9.0);
        for (const Tone& t : c) QCOMPARE(t.label, QString("Color Grading: Highlights"));
        QCOMPARE(w->valueText(), QString("Hue 2°, Saturation 9%"));

        // Left from 0 comes round to 359; Delete resets the zone.
        QTest::keyPress(w, Qt::Key_Delete);
        settled();
        QCOMPARE(commits().back().label, QString("Reset Highlights Grading"));
        QTest::keyPress(w, Qt::Key_Left);
        QTest::keyRelease(w, Qt::Key_Left);
        settled();
        QCOMPARE(commits().back().values.at("cg_highlights_hue"), 359.0);
    }

    // Assistive technology reads every wheel's name and value, and each control has a name.
    void everyWheelHasANameAndAValue() {
        makePanel();
        QVERIFY(test::await(editor_->image().adjustTone({{"cg_midtones_hue", 210}, {"cg_midtones_saturation", 45}}, "x")));
        QAccessible::setActive(true);
        struct Case {
            GradingMode mode;
            GradingZone zone;
            const char* name;
        };
        for (const Case& k : {Case{GradingMode::threeWay, GradingZone::shadows, "Shadows"},
                              Case{GradingMode::threeWay, GradingZone::midtones, "Midtones"},
                              Case{GradingMode::global, GradingZone::global, "Global"}}) {
            ColorWheel* w = section()->wheel(k.mode, k.zone);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            QCOMPARE(a->role(), QAccessible::Dial);
            QCOMPARE(a->text(QAccessible::Name), QString(k.name));
            QCOMPARE(a->text(QAccessible::Value), k.zone == GradingZone::midtones ? QString("Hue 210°, Saturation 45%")
                                                                                 : QString("Hue 0°, Saturation 0%"));
        }
        for (auto* w : grading_->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus)
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        QAccessible::setActive(false);
    }

    // ---- the section ----

    // Five tabs in order with their keys; a tab shows its mode's view: one 140 px wheel with the
    // read-outs; each mode's wheel is its own control.
    void modeTabsAndReadouts() {
        makePanel();
        QVERIFY(test::await(editor_->image().adjustTone({{"cg_midtones_hue", 210}, {"cg_midtones_saturation", 45}}, "x")));
        QTabBar* tabs = section()->modeTabs();
        QStringList labels, keys;
        for (int i = 0; i < tabs->count(); ++i) {
            labels << tabs->tabText(i);
            keys << tabs->tabData(i).toString();
        }
        QCOMPARE(labels, QStringList({"3-Way", "Shadows", "Midtones", "Highlights", "Global"}));
        QCOMPARE(keys, QStringList({"grading_mode_tab_threeWay", "grading_mode_tab_shadows", "grading_mode_tab_midtones",
                                    "grading_mode_tab_highlights", "grading_mode_tab_global"}));
        QCOMPARE(section()->mode(), GradingMode::threeWay);
        QVERIFY(section()->wheel(GradingMode::threeWay, GradingZone::midtones)->isVisible());
        QVERIFY(!section()->wheel(GradingMode::threeWay, GradingZone::global));

        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        QCOMPARE(section()->mode(), GradingMode::midtones);
        ColorWheel* single = section()->wheel(GradingMode::midtones, GradingZone::midtones);
        QTRY_VERIFY_WITH_TIMEOUT(single->isVisible(), test::kStateTimeoutMs);
        QVERIFY(!section()->wheel(GradingMode::threeWay, GradingZone::midtones)->isVisible());
        QVERIFY(single != section()->wheel(GradingMode::threeWay, GradingZone::midtones));
        QCOMPARE(single->canvasRect().width(), 140.0);
        QCOMPARE(section()->hueReadout(GradingMode::midtones)->text(), QString("Hue: 210°"));
        QCOMPARE(section()->saturationReadout(GradingMode::midtones)->text(), QString("Sat: 45%"));
        QVERIFY(section()->hueReadout(GradingMode::midtones)->isVisible());

        // The single wheel sends its own zone; the Global zone is reached by its tab.
        single->setClock([this] { return now_; });
        tap(single, ColorWheelMath::hueSatToOffset(single->canvasRect().size(), 90, 100));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(4).center());
        ColorWheel* global = wheel(GradingMode::global, GradingZone::global);
        QTRY_VERIFY_WITH_TIMEOUT(global->isVisible(), test::kStateTimeoutMs);
        tap(global, ColorWheelMath::hueSatToOffset(global->canvasRect().size(), 180, 100));
        settled();
        const auto c = commits();
        QCOMPARE(c[c.size() - 2].label, QString("Color Grading: Midtones"));
        QCOMPARE(c.back().label, QString("Color Grading: Global"));
        QVERIFY(hueDistance(c.back().values.at("cg_global_hue"), 180) < 2);
        QCOMPARE(section()->hueReadout(GradingMode::global)->text(), QString("Hue: 180°"));
        QCOMPARE(section()->saturationReadout(GradingMode::global)->text(), QString("Sat: 100%"));
    }

    void threeWayWheelSizes_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("side");
        QTest::newRow("330 px") << 330.0 << 86.0;
        QTest::newRow("120 px") << 120.0 << 50.0;
        QTest::newRow("231 px") << 231.0 << 70.0;
    }
    void threeWayWheelSizes() {
        QFETCH(double, width);
        QFETCH(double, side);
        QCOMPARE(ColorGradingSection::threeWayWheelSize(width), side);
        ColorGradingSection s;
        s.resize(int(width), 400);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        // The canvas is the wheel's side, or less where its share of the width is less.
        ColorWheel* w = s.wheel(GradingMode::threeWay, GradingZone::shadows);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(w->canvasRect().width() -
                                          std::min(ColorGradingSection::threeWayWheelSize(s.width()), double(w->width()))) < 1,
                                 test::kStateTimeoutMs);
    }

    // The Blending and Balance rows: a drag previews and commits "Blending N"; a double-click on
    // a label previews and commits the default.
    void blendingAndBalance() {
        makePanel();
        ui::GradingLinearSlider* blending = section()->blendingSlider();
        ui::GradingLinearSlider* balance = section()->balanceSlider();
        QCOMPARE(blending->slider()->value(), 50.0);
        QCOMPARE(blending->valueLabel()->text(), QString("50"));
        QCOMPARE(balance->slider()->minimum(), -100.0);
        QCOMPARE(balance->slider()->maximum(), 100.0);

        ui::VornSlider* s = balance->slider();
        const int y = s->height() / 2;
        const int from = int(s->thumbCenter().x());
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(from, y));
        for (int x = from + 5; x <= from + 40; x += 5) QTest::mouseMove(s, QPoint(x, y));
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(from + 40, y));
        settled();
        QVERIFY(!commits().empty());
        const double v = editor_->image().paramValue(u"cg_balance");
        QVERIFY(v > 10);
        QCOMPARE(commits().back().label, QString("Balance ") + ui::formatFixed(v, 0));
        QCOMPARE(balance->valueLabel()->text(), ui::formatFixed(v, 0));
        QCOMPARE(previews().back().label, QString("Balance"));

        const int before = int(previews().size());
        QTest::mouseDClick(balance->label(), Qt::LeftButton);
        settled();
        QCOMPARE(commits().back().label, QString("Balance 0"));
        QCOMPARE(commits().back().values.at("cg_balance"), 0.0);
        QVERIFY(int(previews().size()) > before);
        QCOMPARE(previews().back().values.at("cg_balance"), 0.0);

        QVERIFY(test::await(editor_->image().adjustTone({{"cg_blending", 20}}, "x")));
        QCOMPARE(blending->valueLabel()->text(), QString("20"));
        QTest::mouseDClick(blending->label(), Qt::LeftButton);
        settled();
        QCOMPARE(commits().back().label, QString("Blending 50"));
        QCOMPARE(commits().back().values.at("cg_blending"), 50.0);
        QCOMPARE(previews().back().label, QString("Blending"));
        QCOMPARE(blending->slider()->value(), 50.0);
    }

    // Undo puts the wheel back from the core's values; without an image nothing takes input.
    void wheelsFollowUndoAndTheOpenImage() {
        makePanel();
        ColorWheel* w = wheel(GradingMode::threeWay, GradingZone::shadows);
        tap(w, ColorWheelMath::hueSatToOffset(w->canvasRect().size(), 90, 50));
        settled();
        QVERIFY(w->saturation() > 40);
        fake_->script(fn::get_active_params, test::ok().u8(1).text(R"({"cg_shadows_hue":0.0,"cg_shadows_saturation":0.0})"));
        test::await(editor_->image().undo());
        QCOMPARE(w->hue(), 0.0);
        QCOMPARE(w->saturation(), 0.0);
        QVERIFY(section()->isEnabled());
        test::await(editor_->image().closeActiveImage());
        QVERIFY(!section()->isEnabled());
    }

    // The core answering after the panel went: the commit and the preview still land in the
    // state, and nothing reaches a control that is gone.
    void answersAfterThePanelIsGone() {
        makePanel();
        fake_->byDefault(fn::apply_tone_preview, test::ok(), 200);
        fake_->byDefault(fn::execute_command, test::ok().text("cmd_2"), 300);
        ColorWheel* w = wheel(GradingMode::threeWay, GradingZone::highlights);
        const QSizeF size = w->canvasRect().size();
        QTest::mousePress(w, Qt::LeftButton, {}, w->toWidget(ColorWheelMath::hueSatToOffset(size, 0, 0)).toPoint());
        QTest::mouseMove(w, w->toWidget(ColorWheelMath::hueSatToOffset(size, 45, 40)).toPoint());
        QTest::mouseMove(w, w->toWidget(ColorWheelMath::hueSatToOffset(size, 45, 60)).toPoint());
        QTest::mouseRelease(w, Qt::LeftButton, {}, w->toWidget(ColorWheelMath::hueSatToOffset(size, 45, 60)).toPoint());
        const double hue = w->hue();
        panel_.reset();
        grading_ = nullptr;
        settled();
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::execute_command) == 1), test::kStateTimeoutMs);
        QCOMPARE(commits().back().label, QString("Color Grading: Highlights"));
        QCOMPARE(editor_->image().paramValue(u"cg_highlights_hue"), hue);
        // A panel made afresh shows the state's value.
        panel_ = std::make_unique<ui::TonePanel>(*editor_);
        grading_ = panel_->findChild<ui::GradingSection*>();
        QCOMPARE(section()->wheel(GradingMode::threeWay, GradingZone::highlights)->hue(), hue);
    }
};

QTEST_MAIN(GradingTest)
#include "grading_test.moc"
