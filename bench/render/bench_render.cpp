// Render throughput per parameter set, size and worker count, against a memory-copy bound measured
// in the same run: four frame copies on all cores (the three stage buffers and the cached copy a
// render writes), and one brush stroke of 1,000 and of 10,000 points against the basic set; the
// RGBA8 form rendered a band of rows at a time (as the open image's export takes it) against the
// whole render's RGBA8 form, in turn; the composite stage's sRGB output (the shared fast transfer)
// against its gamma 2.2 output (the exact power), in turn. The 6000 x 4000 runs are registered when
// VELQUIN_BENCH_LARGE=1.
#include <benchmark/benchmark.h>

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "domain/dag/composite.hpp"
#include "domain/dag/dag_engine.hpp"
#include "domain/dag/neighbourhood.hpp"
#include "domain/dag/zone_a.hpp"
#include "ratio_report.hpp"

namespace {

using corlith::dag::AiMask;
using corlith::dag::DagEngine;
using corlith::dag::NodeParams;

struct Size {
    std::uint32_t w, h;
    // Gives "720x540" and the like. main() builds both the registered benchmark names and the
    // ratio names from it, so the two stay in step when the format changes.
    std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

// A smooth image with some noise, so every branch of the kernel is taken somewhere.
const std::vector<float>& source(Size s) {
    // Each image is built on first request and kept until the process ends. The unique_ptr keeps a
    // vector in place when the cache grows, so references handed out earlier remain valid. There
    // is no lock: calls must not overlap.
    static std::vector<std::pair<std::uint64_t, std::unique_ptr<std::vector<float>>>> cache;
    // Width in the high 32 bits and height in the low 32, so 720x540 and 540x720 get different
    // keys.
    const std::uint64_t key = (std::uint64_t{s.w} << 32) | s.h;
    for (auto& [k, v] : cache) {
        if (k == key) return *v;
    }
    auto img = std::make_unique<std::vector<float>>(std::size_t{s.w} * s.h * 4);
    // The fixed seed gives each run of the same binary the same pixels, so timings do not shift
    // with the input.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    for (std::uint32_t y = 0; y < s.h; ++y) {
        for (std::uint32_t x = 0; x < s.w; ++x) {
            float* p = img->data() + (std::size_t{y} * s.w + x) * 4;
            const float fx = float(x) / float(s.w), fy = float(y) / float(s.h);
            // The wave spans 0.05 to 0.95 and the noise adds at most 0.03 either way, so the
            // colour channels stay within about 0.02 to 0.98 without clamping.
            p[0] = 0.5f + 0.45f * std::sin(6.0f * fx + 1.0f) + noise(gen);
            p[1] = 0.5f + 0.45f * std::sin(5.0f * fy + 2.0f) + noise(gen);
            p[2] = 0.5f + 0.45f * std::sin(4.0f * (fx + fy)) + noise(gen);
            p[3] = 1.0f;
        }
    }
    cache.emplace_back(key, std::move(img));
    return *cache.back().second;
}

// The base of a chain: color() adds to this, with_clarity() to color(), and detail() to
// with_clarity(). The ratio of two neighbouring sets therefore shows what the added settings cost,
// and a change here moves every set built on it.
NodeParams basic() {
    NodeParams p;
    p.temperature = 15;
    p.tint = -10;
    p.exposure = 0.3f;
    p.contrast = 20;
    p.highlights = -30;
    p.shadows = 25;
    p.whites = 10;
    p.blacks = -8;
    p.vibrance = 20;
    p.saturation = 10;
    p.dehaze = 12;
    return p;
}

NodeParams color() {
    NodeParams p = basic();
    p.tone_curve_enabled = true;
    p.tone_curve_points = {{0, 0}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.8f}, {1, 1}};
    p.tone_curve_r = {{0, 0}, {0.5f, 0.52f}, {1, 1}};
    p.tone_curve_b = {{0, 0.02f}, {1, 0.97f}};
    p.hsl_enabled = true;
    p.hsl_orange_hue = 6;
    p.hsl_orange_saturation = 10;
    p.hsl_blue_saturation = -15;
    p.hsl_green_luminance = 12;
    p.color_grading_enabled = true;
    p.cg_shadow_hue = 220;
    p.cg_shadow_saturation = 20;
    p.cg_midtone_hue = 30;
    p.cg_midtone_saturation = 8;
    p.cg_highlight_hue = 45;
    p.cg_highlight_saturation = 15;
    p.cg_global_hue = 4;
    p.cg_global_saturation = 5;
    return p;
}

NodeParams with_clarity() {
    NodeParams p = color();
    p.clarity = 35;
    return p;
}

NodeParams detail() {
    NodeParams p = with_clarity();
    p.sharpening_amount = 40;
    return p;
}

// Three layers with the same tile pattern, each shifted by one step, so at any mask pixel the
// three values are 0, 0.5 and 1 in some order.
std::vector<corlith::dag::LocalAdjustmentLayer> three_masks() {
    std::vector<corlith::dag::LocalAdjustmentLayer> layers;
    for (int i = 0; i < 3; ++i) {
        AiMask l;
        l.id = "mask_" + std::to_string(i);
        // The mask size is fixed and equals none of the frame sizes main() registers.
        l.mask_width = 1024;
        l.mask_height = 768;
        l.mask.resize(std::size_t{l.mask_width} * l.mask_height);
        for (std::uint32_t y = 0; y < l.mask_height; ++y) {
            for (std::uint32_t x = 0; x < l.mask_width; ++x) {
                // Tiles of 128 x 96 make an 8 x 8 grid. For x = 130, y = 100 the sum is 1 + 1 + i:
                // layer 0 gets 2 % 3 = 2, so 1.0; layer 1 gets 3 % 3 = 0, so 0; layer 2 gets 0.5.
                l.mask[std::size_t{y} * l.mask_width + x] = ((x / 128 + y / 96 + i) % 3) * 0.5f;
            }
        }
        // Exposure runs 0.4, 0.1, -0.2 over the layers, and saturation 0, 15, 30, so no two layers
        // carry the same adjustment.
        l.params.exposure = 0.4f - 0.3f * i;
        l.params.saturation = 15.0f * i;
        l.params.clarity = 10.0f;
        l.params.temperature = -10.0f + 10.0f * i;
        layers.push_back(l);
    }
    return layers;
}

// One brush stroke of `points` points along a figure-eight across the frame (dabs of 5 % of the
// width with a soft edge, the pressure rising and falling), brightening by 0.5 EV.
std::vector<corlith::dag::LocalAdjustmentLayer> one_stroke(int points) {
    corlith::dag::BrushStroke stroke;
    for (int i = 0; i < points; ++i) {
        // One full turn, stopping a step short of the start so the first point is not repeated.
        // Positions stay within 0.1 to 0.9 across and 0.15 to 0.85 down, and pressure within 0.5
        // to 1.0; a quarter of the way round, the point is (0.9, 0.5) with pressure 0.75.
        const double t = 2 * 3.14159265358979323846 * i / points;
        stroke.points.emplace_back(static_cast<float>(0.5 + 0.4 * std::sin(t)), static_cast<float>(0.5 + 0.35 * std::sin(2 * t)),
                                   static_cast<float>(0.75 + 0.25 * std::cos(3 * t)));
    }
    stroke.size = 0.05f;
    stroke.flow = 0.8f;
    stroke.density = 1.0f;
    stroke.feather = 0.02f;
    corlith::dag::Brush brush;
    brush.id = "brush";
    brush.strokes = {stroke};
    brush.params.exposure = 0.5f;
    return {brush};
}

struct Set {
    std::string name;
    NodeParams params;
    bool masks;
    int stroke_points = 0;  // one brush stroke of this many points, when not 0
};

// One arena per thread count, kept for the whole process, so its set-up is not repeated by each
// benchmark or iteration. With a count of 1 the calling thread takes the only slot, and parallel
// loops inside run serially. Like source(), it has no lock.
tbb::task_arena& arena(int threads) {
    static std::vector<std::pair<int, std::unique_ptr<tbb::task_arena>>> arenas;
    for (auto& [n, a] : arenas) {
        if (n == threads) return *a;
    }
    arenas.emplace_back(threads, std::make_unique<tbb::task_arena>(threads));
    return *arenas.back().second;
}

void set_rate(benchmark::State& state, Size s) {
    // The library multiplies the value by the iteration count and divides by the elapsed time. A
    // 720x540 frame is 0.3888 MP, so 10 ms per iteration reads as 38.88 MP/s.
    state.counters["MP/s"] =
        benchmark::Counter(double(s.w) * s.h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void bm_render(benchmark::State& state, Set set, Size s, int threads) {
    const std::vector<float>& src = source(s);
    // The engine, its layers and the source image are made before the loop, so none of that set-up
    // is timed.
    DagEngine e;
    e.params = set.params;
    if (set.masks) e.layers = three_masks();
    // This assignment replaces the masks, so a set that asks for both would render the stroke
    // alone.
    if (set.stroke_points > 0) e.layers = one_stroke(set.stroke_points);
    for (auto _ : state) {
        e.dirty = true;  // every iteration runs the stages
        arena(threads).execute([&] { benchmark::DoNotOptimize(e.render(src, s.w, s.h)); });
    }
    set_rate(state, s);
}

void bm_cache_hit(benchmark::State& state, Size s) {
    const std::vector<float>& src = source(s);
    DagEngine e;
    e.params = color();
    // Untimed first render. The loop repeats the same call with the same input and parameters and
    // does not set dirty, unlike bm_render.
    e.render(src, s.w, s.h);
    for (auto _ : state) benchmark::DoNotOptimize(e.render(src, s.w, s.h));
    set_rate(state, s);
}

void bm_memcpy_bound(benchmark::State& state, Size s, int threads) {
    const std::vector<float>& src = source(s);
    // Filling the buffers here touches their memory before the clock starts, so the loop times
    // copying and not the first use of fresh pages.
    std::vector<std::vector<float>> dst(4, std::vector<float>(src.size()));
    const std::size_t n = src.size();
    for (auto _ : state) {
        arena(threads).execute([&] {
            const float* from = src.data();
            for (auto& d : dst) {
                float* to = d.data();
                // The range counts floats, and pieces of 65,536 (256 KiB) or fewer are not split
                // further. parallel_for returns only when the whole copy is done, so the next copy
                // reads a finished buffer.
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16),
                                  [&](const tbb::blocked_range<std::size_t>& r) {
                                      std::memcpy(to + r.begin(), from + r.begin(), r.size() * sizeof(float));
                                  });
                // Chains the copies: the source goes into the first buffer, the first into the
                // second, and so on, as stages that each read the previous one's output would.
                from = to;
            }
        });
        benchmark::ClobberMemory();
    }
    set_rate(state, s);
}

// The pass alone, into a buffer that stays mapped between iterations.
void bm_clarity(benchmark::State& state, Size s, int threads) {
    const std::vector<float>& src = source(s);
    const NodeParams p = detail();
    std::vector<float> out(src.size());
    for (auto _ : state) {
        arena(threads).execute([&] {
            // The row callback does nothing, so only the pass itself is timed.
            corlith::dag::detail::clarity_rows(src.data(), out.data(), s.w, s.h, p,
                                               [](std::size_t, float*, std::size_t) {});
        });
        benchmark::ClobberMemory();
    }
    set_rate(state, s);
    state.counters["radius"] = double(corlith::dag::clarity_radius(s.w));
}

// The bytes of each band copied into one 8-bit frame, as the export's 8-bit path does, against the
// whole render into its RGBA8 form; no output is cached.
void bm_bands_vs_whole(benchmark::State& state, Set set, Size s) {
    const std::vector<float>& src = source(s);
    DagEngine e;
    e.cache_capacity = 0;
    e.params = set.params;
    if (set.masks) e.layers = three_masks();
    std::vector<std::uint8_t> whole, frame(std::size_t{s.w} * s.h * 4);
    const std::size_t row_bytes = std::size_t{s.w} * 4;
    velquin_bench::paired(
        state, "bands",
        [&] {
            e.render_rgba8_bands(src, s.w, s.h, 128, [&](std::uint32_t first, std::uint32_t, std::span<const std::uint8_t> b) {
                // `first` is the band's first row: at 720 pixels wide a row is 2,880 bytes, so a
                // band from row 128 lands at byte 368,640. The length comes from the span, so a
                // band may hold any number of rows that fits the frame.
                std::memcpy(frame.data() + first * row_bytes, b.data(), b.size());
            });
        },
        "whole",
        [&] {
            e.dirty = true;
            e.render_rgba8(src, s.w, s.h, whole);
        });
}

// The composite stage over one frame's floats on every core: the sRGB output, through the shared
// fast transfer, against the gamma 2.2 output, through the exact power in double precision that the
// sRGB output took before it had the fast transfer (the same cost within a few operations).
void bm_srgb_vs_exact_power(benchmark::State& state, Size s) {
    const std::vector<float>& src = source(s);
    std::vector<float> srgb(src.size()), gamma(src.size());
    auto run = [&](std::vector<float>& dst, corlith::model::OutputProfile profile) {
        // The range counts pixels, hence the factors of 4: pixels 4096 to 8192 are floats 16384 to
        // 32768. It runs outside arena(), so it is not held to a chosen thread count.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, src.size() / 4, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
            // composite_in_place overwrites its input, so each call starts from a new copy of the
            // source; otherwise later iterations would encode values already encoded. Both sides
            // pay for this copy, which draws their ratio towards 1: costs of 2 and 6 with a copy
            // of 1 give 3/7, not 1/3.
            std::memcpy(dst.data() + r.begin() * 4, src.data() + r.begin() * 4, r.size() * 4 * sizeof(float));
            corlith::dag::composite_in_place(dst.data() + r.begin() * 4, r.size(), profile);
        });
    };
    velquin_bench::paired(
        state, "srgb", [&] { run(srgb, corlith::model::OutputProfile::SRgb); }, "gamma",
        [&] { run(gamma, corlith::model::OutputProfile::AdobeRgb); });
}

}  // namespace

int main(int argc, char** argv) {
    const int all = tbb::info::default_concurrency();
    std::vector<Size> sizes = {{720, 540}, {1920, 1440}};
    const char* large = std::getenv("VELQUIN_BENCH_LARGE");
    if (large != nullptr && std::string(large) == "1") sizes.push_back({6000, 4000});
    // Counts are added without duplicates, since two benchmarks of one name would have their times
    // pooled by the reporter. One core gives {1}, two give {1, 2}, eight give {1, 2, 8}.
    std::vector<int> thread_counts = {1};
    if (all >= 2) thread_counts.push_back(2);
    if (all > 2) thread_counts.push_back(all);
    // The masks set uses the detail parameters and the stroke sets the basic ones, so dividing by
    // "detail" or "basic" leaves the cost of the layers.
    const std::vector<Set> sets = {
        {"defaults", NodeParams{}, false}, {"basic", basic(), false},   {"color", color(), false},
        {"clarity", with_clarity(), false}, {"detail", detail(), false}, {"masks", detail(), true},
        {"stroke1000", basic(), false, 1000}, {"stroke10000", basic(), false, 10000},
    };
    // The full count is spelt "all", so the ratio names do not depend on the machine. This comes
    // first: on two cores the second count is named "threads:all", not "threads:2".
    auto tname = [all](int t) { return t == all ? std::string("all") : std::to_string(t); };

    std::vector<velquin_bench::Ratio> ratios;
    for (const Size& s : sizes) {
        for (int t : thread_counts) {
            const std::string suffix = "/" + s.name() + "/threads:" + tname(t);
            // UseRealTime matters because the work is spread over TBB's threads, while the default
            // CPU time covers the benchmark's own thread. It also appends "/real_time" to the
            // name, which the ratio names below must include.
            benchmark::RegisterBenchmark(("memcpy_bound" + suffix).c_str(), bm_memcpy_bound, s, t)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            for (const Set& set : sets) {
                benchmark::RegisterBenchmark(("render/" + set.name + suffix).c_str(), bm_render, set, s, t)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(("clarity_pass" + suffix).c_str(), bm_clarity, s, t)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (const Set& set : sets) {
            if (set.name != "clarity" && set.name != "detail" && set.name != "masks") continue;
            const std::string name = "bands_vs_whole/" + set.name + "/" + s.name();
            // An even iteration count lets each side of paired() go first equally often, here
            // three times each. Wall time is not requested because paired() keeps its own clock.
            benchmark::RegisterBenchmark(name.c_str(), bm_bands_vs_whole, set, s)->Unit(benchmark::kMillisecond)->Iterations(6);
            // The empty denominator marks the counter as a finished ratio, and the goal of 0
            // prints it without a verdict.
            ratios.push_back({set.name + " " + s.name() + " RGBA8 in bands / whole, all cores", name + ":ratio", "", 0.0});
        }
        const std::string transfer = "srgb_vs_exact_power/" + s.name();
        benchmark::RegisterBenchmark(transfer.c_str(), bm_srgb_vs_exact_power, s)->Unit(benchmark::kMillisecond)->Iterations(20);
        ratios.push_back({"composite output " + s.name() + ", sRGB (fast transfer) / gamma 2.2 (exact power), all cores",
                          transfer + ":ratio", "", 0.0});
        const std::string one = "/" + s.name() + "/threads:1/real_time";
        const std::string many = "/" + s.name() + "/threads:" + tname(all) + "/real_time";
        // Only the 1920 size has a goal: if the four copies take 10 ms, the color render may take
        // up to 40 ms.
        ratios.push_back({"color " + s.name() + ", all cores / 4-copy memcpy bound", "render/color" + many,
                          "memcpy_bound" + many, s.w == 1920 ? 4.0 : 0.0});
        // The ratio includes the color render itself, so adding at most 1x means a goal of 2.0: 20
        // ms for color and 38 ms with clarity give 1.9, which is met.
        ratios.push_back({"clarity / color " + s.name() + ", all cores (clarity adds <= 1x)", "render/clarity" + many,
                          "render/color" + many, 2.0});
        ratios.push_back({"detail (clarity and sharpening) / color " + s.name() + ", all cores", "render/detail" + many,
                          "render/color" + many, 0.0});
        ratios.push_back({"clarity pass alone / color render " + s.name() + ", all cores", "clarity_pass" + many,
                          "render/color" + many, 1.0});
        ratios.push_back({"clarity pass alone / 4-copy memcpy bound " + s.name() + ", all cores",
                          "clarity_pass" + many, "memcpy_bound" + many, 0.0});
        ratios.push_back({"masks (three AI-mask layers) / detail " + s.name() + ", all cores (layers add <= 1x)",
                          "render/masks" + many, "render/detail" + many, 2.0});
        ratios.push_back({"masks (three AI-mask layers) / detail " + s.name() + ", 1 core (layers add <= 1x)",
                          "render/masks" + one, "render/detail" + one, 2.0});
        // These strings complete the set names "stroke1000" and "stroke10000" above; a stroke set
        // renamed there must be renamed here too, or its ratio prints "not measured".
        for (const std::string points : {"1000", "10000"}) {
            ratios.push_back({"one " + points + "-point brush stroke / basic " + s.name() + ", all cores",
                              "render/stroke" + points + many, "render/basic" + many, 0.0});
        }
        // Speedup is the one-core time over the all-core time, so 80 ms against 16 ms gives 5.
        // More is better here, while Ratio::goal is an upper limit, so the target stands in the
        // label and the goal is 0. On 8 cores 0.6 * 8 is cut to "4.80".
        for (const std::string set : {"basic", "color", "detail", "masks"}) {
            ratios.push_back({set + " " + s.name() + " speedup 1 -> " + std::to_string(all) + " cores (goal >= " +
                                  std::to_string(0.6 * all).substr(0, 4) + ")",
                              "render/" + set + one, "render/" + set + many, 0.0});
        }
    }
    // Registered once, outside the size loop, and no ratio refers to it; its time appears only in
    // the console table.
    benchmark::RegisterBenchmark("cache_hit/1920x1440", bm_cache_hit, Size{1920, 1440})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    return velquin_bench::run(argc, argv, ratios);
}
