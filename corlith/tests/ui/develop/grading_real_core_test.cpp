// The grading wheels against the real core library (libcorlith_ffi.so of this build) on a photo
// made by the fixture generator: dragging the Midtones wheel toward a hue tints the rendered
// picture toward that hue, and the painted wheel shows that hue where the pointer went; the
// release makes one history entry, a quick second tap resets the zone and the picture comes back.
// The grabs are saved as PNG files for a person to look at.
#include <QDir>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

#include "core_client/core_lib.hpp"
#include "develop_support.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "support/real_core.hpp"
#include "ui/develop/grading_section.hpp"
#include "ui/develop/grading_wheel.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/vornui_theme.hpp"

using namespace corlith;
using services::EditorState;
namespace dv = corlith::test::develop;
using ui::ColorWheelMath;
namespace fx = velquin::fixtures;

namespace {

struct Mean {
    double r = 0, g = 0, b = 0;
};

Mean meanOf(const QImage& image) {
    Mean m;
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb p = image.pixel(x, y);
            m.r += qRed(p);
            m.g += qGreen(p);
            m.b += qBlue(p);
            ++n;
        }
    if (n) m = {m.r / n, m.g / n, m.b / n};
    return m;
}

// The hue (degrees) toward which the picture's mean colour moved, and how far.
double shiftHue(const Mean& from, const Mean& to) {
    const double r = to.r - from.r, g = to.g - from.g, b = to.b - from.b;
    const double h = std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b) * 180 / std::numbers::pi;
    return h < 0 ? h + 360 : h;
}
double shiftSize(const Mean& from, const Mean& to) {
    return std::abs(to.r - from.r) + std::abs(to.g - from.g) + std::abs(to.b - from.b);
}

double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360 - d);
}

}  // namespace

class GradingRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;

private slots:
    void initTestCase() {
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, 60000);
    }

    void cleanupTestCase() { test::stopRealCore(editor_); }

    void theWheelTintsThePictureTheWayItPoints() {
        const QString photo = dir_.filePath("photo.jpg");
        EditorState& e = *editor_;
        test::openPhoto(e, photo, fx::photo(1500, 1000, 3), 92, 60000);
        if (QTest::currentTestFailed()) return;

        QWidget window;
        auto [viewport, panel] = dv::developWindow(window, e);
        for (ui::VornModuleSection* s : panel->sections())
            if (s->title() == u"Grading" || s->title() == u"Basic") s->toggle();
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing()), 60000);
        auto* grading = panel->findChild<ui::GradingSection*>();
        QVERIFY(grading);
        ui::ColorWheel* wheel = grading->section()->wheel(ui::GradingMode::threeWay, ui::GradingZone::midtones);
        QTRY_VERIFY_WITH_TIMEOUT((wheel->isVisible() && wheel->canvasRect().width() >= 80 && test::animationsDone(panel)),
                                 60000);
        std::chrono::milliseconds now{5'000'000};
        wheel->setClock([&] { return now; });
        const QSizeF size = wheel->canvasRect().size();
        auto at = [&](double hue, double sat) { return wheel->toWidget(ColorWheelMath::hueSatToOffset(size, hue, sat)).toPoint(); };

        const Mean base = meanOf(e.image().previewImage());
        const QString artefacts = QStringLiteral(ARTEFACT_DIR);
        QDir().mkpath(artefacts);

        for (const double hue : {0.0, 120.0, 240.0, 60.0}) {
            // From the centre toward the hue, each move waiting for the shown picture to change.
            QTest::mousePress(wheel, Qt::LeftButton, {}, at(0, 0));
            for (int sat = 20; sat <= 80; sat += 20) {
                const qint64 shown = e.image().previewImage().cacheKey();
                QTest::mouseMove(wheel, at(hue, sat));
                test::until([&] { return e.image().previewImage().cacheKey() != shown; }, 60000);
            }
            QVERIFY(wheel->isDragging());
            QCOMPARE(e.image().previewImage().width(), 720);  // the live frame
            const Mean during = meanOf(e.image().previewImage());
            QVERIFY2(shiftSize(base, during) > 6, qPrintable(QString::number(shiftSize(base, during))));
            QVERIFY2(hueDistance(shiftHue(base, during), hue) < 30,
                     qPrintable(QString("toward %1 the picture moved toward %2").arg(hue).arg(shiftHue(base, during))));
            // The painted wheel shows that hue under the handle's way out (beyond the handle).
            const QImage painted = wheel->grab().toImage();
            const QColor rim = painted.pixelColor(at(hue, 94));
            QVERIFY2(hueDistance(rim.hsvHueF() * 360, hue) < 10,
                     qPrintable(QString("hue %1 painted as %2").arg(hue).arg(rim.hsvHueF() * 360)));
            if (hue == 120) {
                QVERIFY(viewport->grab().toImage().save(artefacts + "/grading_midtones_green.png"));
                QVERIFY(window.grab().toImage().save(artefacts + "/grading_window.png"));
            }
            QTest::mouseRelease(wheel, Qt::LeftButton, {}, at(hue, 80));
            QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().previewImage().width() == 1500), 60000);
            QCOMPARE(e.image().historyEntries().back().label, QString("Color Grading: Midtones"));
            QVERIFY(hueDistance(e.image().paramValue(u"cg_midtones_hue"), hue) < 3);
            now += std::chrono::seconds(5);
        }
        const std::size_t entries = e.image().historyEntries().size();
        QCOMPARE(entries, std::size_t(4));

        // A tap, and a second one 100 ms later, reset the zone: the picture is the photo's again.
        QTest::mouseClick(wheel, Qt::LeftButton, {}, at(300, 50));
        now += std::chrono::milliseconds(100);
        QTest::mouseClick(wheel, Qt::LeftButton, {}, at(300, 50));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().historyEntries().size() == entries + 2 &&
                                  e.image().previewImage().width() == 1500),
                                 60000);
        QCOMPARE(e.image().historyEntries().back().label, QString("Reset Midtones Grading"));
        QCOMPARE(wheel->saturation(), 0.0);
        const Mean reset = meanOf(e.image().previewImage());
        QVERIFY2(shiftSize(base, reset) < 1.5, qPrintable(QString::number(shiftSize(base, reset))));

        // Undo brings the tap's value back, on the wheel and in the picture.
        test::await(e.image().undo(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing()), 60000);
        QVERIFY(std::abs(wheel->saturation() - 50) < 2);
        QVERIFY(hueDistance(wheel->hue(), 300) < 2);
        QVERIFY(shiftSize(base, meanOf(e.image().previewImage())) > 3);
    }
};

QTEST_MAIN(GradingRealCoreTest)
#include "grading_real_core_test.moc"
