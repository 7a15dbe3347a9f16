// Crop mode in the viewport against the fake core: entered from the crop tool at a fitted view from
// the applied crop; handle drags, moving the frame and presses that hit nothing; a handle that
// follows the pointer at any angle and flip, with the cursor turned alike; Enter and Escape from
// wherever focus is unless a text field has it, the command that Apply sends, a failed apply that
// stays in crop mode; flips shown at once; the overlay's painting and its accessible value.
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "develop_support.hpp"
#include "ui/develop/crop_overlay.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/snack_bar.hpp"

using namespace corlith;
using corlith::test::FakeCore;
using corlith::test::previewReply;
using corlith::test::until;
using services::EditorState;
using ui::CropController;
using ui::CropHandle;
using ui::CropRatio;
using ui::DevelopViewport;
namespace dv = corlith::test::develop;

// Drives crop mode in a DevelopViewport with synthetic mouse, wheel and key events, while a fake
// core answers the editor's calls. A test opens a window with chosen parameters and preview,
// switches the active tool to crop, then acts on the overlay or the controller. Results are read
// from the controller's rectangle in frame coordinates, from the viewport's frame and pixels, and
// from the commands recorded by the fake core. The fake core is shared by the whole run, while
// window and editor are rebuilt for each test and each data row.
Q_DECLARE_METATYPE(ui::CropHandle)
Q_DECLARE_METATYPE(ui::CropRatio)
Q_DECLARE_METATYPE(std::optional<ui::CropHandle>)

namespace {

bool near(double a, double b, double eps) { return std::abs(a - b) <= eps; }
bool near(QPointF a, QPointF b, double eps) { return near(a.x(), b.x(), eps) && near(a.y(), b.y(), eps); }
// Compares the four edges, not position and size, so a frame that has the right size but has
// shifted still fails.
bool near(const QRectF& a, const QRectF& b, double eps = 1e-6) {
    return near(a.left(), b.left(), eps) && near(a.top(), b.top(), eps) && near(a.right(), b.right(), eps) &&
           near(a.bottom(), b.bottom(), eps);
}
QString text(const QRectF& r) {
    return QString("(%1, %2, %3, %4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}
QRectF ltrb(double l, double t, double r, double b) { return QRectF(QPointF(l, t), QPointF(r, b)); }

// Sends the event straight to `w`, with `at` in that widget's own coordinates. `button` is the one
// that changed and `buttons` those still held afterwards: a press passes left and left, a move
// none and left, a release left and none.
void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
// A left-button drag from `from` by `delta`, in a few moves.
void drag(QWidget* w, QPointF from, QPointF delta) {
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // The moves land at a quarter, half, three quarters and the whole of `delta`. The last one
    // already reaches the end point, so the release at the same place adds no distance.
    for (int i = 1; i <= 4; ++i) mouse(w, QEvent::MouseMove, from + delta * (i / 4.0), Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, from + delta, Qt::LeftButton, Qt::NoButton);
}
void hover(QWidget* w, QPointF at) { mouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }

test::Wire paramsWithCrop(double l, double t, double r, double b, double degrees, bool fh = false, bool fv = false) {
    return test::ok().u8(1).text(QString(R"({"crop_left":%1,"crop_top":%2,"crop_right":%3,"crop_bottom":%4,"rotation":%5,"flip_horizontal":%6,"flip_vertical":%7})")
                                     .arg(l).arg(t).arg(r).arg(b).arg(degrees)
                                     .arg(fh ? "true" : "false", fv ? "true" : "false")
                                     .toStdString());
}

// A preview whose left half is red and right half blue.
test::Wire halvesPreview(std::uint32_t w, std::uint32_t h) {
    // The pixel bytes follow width, height and their byte count, four per pixel: 40 x 30 declares
    // 4800. The count must match what the loops below write.
    test::Wire out = test::ok().u8(1).u32(w).u32(h).i32(std::int32_t(w * h * 4));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) out.u8(x < w / 2 ? 255 : 0).u8(0).u8(x < w / 2 ? 0 : 255).u8(255);
    return out;
}

// Renders the widget with its children into an image of the widget's logical size, so a pixel
// index equals a widget coordinate whatever the screen's scale.
QImage grab(QWidget& w) {
    QImage out(w.size(), QImage::Format_ARGB32_Premultiplied);
    w.render(&out);
    return out;
}

}  // namespace

// Fixture for the crop mode tests. Qt Test calls init() and cleanup() around each test function
// and each of its data rows, so no frame, ratio or focus carries over from one row to the next.
class CropModeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<EditorState> editor_;
    std::unique_ptr<QWidget> window_;
    // Owned by `window_` through Qt parenting, so it must not be deleted here. It is valid from
    // open() until cleanup() destroys the window.
    DevelopViewport* viewport_ = nullptr;

    // The viewport 800 x 600 over a 40 x 30 preview: the crop frame's bounds are (0, 0, 800, 600).
    bool open(const test::Wire& params = test::ok().u8(0), const test::Wire& preview = previewReply(40, 30)) {
        // Both replies are set before the editor is created, so that its first requests already
        // find them. They replace whatever init() set up for these two functions.
        fake_->byDefault(fn::get_active_params, params);
        fake_->byDefault(fn::get_preview_rgba, preview);
        if (!dv::newEditor(editor_)) return false;
        window_ = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window_.get());
        column->setContentsMargins(0, 0, 0, 0);
        viewport_ = new DevelopViewport(*editor_, window_.get());
        // The fixed size is what makes the expected numbers hold. 800 x 600 has the 4:3 shape of
        // the 40 x 30 preview, so the fitted image fills the viewport at 20 pixels per preview
        // pixel, with no margins.
        viewport_->setFixedSize(800, 600);
        column->addWidget(viewport_);
        window_->show();
        return QTest::qWaitForWindowExposed(window_.get());
    }
    CropController& crop() { return viewport_->cropController(); }
    ui::CropOverlay* overlay() { return viewport_->cropOverlay(); }
    // Enters by switching the tool, not by calling the controller. A failing QVERIFY here marks
    // the test as failed but returns only from this helper, so the caller carries on.
    void enter() {
        editor_->image().setActiveTool(models::EditorTool::crop);
        QVERIFY(crop().isActive());
    }

private slots:
    void initTestCase() { fake_ = corlith::test::startFakeCore(); }
    void init() {
        // Clears what the previous test scripted and recorded before the defaults go in. The other
        // order would wipe the defaults.
        fake_->reset();
        dv::defaults(*fake_);
    }
    void cleanup() {
        // The window goes first, because its viewport was built on a reference to the editor that
        // is dropped next.
        window_.reset();
        dv::dropEditor(editor_);
    }

    void enteringStartsFittedFromTheAppliedCrop() {
        QVERIFY(open(paramsWithCrop(0.25, 0.25, 0.75, 0.75, 0)));
        // Zoomed in first: crop mode starts fitted all the same.
        QWheelEvent wheel(QPointF(100, 100), viewport_->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, 240),
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport_, &wheel);
        QVERIFY(!viewport_->geometry().isFitted());
        enter();
        QVERIFY(viewport_->geometry().isFitted());
        QCOMPARE(crop().imageBounds(), ltrb(0, 0, 800, 600));
        // The applied fractions scaled to the frame's bounds: 0.25 x 800 = 200 and 0.25 x 600 =
        // 150, up to 600 and 450.
        QCOMPARE(crop().cropRect(), ltrb(200, 150, 600, 450));
        QCOMPARE(crop().ratio(), CropRatio::original);
        QVERIFY(overlay()->isVisible());
        // The boxes mark the handles where they are drawn.
        auto* br = overlay()->findChild<QWidget*>("crop_handle_br");
        QVERIFY(br != nullptr);
        // A box of 24 x 24 centred on the bottom right corner at (600, 450), hence 12 less on each
        // axis.
        QCOMPARE(br->geometry(), QRect(588, 438, 24, 24));
        QCOMPARE(overlay()->findChildren<QWidget*>(QRegularExpression("^crop_handle_")).size(), 8);
        // The wheel rests in crop mode.
        QApplication::sendEvent(viewport_, &wheel);
        QVERIFY(viewport_->geometry().isFitted());
        // Leaving the tool discards the choice and sends nothing.
        crop().setRatio(CropRatio::r1x1);
        editor_->image().setActiveTool(models::EditorTool::pointer);
        QVERIFY(!crop().isActive());
        QVERIFY(!overlay()->isVisible());
        QCOMPARE(test::Calls(*fake_).count(fn::execute_command), 0);
        // Still the width from the parameters. The discarded 1:1 choice would have made it 300 /
        // 800 = 0.375.
        QCOMPARE(editor_->image().appliedCrop().width, 0.5);
    }

    void dragging_data() {
        QTest::addColumn<CropRatio>("ratio");
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<QPointF>("delta");
        // Qt Test stores columns as QVariant, which is why the optional and the two enums are
        // declared as metatypes at the top.
        QTest::addColumn<std::optional<CropHandle>>("handle");
        QTest::addColumn<bool>("drags");
        QTest::addColumn<QRectF>("expected");
        // "Original" locks the photo's 4:3; the corner follows the side the pointer leads.
        QTest::newRow("br corner, pushed inside the viewport")
            << CropRatio::original << QPointF(795, 598) << QPointF(-400, -100) << std::optional(CropHandle::br) << true
            << ltrb(0, 0, 800 - 400 * 1.0 / 3, 500);
        QTest::newRow("1:1, mr inwards: resized about the left edge")
            << CropRatio::r1x1 << QPointF(700, 300) << QPointF(-100, 0) << std::optional(CropHandle::mr) << true
            << ltrb(100, 50, 600, 550);
        QTest::newRow("inside the frame: moved")
            << CropRatio::r1x1 << QPointF(400, 300) << QPointF(500, 40) << std::optional<CropHandle>() << true
            << ltrb(200, 0, 800, 600);
        QTest::newRow("outside the frame and the handles: nothing")
            << CropRatio::r1x1 << QPointF(50, 300) << QPointF(200, 0) << std::optional<CropHandle>() << false
            << ltrb(100, 0, 700, 600);
    }
    void dragging() {
        QFETCH(CropRatio, ratio);
        QFETCH(QPointF, press);
        QFETCH(QPointF, delta);
        QFETCH(std::optional<CropHandle>, handle);
        QFETCH(bool, drags);
        QFETCH(QRectF, expected);
        QVERIFY(open());
        enter();
        // Entering already selects Original, so the first row runs on the ratio crop mode starts
        // with.
        if (ratio != CropRatio::original) crop().setRatio(ratio);
        mouse(overlay(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(overlay()->activeHandle(), handle);
        // Moving is the drag that has no handle. The last row has no handle either, but must not
        // count as a move.
        QCOMPARE(overlay()->isMoving(), drags && !handle);
        // The grid shows from the press to the release.
        QCOMPARE(crop().isDragging(), drags);
        mouse(overlay(), QEvent::MouseMove, press + delta / 2, Qt::NoButton, Qt::LeftButton);
        mouse(overlay(), QEvent::MouseMove, press + delta, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(crop().isDragging(), drags);
        mouse(overlay(), QEvent::MouseButtonRelease, press + delta, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!crop().isDragging());
        QVERIFY2(near(crop().cropRect(), expected, 1e-6), qPrintable(text(crop().cropRect())));
        QVERIFY(viewport_->hasFocus());  // a press gives the viewport the keys
    }

    // Leaving crop mode in the middle of a drag ends it: no grid, and the next entry starts idle.
    void aDragEndsWithCropMode() {
        QVERIFY(open());
        enter();
        // The release is never sent, so only the change of tool can end this drag.
        mouse(overlay(), QEvent::MouseButtonPress, QPointF(795, 598), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(crop().isDragging());
        editor_->image().setActiveTool(models::EditorTool::pointer);
        QVERIFY(!crop().isDragging());
        QVERIFY(!overlay()->activeHandle());
        enter();
        // A move with the left button still held, as if the user had never let go. With no press
        // since re-entry it must leave the full frame alone.
        mouse(overlay(), QEvent::MouseMove, QPointF(400, 300), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(crop().cropRect(), ltrb(0, 0, 800, 600));
        QVERIFY(!crop().isDragging());
    }

    // A handle follows the pointer where it is drawn, at any angle and flip, and the cursor points
    // the way it moves.
    void handleFollowsThePointer_data() {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<Qt::CursorShape>("cursor");
        // The cursor follows the axis the handle moves along on screen. A flip only reverses the
        // direction on that axis, so 180 degrees keeps the horizontal cursor, while a quarter turn
        // either way gives the vertical one.
        QTest::newRow("0") << 0.0 << false << false << Qt::SizeHorCursor;
        QTest::newRow("10") << 10.0 << false << false << Qt::SizeHorCursor;
        QTest::newRow("-30 flipped top-bottom") << -30.0 << false << true << Qt::SizeHorCursor;
        QTest::newRow("90") << 90.0 << false << false << Qt::SizeVerCursor;
        QTest::newRow("-90 flipped left-right") << -90.0 << true << false << Qt::SizeVerCursor;
        QTest::newRow("180 flipped both ways") << 180.0 << true << true << Qt::SizeHorCursor;
    }
    void handleFollowsThePointer() {
        QFETCH(double, degrees);
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(Qt::CursorShape, cursor);
        // 0.3 to 0.7 gives a 320 x 240 frame, which is already 4:3 and leaves room on all sides,
        // so the drag is not stopped by the bounds.
        QVERIFY(open(paramsWithCrop(0.3, 0.3, 0.7, 0.7, degrees, flipH, flipV)));
        enter();
        QCOMPARE(crop().rotation(), degrees);
        QCOMPARE(viewport_->frame().flipHorizontal, flipH);
        const QTransform toView = viewport_->cropFrameTransform();
        QCOMPARE(overlay()->frameTransform(), toView);
        const QRectF start = crop().cropRect();
        const QPointF handle = toView.map(ui::handlePoint(start, CropHandle::mr));
        const QPointF centre = toView.map(start.center());
        // A unit vector from the frame's centre to the handle as drawn, so the drag runs along the
        // handle's own axis at any angle.
        const QPointF outwards = (handle - centre) / std::hypot((handle - centre).x(), (handle - centre).y());
        hover(overlay(), handle);
        QCOMPARE(overlay()->cursor().shape(), cursor);
        hover(overlay(), centre);
        QCOMPARE(overlay()->cursor().shape(), Qt::SizeAllCursor);
        drag(overlay(), handle, outwards * 30);
        // The new frame is mapped with the transform taken before the drag, so the check also
        // relies on resizing leaving that transform alone.
        const QPointF moved = toView.map(ui::handlePoint(crop().cropRect(), CropHandle::mr));
        QVERIFY2(near(moved, handle + outwards * 30, 0.5),
                 qPrintable(QString("%1,%2 for %3,%4").arg(moved.x()).arg(moved.y()).arg((handle + outwards * 30).x()).arg((handle + outwards * 30).y())));
        // The ratio holds and the opposite edge stays.
        QVERIFY(near(crop().cropRect().width() / crop().cropRect().height(), 4.0 / 3, 1e-9));
        // Moving the right middle handle may change the right edge and, through the ratio, top and
        // bottom, but never the left edge, even when a turn or flip draws it elsewhere.
        QVERIFY(near(crop().cropRect().left(), start.left(), 1e-9));
    }

    // Enter (either key) applies and Escape cancels, from wherever focus is unless a text field has it.
    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("Enter on the viewport") << int(Qt::Key_Return) << "viewport" << true << true;
        QTest::newRow("keypad Enter on a button") << int(Qt::Key_Enter) << "button" << true << true;
        QTest::newRow("Escape on a button") << int(Qt::Key_Escape) << "button" << false << true;
        QTest::newRow("Enter in a text field") << int(Qt::Key_Return) << "field" << false << false;
        QTest::newRow("Escape in a text field") << int(Qt::Key_Escape) << "field" << false << false;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(QString, focus);
        QFETCH(bool, applies);
        QFETCH(bool, leaves);
        QVERIFY(open());
        auto* button = new QPushButton("Other", window_.get());
        auto* field = new QLineEdit(window_.get());
        window_->layout()->addWidget(button);
        window_->layout()->addWidget(field);
        button->show();
        field->show();
        enter();
        // Ratio, angle and flip are all moved off their starting values, so the command shows
        // whether each one is carried over.
        crop().setRatio(CropRatio::r1x1);
        crop().setRotation(12.5);
        crop().toggleFlipVertical();
        QWidget* target = focus == "viewport" ? static_cast<QWidget*>(viewport_) : focus == "button" ? static_cast<QWidget*>(button) : field;
        // A widget has keyboard focus only while its window is active, and activation can arrive
        // late, hence the wait below.
        window_->activateWindow();
        target->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(target->hasFocus(), test::kStateTimeoutMs);
        QTest::keyClick(target, Qt::Key(key));
        // Applying goes through the core and may finish later, so leaving is waited for. The text
        // field rows are checked at once.
        if (leaves) QTRY_VERIFY_WITH_TIMEOUT(!crop().isActive(), test::kStateTimeoutMs);
        else QVERIFY(crop().isActive());
        dv::idle(*editor_);
        test::Calls calls(*fake_);
        QCOMPARE(calls.count(fn::execute_command), applies ? 1 : 0);
        // The Escape and text field rows end here. What follows reads the command, which exists
        // only if Enter applied.
        if (!applies) return;
        const QJsonObject command = QJsonDocument::fromJson(test::Calls::textAt(calls.last(fn::execute_command)).toUtf8())
                                        .object()["CropRotate"].toObject();
        const QJsonObject rect = command["new_crop"].toObject();
        // The 1:1 frame is 600 wide and starts at x 100, so x is 100 / 800 = 0.125 and the width
        // 600 / 800 = 0.75, at full height. Turning by 12.5 degrees does not change these
        // fractions.
        QCOMPARE(rect["x"].toDouble(), 0.125);
        QCOMPARE(rect["y"].toDouble(), 0.0);
        QCOMPARE(rect["width"].toDouble(), 0.75);
        QCOMPARE(rect["height"].toDouble(), 1.0);
        const QJsonObject turn = command["new_rotation"].toObject();
        QCOMPARE(turn["degrees"].toDouble(), 12.5);
        QCOMPARE(turn["flip_horizontal"].toBool(), false);
        QCOMPARE(turn["flip_vertical"].toBool(), true);
        // Out of crop mode the viewport shows the applied crop, turned and flipped.
        QCOMPARE(editor_->image().activeTool(), models::EditorTool::pointer);
        // Here the crop is in preview pixels: 0.125 x 40 = 5 and 0.75 x 40 = 30 across, and the
        // whole 30 down.
        QCOMPARE(viewport_->frame().crop, QRectF(5, 0, 30, 30));
        QCOMPARE(viewport_->frame().degrees, 12.5);
        QVERIFY(viewport_->frame().flipVertical);
        QVERIFY(!overlay()->isVisible());
    }

    void aFailedApplyStaysInCropMode() {
        QVERIFY(open());
        enter();
        // Scripted only after entering, so the failure meets the apply and not the setup.
        fake_->script(fn::execute_command, test::Wire().u8(1).text("Command execution failed: database is locked"));
        const auto result = test::await(viewport_->applyCrop());
        QVERIFY(!result);
        QVERIFY(crop().isActive());
        QCOMPARE(editor_->image().activeTool(), models::EditorTool::crop);
        auto* bar = ui::VornSnackBar::current(viewport_);
        QVERIFY(bar != nullptr);
        // The core's message must appear in full after the prefix, so the user sees the cause.
        QCOMPARE(bar->text(), QString("Crop failed: Command execution failed: database is locked"));
    }

    // A flip chosen in crop mode shows at once: the red half moves to the right.
    void flipsShowAtOnce() {
        QVERIFY(open(test::ok().u8(0), halvesPreview(40, 30)));
        enter();
        // x 200 shows preview column 10, in the red half, and x 600 column 30, in the blue. The
        // frame covers the whole image and nothing is being dragged, so neither dimming nor grid
        // tints these pixels.
        QCOMPARE(QColor(grab(*viewport_).pixel(200, 300)).name(), QString("#ff0000"));
        crop().toggleFlipHorizontal();
        QVERIFY(viewport_->frame().flipHorizontal);
        const QImage flipped = grab(*viewport_);
        QCOMPARE(QColor(flipped.pixel(200, 300)).name(), QString("#0000ff"));
        QCOMPARE(QColor(flipped.pixel(600, 300)).name(), QString("#ff0000"));
    }

    // Dimmed outside, framed, the grid only while dragging, marks at the corners.
    void overlayPainting() {
        // The painter is used on its own, without viewport or editor, on a transparent image, so
        // the alpha of a pixel tells whether anything was drawn there.
        ui::CropOverlayPainter painter;
        painter.cropRect = ltrb(100, 100, 400, 400);
        auto paint = [&](bool dragging) {
            painter.isDragging = dragging;
            QImage out(500, 500, QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::transparent);
            QPainter p(&out);
            painter.paint(p, QSizeF(500, 500));
            return out;
        };
        const QImage idle = paint(false), dragging = paint(true);
        QCOMPARE(qAlpha(idle.pixel(50, 50)), 128);         // dimmed
        QCOMPARE(qAlpha(idle.pixel(250, 250)), 0);         // clear inside
        QCOMPARE(qAlpha(idle.pixel(200, 250)), 0);         // no grid at rest
        // The frame is 300 wide from 100, so grid lines fall at 200 and 300. The other coordinate
        // is 250, midway between two lines, so each probe meets one line only.
        QVERIFY(qAlpha(dragging.pixel(200, 250)) > 0);     // a third of the way across
        QVERIFY(qAlpha(dragging.pixel(250, 300)) > 0);     // two thirds down
        QCOMPARE(qAlpha(idle.pixel(100, 115)), 255);       // the frame and the corner mark
        // A line centred on the edge at 100 reaches 101.25 when 2.5 wide but only 100.75 when 1.5
        // wide. So pixel 101 is touched beside the mark and stays clear further down.
        QVERIFY(qAlpha(idle.pixel(101, 115)) > 0);         // the mark is 2.5 wide ...
        QCOMPARE(qAlpha(idle.pixel(101, 150)), 0);         // ... for 20 pixels; then only the frame's 1.5
        // A change repaints the boxes of both frames and nothing else.
        ui::CropOverlayPainter before = painter;
        painter.cropRect = ltrb(120, 100, 400, 400);
        const QRect area = painter.changedArea(before);
        // The old frame from 100 to 400 with 4 pixels around it, room for the lines that reach
        // past the edge.
        QVERIFY(area.contains(QRect(96, 96, 308, 308)));
        QVERIFY(!area.contains(QPoint(50, 50)));
    }

    void accessibleFrame() {
        QVERIFY(open(paramsWithCrop(0.25, 0.25, 0.75, 0.75, 90, true, false)));
        enter();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(overlay());
        QVERIFY(a != nullptr);
        QCOMPARE(a->text(QAccessible::Name), QString("Crop frame"));
        QCOMPARE(a->text(QAccessible::Value), QString("x 0.25, y 0.25, width 0.5, height 0.5, Original, 90.0°, flipped left-right"));
        crop().setRatio(CropRatio::r1x1);
        // The interface fetched earlier must report the new value. The 400 x 300 frame becomes a
        // 300 square about the same centre, from x 250: 250 / 800 = 0.3125, shown as 0.313, and
        // 300 / 800 = 0.375.
        QCOMPARE(a->text(QAccessible::Value), QString("x 0.313, y 0.25, width 0.375, height 0.5, 1:1, 90.0°, flipped left-right"));
        for (QWidget* box : overlay()->findChildren<QWidget*>(QRegularExpression("^crop_handle_")))
            QVERIFY2(!box->accessibleName().isEmpty(), qPrintable(box->objectName()));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(CropModeTest)
#include "crop_mode_test.moc"
