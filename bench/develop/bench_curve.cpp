// The tone curve editor side by side with its peers, in one run, on the real core with a
// 24-megapixel photo in a 1920 x 1080 window (viewport and tone panel, the curve section open):
// - BM_paint_curve: the curve canvas painting its 300 x 300 picture (ground, grid, diagonal,
//   border, curve, four points) against one fillRect and one drawPath of the same area and shapes,
//   paired and interleaved;
// - BM_curve_vs_slider_drag: 3 s drags, a move every 16 ms, in turn: a point dragged on the curve
//   canvas and the Contrast slider of the Basic section, twice each (curve, slider, slider,
//   curve); new pictures per second of each and "ratio", the curve's rate over the slider's;
// - BM_curve_move_to_pixels: a pointer move of a dragged curve point to the viewport painting the
//   new picture; its p50 and p95 are counters.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "develop_rig.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/curve_editor.hpp"
#include "ui/develop/curve_painter.hpp"
#include "ui/develop/curve_section.hpp"
#include "ui/develop/curve_spline.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"
#include "ui_drive.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;
using velquin_bench::pointer;
using velquin_bench::spinUntil;

namespace {

// The real core with one 24-megapixel photo open, a 1920 x 1080 window holding the viewport and
// the tone panel with its Tone Curve section open.
struct Session : develop_bench::RealCoreRig, develop_bench::Shared<Session> {
    ui::ToneCurveEditor* curve = nullptr;

    Session() {
        if (!open(fx::photo(6000, 4000, 3), 92)) return;
        if (!show(QSize(1920, 1080), true, {QStringLiteral("Tone Curve")})) return;
        curve = panel->findChild<ui::ToneCurveSection*>()->editor();
        spinUntil([&] { return !editor->isProcessing() && curve->canvas()->isVisible() && curve->canvas()->height() > 100; });
        ok = true;
    }
};

// ---- painting ----

void BM_paint_curve(benchmark::State& state) {
    const QSizeF size(300, 300);
    ui::ToneCurvePainter painter;
    painter.points = {{0, 0}, {0.3, 0.22}, {0.7, 0.82}, {1, 1}};
    painter.selectedIndex = 1;
    painter.hoverIndex = 2;
    // The peer: the same area filled and the same shapes (grid, diagonal, border, the drawn curve,
    // the points' halos, rings and dots) as one path, drawn at once.
    QPainterPath shapes;
    for (int i = 1; i < 4; ++i) {
        shapes.moveTo(size.width() * i / 4, 0);
        shapes.lineTo(size.width() * i / 4, size.height());
        shapes.moveTo(0, size.height() * i / 4);
        shapes.lineTo(size.width(), size.height() * i / 4);
    }
    shapes.moveTo(0, size.height());
    shapes.lineTo(size.width(), 0);
    shapes.addRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
    const models::CurvePoints line = ui::CurveSpline::computeSplinePoints(painter.points);
    shapes.moveTo(ui::curveToPixel(line.front(), size));
    for (const auto& p : line) shapes.lineTo(ui::curveToPixel(p, size));
    for (const auto& p : painter.points) {
        const QPointF at = ui::curveToPixel(p, size);
        shapes.addEllipse(at, 4.5, 4.5);
        shapes.addEllipse(at, 3.5, 3.5);
    }
    shapes.addEllipse(ui::curveToPixel(painter.points[1], size), 9, 9);
    shapes.addEllipse(ui::curveToPixel(painter.points[2], size), 9, 9);
    QImage canvas(300, 300, QImage::Format_ARGB32_Premultiplied);
    velquin_bench::paired(
        state, "canvas",
        [&] {
            QPainter p(&canvas);
            painter.paint(p, size);
        },
        "fill_and_path",
        [&] {
            QPainter p(&canvas);
            p.fillRect(QRectF(QPointF(0, 0), size), QColor(0x0F, 0x0F, 0x11));
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(shapes);
        });
}

// ---- drags ----

double curveDrag(Session& s) {
    QWidget* canvas = s.curve->canvas();
    const double w = canvas->width(), h = canvas->height();
    // The master curve's middle, moved up and down between a lift and a fall.
    const QPointF from(w * 0.5, h * 0.5);
    auto at = [&](double u) { return QPointF(w * 0.5, h * (0.25 + 0.5 * u)); };
    return s.drag(canvas, from, [&](int step) { return at(develop_bench::triangle(step)); }, at(0)).fps;
}

double sliderDrag(Session& s) {
    ui::VornSlider* slider = s.panel->row("contrast")->slider();
    const double y = slider->height() / 2.0;
    auto at = [&](double u) { return QPointF(slider->width() * (0.2 + 0.6 * u), y); };
    return s.drag(slider, QPointF(slider->width() * 0.5, y), [&](int step) { return at(develop_bench::triangle(step)); },
                  at(0))
        .fps;
}

void BM_curve_vs_slider_drag(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    double curve = 0, slider = 0;
    for (auto _ : state) {
        curve += curveDrag(s);
        slider += sliderDrag(s);
        slider += sliderDrag(s);
        curve += curveDrag(s);
    }
    const double n = 2.0 * double(state.iterations());
    state.counters["curve_fps"] = curve / n;
    state.counters["slider_fps"] = slider / n;
    state.counters["ratio"] = slider > 0 ? curve / slider : 0;
}

void BM_curve_move_to_pixels(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    QWidget* canvas = s.curve->canvas();
    const double w = canvas->width(), h = canvas->height();
    const QPointF low(w * 0.5, h * 0.6), high(w * 0.5, h * 0.35);
    s.movesToPixels(
        state, canvas, QPointF(w * 0.5, h * 0.5), [&](int i) { return i % 2 ? low : high; },
        [&](int k) { return k % 2 ? low : high; }, low);
}

}  // namespace

BENCHMARK(BM_paint_curve)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_curve_vs_slider_drag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_curve_move_to_pixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = velquin_bench::run(
        argc, argv,
        {{"curve canvas 300 x 300 / fillRect + drawPath of its shapes", "BM_paint_curve/real_time:ratio", "", 2.0},
         {"Basic slider drag / curve drag picture rate (inverse of goal >= 0.9)",
          "BM_curve_vs_slider_drag/iterations:1/real_time:slider_fps", "BM_curve_vs_slider_drag/iterations:1/real_time:curve_fps",
          1.0 / 0.9},
         {"curve move to new pixels p50 (ms)", "BM_curve_move_to_pixels/iterations:60/real_time:p50_ms", "", 0},
         {"curve move to new pixels p95 (ms)", "BM_curve_move_to_pixels/iterations:60/real_time:p95_ms", "", 100}});
    Session::get().close();
    return rc;
}
