// The crop bars over a crop controller of their own: every chip sets its lock (and the checked one
// refits again), the read-out's texts, the slider at its end stop past a quarter turn, the turns
// and flips with the flip icons in the accent, Apply and Cancel asking once each, Tab along the
// controls and each one's accessible name.
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <memory>

#include "support/waits.hpp"
#include "ui/develop/crop_bars.hpp"
#include "ui/develop/crop_controller.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vornui_theme.hpp"

using namespace corlith;
using ui::CropConfirmBar;
using ui::CropController;
using ui::CropControlsBar;
using ui::CropRatio;
using ui::VornIconButton;
using ui::VornSlider;

Q_DECLARE_METATYPE(corlith::ui::CropRatio)

namespace {

const QRectF kBounds(0, 0, 800, 600);

bool near(QRectF a, QRectF b, double eps = 1e-6) {
    return std::abs(a.left() - b.left()) <= eps && std::abs(a.top() - b.top()) <= eps &&
           std::abs(a.width() - b.width()) <= eps && std::abs(a.height() - b.height()) <= eps;
}

// Whether the button's icon is drawn in this colour: some opaque pixel of it has it.
bool iconInk(const QAbstractButton* b, QRgb colour) {
    const QImage icon = b->icon().pixmap(b->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb p = icon.pixel(x, y);
            if (qAlpha(p) == 255 && (p & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
        }
    return false;
}

QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a != nullptr ? a->text(QAccessible::Name) : QString();
}

// The two bars in a window, over a controller in crop mode on the 800 x 600 bounds.
struct Bars {
    CropController controller;
    QWidget window;
    CropControlsBar* controls;
    CropConfirmBar* confirm;

    Bars() {
        controller.enterCrop(kBounds);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        controls = new CropControlsBar(controller, &window);
        confirm = new CropConfirmBar(&window);
        column->addWidget(controls);
        column->addStretch(1);
        column->addWidget(confirm);
        window.resize(1000, 400);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("the bars were not shown");
    }
    QString readout() const { return controls->angleReadout()->text(); }
};

}  // namespace

class CropBarsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(ui::loadKitFonts());
        ui::installAppTheme(*qApp, ui::buildVornuiTheme());
    }

    void theReadoutWritesTheAngle_data() {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<QString>("text");
        QTest::newRow("level") << 0.0 << "+0.0°";
        QTest::newRow("negative zero") << -0.0 << "+0.0°";
        QTest::newRow("a hair right") << 0.04 << "+0.0°";
        QTest::newRow("a hair left") << -0.04 << "-0.0°";
        QTest::newRow("left") << -12.5 << "-12.5°";
        QTest::newRow("half away from zero") << 12.25 << "+12.3°";
        QTest::newRow("slider end") << 45.0 << "+45.0°";
        QTest::newRow("quarter turn") << 90.0 << "+90.0°";
        QTest::newRow("turned past the end") << -135.0 << "-135.0°";
        QTest::newRow("half turn") << -180.0 << "-180.0°";
    }
    void theReadoutWritesTheAngle() {
        QFETCH(double, degrees);
        QFETCH(QString, text);
        QCOMPARE(CropControlsBar::angleText(degrees), text);
    }

    // Entering shows "Original" checked, both flips in the default colour and +0.0°; each chip
    // then sets its lock and fits the frame to it, the checked one alone.
    void eachChipSetsTheLock_data() {
        QTest::addColumn<CropRatio>("ratio");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QRectF>("rect");  // from the full frame
        QTest::newRow("original") << CropRatio::original << "Original" << kBounds;
        QTest::newRow("1:1") << CropRatio::r1x1 << "1:1" << QRectF(100, 0, 600, 600);
        QTest::newRow("4:3") << CropRatio::r4x3 << "4:3" << kBounds;
        QTest::newRow("3:2") << CropRatio::r3x2 << "3:2" << QRectF(0, 300 - 800 / 3.0, 800, 1600 / 3.0);
        QTest::newRow("16:9") << CropRatio::r16x9 << "16:9" << QRectF(0, 75, 800, 450);
        QTest::newRow("5:4") << CropRatio::r5x4 << "5:4" << QRectF(25, 0, 750, 600);
        QTest::newRow("4:5") << CropRatio::r4x5 << "4:5" << QRectF(160, 0, 480, 600);
        QTest::newRow("9:16") << CropRatio::r9x16 << "9:16" << QRectF(400 - 168.75, 0, 337.5, 600);
        QTest::newRow("2:3") << CropRatio::r2x3 << "2:3" << QRectF(200, 0, 400, 600);
    }
    void eachChipSetsTheLock() {
        QFETCH(CropRatio, ratio);
        QFETCH(QString, label);
        QFETCH(QRectF, rect);
        Bars bars;
        const QRgb accent = ui::VornuiTheme::of(bars.controls).accent;
        QVERIFY(bars.controls->chip(CropRatio::original)->isChecked());
        QCOMPARE(bars.readout(), QStringLiteral("+0.0°"));
        QVERIFY(!iconInk(bars.controls->flipHorizontalButton(), accent));
        QVERIFY(!iconInk(bars.controls->flipVerticalButton(), accent));

        QPushButton* chip = bars.controls->chip(ratio);
        QCOMPARE(chip->text(), label);
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(bars.controller.ratio(), ratio);
        QVERIFY2(near(bars.controller.cropRect(), rect), qPrintable(QString("%1 %2 %3 %4")
                                                                        .arg(bars.controller.cropRect().left())
                                                                        .arg(bars.controller.cropRect().top())
                                                                        .arg(bars.controller.cropRect().width())
                                                                        .arg(bars.controller.cropRect().height())));
        for (CropRatio other : ui::kCropRatios) QCOMPARE(bars.controls->chip(other)->isChecked(), other == ratio);

        // A frame dragged off the ratio comes back to it when the checked chip is tapped again.
        const QRectF dragged(100, 100, 500, 300);
        bars.controller.updateRect(dragged);
        QTest::mouseClick(chip, Qt::LeftButton);
        QVERIFY(chip->isChecked());
        QCOMPARE(bars.controller.ratio(), ratio);
        QVERIFY(near(bars.controller.cropRect(), ui::recomputeRectForRatio(dragged, ratio, kBounds)));
    }

    // The checked chip is filled in the accent with white text; the others lie on the bar's colour
    // with muted text. Cancel's text is muted too, Apply lies on the accent.
    void theChipsShowWhichRatioIsLocked() {
        Bars bars;
        const ui::VornuiTheme theme = ui::VornuiTheme::of(bars.controls);
        auto look = [&](QWidget* w) {
            QImage shot(w->size(), QImage::Format_ARGB32_Premultiplied);
            shot.fill(theme.surface);  // the bar under it
            w->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
            int brightest = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) brightest = std::max(brightest, qGray(shot.pixel(x, y)));
            // Below the text, in the middle.
            return std::pair{shot.pixel(w->width() / 2, w->height() - 3) & 0xFFFFFF, brightest};
        };
        const auto [checkedFill, checkedInk] = look(bars.controls->chip(CropRatio::original));
        QCOMPARE(checkedFill, theme.accent & 0xFFFFFF);
        QVERIFY2(checkedInk >= 0xF0, qPrintable(QString::number(checkedInk)));
        const auto [plainFill, plainInk] = look(bars.controls->chip(CropRatio::r1x1));
        QCOMPARE(plainFill, theme.surface & 0xFFFFFF);
        QVERIFY2(plainInk <= qGray(theme.mutedForeground) + 4, qPrintable(QString::number(plainInk)));
        QVERIFY2(look(bars.confirm->cancelButton()).second <= qGray(theme.mutedForeground) + 4, "Cancel is not muted");
        QCOMPARE(look(bars.confirm->applyButton()).first, theme.accent & 0xFFFFFF);
        // Checking moves nothing: a chip is as wide checked as not.
        const int width = bars.controls->chip(CropRatio::r16x9)->width();
        QTest::mouseClick(bars.controls->chip(CropRatio::r16x9), Qt::LeftButton);
        QCOMPARE(bars.controls->chip(CropRatio::r16x9)->width(), width);
    }

    // The slider straightens; at its left end the read-out is -45.0°, and a quarter turn after
    // that reads -135.0° while the thumb stays at the end stop. The next slider move brings the
    // angle back into its range.
    void theSliderStraightensAndShowsAQuarterTurnAtItsEnd() {
        Bars bars;
        VornSlider* slider = bars.controls->angleSlider();
        QCOMPARE(slider->minimum(), -45.0);
        QCOMPARE(slider->maximum(), 45.0);
        QCOMPARE(slider->keyStep(), 0.1);
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(bars.controller.rotation(), 0.1);
        QCOMPARE(bars.readout(), QStringLiteral("+0.1°"));
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(bars.controller.rotation(), -45.0);
        QCOMPARE(bars.readout(), QStringLiteral("-45.0°"));
        const QPointF endStop = slider->thumbCenter();

        QTest::mouseClick(bars.controls->rotateCcwButton(), Qt::LeftButton);
        QCOMPARE(bars.controller.rotation(), -135.0);
        QCOMPARE(bars.readout(), QStringLiteral("-135.0°"));
        QCOMPARE(slider->shownValue(), -45.0);
        QCOMPARE(slider->thumbCenter(), endStop);

        QTest::keyClick(slider, Qt::Key_Right);
        QVERIFY2(bars.controller.rotation() >= -45 && bars.controller.rotation() <= 45,
                 qPrintable(QString::number(bars.controller.rotation())));
        QCOMPARE(bars.readout(), CropControlsBar::angleText(bars.controller.rotation()));
    }

    // The quarter-turn buttons turn by 90 degrees each way; each flip button toggles its flip,
    // its icon in the accent while on and back in the default colour after a second tap.
    void theTurnsAndFlipsActOnTheController() {
        Bars bars;
        const QRgb accent = ui::VornuiTheme::of(bars.controls).accent;
        QTest::mouseClick(bars.controls->rotateCwButton(), Qt::LeftButton);
        QCOMPARE(bars.controller.rotation(), 90.0);
        QCOMPARE(bars.readout(), QStringLiteral("+90.0°"));
        QTest::mouseClick(bars.controls->rotateCcwButton(), Qt::LeftButton);
        QTest::mouseClick(bars.controls->rotateCcwButton(), Qt::LeftButton);
        QCOMPARE(bars.controller.rotation(), -90.0);

        struct Flip {
            VornIconButton* button;
            std::function<bool()> on;
            std::function<bool()> other;
        };
        const Flip flips[] = {
            {bars.controls->flipHorizontalButton(), [&] { return bars.controller.flipHorizontal(); },
             [&] { return bars.controller.flipVertical(); }},
            {bars.controls->flipVerticalButton(), [&] { return bars.controller.flipVertical(); },
             [&] { return bars.controller.flipHorizontal(); }},
        };
        for (const Flip& f : flips) {
            const QRectF before = bars.controller.cropRect();
            QTest::mouseClick(f.button, Qt::LeftButton);
            QVERIFY(f.on());
            QVERIFY(!f.other());
            QVERIFY(iconInk(f.button, accent));
            QCOMPARE(bars.controller.cropRect(), before);  // a flip keeps the frame
            QTest::mouseClick(f.button, Qt::LeftButton);
            QVERIFY(!f.on());
            QVERIFY(!iconInk(f.button, accent));
        }
        QCOMPARE(bars.controller.rotation(), -90.0);
    }

    // Apply and Cancel each ask once, by pointer and by key; they change nothing themselves.
    void applyAndCancelAskOnce() {
        Bars bars;
        QSignalSpy applied(bars.confirm, &CropConfirmBar::applyRequested);
        QSignalSpy cancelled(bars.confirm, &CropConfirmBar::cancelRequested);
        QTest::mouseClick(bars.confirm->applyButton(), Qt::LeftButton);
        QCOMPARE(applied.count(), 1);
        QCOMPARE(cancelled.count(), 0);
        QTest::mouseClick(bars.confirm->cancelButton(), Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        bars.confirm->applyButton()->setFocus();
        QTest::keyClick(bars.confirm->applyButton(), Qt::Key_Space);
        QCOMPARE(applied.count(), 2);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(bars.controller.isActive());
        QVERIFY(bars.confirm->cancelButton()->geometry().right() < bars.confirm->applyButton()->geometry().left());
    }

    // Tab runs rotate left, the flips, the slider, rotate right, the nine chips in their order,
    // then Cancel and Apply; each control is known by its text, else its tooltip.
    void tabRunsAlongTheControlsEachNamed() {
        Bars bars;
        QStringList expected{"Rotate 90° CCW", "Flip Horizontal (⇄)", "Flip Vertical (⇅)", "Rotation angle",
                             "Rotate 90° CW"};
        for (CropRatio r : ui::kCropRatios) expected << ui::cropRatioLabel(r);
        expected << "Cancel" << "Apply";
        bars.controls->rotateCcwButton()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(bars.controls->rotateCcwButton()->hasFocus(), test::kStateTimeoutMs);
        QStringList seen{accessibleName(QApplication::focusWidget())};
        for (qsizetype i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << accessibleName(QApplication::focusWidget());
        }
        QCOMPARE(seen, expected);
        QCOMPARE(bars.controls->chip(CropRatio::r3x2)->toolTip(), QString());
        QCOMPARE(bars.controls->rotateCwButton()->toolTip(), QStringLiteral("Rotate 90° CW"));
    }
};

QTEST_MAIN(CropBarsTest)
#include "crop_bars_test.moc"
