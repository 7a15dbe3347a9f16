// Crop mode against the real core library (libcorlith_ffi.so of this build): what the overlay
// shows inside its frame is what the export holds. For a crop at 0, 10 and 90 degrees and with
// flips, the viewport's crop-mode picture inside the drawn frame is compared, pixel for pixel up
// to resampling, with the exported file: the frame's bounding box on screen is the file, in the
// same orientation. After the apply the viewport shows the cropped, turned photo, and undo brings
// the previous crop back. The grabs are saved as PNG files for a person to look at.
#include <QDir>
#include <QHBoxLayout>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include "develop_support.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/real_core.hpp"
#include "ui/develop/crop_controller.hpp"
#include "ui/develop/viewport.hpp"

using namespace corlith;
using services::EditorState;
namespace fx = velquin::fixtures;

namespace {

constexpr int kTimeoutMs = 60000;

// Smooth in every channel, red rising to the right, green downwards, blue along a slow wave:
// any turn or flip shows, and resampling changes little.
fx::Rgba8 smoothPhoto(std::uint32_t w, std::uint32_t h) {
    fx::Rgba8 img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img.rgba[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(20 + x * 215 / (w - 1));
            p[1] = std::uint8_t(20 + y * 215 / (h - 1));
            p[2] = std::uint8_t(128 + 100 * std::sin((x + 2.0 * y) / 180.0));
            p[3] = 255;
        }
    return img;
}

// The signed distance of `p` inside the convex polygon (negative outside).
double insideBy(const QPolygonF& poly, QPointF p) {
    double worst = 1e9;
    // The polygon runs clockwise or counter-clockwise; take the orientation from its area.
    double area = 0;
    for (int i = 0; i < poly.size(); ++i) {
        const QPointF a = poly[i], b = poly[(i + 1) % poly.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    const double sign = area > 0 ? 1 : -1;
    for (int i = 0; i < poly.size(); ++i) {
        const QPointF a = poly[i], b = poly[(i + 1) % poly.size()];
        const QPointF e = b - a;
        const double cross = e.x() * (p.y() - a.y()) - e.y() * (p.x() - a.x());
        worst = std::min(worst, sign * cross / std::hypot(e.x(), e.y()));
    }
    return worst;
}

}  // namespace

class CropRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;

private slots:
    void initTestCase() {
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, kTimeoutMs);
        if (QTest::currentTestFailed()) return;
        test::openPhoto(*editor_, dir_.filePath("photo.jpg"), smoothPhoto(1200, 800), 95, kTimeoutMs);
    }

    void cleanupTestCase() { test::stopRealCore(editor_); }

    void theExportHoldsWhatTheFrameShowed_data() {
        QTest::addColumn<double>("degrees");  // a quarter turn as rotateCw, else the straighten angle
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::newRow("0") << 0.0 << false << false;
        QTest::newRow("10") << 10.0 << false << false;
        QTest::newRow("90") << 90.0 << false << false;
        QTest::newRow("flipped left-right") << 0.0 << true << false;
        QTest::newRow("90 flipped top-bottom") << 90.0 << false << true;
        QTest::newRow("-10 flipped both ways") << -10.0 << true << true;
    }
    void theExportHoldsWhatTheFrameShowed() {
        QFETCH(double, degrees);
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        EditorState& e = *editor_;
        QVERIFY(test::await(e.image().applyCropRotate(1, 1, 0, 0, 0, false, false), kTimeoutMs));
        const models::CropState before = e.image().appliedCrop();

        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        auto* viewport = new ui::DevelopViewport(e, &window);
        row->addWidget(viewport);
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(!e.isProcessing(), kTimeoutMs);

        e.image().setActiveTool(models::EditorTool::crop);
        ui::CropController& crop = viewport->cropController();
        QVERIFY(crop.isActive());
        if (degrees == 90) crop.rotateCw();
        else crop.setRotation(degrees);
        if (flipH) crop.toggleFlipHorizontal();
        if (flipV) crop.toggleFlipVertical();
        crop.updateRect(ui::normalizedToPx({0.1, 0.2, 0.55, 0.6}, crop.imageBounds()));
        const ui::NormalizedRect chosen = crop.normalizedRect();

        const QImage shown = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QTransform toView = viewport->cropFrameTransform();
        const QRectF r = crop.cropRect();
        const QPolygonF frame({toView.map(r.topLeft()), toView.map(r.topRight()), toView.map(r.bottomRight()),
                               toView.map(r.bottomLeft())});
        const QRectF box = frame.boundingRect();

        auto applied = test::await(viewport->applyCrop(), kTimeoutMs);
        QVERIFY2(applied, applied ? "" : qPrintable(applied.error()));
        QVERIFY(!crop.isActive());
        QCOMPARE(e.image().appliedCrop().degrees, degrees);
        QCOMPARE(e.image().appliedCrop().flipHorizontal, flipH);
        QCOMPARE(e.image().appliedCrop().width, chosen.width);

        const QString file = dir_.filePath(QString("export_%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        auto exported = test::await(e.output().exportImage("png", *e.image().activeImageId(), file), kTimeoutMs);
        QVERIFY2(exported, exported ? "" : qPrintable(exported.error()));
        const QImage out = QImage(file).convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!out.isNull());
        // The file has the frame's shape on screen, and the size of the cut photo turned.
        QVERIFY2(std::abs(out.width() / double(out.height()) - box.width() / box.height()) < 0.01,
                 qPrintable(QString("%1x%2 against %3x%4").arg(out.width()).arg(out.height()).arg(box.width()).arg(box.height())));
        QVERIFY(std::abs(out.width() - viewport->frame().size.width()) <= 1);

        // Every opaque file pixel away from the frame's strokes against the screen pixel it lands on.
        const double scale = box.width() / out.width();
        int compared = 0, worst = 0;
        double total = 0;
        for (int y = 0; y < out.height(); y += 5)
            for (int x = 0; x < out.width(); x += 5) {
                const QRgb f = out.pixel(x, y);
                if (qAlpha(f) != 255) continue;
                const QPointF q = box.topLeft() + QPointF(x + 0.5, y + 0.5) * scale;
                if (insideBy(frame, q) < 4) continue;
                const QRgb s = shown.pixel(int(q.x()), int(q.y()));
                const int d = std::max({std::abs(qRed(f) - qRed(s)), std::abs(qGreen(f) - qGreen(s)),
                                        std::abs(qBlue(f) - qBlue(s))});
                worst = std::max(worst, d);
                total += d;
                ++compared;
            }
        QVERIFY2(compared > 2000, qPrintable(QString::number(compared)));
        QVERIFY2(worst <= 12 && total / compared <= 3,
                 qPrintable(QString("worst %1, mean %2 over %3").arg(worst).arg(total / compared).arg(compared)));

        // Out of crop mode the viewport shows the cut photo turned: its frame is the file's shape.
        QCOMPARE(viewport->frame().degrees, degrees);
        QVERIFY(std::abs(viewport->drawnRect().width() / viewport->drawnRect().height() - out.width() / double(out.height())) < 0.01);
        const QString artefacts = QStringLiteral(ARTEFACT_DIR);
        QDir().mkpath(artefacts);
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '_');
        QVERIFY(shown.save(artefacts + "/crop_mode_" + tag + ".png"));
        QVERIFY(viewport->grab().toImage().save(artefacts + "/crop_applied_" + tag + ".png"));

        // Undo brings the previous crop back.
        test::await(e.image().undo(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(e.image().appliedCrop() == before, kTimeoutMs);
        QCOMPARE(viewport->frame().size, QSizeF(1200, 800));
    }
};

QTEST_MAIN(CropRealCoreTest)
#include "crop_real_core_test.moc"
