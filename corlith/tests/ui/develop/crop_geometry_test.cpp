// Crop mode's arithmetic as tables: rotation normalising, shifting into bounds, every ratio lock,
// fractions of the photo, the handles' hit boxes and drags (free, ratio-locked, moving the frame),
// and the controller: entering from an applied crop, quarter turns that keep the photo whole, the
// free angle's limit, the minimum size, and one notification per change.
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

#include "ui/develop/crop_controller.hpp"
#include "ui/develop/crop_geometry.hpp"

using namespace corlith;
using ui::CropController;
using ui::CropHandle;
using ui::CropRatio;
using ui::NormalizedRect;

// The data tables store their cells by meta type, so the enums and optionals used as columns are
// declared here. An optional is a type apart from what it holds: CropHandle and
// std::optional<CropHandle> need a line each.
Q_DECLARE_METATYPE(ui::CropRatio)
Q_DECLARE_METATYPE(ui::CropHandle)
Q_DECLARE_METATYPE(std::optional<ui::CropHandle>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Feeds the rows whose rectangle or bounds have no finite width; both functions tested with it
// must answer the zero rectangle.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The tolerance is absolute, in the unit of the values. A NaN on either side makes the comparison
// false, so a broken result fails the case instead of slipping through.
bool near(double a, double b, double eps = 1e-6) { return std::abs(a - b) <= eps; }
// Compares the four edges, not position and size, so a wrong width shows up as a wrong right edge.
bool near(const QRectF& a, const QRectF& b, double eps = 1e-6) {
    return near(a.left(), b.left(), eps) && near(a.top(), b.top(), eps) && near(a.right(), b.right(), eps) &&
           near(a.bottom(), b.bottom(), eps);
}
// Writes the edges in the order ltrb() takes them, so a failure message can be held against its
// row. arg() gives six significant digits, so a very small miss can look equal here.
QString text(const QRectF& r) {
    return QString("(%1, %2, %3, %4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}
// Left, top, right, bottom, as the cases are written.
QRectF ltrb(double l, double t, double r, double b) { return QRectF(QPointF(l, t), QPointF(r, b)); }

// Aspect 4:3, centre (400, 300). Many expected rectangles below are worked out from these numbers
// by hand, so another size means new literals in the rows.
const QRectF kBounds = ltrb(0, 0, 800, 600);

}  // namespace

// Qt Test calls a slot once for each row its _data partner adds. The first part tests plain
// functions of the geometry; the second builds a new CropController in each slot run, so no state
// passes from one case to the next.
class CropGeometryTest : public QObject {
    Q_OBJECT

private slots:
    // The range is half open, from -180 up to but not including 180: 180 becomes -180, while -180
    // is left as it is. Larger angles lose whole turns, as in 719 - 720 = -1.
    void normalizeRotation_data() {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("expected");
        QTest::newRow("270") << 270.0 << -90.0;
        QTest::newRow("-180 stays") << -180.0 << -180.0;
        QTest::newRow("180 wraps") << 180.0 << -180.0;
        QTest::newRow("135 + 90") << 225.0 << -135.0;
        QTest::newRow("-45 - 90") << -135.0 << -135.0;
        QTest::newRow("0") << 0.0 << 0.0;
        QTest::newRow("360") << 360.0 << 0.0;
        QTest::newRow("-190") << -190.0 << 170.0;
        QTest::newRow("719") << 719.0 << -1.0;
        QTest::newRow("-181") << -181.0 << 179.0;
    }
    void normalizeRotation() {
        QFETCH(double, degrees);
        QFETCH(double, expected);
        const double got = ui::normalizeRotation(degrees);
        // Seventeen digits in the message, since a miss just over 1e-9 would be invisible in the
        // usual six.
        QVERIFY2(near(got, expected, 1e-9), qPrintable(QString::number(got, 'g', 17)));
        // Checked exactly, without tolerance: a result a hair below -180 would pass the comparison
        // above but break the range.
        QVERIFY(got >= -180 && got < 180);
    }

    // Shifting keeps the size and moves the rectangle by the least distance. From (750, 580, 850,
    // 630) it goes 50 left and 30 up, which puts its right and bottom edges on the bounds.
    void shiftIntoBounds_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("inside") << ltrb(10, 10, 110, 60) << kBounds << ltrb(10, 10, 110, 60);
        QTest::newRow("past the left and top") << ltrb(-30, -5, 70, 45) << kBounds << ltrb(0, 0, 100, 50);
        QTest::newRow("past the right and bottom") << ltrb(750, 580, 850, 630) << kBounds << ltrb(700, 550, 800, 600);
        // At 900 x 700 it cannot fit into 800 x 600. It is not cut: left and top are aligned with
        // the bounds and 100 pixels stick out on the other two sides.
        QTest::newRow("wider and higher: sticks out right and down")
            << ltrb(-50, -50, 850, 650) << kBounds << ltrb(0, 0, 900, 700);
        QTest::newRow("offset bounds") << ltrb(0, 0, 100, 100) << ltrb(100, 50, 900, 550) << ltrb(100, 50, 200, 150);
        // The rectangle itself is finite here; infinite bounds alone are enough to give the zero
        // rectangle.
        QTest::newRow("infinite bounds") << ltrb(10, 10, 20, 20) << QRectF(0, 0, kInf, 10) << QRectF(0, 0, 0, 0);
    }
    void shiftIntoBounds() {
        QFETCH(QRectF, rect);
        QFETCH(QRectF, bounds);
        QFETCH(QRectF, expected);
        const QRectF got = ui::shiftIntoBounds(rect, bounds);
        QVERIFY2(near(got, expected), qPrintable(text(got)));
    }

    // Every lock on the full 800 x 600 frame, on a square, and the failure cases.
    void recomputeRectForRatio_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<CropRatio>("ratio");
        QTest::addColumn<QRectF>("expected");
        // 450, so the 16:9 frame runs from 300 - 225 = 75 to 525.
        const double h169 = 800 * 9.0 / 16;
        QTest::newRow("Original on the full frame") << kBounds << CropRatio::original << kBounds;
        // A lock gives the largest frame of its ratio inside the rectangle, about the same centre.
        // For 1:1 the height 600 limits the side, leaving (800 - 600) / 2 = 100 at the left and
        // right.
        QTest::newRow("1:1") << kBounds << CropRatio::r1x1 << ltrb(100, 0, 700, 600);
        QTest::newRow("4:3 is the frame itself") << kBounds << CropRatio::r4x3 << kBounds;
        // The width limits this one: 800 / 1.5 is about 533.3 high, and half of that is 800 / 3.
        QTest::newRow("3:2") << kBounds << CropRatio::r3x2 << ltrb(0, 300 - 800 / 3.0, 800, 300 + 800 / 3.0);
        QTest::newRow("16:9") << kBounds << CropRatio::r16x9 << ltrb(0, 300 - h169 / 2, 800, 300 + h169 / 2);
        QTest::newRow("5:4") << kBounds << CropRatio::r5x4 << ltrb(25, 0, 775, 600);
        QTest::newRow("4:5") << kBounds << CropRatio::r4x5 << ltrb(160, 0, 640, 600);
        // 600 * 9 / 16 = 337.5 wide, so 168.75 to each side of the centre.
        QTest::newRow("9:16") << kBounds << CropRatio::r9x16 << ltrb(400 - 168.75, 0, 400 + 168.75, 600);
        QTest::newRow("2:3") << kBounds << CropRatio::r2x3 << ltrb(200, 0, 600, 600);
        // "Original" is the photo's own aspect (4:3 here), also from a crop of another shape.
        QTest::newRow("Original on a square") << ltrb(100, 0, 700, 600) << CropRatio::original
                                              << ltrb(100, 75, 700, 525);
        // The fit starts from the rectangle passed in, not from the photo's bounds: the width
        // stays 600 and the height becomes 337.5.
        QTest::newRow("16:9 of the 1:1 square")
            << ltrb(100, 0, 700, 600) << CropRatio::r16x9 << ltrb(100, 300 - 168.75, 700, 300 + 168.75);
        // With no area, with edges the wrong way round or with an infinite side there is nothing
        // to fit, and the result is the zero rectangle.
        QTest::newRow("empty") << ltrb(50, 50, 50, 90) << CropRatio::r1x1 << QRectF(0, 0, 0, 0);
        QTest::newRow("inverted") << ltrb(90, 90, 50, 50) << CropRatio::r1x1 << QRectF(0, 0, 0, 0);
        QTest::newRow("infinite") << QRectF(0, 0, kInf, 10) << CropRatio::r1x1 << QRectF(0, 0, 0, 0);
    }
    void recomputeRectForRatio() {
        QFETCH(QRectF, rect);
        QFETCH(CropRatio, ratio);
        QFETCH(QRectF, expected);
        const QRectF got = ui::recomputeRectForRatio(rect, ratio, kBounds);
        QVERIFY2(near(got, expected), qPrintable(text(got)));
    }

    // Besides the texts this pins the order of kCropRatios, since the labels are collected by
    // walking it.
    void ratioLabels() {
        QStringList labels;
        for (CropRatio r : ui::kCropRatios) labels << ui::cropRatioLabel(r);
        QCOMPARE(labels, QStringList({"Original", "1:1", "4:3", "3:2", "16:9", "5:4", "4:5", "9:16", "2:3"}));
        // "Original" has no number of its own: its value is the aspect of the bounds passed in,
        // 300 / 200 = 1.5 below. Empty bounds have no aspect, hence the empty optional.
        QCOMPARE(ui::cropRatioValue(CropRatio::original, QRectF()), std::optional<double>());
        QCOMPARE(ui::cropRatioValue(CropRatio::original, ltrb(0, 0, 300, 200)), std::optional<double>(1.5));
    }

    // The last two values are width and height, not the far edges: (500 - 200) / 800 = 0.375 and
    // (400 - 100) / 500 = 0.6. The position is taken from the corner of the bounds, (200 - 100) /
    // 800 = 0.125.
    void pxToNormalized() {
        QCOMPARE(ui::pxToNormalized(ltrb(200, 100, 500, 400), ltrb(100, 50, 900, 550)),
                 (NormalizedRect{0.125, 0.1, 0.375, 0.6}));
        // Not clamped; a side of 0 gives 0 for its two values.
        QCOMPARE(ui::pxToNormalized(ltrb(-100, 0, 900, 600), kBounds), (NormalizedRect{-0.125, 0, 1.25, 1}));
        // Only the side of length 0 is affected: x and width become 0 instead of being divided by
        // it, while the height of 100 still gives 0.1 twice.
        QCOMPARE(ui::pxToNormalized(ltrb(10, 10, 20, 20), ltrb(0, 0, 0, 100)), (NormalizedRect{0, 0.1, 0, 0.1}));
    }

    // ---- handles ----

    void hitTest_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<std::optional<CropHandle>>("expected");
        QTest::newRow("bottom-right box pushed inside") << kBounds << QPointF(795, 598) << std::optional(CropHandle::br);
        QTest::newRow("centre hits nothing") << kBounds << QPointF(400, 300) << std::optional<CropHandle>();
        QTest::newRow("top edge") << kBounds << QPointF(405, 3) << std::optional(CropHandle::t);
        QTest::newRow("left middle") << kBounds << QPointF(2, 310) << std::optional(CropHandle::ml);
        QTest::newRow("box edge is outside") << ltrb(100, 100, 300, 300) << QPointF(124, 100)
                                             << std::optional<CropHandle>();
        // The point lies 12 pixels left of and above the corner (100, 100) and still counts as a
        // hit.
        QTest::newRow("box's own left edge is inside") << ltrb(100, 100, 300, 300) << QPointF(88, 88)
                                                       << std::optional(CropHandle::tl);
        // A crop 20 wide: tl, t and tr overlap; the first in table order wins.
        QTest::newRow("overlap: tl first") << ltrb(100, 100, 120, 300) << QPointF(110, 100)
                                           << std::optional(CropHandle::tl);
        // The three handles sit at x = 100, 110 and 120. This point is 5 pixels from both t and
        // tr, so the order of the table decides, not the distance.
        QTest::newRow("overlap: t before tr") << ltrb(100, 100, 120, 300) << QPointF(115, 100)
                                              << std::optional(CropHandle::t);
        // 11 pixels from tr but 21 from t, so only tr can be reached.
        QTest::newRow("overlap: tr alone") << ltrb(100, 100, 120, 300) << QPointF(131, 100)
                                           << std::optional(CropHandle::tr);
    }
    void hitTest() {
        QFETCH(QRectF, rect);
        QFETCH(QPointF, point);
        QFETCH(std::optional<CropHandle>, expected);
        QCOMPARE(ui::hitTestCropHandle(rect, point, QSizeF(800, 600)), expected);
    }

    // Turned with the photo, a handle is found where it is drawn.
    void hitTestTurned() {
        // QTransform applies the call written last first: the centre goes to the origin, the turn
        // follows, then the way back. The corner (300, 200) is (-100, -100) from the centre, turns
        // to (100, -100) and lands on (500, 200).
        QTransform quarter;  // a quarter turn clockwise about the centre (400, 300)
        quarter.translate(400, 300).rotate(90).translate(-400, -300);
        const QRectF r = ltrb(300, 200, 500, 400);
        const QPointF drawnTopLeft = quarter.map(r.topLeft());  // (500, 200): the top right on screen
        QCOMPARE(drawnTopLeft, QPointF(500, 200));
        QCOMPARE(ui::hitTestCropHandle(r, drawnTopLeft, QSizeF(800, 600), quarter), std::optional(CropHandle::tl));
        // The same screen point that is the corner tl without a turn now belongs to bl: (300, 400)
        // turns onto (300, 200).
        QCOMPARE(ui::hitTestCropHandle(r, QPointF(300, 200), QSizeF(800, 600), quarter), std::optional(CropHandle::bl));
    }

    void handleDrag_data() {
        QTest::addColumn<CropHandle>("handle");
        QTest::addColumn<QRectF>("start");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<std::optional<double>>("ratio");
        QTest::addColumn<QRectF>("expected");
        // An empty optional means no ratio lock.
        const std::optional<double> free;
        const std::optional<double> square = 1.0, fourThirds = 4.0 / 3, threeTwo = 1.5;
        // Free: edges stop at the bounds and at the minimum from the opposite edges.
        QTest::newRow("free br far up-left: the minimum")
            << CropHandle::br << kBounds << kBounds << QPointF(-900, -900) << free << ltrb(0, 0, 50, 50);
        QTest::newRow("free tl inwards")
            << CropHandle::tl << kBounds << kBounds << QPointF(100, 50) << free << ltrb(100, 50, 800, 600);
        // A side handle moves only its own edge, so the 40 pixels of vertical movement are
        // ignored. The right edge would reach 1200 and stops at 800.
        QTest::newRow("free mr past the bounds")
            << CropHandle::mr << ltrb(100, 100, 300, 300) << kBounds << QPointF(900, 40) << free
            << ltrb(100, 100, 800, 300);
        // The top edge would land on 600, below the bottom edge at 300. It stops 50 above that
        // edge, at 250, so the frame never turns inside out.
        QTest::newRow("free t past the bottom")
            << CropHandle::t << ltrb(100, 100, 300, 300) << kBounds << QPointF(0, 500) << free
            << ltrb(100, 250, 300, 300);
        // Bounds smaller than the minimum of 50 lower the minimum to their own sides, which leaves
        // the drag no room at all.
        QTest::newRow("free in bounds 30 x 20: the whole bounds")
            << CropHandle::br << ltrb(0, 0, 30, 20) << ltrb(0, 0, 30, 20) << QPointF(-100, -100) << free
            << ltrb(0, 0, 30, 20);
        // Locked: the opposite edge stays, the other side follows the ratio about the middle.
        QTest::newRow("1:1 mr cannot grow past the height")
            << CropHandle::mr << ltrb(100, 0, 700, 600) << kBounds << QPointF(50, 0) << square
            << ltrb(100, 0, 700, 600);
        // The width becomes 550, and the height follows to 550 about the middle at y = 300, hence
        // 25 to 575.
        QTest::newRow("1:1 mr inwards resizes about the left edge")
            << CropHandle::mr << ltrb(100, 0, 700, 600) << kBounds << QPointF(-50, 0) << square
            << ltrb(100, 25, 650, 575);
        QTest::newRow("1:1 ml inwards resizes about the right edge")
            << CropHandle::ml << ltrb(100, 0, 700, 600) << kBounds << QPointF(100, 0) << square
            << ltrb(200, 50, 700, 550);
        QTest::newRow("1:1 bc up resizes about the top edge")
            << CropHandle::bc << ltrb(100, 0, 700, 600) << kBounds << QPointF(0, -100) << square
            << ltrb(150, 0, 650, 500);
        // The height grows to 300, so the width does too, about x = 100. That would be -50 to 250;
        // the frame is moved right to 0 to 300 rather than made smaller.
        QTest::newRow("1:1 t grows and moves into the bounds sideways")
            << CropHandle::t << ltrb(0, 300, 200, 500) << kBounds << QPointF(0, -100) << square
            << ltrb(0, 200, 300, 500);
        // The width alone would give a side of 500, the height alone 570. The larger one leads,
        // and the corner opposite the handle stays at (700, 600).
        QTest::newRow("1:1 tl follows the leading side")
            << CropHandle::tl << ltrb(100, 0, 700, 600) << kBounds << QPointF(100, 30) << square
            << ltrb(130, 30, 700, 600);
        // Both sides must keep at least 50, so the shorter one, the height, stops there and the
        // width is 50 * 4 / 3.
        QTest::newRow("4:3 br far up-left: the minimum of the ratio")
            << CropHandle::br << kBounds << kBounds << QPointF(-900, -900) << fourThirds
            << ltrb(0, 0, 50 * 4.0 / 3, 50);
        QTest::newRow("3:2 br stops at the right edge")
            << CropHandle::br << ltrb(0, 0, 600, 400) << kBounds << QPointF(500, 0) << threeTwo
            << ltrb(0, 0, 800, 800 / 1.5);
        // The bottom edge stays at 300, so the height can be at most 300, and 300 * 1.5 = 450
        // limits the width long before the pointer does.
        QTest::newRow("3:2 tr stops at the top")
            << CropHandle::tr << ltrb(0, 100, 300, 300) << kBounds << QPointF(800, 0) << threeTwo
            << ltrb(0, 0, 450, 300);
        QTest::newRow("1:1 bl down-left")
            << CropHandle::bl << ltrb(400, 100, 600, 300) << kBounds << QPointF(-50, 10) << square
            << ltrb(350, 100, 600, 350);
        // A start left outside the bounds (the view refitted) is brought back in first.
        QTest::newRow("start outside the bounds")
            << CropHandle::br << ltrb(700, 500, 900, 700) << kBounds << QPointF(0, 0) << free
            << ltrb(600, 400, 800, 600);
    }
    void handleDrag() {
        QFETCH(CropHandle, handle);
        QFETCH(QRectF, start);
        QFETCH(QRectF, bounds);
        QFETCH(QPointF, delta);
        QFETCH(std::optional<double>, ratio);
        QFETCH(QRectF, expected);
        const QRectF got = ui::rectForHandleDrag(handle, start, bounds, delta, ratio);
        QVERIFY2(near(got, expected), qPrintable(text(got)));
        // Holds for every row, whatever rectangle it expects: a drag never leaves the bounds. The
        // slack of 1e-9 is for rounding in the divisions by a ratio.
        QVERIFY(bounds.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(got));
        if (ratio) QVERIFY(near(got.width() / got.height(), *ratio, 1e-9));
    }

    void move_data() {
        QTest::addColumn<QRectF>("start");
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("inside") << ltrb(100, 100, 300, 200) << QPointF(50, -20) << ltrb(150, 80, 350, 180);
        // Each axis stops on its own and the size is kept: 800 - 200 = 600 for the left edge, 0
        // for the top.
        QTest::newRow("stops at the bounds") << ltrb(100, 100, 300, 200) << QPointF(900, -900) << ltrb(600, 0, 800, 100);
        QTest::newRow("the full frame cannot move") << kBounds << QPointF(30, 30) << kBounds;
    }
    void move() {
        QFETCH(QRectF, start);
        QFETCH(QPointF, delta);
        QFETCH(QRectF, expected);
        const QRectF got = ui::rectForMove(start, kBounds, delta);
        QVERIFY2(near(got, expected), qPrintable(text(got)));
    }

    // ---- the controller ----

    void enteringAndRatios() {
        CropController c;
        QCOMPARE(c.normalizedRect(), (NormalizedRect{0, 0, 1, 1}));  // never entered: the full frame
        // Bounds away from the origin, so the full frame comes out as 0, 0, 1, 1 only if their
        // offset is taken off.
        c.enterCrop(ltrb(100, 50, 900, 550));
        QVERIFY(c.isActive());
        QCOMPARE(c.cropRect(), ltrb(100, 50, 900, 550));
        QCOMPARE(c.imageBounds(), ltrb(100, 50, 900, 550));
        QCOMPARE(c.normalizedRect(), (NormalizedRect{0, 0, 1, 1}));
        QCOMPARE(c.ratio(), CropRatio::original);

        // Entering again without leaving first replaces both the bounds and the crop of the entry
        // before.
        c.enterCrop(kBounds);
        c.setRatio(CropRatio::r1x1);
        QCOMPARE(c.cropRect(), ltrb(100, 0, 700, 600));
        // Each lock refits the current crop, so the locks add up: the 600 x 600 square becomes 600
        // x 337.5.
        c.setRatio(CropRatio::r16x9);
        QVERIFY(near(c.cropRect().width(), 600) && near(c.cropRect().height(), 337.5));
        QCOMPARE(c.cropRect().center(), QPointF(400, 300));
        // "Original" is the photo's own 4:3, shrunk about the centre.
        c.setRatio(CropRatio::original);
        // A 4:3 frame inside 600 x 337.5 is 337.5 * 4 / 3 = 450 wide. The crop does not grow back
        // to the full photo.
        QVERIFY2(near(c.cropRect(), ltrb(400 - 225, 300 - 168.75, 400 + 225, 300 + 168.75)), qPrintable(text(c.cropRect())));
    }

    // A quarter turn keeps the crop as it is in the photo's frame: the photo stays whole.
    void quarterTurnsKeepThePhoto_data() {
        QTest::addColumn<bool>("clockwise");
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<double>("expected");
        QTest::newRow("cw") << true << false << false << 90.0;
        QTest::newRow("ccw") << false << false << false << -90.0;
        // The flips leave the direction of a turn alone: clockwise adds 90 whether the photo is
        // mirrored or not.
        QTest::newRow("cw flipped left-right") << true << true << false << 90.0;
        QTest::newRow("ccw flipped both ways") << false << true << true << -90.0;
    }
    void quarterTurnsKeepThePhoto() {
        QFETCH(bool, clockwise);
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(double, expected);
        CropController c;
        c.enterCrop(kBounds);
        if (flipH) c.toggleFlipHorizontal();
        if (flipV) c.toggleFlipVertical();
        clockwise ? c.rotateCw() : c.rotateCcw();
        QCOMPARE(c.rotation(), expected);
        // The rectangle is not swapped to 600 x 800: it is held in the photo's own frame, which
        // does not turn.
        QCOMPARE(c.cropRect(), kBounds);
        QCOMPARE(c.normalizedRect(), (NormalizedRect{0, 0, 1, 1}));
        QCOMPARE(c.flipHorizontal(), flipH);
        QCOMPARE(c.flipVertical(), flipV);
        // Four turns come back round; the turns are not limited to +-45.
        for (int i = 0; i < 3; ++i) clockwise ? c.rotateCw() : c.rotateCcw();
        QCOMPARE(c.rotation(), 0.0);
        // 40 lies under the limit of 45 and is stored as given. The quarter turns then add to it
        // without that limit: 130, -140, -50.
        c.setRotation(40);
        c.rotateCw();
        c.rotateCw();
        c.rotateCw();
        QCOMPARE(c.rotation(), -50.0);  // 130 + 180 - 360
    }

    void freeAngles_data() {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("stored");
        QTest::newRow("10") << 10.0 << 10.0;
        QTest::newRow("-12.5") << -12.5 << -12.5;
        QTest::newRow("60 stops at 45") << 60.0 << 45.0;
        QTest::newRow("-100 stops at -45") << -100.0 << -45.0;
    }
    void freeAngles() {
        QFETCH(double, degrees);
        QFETCH(double, stored);
        CropController c;
        c.enterCrop(kBounds);
        // Without this turn the test could not tell replacing from adding: 10 must give 10, not
        // 100.
        c.rotateCw();  // a slider move replaces a quarter turn
        c.setRotation(degrees);
        QCOMPARE(c.rotation(), stored);
        QCOMPARE(c.cropRect(), kBounds);
    }

    // Bounds under 50 pixels: the minimum is the bounds themselves.
    void minimumSize() {
        CropController c;
        c.enterCrop(ltrb(0, 0, 30, 20));
        c.updateRect(ltrb(5, 5, 10, 10));
        c.setRatio(CropRatio::r16x9);
        // The minimum wins over the ratio: the result is the whole 30 x 20, which is not 16:9.
        QCOMPARE(c.cropRect(), ltrb(0, 0, 30, 20));
        c.enterCrop(kBounds);
        c.updateRect(ltrb(0, 0, 60, 60));
        c.setRatio(CropRatio::r9x16);  // 33.75 x 60: widened to the minimum 50
        // The 33.75 wide frame is centred on x = 30, so it starts at 13.125. Widening keeps that
        // left edge and moves the right one to 63.125.
        QVERIFY2(near(c.cropRect(), ltrb(30 - 33.75 / 2, 0, 30 - 33.75 / 2 + 50, 60)), qPrintable(text(c.cropRect())));
    }

    // Entering starts from the applied crop, angle and flips, with the ratio the crop has.
    void enteringFromTheAppliedCrop_data() {
        // The first four values are fractions of the photo (left, top, width, height), then come
        // the degrees and the two flips. For the square, 0.125 * 800 = 100 and 0.75 * 800 = 600.
        QTest::addColumn<models::CropState>("applied");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<CropRatio>("ratio");
        QTest::newRow("full frame") << models::CropState{} << kBounds << CropRatio::original;
        QTest::newRow("square, turned and flipped")
            << models::CropState{0.125, 0, 0.75, 1, 90, true, false} << ltrb(100, 0, 700, 600) << CropRatio::r1x1;
        // The height is written as a fraction of 600 that makes the crop 400 / 1.5 pixels high, so
        // that it matches 3:2 against a width of 400.
        QTest::newRow("3:2 at 10 degrees")
            << models::CropState{0.25, 0.25, 0.5, 0.5 * 800 / 600 / 1.5, 10, false, true}
            << ltrb(200, 150, 600, 150 + 400 / 1.5) << CropRatio::r3x2;
        // 240 x 420 is about 0.571, near 9:16 (0.5625) but not taken for it. The ratio falls back
        // to "Original" without refitting the crop to it.
        QTest::newRow("a shape of no chip is kept")
            << models::CropState{0.1, 0.1, 0.3, 0.7, -5, false, false} << ltrb(80, 60, 320, 480) << CropRatio::original;
        // In pixels this is -400 to 400 across and 300 to 900 down; what lies on the photo is 400
        // x 300, itself 4:3.
        QTest::newRow("outside the photo: cut to it")
            << models::CropState{-0.5, 0.5, 1.0, 1.0, 0, false, false} << ltrb(0, 300, 400, 600) << CropRatio::original;
        // One NaN discards the whole rectangle, not just the value it stands in.
        QTest::newRow("broken values: the full frame")
            << models::CropState{std::nan(""), 0, 1, 1, 0, false, false} << kBounds << CropRatio::original;
    }
    void enteringFromTheAppliedCrop() {
        QFETCH(models::CropState, applied);
        QFETCH(QRectF, rect);
        QFETCH(CropRatio, ratio);
        CropController c;
        c.enterCrop(kBounds, applied);
        QVERIFY2(near(c.cropRect(), rect), qPrintable(text(c.cropRect())));
        QCOMPARE(c.ratio(), ratio);
        QCOMPARE(c.rotation(), std::isfinite(applied.degrees) ? applied.degrees : 0.0);
        QCOMPARE(c.flipHorizontal(), applied.flipHorizontal);
        QCOMPARE(c.flipVertical(), applied.flipVertical);
        const NormalizedRect n = c.normalizedRect();
        // Back to pixels, the fractions must give the crop again, also where the applied one was
        // cut or replaced on entry.
        QVERIFY(near(ui::normalizedToPx(n, kBounds), rect));
    }

    // One notification per operation that changes something, with the signal of what changed.
    void notifications() {
        CropController c;
        // The spies are connected before the first entry, so its signals are counted too. The
        // counts below run on from step to step: a new operation in between shifts those after it.
        QSignalSpy changed(&c, &CropController::changed);
        QSignalSpy active(&c, &CropController::activeChanged);
        QSignalSpy rect(&c, &CropController::rectChanged);
        QSignalSpy flips(&c, &CropController::flipsChanged);
        QSignalSpy dragging(&c, &CropController::draggingChanged);
        QSignalSpy rotation(&c, &CropController::rotationChanged);
        c.enterCrop(kBounds);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(active.count(), 1);
        QCOMPARE(rect.count(), 1);
        c.toggleFlipHorizontal();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(flips.count(), 1);
        QCOMPARE(rect.count(), 1);
        c.setDragging(true);
        c.setDragging(true);  // nothing new
        QCOMPARE(dragging.count(), 1);
        QCOMPARE(changed.count(), 3);
        // Stored as 45, which is a change from 0. The 60 that follows is cut to 45 as well, so it
        // changes nothing and sends nothing.
        c.setRotation(50);
        c.setRotation(60);  // still 45
        QCOMPARE(rotation.count(), 1);
        QCOMPARE(changed.count(), 4);
        c.setRatio(CropRatio::r1x1);  // the ratio and the rectangle, one notification
        QCOMPARE(changed.count(), 5);
        // Dragging is still on from above. Leaving ends it together with crop mode, and the two
        // changes share one notification.
        c.exitCrop();
        QVERIFY(!c.isActive() && !c.isDragging());
        QCOMPARE(changed.count(), 6);
        QCOMPARE(c.cropRect(), ltrb(100, 0, 700, 600));  // kept until the next entry
    }
};

// Q_OBJECT is used in a source file here, so the moc output has to be included after the class for
// its slots to be found and linked.
QTEST_MAIN(CropGeometryTest)
#include "crop_geometry_test.moc"
