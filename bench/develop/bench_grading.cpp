// The grading wheels side by side with their peers, in one run:
// - BM_paint_wheel: painting one 86 px wheel (hue disc, shading, crosshair, rim, handle) against a
//   plain fillRect of the same square and drawPath of the same shapes in flat colours, paired and
//   interleaved;
// - BM_wheel_move_to_pixels: a pointer move on the Midtones wheel to the viewport painting the new
//   picture, on the real core with a 24-megapixel photo in a 1920 x 1080 window; the p50 and p95
//   are counters;
// - BM_drag_rate_wheel_vs_slider: 3 s drags (a move every 16 ms) on the Midtones wheel and on the
//   Basic Contrast slider, in turn (slider, wheel, wheel, slider): new pictures per second of each,
//   "ratio" the wheel's rate over the slider's.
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
#include <cmath>
#include <memory>
#include <vector>

#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "ui_drive.hpp"
#include "develop_rig.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/grading_section.hpp"
#include "ui/develop/grading_wheel.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;
using velquin_bench::pointer;
using velquin_bench::spinUntil;

namespace {

// The real core with one 24-megapixel photo open; a 1920 x 1080 window holding the viewport and
// the tone panel with its Basic and Grading sections open.
struct Session : develop_bench::RealCoreRig, develop_bench::Shared<Session> {
    ui::ColorWheel* wheel = nullptr;

    Session() {
        if (!open(fx::photo(6000, 4000, 3), 92)) return;
        if (!show(QSize(1920, 1080), true, {QStringLiteral("Grading")})) return;
        wheel = panel->findChild<ui::GradingSection*>()->section()->wheel(ui::GradingMode::threeWay,
                                                                           ui::GradingZone::midtones);
        spinUntil([&] { return !editor->isProcessing() && wheel->canvasRect().width() >= 80; });
        ok = true;
    }

    // A point of the wheel at a hue and saturation, in the wheel's coordinates.
    QPointF wheelAt(double hue, double sat) const {
        return wheel->toWidget(ui::ColorWheelMath::hueSatToOffset(wheel->canvasRect().size(), hue, sat));
    }
};

// ---- painting ----

void BM_paint_wheel(benchmark::State& state) {
    constexpr double kSide = 86;
    constexpr int kPixels = 86;
    QImage target(kPixels, kPixels, QImage::Format_ARGB32_Premultiplied);
    const ui::ColorWheelPainter painter{210, 45, true, false};
    // The same shapes in flat colours: the disc twice (hues, shading), the crosshair, the rim and
    // the handle's halo, ring and dot.
    const QPointF c(kSide / 2, kSide / 2);
    const QPointF handle = ui::ColorWheelMath::hueSatToOffset(QSizeF(kSide, kSide), 210, 45);
    QPainterPath disc;
    disc.addEllipse(c, kSide / 2, kSide / 2);
    QPainterPath rim;
    rim.addEllipse(c, kSide / 2 - 0.75, kSide / 2 - 0.75);
    QPainterPath cross;
    cross.moveTo(c.x() - 8, c.y());
    cross.lineTo(c.x() + 8, c.y());
    cross.moveTo(c.x(), c.y() - 8);
    cross.lineTo(c.x(), c.y() + 8);
    QPainterPath halo, ring, dot;
    halo.addEllipse(handle, 8, 8);
    ring.addEllipse(handle, 5, 5);
    dot.addEllipse(handle, 4, 4);
    velquin_bench::paired(
        state, "wheel",
        [&] {
            QPainter p(&target);
            p.fillRect(target.rect(), QColor(0x0F0F11));
            painter.paint(p, QSizeF(kSide, kSide));
        },
        "flat",
        [&] {
            QPainter p(&target);
            p.fillRect(target.rect(), QColor(0x0F0F11));
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(disc, QColor(0xFF0000));
            p.fillPath(disc, QColor(0x0F0F11));
            p.strokePath(cross, QPen(QColor(0xFFFFFF), 1));
            p.strokePath(rim, QPen(QColor(0x27272A), 1.5));
            p.fillPath(halo, QColor(0xFFFFFF));
            p.strokePath(ring, QPen(QColor(0xFFFFFF), 2));
            p.fillPath(dot, QColor(0x00FF00));
        });
}

// ---- a move on the wheel to its pixels ----

void BM_wheel_move_to_pixels(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    s.movesToPixels(
        state, s.wheel, s.wheelAt(0, 0), [&](int i) { return s.wheelAt(40.0 * i, 60); },
        [&](int k) { return s.wheelAt(37.0 * (k + 1), (k + 1) % 2 ? 50 : 70); }, s.wheelAt(0, 0));
}

// ---- 3 s drags on the wheel and on a slider ----

// New pictures per second during a 3 s drag of `w` through the positions `at` gives for each
// step (0 the press), a move every 16 ms.
double dragRate(Session& s, QWidget* w, const std::function<QPointF(int)>& at) {
    return s.drag(w, at(0), [&](int i) { return at(i + 1); }).fps;
}

void BM_drag_rate_wheel_vs_slider(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    ui::VornSlider* slider = s.panel->row("contrast")->slider();
    const double y = slider->height() / 2.0;
    auto sliderAt = [&](int step) {
        const double phase = (step % 60) / 60.0;
        return QPointF(slider->width() * (0.2 + 0.6 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase)), y);
    };
    // Round the wheel at a saturation going in and out, a new hue every move.
    auto wheelAt = [&](int step) { return s.wheelAt(6.0 * step, step == 0 ? 0 : 40 + 20 * std::sin(step / 10.0)); };
    double wheelFps = 0, sliderFps = 0;
    int rounds = 0;
    for (auto _ : state) {
        sliderFps += dragRate(s, slider, sliderAt);
        wheelFps += dragRate(s, s.wheel, wheelAt);
        wheelFps += dragRate(s, s.wheel, wheelAt);
        sliderFps += dragRate(s, slider, sliderAt);
        rounds += 2;
    }
    state.counters["wheel_fps"] = wheelFps / rounds;
    state.counters["slider_fps"] = sliderFps / rounds;
    state.counters["ratio"] = sliderFps > 0 ? wheelFps / sliderFps : 0;
    state.counters["inverse_ratio"] = wheelFps > 0 ? sliderFps / wheelFps : 0;
}

}  // namespace

BENCHMARK(BM_paint_wheel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_wheel_move_to_pixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_drag_rate_wheel_vs_slider)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // The benchmarks run without a display, as the other screens' benchmarks do.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = velquin_bench::run(
        argc, argv,
        {{"one wheel / fillRect and drawPath of its shapes", "BM_paint_wheel/real_time:ratio", "", 2.0},
         {"wheel move to new pixels p50 (ms)", "BM_wheel_move_to_pixels/iterations:60/real_time:p50_ms", "", 0},
         {"wheel move to new pixels p95 (ms)", "BM_wheel_move_to_pixels/iterations:60/real_time:p95_ms", "", 100},
         {"slider / wheel drag picture rate (inverse of goal >= 0.9)",
          "BM_drag_rate_wheel_vs_slider/iterations:1/real_time:inverse_ratio", "", 1.0 / 0.9},
         {"wheel / slider drag picture rate", "BM_drag_rate_wheel_vs_slider/iterations:1/real_time:ratio", "", 0}});
    Session::get().close();
    return rc;
}
