// The develop screens side by side with their bounds, in one run:
// - BM_paint_frame: the viewport painting one 1920 x 1080 frame of a 1920 x 1280 preview
//   (checkerboard, picture, border) against QPainter::drawImage of the same preview into the same
//   rectangle of the same target, paired and interleaved;
// - BM_move_to_pixels: a pointer move on the Exposure slider to the viewport painting the new
//   picture, against BM_core_live_round, the core's own live round for the same value change
//   (apply_tone_preview at 720 plus get_preview_rgba), on a 24-megapixel photo in a 1920 x 1080
//   window; the p50 and p95 of the move are counters;
// - BM_release_vs_commit: the release of a drag to the viewport painting the sharp 1920 frame,
//   and the core's execute_command of the same kind of change plus the fetch, each after a live
//   round at 720 as in a drag, in turn;
// - BM_drag_rate: a 3 s drag (a move every 16 ms): new pictures per second, beside the core's live
//   loop given a new value on the same 16 ms schedule for 3 s in the same benchmark (one round of
//   render at 720 and fetch at a time); "ratio" is the drag's rate over the loop's, "flat_out_fps"
//   the loop's rate with no pause between rounds, "stall_ms" the longest the UI thread went without
//   turning its event loop during the drag.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "core_client/calls.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "ui_drive.hpp"
#include "user_path.hpp"
#include "develop_rig.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/slider.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;
using develop_bench::clock_type;
using develop_bench::percentile;
using velquin_bench::await;
using velquin_bench::pointer;
using velquin_bench::spinUntil;

namespace {

// The real core with one 24-megapixel photo open, a 1920 x 1080 window holding the viewport and
// the tone panel.
struct Session : develop_bench::RealCoreRig, develop_bench::Shared<Session> {
    Session() {
        ok = open(fx::gradient(6000, 4000), 95) && show(QSize(1920, 1080), true);
        if (ok) waitIdle();
    }
};

// ---- painting ----

void BM_paint_frame(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    // The reference draws the preview in the form Qt scales fastest.
    const QImage shown = s.editor->image().previewImage().convertToFormat(QImage::Format_RGB32);
    QImage frame(s.viewport->size(), QImage::Format_ARGB32_Premultiplied);
    const QRectF drawn = s.viewport->drawnRect();
    velquin_bench::paired(
        state, "viewport",
        [&] {
            QPainter p(&frame);
            s.viewport->paintFrame(p);
        },
        "drawImage",
        [&] {
            QPainter p(&frame);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(drawn, shown);
        });
    state.counters["preview_w"] = shown.width();
    state.counters["frame_w"] = frame.width();
}

// ---- a move to its pixels, and the core's round ----

void BM_move_to_pixels(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    ui::VornSlider* slider = s.panel->row("exposure")->slider();
    const double y = slider->height() / 2.0;
    const double left = slider->width() * 0.55, right = slider->width() * 0.85;
    s.movesToPixels(
        state, slider, QPointF(left, y), [&](int i) { return QPointF(i % 2 ? left : right, y); },
        [&](int k) { return QPointF(k % 2 ? left : right, y); }, QPointF(left, y));
}

void BM_core_live_round(benchmark::State& state) {
    if (Session::ready(state) == nullptr) return;
    bool high = true;
    std::vector<double> ms;
    for (auto _ : state) {
        const double v = high ? 1.5 : 0.5;
        high = !high;
        const auto t0 = clock_type::now();
        const QString json = QStringLiteral(
                                 R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0.0,"new_value":%1}],"label":"Exposure"}})")
                                 .arg(v);
        auto applied = await(core_client::applyTonePreview(json));
        auto fetched = await(core_client::getPreviewRgba());
        ms.push_back(develop_bench::msSince(t0));
        benchmark::DoNotOptimize(fetched);
        if (!applied || !fetched) state.SkipWithError("the core failed");
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
}

// ---- a release to the sharp frame, and the core's commit ----

// In turn, the order swapped every iteration (the core's own time drifts from run to run): the
// release of a drag to the viewport painting the sharp 1920 frame, and the core's execute_command
// of the same kind of change plus the fetch, each after a live round at 720 as in a drag.
void BM_release_vs_commit(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    ui::VornSlider* slider = s.panel->row("shadows")->slider();
    const double y = slider->height() / 2.0;
    bool toRight = true;
    // A drag (untimed), then its release to the sharp frame painted (timed).
    auto drag = [&] {
        const double from = slider->thumbCenter().x();
        const double to = slider->width() * (toRight ? 0.8 : 0.3);
        toRight = !toRight;
        pointer(slider, QPointF(from, y), true);
        const qint64 key = s.editor->image().previewImage().cacheKey();
        pointer(slider, QPointF(to, y));
        spinUntil([&] { return s.editor->image().previewImage().cacheKey() != key && !s.editor->isProcessing(); });
        return to;
    };
    auto release = [&](double at) {
        const int paints = s.viewport->paintCount();
        pointer(slider, QPointF(at, y), false, true);
        spinUntil([&] { return s.editor->image().previewImage().width() == 1920 && s.viewport->paintCount() > paints; });
    };
    auto seconds = [](clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); };
    auto tone = [](const char* id, double v) {
        return QStringLiteral(R"({"AdjustTone":{"deltas":[{"param_id":"%1","old_value":0.0,"new_value":%2}],"label":"Highlights"}})")
            .arg(QLatin1String(id))
            .arg(v);
    };
    // The first commits after live frames prepare the core's caches of both sizes.
    for (int i = 0; i < 6; ++i) {
        release(drag());
        spinUntil([&] { return !s.editor->isProcessing(); });
        await(core_client::applyTonePreview(tone("highlights", 10)));
        await(core_client::executeCommand(tone("highlights", i)));
        await(core_client::getPreviewRgba());
    }
    bool high = true;
    velquin_bench::alternate(
        state, "release",
        [&] {
            const double at = drag();
            const auto t0 = clock_type::now();
            release(at);
            const double t = seconds(t0);
            spinUntil([&] { return !s.editor->isProcessing(); });  // the history read back
            return t;
        },
        "commit",
        [&] {
            const QString json = tone("highlights", high ? 30 : -30);
            high = !high;
            await(core_client::applyTonePreview(json));
            await(core_client::getPreviewRgba());
            const auto t0 = clock_type::now();
            auto done = await(core_client::executeCommand(json));
            auto fetched = await(core_client::getPreviewRgba());
            const double t = seconds(t0);
            return done && fetched ? t : -1.0;
        });
}

// ---- a 3 s drag ----

void BM_drag_rate(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    ui::VornSlider* slider = s.panel->row("contrast")->slider();
    const double y = slider->height() / 2.0;
    double dragRate = 0, loopRate = 0, flatRate = 0, stall = 0;
    for (auto _ : state) {
        // The drag: a move every 16 ms, back and forth over the track.
        const QPointF middle(slider->width() * 0.5, y);
        const develop_bench::DragResult drag = s.drag(
            slider, middle, [&](int step) { return QPointF(slider->width() * (0.2 + 0.6 * develop_bench::triangle(step)), y); },
            middle);
        dragRate = drag.fps;
        stall = std::max(stall, drag.stallMs);

        // The core's live loop on the same schedule: a new value every 16 ms, one round (render at
        // 720, then fetch) at a time, the newest value taken when a round ends.
        QElapsedTimer t;
        t.start();
        int rounds = 0;
        qint64 nextMove = 0;
        int step = 0;
        bool wanted = false;
        std::optional<async::Future<void>> inFlight;
        auto round = [](QString json) -> async::Future<void> {
            auto applied = core_client::applyTonePreview(json);
            co_await std::move(applied);
            auto fetched = core_client::getPreviewRgba();
            co_await std::move(fetched);
        };
        while (t.elapsed() < 3000) {
            const qint64 now = t.elapsed();
            if (now >= nextMove) {
                ++step;
                wanted = true;
                nextMove = now + 16;
            }
            if (inFlight && inFlight->isReady()) {
                inFlight.reset();
                ++rounds;
            }
            if (!inFlight && wanted) {
                wanted = false;
                const QString json = QStringLiteral(
                                         R"({"AdjustTone":{"deltas":[{"param_id":"contrast","old_value":0.0,"new_value":%1}],"label":"Contrast"}})")
                                         .arg(step % 60);
                inFlight = round(json);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        if (inFlight) await(std::move(*inFlight));
        loopRate = rounds / 3.0;

        // And flat out, for the record.
        t.restart();
        int flat = 0;
        while (t.elapsed() < 3000) {
            const QString json = QStringLiteral(
                                     R"({"AdjustTone":{"deltas":[{"param_id":"contrast","old_value":0.0,"new_value":%1}],"label":"Contrast"}})")
                                     .arg(flat % 2 ? 20 : 40);
            await(core_client::applyTonePreview(json));
            await(core_client::getPreviewRgba());
            ++flat;
        }
        flatRate = flat / 3.0;
        const QString reset = QStringLiteral(
            R"({"AdjustTone":{"deltas":[{"param_id":"contrast","old_value":0.0,"new_value":0.0}],"label":"Contrast"}})");
        await(core_client::applyTonePreview(reset));
    }
    state.counters["drag_fps"] = dragRate;
    state.counters["loop_fps"] = loopRate;
    state.counters["flat_out_fps"] = flatRate;
    state.counters["ratio"] = loopRate > 0 ? dragRate / loopRate : 0;
    state.counters["stall_ms"] = stall;
}

}  // namespace

BENCHMARK(BM_paint_frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_move_to_pixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_core_live_round)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_release_vs_commit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_drag_rate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // The benchmarks run without a display, as the other screens' benchmarks do.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = velquin_bench::run(argc, argv,
                                      {{"viewport frame / drawImage of the preview", "BM_paint_frame/real_time:ratio", "", 2.0},
                                       {"move to new pixels / core live round (p50)",
                                        "BM_move_to_pixels/iterations:60/real_time:p50_ms",
                                        "BM_core_live_round/iterations:60/real_time:p50_ms", 0},
                                       {"release to the sharp frame / core commit and fetch (medians, in turn)",
                                        "BM_release_vs_commit/iterations:30/manual_time:ratio", "", 1.3},
                                       {"move to new pixels p50 (ms)", "BM_move_to_pixels/iterations:60/real_time:p50_ms", "", 50},
                                       {"move to new pixels p95 (ms)", "BM_move_to_pixels/iterations:60/real_time:p95_ms", "", 100},
                                       {"core live loop / drag picture rate (inverse of goal >= 0.8)",
                                        "BM_drag_rate/iterations:1/real_time:loop_fps", "BM_drag_rate/iterations:1/real_time:drag_fps", 1.25},
                                       {"longest UI thread stall during the drag (ms)", "BM_drag_rate/iterations:1/real_time:stall_ms", "", 16}});
    Session::get().close();
    return rc;
}
