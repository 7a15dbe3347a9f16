// Crop mode on a 24-megapixel photo (its 1920 x 1280 preview) in a 1920 x 1080 window, the photo
// turned 10 degrees, in one run:
// - BM_crop_drag_repaint: a move of the bottom-right crop handle followed by the viewport painting
//   a whole frame (checkerboard, turned picture, overlay, border), against a plain QPainter
//   drawImage of the same preview through the same turn into the same target, paired and
//   interleaved;
// - BM_crop_move_ui_work: a handle move through the event loop until the viewport has painted it;
//   the UI thread's own CPU time per move (p50, p95) and the wall time (p95) are counters.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <ctime>
#include <vector>

#include "develop_rig.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/crop_controller.hpp"
#include "ui/develop/crop_overlay.hpp"
#include "ui/develop/viewport.hpp"
#include "ui_drive.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;
using develop_bench::clock_type;
using develop_bench::percentile;
using velquin_bench::pointer;

namespace {

constexpr double kDegrees = 10;

struct Session : develop_bench::RealCoreRig, develop_bench::Shared<Session> {
    Session() {
        ok = open(fx::gradient(6000, 4000), 95) && show(QSize(1920, 1080), true);
        if (!ok) return;
        waitIdle();
        editor->image().setActiveTool(models::EditorTool::crop);
        ui::CropController& c = viewport->cropController();
        c.setRotation(kDegrees);
        start = c.imageBounds().adjusted(c.imageBounds().width() * 0.1, c.imageBounds().height() * 0.1,
                                         -c.imageBounds().width() * 0.1, -c.imageBounds().height() * 0.1);
        c.updateRect(start);
        ok = viewport->isCropping();
        notReady = "crop mode did not start";
    }
    // The crop each drag starts from: 80 % of the photo, centred.
    QRectF start;
    // Where the bottom-right handle is drawn.
    QPointF handle() const {
        const ui::CropController& c = viewport->cropController();
        return viewport->cropFrameTransform().map(c.cropRect().bottomRight());
    }
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The k-th move of a drag pressed at `from`: back and forth between two places inwards.
QPointF moveAt(QPointF from, int k) { return from - QPointF(40 + 40 * (k % 2), 30 + 30 * (k % 2)); }

void BM_crop_drag_repaint(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    ui::CropOverlay* overlay = s.viewport->cropOverlay();
    const QImage& preview = s.editor->image().previewImage();
    QImage frame(s.viewport->size(), QImage::Format_ARGB32_Premultiplied);
    const QTransform turn = s.viewport->imageTransform();
    const QPointF from = s.handle();
    pointer(overlay, from, true);
    if (!overlay->activeHandle()) {
        state.SkipWithError("the handle was not hit");
        return;
    }
    int k = 0;
    velquin_bench::paired(
        state, "crop_drag",
        [&] {
            pointer(overlay, moveAt(from, k++));
            QPainter p(&frame);
            s.viewport->paintFrame(p);
        },
        "drawImage",
        [&] {
            QPainter p(&frame);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(turn);
            p.drawImage(QPointF(0, 0), preview);
        });
    pointer(overlay, moveAt(from, k), false, true);
    s.viewport->cropController().updateRect(s.start);
    state.counters["preview_w"] = preview.width();
    state.counters["frame_w"] = frame.width();
}

void BM_crop_move_ui_work(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    ui::CropOverlay* overlay = s.viewport->cropOverlay();
    const QPointF from = s.handle();
    pointer(overlay, from, true);
    if (!overlay->activeHandle()) {
        state.SkipWithError("the handle was not hit");
        return;
    }
    std::vector<double> cpu, wall;
    int k = 0;
    for (auto _ : state) {
        const int paints = s.viewport->paintCount();
        const auto t0 = clock_type::now();
        const double c0 = threadCpuMs();
        pointer(overlay, moveAt(from, k++));
        // Waiting blocks without spinning, so the thread's CPU time is the work alone.
        const auto giveUp = clock_type::now() + std::chrono::seconds(10);
        while (s.viewport->paintCount() == paints && clock_type::now() < giveUp)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (s.viewport->paintCount() == paints) {
            state.SkipWithError("a handle move painted nothing");
            break;
        }
        cpu.push_back(threadCpuMs() - c0);
        wall.push_back(develop_bench::msSince(t0));
    }
    pointer(overlay, moveAt(from, k), false, true);
    s.viewport->cropController().updateRect(s.start);
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p95_ms"] = percentile(cpu, 0.95);
    state.counters["wall_p95_ms"] = percentile(wall, 0.95);
}

}  // namespace

BENCHMARK(BM_crop_drag_repaint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_crop_move_ui_work)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = velquin_bench::run(
        argc, argv,
        {{"crop handle drag repaint / turned drawImage of the preview", "BM_crop_drag_repaint/real_time:ratio", "", 1.5},
         {"crop handle move, UI thread work p95 (ms)", "BM_crop_move_ui_work/iterations:120/real_time:cpu_p95_ms", "", 16},
         {"crop handle move, UI thread work p50 (ms)", "BM_crop_move_ui_work/iterations:120/real_time:cpu_p50_ms", "", 0},
         {"crop handle move to painted, wall p95 (ms)", "BM_crop_move_ui_work/iterations:120/real_time:wall_p95_ms", "", 0}});
    Session::get().close();
    return rc;
}
