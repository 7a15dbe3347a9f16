// The mask overlay's share of a viewport frame, side by side in one run, on the real core with a
// 24-megapixel photo open in a 1920 x 1080 window and four mask layers of the preview's size:
// - BM_overlay_frame: a frame painted with the active layer's four washes (red, exposure,
//   temperature, tint) against the same frame with the active layer neutral and the overlay off
//   (the plain frame), paired and interleaved; each side first picks its layer, so both pay the
//   same state calls. "ratio" is the masked frame over the plain one: the overlay adds ratio - 1.
// - BM_overlay_wash_change: the same, with the masked side's tint changing every frame (a drag
//   on the layer's Tint slider), so its washes are laid anew each time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>

#include "develop_rig.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/viewport.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;

namespace {

struct Session : develop_bench::RealCoreRig, develop_bench::Shared<Session> {
    QString masked, neutral;

    Session() {
        ok = open(fx::gradient(6000, 4000), 95) && show(QSize(1920, 1080), true);
        if (!ok) return;
        waitIdle();
        services::ImageState& image = editor->image();
        const int w = image.previewWidth(), h = image.previewHeight();
        // Four soft ellipses of the preview's size; the last added is the washed one.
        for (int k = 0; k < 4; ++k) {
            QByteArray bytes(qsizetype(w) * h, '\0');
            const double cx = w * (0.3 + 0.13 * k), cy = h * 0.5, rx = w * 0.25, ry = h * 0.35;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
                    bytes[qsizetype(y) * w + x] = char(d >= 1 ? 0 : int(255 * (1 - d * d)));
                }
            models::MaskLayer layer;
            layer.id = QStringLiteral("bench_%1").arg(k);
            layer.label = QStringLiteral("Layer %1").arg(k + 1);
            layer.width = w;
            layer.height = h;
            layer.bytes = std::make_shared<const QByteArray>(bytes);
            image.addMaskLayer(layer);
        }
        neutral = QStringLiteral("bench_0");
        masked = QStringLiteral("bench_3");
        image.updateActiveMaskParams({{"exposure", 2.0}, {"temperature", 40.0}, {"tint", 30.0}});
        // The overlays are built off the UI thread.
        velquin_bench::spinUntil([&] {
            for (const models::MaskLayer& l : image.maskLayers())
                if (!l.image) return false;
            return true;
        });
        ok = true;
    }

    // The layer, and the overlay on or off.
    void pick(const QString& id, bool overlay) {
        services::ImageState& image = editor->image();
        image.setActiveMask(id);
        if (image.showMaskOverlay() != overlay) image.toggleMaskOverlay();
    }
};

void pairedFrames(benchmark::State& state, bool changeWash) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    QImage frame(s.viewport->size(), QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    const int builds = s.viewport->washBuilds();
    velquin_bench::paired(
        state, "masked",
        [&] {
            s.pick(s.masked, true);
            if (changeWash) s.editor->image().updateActiveMaskParams({{"tint", 30.0 + (++k % 2)}});
            QPainter p(&frame);
            s.viewport->paintFrame(p);
        },
        "plain",
        [&] {
            s.pick(s.neutral, false);
            QPainter p(&frame);
            s.viewport->paintFrame(p);
        });
    state.counters["wash_builds"] = s.viewport->washBuilds() - builds;
    state.counters["mask_w"] = s.editor->image().previewWidth();
}

void BM_overlay_frame(benchmark::State& state) { pairedFrames(state, false); }
void BM_overlay_wash_change(benchmark::State& state) { pairedFrames(state, true); }

}  // namespace

BENCHMARK(BM_overlay_frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_overlay_wash_change)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = velquin_bench::run(
        argc, argv,
        {{"frame with four mask layers' washes / plain frame", "BM_overlay_frame/real_time:ratio", "", 2.0},
         {"frame laying changed washes / plain frame (report only)", "BM_overlay_wash_change/real_time:ratio", "", 0}});
    Session::get().close();
    return rc;
}
