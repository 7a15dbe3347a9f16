// Image loading against the peers that decode the same files in the same run:
// - a 20-megapixel baseline JPEG to linear float RGBA, against djpeg writing it to /dev/null, both
//   with our decode's workers and restricted to one thread (djpeg is single-threaded);
// - a 20-megapixel CFA DNG through the RAW path, against dcraw_emu with the same processing
//   options (camera white balance, linear 16-bit, sRGB output; -w -4), writing to /dev/null;
// - the sRGB decode of 8- and 16-bit samples by table, against the formula itself;
// - a 24-megapixel JPEG with an embedded Display P3 profile (matrix and curves) and with a
//   lookup-table profile (through Little CMS), against the same file without a profile.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "domain/image/codec.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/pixel_buffer.hpp"
#include "domain/image/srgb.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "test_support/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace fx = velquin::fixtures;

constexpr std::uint32_t kWidth = 5472, kHeight = 3648;  // 19.96 megapixels

struct Inputs {
    velquin::testing::TempFolder folder{"velquin-bench-image"};
    fs::path dir = folder.path();
    fs::path jpeg;
    fs::path dng;
    Inputs() {
        jpeg = dir / "photo.jpg";
        dng = dir / "photo.dng";
        // A gradient with fine noise, so the entropy coder has real work.
        fx::Rgba8 img = fx::gradient(kWidth, kHeight);
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) img.rgba[i + c] = static_cast<std::uint8_t>((img.rgba[i + c] + (rng() & 15)) & 0xFF);
        }
        if (!fx::write_jpeg(jpeg, img, 90)) std::abort();
        fx::DngOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.preview = false;
        if (!fx::write_dng(dng, o)) std::abort();
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// 24 megapixels (6000 x 4000) of the same kind of picture, bare and with each profile.
struct ProfileInputs {
    velquin::testing::TempFolder folder{"velquin-bench-profiles"};
    fs::path bare, p3, lut;
    ProfileInputs() {
        fx::Rgba8 img = fx::gradient(6000, 4000);
        std::mt19937 rng(9);
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) img.rgba[i + c] = static_cast<std::uint8_t>((img.rgba[i + c] + (rng() & 15)) & 0xFF);
        }
        bare = folder.path() / "bare.jpg";
        p3 = folder.path() / "p3.jpg";
        lut = folder.path() / "lut.jpg";
        fx::Tagged tags;
        if (!fx::write_tagged(bare, img, tags)) std::abort();
        tags.icc = fx::display_p3_profile();
        if (!fx::write_tagged(p3, img, tags)) std::abort();
        tags.icc = fx::lut_profile();
        if (!fx::write_tagged(lut, img, tags)) std::abort();
    }
};

const ProfileInputs& profile_inputs() {
    static const ProfileInputs in;
    return in;
}

void decode_24mp(benchmark::State& state, const fs::path& path) {
    const corlith::image::ImageFileLoader loader;
    for (auto _ : state) {
        auto img = loader.decode_image_file(path);
        if (!img) state.SkipWithError(img.error().display().c_str());
        benchmark::DoNotOptimize(img);
    }
    state.counters["MP/s"] = benchmark::Counter(24.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_jpeg24_bare(benchmark::State& state) { decode_24mp(state, profile_inputs().bare); }
void BM_jpeg24_p3(benchmark::State& state) { decode_24mp(state, profile_inputs().p3); }
void BM_jpeg24_lut(benchmark::State& state) { decode_24mp(state, profile_inputs().lut); }

// Runs a program with its output sent to /dev/null; false when it cannot start or fails.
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

void BM_jpeg_loader(benchmark::State& state) {
    const corlith::image::ImageFileLoader loader;
    const auto& in = inputs();
    for (auto _ : state) {
        auto img = loader.decode_image_file(in.jpeg);
        if (!img) state.SkipWithError(img.error().display().c_str());
        benchmark::DoNotOptimize(img);
    }
    state.counters["MP/s"] = benchmark::Counter(kWidth * kHeight * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}

// The same decode in an arena of one thread: no worker converts or faults pages in meanwhile, so
// libjpeg and the conversion share one core, as djpeg's decode and output do.
void BM_jpeg_loader_one_worker(benchmark::State& state) {
    const corlith::image::ImageFileLoader loader;
    const auto& in = inputs();
    tbb::task_arena one(1);
    for (auto _ : state) {
        one.execute([&] {
            auto img = loader.decode_image_file(in.jpeg);
            if (!img) state.SkipWithError(img.error().display().c_str());
            benchmark::DoNotOptimize(img);
        });
    }
    state.counters["MP/s"] = benchmark::Counter(kWidth * kHeight * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_jpeg_djpeg(benchmark::State& state) {
    const auto& in = inputs();
    for (auto _ : state) {
        if (!run_quiet({"djpeg", "-outfile", "/dev/null", in.jpeg.string()})) state.SkipWithError("djpeg failed (libjpeg-turbo-progs)");
    }
    state.counters["MP/s"] = benchmark::Counter(kWidth * kHeight * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}

// The physical part djpeg does not pay: filling a fresh 20-megapixel float RGBA buffer (320 MB),
// reserved like the loader's, after djpeg has decoded the file.
void BM_jpeg_djpeg_plus_output(benchmark::State& state) {
    const auto& in = inputs();
    const std::size_t count = std::size_t{kWidth} * kHeight * 4;
    std::vector<float> chunk(2048, 0.5f);
    for (auto _ : state) {
        if (!run_quiet({"djpeg", "-outfile", "/dev/null", in.jpeg.string()})) state.SkipWithError("djpeg failed (libjpeg-turbo-progs)");
        std::vector<float> out;
        corlith::image::reserve_pixels(out, count);
        while (out.size() < count) out.insert(out.end(), chunk.begin(), chunk.end());
        benchmark::DoNotOptimize(out.data());
    }
}

// The two sides alternate within each iteration, so the load of a busy machine falls on both alike.
void BM_raw_loader_vs_dcraw_emu(benchmark::State& state) {
    const corlith::image::ImageFileLoader loader;
    const auto& in = inputs();
    velquin_bench::paired(
        state, "loader",
        [&] {
            auto img = loader.decode_image_file(in.dng);
            if (!img) state.SkipWithError(img.error().display().c_str());
            benchmark::DoNotOptimize(img);
        },
        "dcraw_emu",
        [&] {
            if (!run_quiet({"dcraw_emu", "-w", "-4", "-Z", "-", in.dng.string()}))
                state.SkipWithError("dcraw_emu failed (libraw-bin)");
        });
}

// 2048 x 2048 RGB samples, converted to linear RGBA.
template <typename T>
std::vector<T> samples() {
    std::vector<T> s(2048 * 2048 * 3);
    std::mt19937 rng(3);
    for (auto& v : s) v = static_cast<T>(rng());
    return s;
}

template <typename T>
void BM_srgb_table(benchmark::State& state) {
    const auto src = samples<T>();
    std::vector<float> out;
    out.reserve(2048 * 2048 * 4);
    for (auto _ : state) {
        out.clear();
        for (int y = 0; y < 2048; ++y) {
            if constexpr (sizeof(T) == 1) {
                corlith::image::codec::append_row_u8(out, src.data() + y * 2048 * 3, 2048, corlith::image::codec::Layout::Rgb);
            } else {
                corlith::image::codec::append_row_u16(out, src.data() + y * 2048 * 3, 2048, corlith::image::codec::Layout::Rgb);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

template <typename T>
void BM_srgb_formula(benchmark::State& state) {
    const auto src = samples<T>();
    const float scale = sizeof(T) == 1 ? 255.0f : 65535.0f;
    std::vector<float> out(2048 * 2048 * 4);
    for (auto _ : state) {
        float* d = out.data();
        for (std::size_t i = 0; i < src.size(); i += 3, d += 4) {
            d[0] = corlith::image::srgb_to_linear(static_cast<float>(src[i]) / scale);
            d[1] = corlith::image::srgb_to_linear(static_cast<float>(src[i + 1]) / scale);
            d[2] = corlith::image::srgb_to_linear(static_cast<float>(src[i + 2]) / scale);
            d[3] = 1.0f;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// An 18 MP progressive JPEG as phones and editors write them, decoded at the scale an open takes
// (the longer side covering 1920).
struct ProgressiveInput {
    velquin::testing::TempFolder folder{"velquin-bench-progressive"};
    fs::path jpeg = folder.path() / "progressive.jpg";
    ProgressiveInput() {
        if (!fx::write_jpeg(jpeg, fx::photo(5184, 3456, 3), 92, false, true)) std::abort();
    }
};

const ProgressiveInput& progressive_input() {
    static const ProgressiveInput in;
    return in;
}

constexpr std::uint32_t kOpenEdge = 1920;

// The progressive file read and decoded as it is, as every decode of it did before.
void decode_progressive_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    auto img = corlith::image::codec::decode_jpeg_reduced(bytes, kOpenEdge);
    if (!img) std::abort();
    benchmark::DoNotOptimize(img);
}

void decode_through_file_layer(const fs::path& path) {
    auto img = corlith::image::codec::decode_file_reduced(path, "jpg", kOpenEdge);
    if (!img) std::abort();
    benchmark::DoNotOptimize(img);
}

// A decode after the file's first (a registration's thumbnail, say): from the sequential form kept.
void BM_progressive_again_vs_as_stored(benchmark::State& state) {
    const fs::path& path = progressive_input().jpeg;
    corlith::image::codec::forget_sequential_forms();
    decode_through_file_layer(path);
    velquin_bench::paired(state, "kept", [&] { decode_through_file_layer(path); }, "as_stored",
                          [&] { decode_progressive_file(path); });
}

// The first decode, which makes the sequential form: what it costs over the plain decode.
void BM_progressive_first_vs_as_stored(benchmark::State& state) {
    const fs::path& path = progressive_input().jpeg;
    velquin_bench::paired(
        state, "first",
        [&] {
            corlith::image::codec::forget_sequential_forms();
            decode_through_file_layer(path);
        },
        "as_stored", [&] { decode_progressive_file(path); });
}

BENCHMARK(BM_jpeg_loader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg_loader_one_worker)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg_djpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg_djpeg_plus_output)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_raw_loader_vs_dcraw_emu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_jpeg24_bare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg24_p3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg24_lut)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_progressive_again_vs_as_stored)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);
BENCHMARK(BM_progressive_first_vs_as_stored)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);
BENCHMARK(BM_srgb_table<std::uint8_t>)->Name("BM_srgb_table_u8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_srgb_formula<std::uint8_t>)->Name("BM_srgb_formula_u8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_srgb_table<std::uint16_t>)->Name("BM_srgb_table_u16")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_srgb_formula<std::uint16_t>)->Name("BM_srgb_formula_u16")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv,
                              {
                                  {"20 MP JPEG to linear RGBA / djpeg", "BM_jpeg_loader", "BM_jpeg_djpeg", 1.5},
                                  {"20 MP JPEG to linear RGBA, one worker / djpeg", "BM_jpeg_loader_one_worker",
                                   "BM_jpeg_djpeg", 0},
                                  {"20 MP JPEG to linear RGBA / (djpeg + filling the 320 MB output)", "BM_jpeg_loader",
                                   "BM_jpeg_djpeg_plus_output", 0},
                                  {"20 MP DNG RAW path / dcraw_emu -w -4", "BM_raw_loader_vs_dcraw_emu:ratio", "", 1.1},
                                  {"24 MP JPEG with a Display P3 profile / without a profile", "BM_jpeg24_p3",
                                   "BM_jpeg24_bare", 0},
                                  {"24 MP JPEG with a lookup-table profile / without a profile", "BM_jpeg24_lut",
                                   "BM_jpeg24_bare", 0},
                                  {"18 MP progressive JPEG at an open's scale, decoded again / as stored",
                                   "BM_progressive_again_vs_as_stored:ratio", "", 0.6},
                                  {"the same, its first decode (making the sequential form) / as stored",
                                   "BM_progressive_first_vs_as_stored:ratio", "", 0},
                                  {"sRGB decode 8-bit: table / formula", "BM_srgb_table_u8", "BM_srgb_formula_u8", 0},
                                  {"sRGB decode 16-bit: table / formula", "BM_srgb_table_u16", "BM_srgb_formula_u16", 0},
                              });
}
