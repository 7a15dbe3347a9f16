// Export figures, measured side by side in one run:
// - a 20-megapixel render (linear float RGBA, as the single export hands it over) to JPEG at
//   quality 90, against cjpeg -quality 90 writing the same pixels from a PPM file to /dev/null;
// - each encoder on an RGBA8 image, as the batch hands it over (per-megapixel counters);
// - the watermark blend of a full-size layer over a 20-megapixel picture, against copying the
//   picture once (the memory-bound floor of any per-pixel pass), and a whole tiled text layer;
// - the palette of a 1920 x 1280 preview.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "domain/palette/palette.hpp"
#include "export/export_adapter.hpp"
#include "ratio_report.hpp"
#include "watermark/watermark_renderer_adapter.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using corlith::ports::ExportFormat;
using corlith::ports::Rgba8Image;

constexpr std::uint32_t kWidth = 5472, kHeight = 3648;  // 19.96 megapixels
constexpr std::uint32_t kSmall = 2048;                   // 4.19 megapixels for the slower encoders

// A smooth picture with fine noise, so entropy coders have real work.
Rgba8Image picture(std::uint32_t w, std::uint32_t h) {
    Rgba8Image img{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>((x * 255 / w + (rng() & 7)) & 0xFF);
            p[1] = static_cast<std::uint8_t>((y * 255 / h + (rng() & 7)) & 0xFF);
            p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.01) + (rng() & 3));
            p[3] = 255;
        }
    }
    return img;
}

struct Inputs {
    fs::path dir;
    fs::path ppm;
    Rgba8Image big = picture(kWidth, kHeight);
    Rgba8Image small = picture(kSmall, kSmall);
    std::vector<float> big_floats;
    Inputs() {
        std::string pattern = (fs::temp_directory_path() / "velquin-bench-export-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        ppm = dir / "photo.ppm";
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
        for (std::size_t i = 0; i < big.pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&big.pixels[i]), 3);
        big_floats.resize(big.pixels.size());
        for (std::size_t i = 0; i < big.pixels.size(); ++i) big_floats[i] = big.pixels[i] / 255.0f;
    }
    ~Inputs() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

bool run_quiet(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Shown as the time per megapixel.
void per_megapixel(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    state.counters["per_MP"] = benchmark::Counter(w * 1e-6 * h * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_jpeg_q90_from_floats(benchmark::State& state) {
    const auto& in = inputs();
    const corlith::adapters::ExportAdapter adapter;
    for (auto _ : state) {
        auto bytes = adapter.encode_image(in.big_floats, kWidth, kHeight, ExportFormat::Jpeg, 90);
        if (!bytes) state.SkipWithError(bytes.error().display().c_str());
        benchmark::DoNotOptimize(bytes);
    }
    per_megapixel(state, kWidth, kHeight);
}

void BM_cjpeg_q90(benchmark::State& state) {
    const auto& in = inputs();
    for (auto _ : state) {
        if (!run_quiet({"cjpeg", "-quality", "90", "-outfile", "/dev/null", in.ppm.string()})) {
            state.SkipWithError("cjpeg failed (libjpeg-turbo-progs)");
        }
    }
    per_megapixel(state, kWidth, kHeight);
}

void encode(benchmark::State& state, const Rgba8Image& img, ExportFormat format) {
    for (auto _ : state) {
        auto bytes = corlith::adapters::ExportAdapter::encode_rgba8(img, format, 90);
        if (!bytes) state.SkipWithError(bytes.error().display().c_str());
        benchmark::DoNotOptimize(bytes);
    }
    per_megapixel(state, img.width, img.height);
}

void BM_jpeg_q90_rgba8(benchmark::State& state) { encode(state, inputs().big, ExportFormat::Jpeg); }
void BM_tiff_rgba8(benchmark::State& state) { encode(state, inputs().big, ExportFormat::Tiff); }
void BM_png_rgba8(benchmark::State& state) { encode(state, inputs().small, ExportFormat::Png); }
void BM_webp_lossless_rgba8(benchmark::State& state) { encode(state, inputs().small, ExportFormat::Webp); }

void BM_watermark_blend(benchmark::State& state) {
    const auto& in = inputs();
    Rgba8Image layer = picture(kWidth, kHeight);
    for (std::size_t i = 3; i < layer.pixels.size(); i += 4) layer.pixels[i] = static_cast<std::uint8_t>(i * 13);
    Rgba8Image target = in.big;
    for (auto _ : state) {
        corlith::adapters::watermark::blend(target, layer, 0, 0, 0.5f);
        benchmark::DoNotOptimize(target.pixels.data());
    }
    per_megapixel(state, kWidth, kHeight);
}

void BM_picture_copy(benchmark::State& state) {
    const auto& in = inputs();
    std::vector<std::uint8_t> target(in.big.pixels.size());
    for (auto _ : state) {
        std::memcpy(target.data(), in.big.pixels.data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    per_megapixel(state, kWidth, kHeight);
}

void BM_watermark_text_tiled(benchmark::State& state) {
    const auto& in = inputs();
    const corlith::adapters::WatermarkRendererAdapter adapter;
    const std::vector<corlith::ports::WatermarkLayer> layers = {
        {corlith::ports::WatermarkText{"(c) Velquin {date}", 48}, 0.4f, 0.05f, corlith::ports::WatermarkAnchor::TopLeft, {},
         corlith::ports::WatermarkTile{8, 8}}};
    const corlith::ports::NameTemplateContext ctx{"IMG_1", std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{1}, std::chrono::day{1}}};
    for (auto _ : state) {
        auto out = adapter.render(in.big, layers, ctx);
        if (!out) state.SkipWithError(out.error().display().c_str());
        benchmark::DoNotOptimize(out);
    }
    per_megapixel(state, kWidth, kHeight);
}

void BM_palette_preview(benchmark::State& state) {
    const Rgba8Image preview = picture(1920, 1280);
    std::vector<float> floats(preview.pixels.size());
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = preview.pixels[i] / 255.0f;
    for (auto _ : state) {
        auto colours = corlith::palette::extract_palette(floats, 1920, 1280, 5);
        benchmark::DoNotOptimize(colours);
    }
}

BENCHMARK(BM_jpeg_q90_from_floats)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_cjpeg_q90)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg_q90_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_tiff_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_png_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_webp_lossless_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_watermark_blend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_picture_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_watermark_text_tiled)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_palette_preview)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv,
                              {
                                  {"20 MP float render to JPEG q90 / cjpeg -quality 90 (PPM)", "BM_jpeg_q90_from_floats",
                                   "BM_cjpeg_q90", 1.2},
                                  {"20 MP RGBA8 to JPEG q90 / cjpeg -quality 90 (PPM)", "BM_jpeg_q90_rgba8", "BM_cjpeg_q90", 0},
                                  {"watermark blend of a 20 MP layer / copying the picture", "BM_watermark_blend",
                                   "BM_picture_copy", 0},
                              });
}
