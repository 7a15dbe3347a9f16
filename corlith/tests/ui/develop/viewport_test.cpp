// The develop viewport: its view arithmetic as tables (fitted rectangle, zoom about a point, pan
// limits, the exported frame of a crop), and the widget against the fake core: keys seen from
// wherever focus is unless a text field has it, a click taking focus, Space tap and Space-drag,
// the wheel about the pointer, the applied crop painted, a new photo fitted, the picture the
// viewport scales itself painting what Qt's smooth draw does, and the mask's washes it lays itself
// the painter's own.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "develop_support.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/slider.hpp"

using namespace corlith;
using corlith::test::FakeCore;
using corlith::test::previewReply;
using corlith::test::until;
using services::EditorState;
using ui::DevelopViewport;
using ui::OutputFrame;
using ui::ViewGeometry;
namespace dv = corlith::test::develop;

Q_DECLARE_METATYPE(QSizeF)
Q_DECLARE_METATYPE(corlith::models::CropState)

namespace {

bool near(double a, double b, double eps = 1e-6) { return std::abs(a - b) <= eps; }
bool near(QPointF a, QPointF b, double eps = 1e-6) { return near(a.x(), b.x(), eps) && near(a.y(), b.y(), eps); }
bool near(QRectF a, QRectF b, double eps = 1e-2) {
    return near(a.x(), b.x(), eps) && near(a.y(), b.y(), eps) && near(a.width(), b.width(), eps) &&
           near(a.height(), b.height(), eps);
}

// The picture point (fractions of the drawn rectangle) under a viewport point.
QPointF pictureAt(const ViewGeometry& g, QPointF p) {
    const QRectF r = g.drawnRect();
    return {(p.x() - r.left()) / r.width(), (p.y() - r.top()) / r.height()};
}

QImage grab(QWidget& w) {
    QImage out(w.size(), QImage::Format_ARGB32_Premultiplied);
    w.render(&out);
    return out;
}

// A preview full of detail (every neighbouring pixel differs), so that a strip sampled one row off
// shows.
test::Wire detailedPreview(std::uint32_t w, std::uint32_t h, int seed, bool clear = false) {
    test::Wire out = test::ok().u8(1).u32(w).u32(h).i32(std::int32_t(w * h * 4));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            out.u8(std::uint8_t((x * 7 + y * 13 + seed) & 255))
                .u8(std::uint8_t((x * x + y * 3) & 255))
                .u8(std::uint8_t(((x ^ y) * 5 + seed) & 255))
                .u8(clear ? std::uint8_t((x + 2 * y) & 255) : 255);
    return out;
}

// Qt weighs samples in 16ths of a pixel when it shrinks a picture and in 256ths when it grows
// one, the viewport in 64ths: next to the jumps of the detailed preview the two differ by up to
// this much (9 measured).
constexpr int kQtWeightRounding = 12;
// The washes, at most 0.42 of red over the picture where the mask jumps, differ by less (3
// measured).
constexpr int kWashRounding = 4;

int maxChannelDifference(const QImage& a, const QImage& b, QRect within = {}) {
    if (within.isNull()) within = a.rect();
    int worst = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// A wheel turn of `angle` eighths of a degree at a viewport point.
void wheelAt(DevelopViewport& viewport, QPointF at, int angle) {
    QWheelEvent e(at, viewport.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&viewport, &e);
}

// The viewport's frame painted into an image the viewport writes in place, or (with a clip of the
// caller's) through its own frame; `direct` has Qt scale the picture.
QImage frameOf(DevelopViewport& viewport, bool direct, bool clipped = false, int ratio = 1) {
    QImage out(viewport.size() * ratio, QImage::Format_RGB32);
    out.setDevicePixelRatio(ratio);
    QPainter p(&out);
    if (clipped) p.setClipRect(viewport.rect());
    viewport.paintFrame(p, direct);
    return out;
}

}  // namespace

class ViewportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;

private slots:
    void initTestCase() {
        fake_ = corlith::test::startFakeCore();
    }
    void init() {
        fake_->reset();
        dv::defaults(*fake_);
    }
    // A fetch still under way when a test ends must come back before the next resets the fake.
    void cleanup() { corlith::test::finishCalls(); }

    // ---- the arithmetic ----

    void drawnRect_data() {
        QTest::addColumn<QSizeF>("viewport");
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("letter-boxed at fit") << QSizeF(1000, 500) << QSizeF(4000, 3000) << 1.0 << QPointF()
                                             << QRectF(166.6667, 0, 666.6667, 500);
        QTest::newRow("tall viewport") << QSizeF(500, 1000) << QSizeF(4000, 3000) << 1.0 << QPointF()
                                       << QRectF(0, 312.5, 500, 375);
        QTest::newRow("zoom about the centre, panned") << QSizeF(1000, 500) << QSizeF(4000, 3000) << 2.0
                                                        << QPointF(10, -5) << QRectF(-156.6667, -255, 1333.3333, 1000);
        QTest::newRow("no width") << QSizeF(0, 500) << QSizeF(4000, 3000) << 1.0 << QPointF() << QRectF();
        QTest::newRow("no picture") << QSizeF(1000, 500) << QSizeF() << 1.0 << QPointF() << QRectF();
    }
    void drawnRect() {
        QFETCH(QSizeF, viewport);
        QFETCH(QSizeF, content);
        QFETCH(double, zoom);
        QFETCH(QPointF, pan);
        QFETCH(QRectF, expected);
        ViewGeometry g(viewport, content);
        g.setView(zoom, pan);
        QVERIFY2(near(g.drawnRect(), expected), qPrintable(QString("%1,%2 %3x%4").arg(g.drawnRect().x()).arg(g.drawnRect().y()).arg(g.drawnRect().width()).arg(g.drawnRect().height())));
    }

    // Wheel steps from a given view: the zoom reached, and the picture point under the pointer
    // kept until the pan limits must move it.
    void scroll_data() {
        QTest::addColumn<double>("startZoom");
        QTest::addColumn<double>("dy");
        QTest::addColumn<int>("times");
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("anchorKept");
        QTest::newRow("down 100 zooms out to 0.8") << 1.0 << 100.0 << 1 << QPointF(500, 250) << 0.8 << true;
        QTest::newRow("up 100 zooms in to 1.25") << 1.0 << -100.0 << 1 << QPointF(400, 200) << 1.25 << true;
        QTest::newRow("one notch of 120 units") << 1.0 << -120.0 << 1 << QPointF(500, 250) << std::pow(1.25, 1.2) << true;
        QTest::newRow("stops at 16") << 1.0 << -100.0 << 40 << QPointF(500, 250) << 16.0 << true;
        QTest::newRow("stops at 0.1") << 1.0 << 100.0 << 40 << QPointF(500, 250) << 0.1 << false;
        QTest::newRow("horizontal only changes nothing") << 1.5 << 0.0 << 1 << QPointF(200, 100) << 1.5 << true;
        QTest::newRow("zoomed in, about a corner") << 4.0 << -100.0 << 2 << QPointF(210, 60) << 6.25 << true;
    }
    void scroll() {
        QFETCH(double, startZoom);
        QFETCH(double, dy);
        QFETCH(int, times);
        QFETCH(QPointF, anchor);
        QFETCH(double, zoom);
        QFETCH(bool, anchorKept);
        ViewGeometry g(QSizeF(1000, 500), QSizeF(4000, 3000));
        g.setView(startZoom, QPointF());
        const QPointF under = pictureAt(g, anchor);
        for (int i = 0; i < times; ++i) g.scroll(dy, anchor);
        QVERIFY2(near(g.zoom(), zoom), qPrintable(QString::number(g.zoom())));
        if (anchorKept) QVERIFY(near(pictureAt(g, anchor), under, 1e-9));
        QCOMPARE(g.pan(), g.clampedPan());
    }

    void scrollWithoutAPictureChangesNothing() {
        ViewGeometry g(QSizeF(1000, 500), QSizeF());
        QVERIFY(!g.scroll(-100, QPointF(10, 10)));
        QCOMPARE(g.zoom(), 1.0);
        QCOMPARE(g.panAtAnchor(QPointF(10, 10), 1, 2), QPointF());
    }

    void clampPan_data() {
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<QPointF>("clamped");
        // Drawn 666.67 wide in 1000: no room sideways (at most Vw / 1.3), 75 up or down.
        QTest::newRow("letter-boxed, held sideways") << QSizeF(4000, 3000) << 1.0 << QPointF(300, 300) << QPointF(0, 75);
        // Exactly filling the width: 15 % of the drawn width either way.
        QTest::newRow("filling the width") << QSizeF(2000, 1000) << 1.0 << QPointF(-500, 0) << QPointF(-150, 0);
        QTest::newRow("zoomed in, inside the limits") << QSizeF(2000, 1000) << 2.0 << QPointF(400, -200) << QPointF(400, -200);
        QTest::newRow("zoomed in, past the limits") << QSizeF(2000, 1000) << 2.0 << QPointF(900, 900) << QPointF(800, 400);
        QTest::newRow("zoomed out, nothing moves") << QSizeF(2000, 1000) << 0.5 << QPointF(50, 50) << QPointF(0, 0);
    }
    void clampPan() {
        QFETCH(QSizeF, content);
        QFETCH(double, zoom);
        QFETCH(QPointF, pan);
        QFETCH(QPointF, clamped);
        ViewGeometry g(QSizeF(1000, 500), content);
        g.setView(zoom, pan);
        QVERIFY2(near(g.clampedPan(), clamped), qPrintable(QString("%1,%2").arg(g.clampedPan().x()).arg(g.clampedPan().y())));
        // Pushed to the right as far as it goes, the picture's left edge stands 15 % of its width
        // inside the viewport's left edge (or it does not move at all).
        g.setView(zoom, QPointF(1e6, 0));
        g.panBy(QPointF());
        const QRectF r = g.drawnRect();
        if (r.width() > 1000 / 1.3) QVERIFY(near(r.left(), 0.15 * r.width(), 1e-6));
        else QCOMPARE(g.pan().x(), 0.0);
    }

    void fitResetsTheView() {
        ViewGeometry g(QSizeF(1000, 500), QSizeF(2000, 1000));
        g.scroll(-300, QPointF(100, 100));
        g.panBy(QPointF(40, 40));
        QVERIFY(!g.isFitted());
        g.fit();
        QVERIFY(g.isFitted());
        QVERIFY(near(g.drawnRect(), QRectF(0, 0, 1000, 500)));
    }

    // The exported frame: whole-pixel cut, quarter turns swapping the sides, free angles giving the
    // turned rectangle's bounding box; the transform puts the cut's corners where the export has
    // them.
    void outputFrame_data() {
        QTest::addColumn<models::CropState>("crop");
        QTest::addColumn<QRectF>("cut");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("topLeftLandsAt");  // the cut's top-left corner in a 0..size frame
        models::CropState none;
        QTest::newRow("full frame") << none << QRectF(0, 0, 3000, 2000) << QSizeF(3000, 2000) << QPointF(0, 0);
        models::CropState centre{0.25, 0.25, 0.5, 0.5};
        QTest::newRow("centre quarter") << centre << QRectF(750, 500, 1500, 1000) << QSizeF(1500, 1000) << QPointF(0, 0);
        models::CropState quarter = none;
        quarter.degrees = 90;
        // A quarter turn keeps every pixel: 3:2 becomes 2:3, the top-left goes to the top-right.
        QTest::newRow("quarter turn") << quarter << QRectF(0, 0, 3000, 2000) << QSizeF(2000, 3000) << QPointF(2000, 0);
        models::CropState back = none;
        back.degrees = -90;
        QTest::newRow("quarter turn back") << back << QRectF(0, 0, 3000, 2000) << QSizeF(2000, 3000) << QPointF(0, 3000);
        models::CropState half = none;
        half.degrees = 180;
        QTest::newRow("half turn") << half << QRectF(0, 0, 3000, 2000) << QSizeF(3000, 2000) << QPointF(3000, 2000);
        models::CropState flipped = centre;
        flipped.flipHorizontal = true;
        QTest::newRow("flipped") << flipped << QRectF(750, 500, 1500, 1000) << QSizeF(1500, 1000) << QPointF(1500, 0);
        models::CropState turnedFlipped = none;
        turnedFlipped.degrees = 90;
        turnedFlipped.flipVertical = true;  // flips follow the turn
        QTest::newRow("turned, then flipped") << turnedFlipped << QRectF(0, 0, 3000, 2000) << QSizeF(2000, 3000)
                                               << QPointF(2000, 3000);
        models::CropState tilted = none;
        tilted.degrees = 30;
        const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
        QTest::newRow("free angle") << tilted << QRectF(0, 0, 3000, 2000)
                                    << QSizeF(3000 * c + 2000 * s, 3000 * s + 2000 * c)
                                    << QPointF(2000 * s, 0);  // the top-left corner touches the top edge
        models::CropState sliver{0.5, 0.5, 0.0001, 0.0};
        QTest::newRow("at least one pixel") << sliver << QRectF(1500, 1000, 1, 1) << QSizeF(1, 1) << QPointF(0, 0);
        models::CropState outside{-0.5, 0.9, 2.0, 0.5};
        QTest::newRow("held inside the picture") << outside << QRectF(0, 1800, 3000, 200) << QSizeF(3000, 200) << QPointF(0, 0);
        models::CropState broken{std::nan(""), 0, 1, 1};
        QTest::newRow("not finite: the full frame") << broken << QRectF(0, 0, 3000, 2000) << QSizeF(3000, 2000) << QPointF(0, 0);
    }
    void outputFrame() {
        QFETCH(models::CropState, crop);
        QFETCH(QRectF, cut);
        QFETCH(QSizeF, size);
        QFETCH(QPointF, topLeftLandsAt);
        const OutputFrame f = OutputFrame::of(QSizeF(3000, 2000), crop);
        QVERIFY2(near(f.crop, cut), qPrintable(QString("%1,%2 %3x%4").arg(f.crop.x()).arg(f.crop.y()).arg(f.crop.width()).arg(f.crop.height())));
        QVERIFY2(near(f.size.width(), size.width(), 1e-6) && near(f.size.height(), size.height(), 1e-6),
                 qPrintable(QString("%1x%2").arg(f.size.width()).arg(f.size.height())));
        const QTransform t = f.toViewport(QRectF(QPointF(0, 0), f.size));
        QVERIFY(near(t.map(f.crop.center()), QPointF(f.size.width() / 2, f.size.height() / 2), 1e-6));
        QVERIFY2(near(t.map(f.crop.topLeft()), topLeftLandsAt, 1e-6),
                 qPrintable(QString("%1,%2").arg(t.map(f.crop.topLeft()).x()).arg(t.map(f.crop.topLeft()).y())));
    }

    // ---- the widget ----

    // Keys reach the viewport from a slider or button holding focus, never from a text field; a
    // click gives it focus; Ctrl+O is not the overlay key.
    void keysWhereverNoTextFieldHasFocus() {
        EditorState editor;
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* viewport = new DevelopViewport(editor, &window);
        auto* slider = new ui::VornSlider(&window);
        auto* field = new QLineEdit(&window);
        auto* button = new QPushButton("Button", &window);
        column->addWidget(viewport, 1);
        column->addWidget(slider);
        column->addWidget(field);
        column->addWidget(button);
        window.resize(600, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        struct Case {
            QWidget* focus;
            bool overlayToggles;
        };
        for (const Case& c : {Case{slider, true}, Case{button, true}, Case{field, false}, Case{viewport, true}}) {
            c.focus->setFocus();
            QVERIFY(c.focus->hasFocus());
            const bool before = editor.image().showMaskOverlay();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_O);
            QCOMPARE(editor.image().showMaskOverlay() != before, c.overlayToggles);
        }
        QCOMPARE(field->text(), QString("o"));  // typed, not taken
        const bool before = editor.image().showMaskOverlay();
        viewport->setFocus();
        QTest::keyClick(viewport, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(editor.image().showMaskOverlay(), before);

        field->setFocus();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(viewport->hasFocus());
    }

    // Ctrl+0 and a Space tap fit; Space held while dragging pans and its release keeps the view;
    // a drag without Space does nothing; the wheel zooms about the pointer; a new photo is fitted.
    void zoomPanAndFit() {
        fake_->byDefault(fn::get_preview_rgba, previewReply(400, 200));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        DevelopViewport viewport(editor);
        viewport.resize(402, 202);  // 400 x 200 inside the border... and the picture fills the width
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        QCOMPARE(viewport.geometry().content(), QSizeF(400, 200));

        auto wheel = [&](QPointF at, int angle) { wheelAt(viewport, at, angle); };
        const QPointF at(100, 60);
        const QPointF under = pictureAt(viewport.geometry(), at);
        wheel(at, 120);
        QVERIFY(near(viewport.geometry().zoom(), 1.25));
        QVERIFY(near(pictureAt(viewport.geometry(), at), under, 1e-9));
        wheel(at, 120);
        QTest::keyClick(&viewport, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(viewport.geometry().isFitted());

        wheel(at, 360);
        const QPointF pan = viewport.geometry().pan();
        QTest::mousePress(&viewport, Qt::LeftButton, {}, QPoint(200, 100));
        QTest::mouseMove(&viewport, QPoint(150, 80));
        QTest::mouseRelease(&viewport, Qt::LeftButton, {}, QPoint(150, 80));
        QCOMPARE(viewport.geometry().pan(), pan);  // no Space: no pan

        QTest::keyPress(&viewport, Qt::Key_Space);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
        QApplication::sendEvent(&viewport, &repeat);  // held: repeats do nothing
        QTest::mousePress(&viewport, Qt::LeftButton, {}, QPoint(200, 100));
        QTest::mouseMove(&viewport, QPoint(170, 90));
        QTest::mouseRelease(&viewport, Qt::LeftButton, {}, QPoint(170, 90));
        QVERIFY(near(viewport.geometry().pan(), pan + QPointF(-30, -10)));
        QTest::keyRelease(&viewport, Qt::Key_Space);
        QVERIFY(!viewport.geometry().isFitted());  // a drag, not a tap
        QTest::keyClick(&viewport, Qt::Key_Space);
        QVERIFY(viewport.geometry().isFitted());

        // Middle-button pan, then another photo starts fitted.
        wheel(at, 360);
        const QPointF pan2 = viewport.geometry().pan();
        QTest::mousePress(&viewport, Qt::MiddleButton, {}, QPoint(200, 100));
        QTest::mouseMove(&viewport, QPoint(210, 100));
        QTest::mouseRelease(&viewport, Qt::MiddleButton, {}, QPoint(210, 100));
        QVERIFY(near(viewport.geometry().pan(), pan2 + QPointF(10, 0)));
        QVERIFY(test::await(editor.image().openImage("/p/b.jpg")));
        QVERIFY(viewport.geometry().isFitted());

        // A double-click fits too.
        wheel(at, 360);
        QTest::mouseDClick(&viewport, Qt::LeftButton, {}, QPoint(200, 100));
        QVERIFY(viewport.geometry().isFitted());
    }

    // The applied crop and turn are painted as exported: a picture of four coloured quarters,
    // cropped to its left half and turned a quarter, shows the top-left colour at the top right.
    void theAppliedCropIsShown() {
        // 4 x 2 pixels: red, green / blue, white quarters (each 2 x 1).
        test::Wire reply = test::ok().u8(1).u32(4).u32(2).i32(32);
        const std::uint8_t px[8][3] = {{255, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 255, 0},
                                       {0, 0, 255}, {0, 0, 255}, {255, 255, 255}, {255, 255, 255}};
        for (const auto& p : px) reply.u8(p[0]).u8(p[1]).u8(p[2]).u8(255);
        fake_->byDefault(fn::get_preview_rgba, reply);
        fake_->byDefault(fn::get_active_params,
                         test::ok().u8(1).text(R"({"crop_left":0.0,"crop_top":0.0,"crop_right":0.5,"crop_bottom":1.0,"rotation":90.0})"));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        QCOMPARE(editor.image().appliedCrop().width, 0.5);
        DevelopViewport viewport(editor);
        viewport.resize(202, 202);
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        const QImage shown = grab(viewport);
        // The cut is 2 x 2 (red over blue); turned clockwise, red is on the right, blue on the left.
        QCOMPARE(viewport.frame().size, QSizeF(2, 2));
        QCOMPARE(QColor(shown.pixel(190, 100)).name(), QString("#ff0000"));
        QCOMPARE(QColor(shown.pixel(12, 100)).name(), QString("#0000ff"));
        // Magnified 100 times, the pixels keep their edges: no blend beside the boundary.
        QCOMPARE(QColor(shown.pixel(99, 100)).name(), QString("#0000ff"));
        QCOMPARE(QColor(shown.pixel(103, 100)).name(), QString("#ff0000"));
        // In crop mode the whole frame is shown, turned by the applied quarter: red top right,
        // blue top left, inside the crop; green below it, dimmed outside the crop.
        editor.image().setActiveTool(models::EditorTool::crop);
        QVERIFY(viewport.isCropping());
        QCOMPARE(viewport.frame().size, QSizeF(2, 4));
        const QImage whole = grab(viewport);
        QCOMPARE(QColor(whole.pixel(125, 25)).name(), QString("#ff0000"));
        QCOMPARE(QColor(whole.pixel(75, 25)).name(), QString("#0000ff"));
        const QRgb dimmedGreen = whole.pixel(125, 175);
        QVERIFY2(qRed(dimmedGreen) == 0 && std::abs(qGreen(dimmedGreen) - 128) <= 1, qPrintable(QColor(dimmedGreen).name()));
    }

    // A commit's new picture is painted at once, before the history is read back (the state's
    // later answers wait for no paint); the history still follows it.
    void aCommittedPictureIsPaintedBeforeTheHistoryIsReadBack() {
        fake_->byDefault(fn::get_preview_rgba, previewReply(40, 30));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        DevelopViewport viewport(editor);
        viewport.resize(200, 150);
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        dv::idle(editor);
        fake_->script(fn::get_preview_rgba, previewReply(40, 30, 200, 0, 0));
        fake_->script(fn::get_history_summary, test::Wire(), -1);  // held until posted
        const test::Calls calls(*fake_);
        const int readBacks = calls.count(fn::get_history_summary);
        const qint64 before = editor.image().previewImage().cacheKey();
        const int paints = viewport.paintCount();
        std::optional<bool> paintedWhenShown;
        // Connected after the viewport: runs once the viewport has seen the new picture.
        connect(&editor.image(), &services::ImageState::previewChanged, &viewport, [&] {
            if (!paintedWhenShown && editor.image().previewImage().cacheKey() != before)
                paintedWhenShown = viewport.paintCount() > paints;
        });
        auto committed = editor.image().adjustTone({{"exposure", 1.0}}, "Exposure");
        QTRY_VERIFY_WITH_TIMEOUT((calls.count(fn::get_history_summary) > readBacks), test::kStateTimeoutMs);
        QVERIFY(paintedWhenShown.has_value());
        QVERIFY(*paintedWhenShown);
        QCOMPARE(QColor(grab(viewport).pixel(100, 75)).name(), QString("#c80000"));
        const char* history = R"([{"command_id":"cmd_1","label":"Exposure","timestamp":"2024-05-01T12:00:00+00:00"}])";
        QVERIFY(fake_->post(calls.last(fn::get_history_summary).reply_port, test::ok().text(history)));
        QVERIFY(test::await(std::move(committed)));
        QCOMPARE(editor.image().historyEntries().size(), std::size_t(1));
        QCOMPARE(editor.image().historyEntries()[0].label, QString("Exposure"));
    }

    // The busy indicator waits for a render that runs long: not at once, then until it ends.
    void theBusyIndicatorShowsForLongRendersOnly() {
        fake_->byDefault(fn::get_preview_rgba, previewReply(40, 30));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        DevelopViewport viewport(editor);
        viewport.resize(200, 150);
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        fake_->script(fn::apply_tone_preview, test::Wire(), -1);  // held until posted
        const test::Calls calls(*fake_);
        editor.image().applyTonePreview({{"exposure", 1.0}}, "Exposure");
        QVERIFY(editor.isProcessing());
        QVERIFY(!viewport.spinnerVisible());
        QTRY_VERIFY_WITH_TIMEOUT((viewport.spinnerVisible()), test::kStateTimeoutMs);
        QVERIFY(fake_->post(calls.last(fn::apply_tone_preview).reply_port, test::ok()));
        QTRY_VERIFY_WITH_TIMEOUT((!editor.isProcessing()), test::kStateTimeoutMs);
        QVERIFY(!viewport.spinnerVisible());
    }

    // The picture the viewport scales itself is the one Qt's smooth draw paints: the same pixels
    // covered, the same samples within the rounding of Qt's own weights, scaled down (fitted,
    // zoomed, panned) and up, opaque or not, flipped, in place on the device's pixels (also at two
    // device pixels a point), through a frame of its own, and in the window's backing store;
    // magnified into sharp squares, Qt draws it.
    void theScaledPictureIsQtsSmoothDraw() {
        fake_->byDefault(fn::get_preview_rgba, detailedPreview(1200, 800, 0));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        DevelopViewport viewport(editor);
        viewport.resize(802, 602);

        auto paint = [&](bool direct, bool clipped = false, int ratio = 1) { return frameOf(viewport, direct, clipped, ratio); };
        auto wheel = [&](QPointF at, int angle) { wheelAt(viewport, at, angle); };
        struct Step {
            const char* name;
            std::function<void()> change;
            bool scaled;  // whether the viewport scales the picture itself
            // Qt's draw of a flipped frame antialiases its edge, which the viewport's does not: the
            // pixels beside it are left out.
            bool softEdge = false;
            // Whether it is still scaled smoothly at two device pixels a point.
            bool smoothTwice = true;
        };
        const Step steps[] = {
            {"fitted", [&] {
                 viewport.show();
                 QVERIFY(QTest::qWaitForWindowExposed(&viewport));
             }, true},
            {"zoomed about a point", [&] { wheel(QPointF(300, 200), 120); }, true},
            {"panned", [&] {
                 QTest::mousePress(&viewport, Qt::MiddleButton, {}, QPoint(400, 300));
                 QTest::mouseMove(&viewport, QPoint(371, 283));
                 QTest::mouseRelease(&viewport, Qt::MiddleButton, {}, QPoint(371, 283));
             }, true},
            {"resized", [&] { viewport.resize(733, 517); }, true},
            // Edges a quarter pixel into a row: the smooth draw paints those rows.
            {"fitted in the new size", [&] { viewport.fitToView(); }, true},
            {"a new picture", [&] {
                 fake_->byDefault(fn::get_preview_rgba, detailedPreview(1200, 800, 91));
                 const qint64 was = editor.image().previewImage().cacheKey();
                 QVERIFY(test::await(editor.image().adjustTone({{"exposure", 1.0}}, "Exposure")));
                 QVERIFY(editor.image().previewImage().cacheKey() != was);
             }, true},
            {"a picture with clear pixels", [&] {
                 fake_->byDefault(fn::get_preview_rgba, detailedPreview(1200, 800, 40, true));
                 QVERIFY(test::await(editor.image().adjustTone({{"exposure", 0.5}}, "Exposure")));
             }, true},
            {"cut and flipped both ways", [&] {
                 QVERIFY(test::await(editor.image().applyCropRotate(0.8, 0.7, 0.1, 0.15, 0, true, true)));
                 QVERIFY(viewport.frame().flipHorizontal && viewport.frame().flipVertical);
             }, true, true},
            {"magnified, still smooth", [&] { wheel(QPointF(300, 200), 360); }, true, false, false},
            {"magnified into squares", [&] { wheel(QPointF(300, 200), 360); }, false},
        };
        for (const Step& step : steps) {
            step.change();
            QCoreApplication::processEvents();
            const int before = viewport.scaledPaints();
            const QImage direct = paint(true);
            // The window's paint of the change scaled the picture: these copy its frame.
            const QImage inPlace = paint(false);
            const QImage framed = paint(false, true);
            QCOMPARE(viewport.scaledPaints() - before, 0);
            // And on a screen of two device pixels a point (where the magnified steps are sharp):
            // scaled once more, through the viewport's own frame, then copied in place.
            const QImage directTwice = paint(true, false, 2);
            const QImage framedTwice = paint(false, true, 2);
            const QImage inPlaceTwice = paint(false, false, 2);
            QVERIFY2(viewport.scaledPaints() - before == (step.scaled && step.smoothTwice ? 1 : 0), step.name);
            QVERIFY2(framedTwice == inPlaceTwice, step.name);
            const QRectF drawn = viewport.drawnRect();
            const QRect inside = step.softEdge ? QRect(QPoint(int(std::ceil(drawn.left())) + 1, int(std::ceil(drawn.top())) + 1),
                                                       QPoint(int(std::floor(drawn.right())) - 2, int(std::floor(drawn.bottom())) - 2))
                                                     .intersected(viewport.rect().adjusted(1, 1, -1, -1))
                                               : QRect();
            QVERIFY2(maxChannelDifference(inPlace, direct, inside) <= kQtWeightRounding, step.name);
            const QRect insideTwice = inside.isNull() ? QRect() : QRect(inside.topLeft() * 2, inside.size() * 2);
            QVERIFY2(maxChannelDifference(inPlaceTwice, directTwice, insideTwice) <= kQtWeightRounding,
                     qPrintable(QString("%1, two pixels a point").arg(step.name)));
            QCOMPARE(framed, inPlace);
            // What the window shows after the viewport's own paints of the change (a new picture
            // in the same frame paints only its own pixels), then after a whole paint.
            const QImage shown = viewport.screen()->grabWindow(viewport.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(shown.copy(viewport.rect()) == inPlace, step.name);
            viewport.repaint();
            const QImage window = viewport.screen()->grabWindow(viewport.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(window.copy(viewport.rect()), inPlace);
        }
    }

    // A paint never waits on a busy pool: with every pool thread taken, the picture is made all
    // the same, as Qt's smooth draw paints it.
    void aPictureIsMadeWhileEveryPoolThreadIsBusy() {
        fake_->byDefault(fn::get_preview_rgba, detailedPreview(1200, 800, 7));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        DevelopViewport viewport(editor);
        viewport.resize(802, 602);
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        // At two device pixels a point: not the frame the window's paint kept.
        auto paint = [&](bool direct) {
            QImage out(viewport.size() * 2, QImage::Format_RGB32);
            out.setDevicePixelRatio(2);
            QPainter p(&out);
            viewport.paintFrame(p, direct);
            return out;
        };
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // Tasks that hold every pool thread until released (or until they give up waiting).
        struct Blockers {
            QSemaphore started, release;
            std::atomic<int> gaveUp{0};
        };
        auto blockers = std::make_shared<Blockers>();
        for (int i = 0; i < threads; ++i)
            pool->start([blockers] {
                blockers->started.release();
                if (!blockers->release.tryAcquire(1, test::kStateTimeoutMs)) ++blockers->gaveUp;
            });
        const bool allBusy = blockers->started.tryAcquire(threads, test::kStateTimeoutMs);
        const int before = viewport.scaledPaints();
        const QImage made = paint(false);
        const int gaveUpBeforeMade = blockers->gaveUp.load();
        blockers->release.release(threads);
        QVERIFY(allBusy);
        // Made before any of them gave up waiting.
        QCOMPARE(gaveUpBeforeMade, 0);
        QCOMPARE(viewport.scaledPaints() - before, 1);
        QVERIFY(maxChannelDifference(made, paint(true)) <= kQtWeightRounding);
    }

    // The washes the viewport lays itself from the mask's bytes are the ones the painter lays
    // from the tints: over a flat picture (so only the washes differ), one wash and four, inverted,
    // zoomed and panned, cut and flipped, a mask of a size other than the preview's, in place on
    // the device's pixels (also at two device pixels a point), through a frame of its own and in
    // the window's backing store.
    void theLaidWashesAreThePaintersOwn() {
        fake_->byDefault(fn::get_preview_rgba, previewReply(1200, 800, 90, 120, 60));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        DevelopViewport viewport(editor);
        viewport.resize(802, 602);
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        // Soft ramps and hard jumps, so that a sample taken a pixel off or weighed wrongly shows.
        auto layer = [](const char* id, int w, int h) {
            models::MaskLayer l;
            l.id = id;
            l.label = "Subject";
            l.width = w;
            l.height = h;
            QByteArray bytes(qsizetype(w) * h, Qt::Uninitialized);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    bytes[qsizetype(y) * w + x] = char(x < w / 3 ? 0 : x < 2 * w / 3 ? (x * 3 + y) & 255 : y * 255 / h);
            l.bytes = std::make_shared<const QByteArray>(std::move(bytes));
            return l;
        };
        auto paint = [&](bool direct, bool clipped = false, int ratio = 1) { return frameOf(viewport, direct, clipped, ratio); };
        auto wheel = [&](QPointF at, int angle) { wheelAt(viewport, at, angle); };
        const QImage bare = paint(false);
        struct Step {
            const char* name;
            std::function<void()> change;
        };
        const Step steps[] = {
            {"the red wash", [&] { editor.image().addMaskLayer(layer("mask_1", 1200, 800)); }},
            {"four washes", [&] {
                 editor.image().updateActiveMaskParams({{"exposure", 3.0}, {"temperature", 60.0}, {"tint", -40.0}});
             }},
            {"inverted", [&] { editor.image().invertActiveMask(); }},
            {"zoomed about a point", [&] { wheel(QPointF(300, 200), 240); }},
            {"panned", [&] {
                 QTest::mousePress(&viewport, Qt::MiddleButton, {}, QPoint(400, 300));
                 QTest::mouseMove(&viewport, QPoint(371, 283));
                 QTest::mouseRelease(&viewport, Qt::MiddleButton, {}, QPoint(371, 283));
             }},
            {"cut and flipped both ways", [&] {
                 viewport.fitToView();
                 QVERIFY(test::await(editor.image().applyCropRotate(0.8, 0.7, 0.1, 0.15, 0, true, true)));
                 QVERIFY(viewport.frame().flipHorizontal && viewport.frame().flipVertical);
             }},
            {"a mask of its own size", [&] { editor.image().addMaskLayer(layer("mask_2", 517, 345)); }},
        };
        for (const Step& step : steps) {
            step.change();
            QCoreApplication::processEvents();
            const QImage direct = paint(true);
            const QImage laid = paint(false);
            QVERIFY2(laid != bare, step.name);
            // Qt's draw antialiases the cut's edges, the laid washes do not: the pixels beside them
            // are left out.
            const QRectF drawn = viewport.drawnRect();
            const QRect inside = QRect(QPoint(int(std::ceil(drawn.left())) + 1, int(std::ceil(drawn.top())) + 1),
                                       QPoint(int(std::floor(drawn.right())) - 2, int(std::floor(drawn.bottom())) - 2))
                                     .intersected(viewport.rect().adjusted(1, 1, -1, -1));
            QVERIFY2(maxChannelDifference(laid, direct, inside) <= kWashRounding, step.name);
            const QImage directTwice = paint(true, false, 2);
            const QImage laidTwice = paint(false, false, 2);
            QVERIFY2(maxChannelDifference(laidTwice, directTwice, QRect(inside.topLeft() * 2, inside.size() * 2)) <=
                         kWashRounding,
                     qPrintable(QString("%1, two pixels a point").arg(step.name)));
            QVERIFY2(paint(false, true) == laid, step.name);
            viewport.repaint();
            const QImage window =
                viewport.screen()->grabWindow(viewport.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(window.copy(viewport.rect()) == laid, step.name);
        }
    }

    // The scaled picture is kept while the picture and the view stay: a new layer, the overlay's
    // toggle and a delete lay only the washes over it; a preview fetched again (the same pixels
    // in a new image) or a changed one is scaled anew. The window shows the picture as Qt draws it
    // after each.
    void theScaledPictureIsKeptUntilThePictureChanges() {
        fake_->byDefault(fn::get_preview_rgba, detailedPreview(1200, 800, 7));
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        DevelopViewport viewport(editor);
        viewport.resize(802, 602);
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        QTRY_VERIFY_WITH_TIMEOUT(viewport.scaledPaints() > 0, test::kStateTimeoutMs);
        auto ramp = [](const char* id) {
            models::MaskLayer l;
            l.id = id;
            l.label = "Subject";
            l.width = 1200;
            l.height = 800;
            QByteArray bytes(qsizetype(l.width) * l.height, Qt::Uninitialized);
            for (int y = 0; y < l.height; ++y)
                for (int x = 0; x < l.width; ++x) bytes[qsizetype(y) * l.width + x] = char(x < 400 ? 0 : (x + y) & 255);
            l.bytes = std::make_shared<const QByteArray>(std::move(bytes));
            return l;
        };
        auto newPreview = [&](int seed) {
            fake_->byDefault(fn::get_preview_rgba, detailedPreview(1200, 800, seed));
            const qint64 was = editor.image().previewImage().cacheKey();
            QVERIFY(test::await(editor.image().adjustTone({{"exposure", seed / 100.0}}, "Exposure")));
            QVERIFY(editor.image().previewImage().cacheKey() != was);
        };
        struct Step {
            const char* name;
            std::function<void()> change;
            bool rescaled;
        };
        const Step steps[] = {
            {"a new layer", [&] { editor.image().addMaskLayer(ramp("mask_1")); }, false},
            {"the overlay hidden", [&] { editor.image().toggleMaskOverlay(); }, false},
            {"the overlay shown", [&] { editor.image().toggleMaskOverlay(); }, false},
            {"the same pixels fetched again", [&] { newPreview(7); }, true},
            {"a changed preview", [&] { newPreview(91); }, true},
            {"another layer", [&] { editor.image().addMaskLayer(ramp("mask_2")); }, false},
            {"the layer deleted", [&] { editor.image().deleteActiveMask(); }, false},
        };
        for (const Step& step : steps) {
            const int scaled = viewport.scaledPaints(), paints = viewport.paintCount();
            step.change();
            QTRY_VERIFY_WITH_TIMEOUT(viewport.paintCount() > paints, test::kStateTimeoutMs);
            QCoreApplication::processEvents();
            QVERIFY2((viewport.scaledPaints() > scaled) == step.rescaled, step.name);
            QImage direct(viewport.size(), QImage::Format_RGB32);
            {
                QPainter p(&direct);
                viewport.paintFrame(p, true);
            }
            const QImage window =
                viewport.screen()->grabWindow(viewport.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QRectF drawn = viewport.drawnRect();
            const QRect inside = QRect(QPoint(int(std::ceil(drawn.left())) + 1, int(std::ceil(drawn.top())) + 1),
                                       QPoint(int(std::floor(drawn.right())) - 2, int(std::floor(drawn.bottom())) - 2));
            QVERIFY2(maxChannelDifference(window.copy(viewport.rect()), direct, inside) <= kQtWeightRounding + kWashRounding,
                     step.name);
        }
    }

    void anEmptyViewportInvitesToOpen() {
        EditorState editor;
        DevelopViewport viewport(editor);
        viewport.resize(400, 300);
        viewport.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewport));
        const QImage shown = grab(viewport);
        QCOMPARE(QColor(shown.pixel(8, 8)).name(), QColor(DevelopViewport::kCheckerLight).name());
        QCOMPARE(QColor(shown.pixel(24, 8)).name(), QColor(DevelopViewport::kCheckerDark).name());
        QVERIFY(viewport.drawnRect().isEmpty());
        QTest::keyClick(&viewport, Qt::Key_0, Qt::ControlModifier);  // nothing to fit, nothing breaks
    }
};

QTEST_MAIN(ViewportTest)
#include "viewport_test.moc"
