// A Subject mask as the user gets it, beside the core's own work, in one run: a 6000 x 4000 photo
// (quality 92) open in the real core, its committed preview 1920 wide, no model files (the simple
// mask, as on a fresh machine).
// - BM_subject_to_overlay: the state's selectSubject (the "Subject" button's call: the local pass,
//   the core pass, the new layer) until the viewport of a 1920 x 1080 window has painted the
//   layer's red wash, paired and interleaved with the core's generate_ai_mask alone through the
//   client for the same preview; the ratio of the two says what the UI's side adds (goal: at most
//   10 %); added_ms is the part up to the layer's arrival in the state, ready_ms the part up to
//   the state's overlay image, built off the UI thread; paired_ratio the median of each
//   iteration's own ratio of its two sides; own_ms the part from the layer's arrival in the state
//   to the wash shown, the UI's own work whatever the core's call took.
// Each side's new layer is removed again outside the timed part, with the same clean-up (the
// picture rendered without it, the preview fetched again and painted), so the core holds none
// between iterations and each side starts from the same memory and an idle viewport: on this
// machine a fresh page costs much, and a side that freed less before it would find more of it;
// a repaint left pending would run beside the next side's call.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QThreadPool>

#include <optional>
#include <vector>

#include "core_client/calls.hpp"
#include "develop_rig.hpp"
#include "image_fixtures.hpp"
#include "models/edit_commands.hpp"
#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "services/image_state.hpp"
#include "ui_drive.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;
using develop_bench::clock_type;
using velquin_bench::await;
using velquin_bench::spinUntil;

namespace {

struct Session : develop_bench::RealCoreRig, develop_bench::Shared<Session> {
    Session() {
        notReady = "the real core did not load or open the photo at 1920";
        if (!open(fx::photo(6000, 4000, 3), 92) || !show(QSize(1920, 1080), true)) return;
        waitIdle();
        ok = editor->image().previewWidth() == 1920;
    }
};

void BM_subject_to_overlay(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    services::ImageState& image = s.editor->image();
    std::vector<double> ui_ms, core_ms, added_ms, ready_ms, own_ms;
    bool ui_first = true;
    int simple = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool ui = (k == 0) == ui_first;
            const std::size_t layers = image.maskLayers().size();
            const auto t0 = clock_type::now();
            if (ui) {
                const int washes = s.viewport->washBuilds();
                // When the layer reached the state: what follows up to the wash shown is the UI's
                // own work, apart from however long the core took.
                std::optional<clock_type::time_point> arrived;
                const auto watch = QObject::connect(&image, &services::ImageState::masksChanged, [&] {
                    if (!arrived && image.maskLayers().size() > layers) arrived = clock_type::now();
                });
                auto done = image.selectSubject();
                spinUntil([&] { return image.maskLayers().size() > layers; });
                added_ms.push_back(develop_bench::msSince(t0));
                spinUntil([&] { return s.viewport->washBuilds() > washes; });
                ui_ms.push_back(develop_bench::msSince(t0));
                QObject::disconnect(watch);
                if (arrived) own_ms.push_back(develop_bench::msSince(*arrived));
                spinUntil([&] {
                    const models::MaskLayer* l = image.activeMaskLayer();
                    return l != nullptr && l->image.has_value();
                });
                ready_ms.push_back(develop_bench::msSince(t0));
                benchmark::DoNotOptimize(done);
            } else {
                auto mask = await(core_client::generateAiMask(QStringLiteral("subject"), std::nullopt));
                if (!mask) {
                    state.SkipWithError("the core made no mask");
                    return;
                }
                core_ms.push_back(develop_bench::msSince(t0));
                // The clean-up the state's delete makes on the other side (the layer taken out of the
                // picture, the preview fetched again), so that each side starts from the same memory.
                (void)await(core_client::deleteLayer(mask->maskId()));
                (void)await(core_client::applyTonePreview(models::adjustToneJson({}, QStringLiteral("Mask"))));
                await(image.refreshPreview());
                // The picture without the layer painted now, not during the next side's call.
                s.viewport->repaint();
                continue;
            }
            if (image.activeMaskLayer()->simpleMaskStoodIn) ++simple;
            if (image.activeMaskLayer()->width != 1920) state.SkipWithError("the layer has no core mask");
            image.deleteActiveMask();
            s.waitIdle();
            s.viewport->repaint();
        }
        ui_first = !ui_first;
    }
    const double u = develop_bench::percentile(ui_ms, 0.5), c = develop_bench::percentile(core_ms, 0.5);
    state.counters["path_ms"] = u;
    state.counters["core_ms"] = c;
    state.counters["added_ms"] = develop_bench::percentile(added_ms, 0.5);
    state.counters["added_ratio"] = c > 0 ? state.counters["added_ms"] / c : 0;
    state.counters["ready_ms"] = develop_bench::percentile(ready_ms, 0.5);
    state.counters["ratio"] = c > 0 ? u / c : 0;
    // Each iteration's two sides ran one after the other: their ratio, taken pair by pair, follows
    // the load less than the ratio of the two medians does.
    std::vector<double> paired;
    for (std::size_t k = 0; k < std::min(ui_ms.size(), core_ms.size()); ++k)
        if (core_ms[k] > 0) paired.push_back(ui_ms[k] / core_ms[k]);
    state.counters["paired_ratio"] = develop_bench::percentile(paired, 0.5);
    state.counters["own_ms"] = develop_bench::percentile(own_ms, 0.5);
    state.counters["own_share"] = c > 0 ? state.counters["own_ms"] / c : 0;
    state.counters["simple_masks"] = simple;
}

}  // namespace

BENCHMARK(BM_subject_to_overlay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = velquin_bench::run(
        argc, argv,
        {{"masks: Subject to overlay shown / core generate_ai_mask alone",
          "BM_subject_to_overlay/iterations:40/real_time:ratio", "", 1.1},
         {"masks: the same, median of each iteration's pair",
          "BM_subject_to_overlay/iterations:40/real_time:paired_ratio", "", 0},
         {"masks: the UI's own part (layer in the state to wash shown) / core generate_ai_mask alone",
          "BM_subject_to_overlay/iterations:40/real_time:own_share", "", 0},
         {"masks: Subject to layer in the state / core generate_ai_mask alone",
          "BM_subject_to_overlay/iterations:40/real_time:added_ratio", "", 0},
         {"masks: Subject to overlay shown (ms, median)", "BM_subject_to_overlay/iterations:40/real_time:path_ms", "", 0},
         {"masks: the UI's own part (ms, median)", "BM_subject_to_overlay/iterations:40/real_time:own_ms", "", 0},
         {"masks: Subject to the state's overlay image (ms, median)", "BM_subject_to_overlay/iterations:40/real_time:ready_ms", "", 0},
         {"masks: core generate_ai_mask alone (ms, median)", "BM_subject_to_overlay/iterations:40/real_time:core_ms", "", 0}});
    Session::get().close();
    return rc;
}
