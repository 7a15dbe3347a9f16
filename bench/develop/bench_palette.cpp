// The palette of the open image as the user gets it, against its 50 ms bound, in one run: a
// 6000 x 4000 photo (quality 92) open in the real core, the tone panel's palette section shown.
// - BM_palette_to_swatches: the state's refreshPalette (the call behind "Rescan" and after every
//   look) until the section shows the new swatches, paired and interleaved with
//   BM_palette_core_call's work, the core's extract_image_palette alone through the client; the
//   ratio of the two says what the UI's side adds;
// - the user's path in milliseconds (median of the iterations) over the 50 ms bound.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core_client/calls.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "ui_drive.hpp"
#include "develop_rig.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/palette_section.hpp"
#include "ui/develop/tone_panel.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;
using develop_bench::clock_type;
using velquin_bench::await;
using velquin_bench::spinUntil;

namespace {

constexpr double kBoundMs = 50;

// The real core with the photo open, a window holding the tone panel alone.
struct Session : develop_bench::RealCoreRig, develop_bench::Shared<Session> {
    ui::PaletteSection* palette = nullptr;

    Session() {
        notReady = "the real core did not load or open the photo at 1920";
        if (!open(fx::photo(6000, 4000, 3), 92) || !show(QSize(320, 1080), false)) return;
        waitIdle();
        palette = panel->findChild<ui::PaletteSection*>();
        ok = palette != nullptr && !editor->image().currentPalette().empty() &&
             editor->image().previewImage().width() == 1920;
    }
};

void BM_palette_to_swatches(benchmark::State& state) {
    Session* ready = Session::ready(state);
    if (ready == nullptr) return;
    Session& s = *ready;
    std::vector<double> ui_ms;
    std::vector<double> core_ms;
    bool shown = false;
    const auto connection = QObject::connect(s.palette, &ui::PaletteSection::swatchesShown, [&] { shown = true; });
    bool ui_first = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool ui = (k == 0) == ui_first;
            const auto t0 = clock_type::now();
            if (ui) {
                shown = false;
                auto done = s.editor->image().refreshPalette();
                spinUntil([&] { return shown; });
                benchmark::DoNotOptimize(done);
            } else {
                auto colours = await(core_client::extractImagePalette());
                if (!colours || colours->empty()) state.SkipWithError("the core extracted nothing");
                benchmark::DoNotOptimize(colours);
            }
            (ui ? ui_ms : core_ms).push_back(develop_bench::msSince(t0));
        }
        ui_first = !ui_first;
    }
    QObject::disconnect(connection);
    const double u = develop_bench::percentile(ui_ms, 0.5), c = develop_bench::percentile(core_ms, 0.5);
    state.counters["path_ms"] = u;
    state.counters["core_ms"] = c;
    state.counters["ratio"] = c > 0 ? u / c : 0;
    state.counters["bound_ratio"] = u / kBoundMs;
    state.counters["swatches"] = double(s.palette->swatches().size());
    state.counters["preview_w"] = s.editor->image().previewImage().width();
}

}  // namespace

BENCHMARK(BM_palette_to_swatches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = velquin_bench::run(
        argc, argv,
        {{"palette: state to swatches / 50 ms bound (median)", "BM_palette_to_swatches/iterations:40/real_time:bound_ratio",
          "", 1.0},
         {"palette: state to swatches / core extract_image_palette alone", "BM_palette_to_swatches/iterations:40/real_time:ratio",
          "", 0},
         {"palette: state to swatches (ms, median)", "BM_palette_to_swatches/iterations:40/real_time:path_ms", "", 50}});
    Session::get().close();
    return rc;
}
