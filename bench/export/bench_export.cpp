// Export figures, measured side by side in one run:
// - a 20-megapixel render (linear float RGBA, as the single export hands it over) to JPEG at
//   quality 90, against cjpeg -quality 90 encoding the same pixels from a PPM file to /dev/null
//   (neither side writes a file);
// - each encoder on an RGBA8 image, as the batch hands it over (per-megapixel counters), and PNG
//   through its strip writer, on every core and on one;
// - the watermark blend of a full-size layer over a 20-megapixel picture, against copying the
//   picture once (the memory-bound floor of any per-pixel pass), and a whole tiled text layer;
// - the palette of a 1920 x 1280 preview;
// - the export batch, file to file, each repetition running our side and the peer's in turn: a
//   20-megapixel JPEG with +1 EV in its stored edits, decoded, rendered and written as JPEG q90 at
//   full size, against djpeg | cjpeg -quality 90 on the same file and against vips linear (x2)
//   saving at Q 90; a 24-megapixel DNG to JPEG q90 against dcraw_emu with the loader's processing
//   (-w -4) | cjpeg -quality 90. Every peer writes a real file beside ours, which the benchmark
//   then makes as durable as an export: a temporary file, fsync, rename, fsync of the folder.
//   Threads: djpeg, cjpeg and dcraw_emu run one each (two processes in a pipe); vips and our
//   side use every core;
// - the export of a 2.5-megapixel JPEG with one brush stroke of 1,000 and of 10,000 points against
//   the same export without a stroke, each repetition running both in turn;
// - the peak resident memory of a batch of twenty 24-megapixel JPEGs, run in a child process;
// - the whole job a user runs, timed from its start: eight photographs of 8 to 20 megapixels (two
//   of them progressive) imported into a fresh catalog, each opened and given +1 EV, then exported
//   as one batch to JPEG q90, in a child process, against `xargs -P<cores> vips maplut` doing the
//   same (+1 EV on linear light, Q 90) on the same files, its outputs made as durable as ours; wall
//   time, CPU time and peak memory of both sides; VELQUIN_REPETITIONS (5) alternations, medians;
// - the peak resident memory of opening a 24-megapixel photograph, +1 EV, and of exporting it
//   then, in a child process: what the export adds over having it open (to JPEG, PNG and TIFF, and
//   with clarity, and with sharpening and clarity, whose passes read neighbouring pixels; the single
//   export also to PNG and TIFF, in strips and, for reference, through the whole 8-bit form);
// - the single export of that photo, open, to PNG and to TIFF, written in strips against the same
//   export encoding the whole 8-bit form in one piece (an export port without their strip
//   writers), the photo open in two sessions, VELQUIN_REPETITIONS alternations, medians;
// - the export of that open photograph with clarity against the same export with +1 EV alone, in
//   turn in one session: what a stage over a window of pixels costs on the user's path.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "application/mod/editor_session.hpp"
#include "catalog/catalog_adapter.hpp"
#include "domain/edit/command.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/source_metadata.hpp"
#include "export/encoders.hpp"
#include "domain/palette/palette.hpp"
#include "export/export_adapter.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "test_support/temp_folder.hpp"
#include "user_path.hpp"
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
    velquin::testing::TempFolder folder{"velquin-bench-export"};
    fs::path dir = folder.path();
    fs::path ppm;
    Rgba8Image big = picture(kWidth, kHeight);
    Rgba8Image small = picture(kSmall, kSmall);
    std::vector<float> big_floats;
    Inputs() {
        ppm = dir / "photo.ppm";
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
        for (std::size_t i = 0; i < big.pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&big.pixels[i]), 3);
        big_floats.resize(big.pixels.size());
        for (std::size_t i = 0; i < big.pixels.size(); ++i) big_floats[i] = big.pixels[i] / 255.0f;
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// Runs a command line with its standard output going to `out` (or to /dev/null), and
// waits for it.
bool run_to(const std::vector<std::string>& args, const fs::path* out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out != nullptr ? out->c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

bool run_quiet(const std::vector<std::string>& args) { return run_to(args, nullptr); }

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

// The metadata's share of a JPEG export: reading the source's EXIF from its file, and writing it
// (written anew) with the sRGB profile into the encoded file, against the same encode without.
void jpeg_q90(benchmark::State& state, bool metadata) {
    namespace codec = corlith::adapters::export_codec;
    namespace fx = velquin::fixtures;
    static const struct Source {
        velquin::testing::TempFolder folder{"velquin-bench-metadata"};
        fs::path jpeg = folder.path() / "camera.jpg";
        Source() {
            fx::Tagged tags;
            tags.exif = fx::CameraExif{};
            tags.exif->maker_note_bytes = 20000;
            tags.exif->thumbnail_bytes = 30000;
            if (!fx::write_tagged(jpeg, fx::block_picture(), tags)) std::abort();
        }
    } source;
    const Rgba8Image& img = inputs().big;
    const codec::Rgba8View view{img.pixels.data(), img.width, img.height, nullptr};
    for (auto _ : state) {
        codec::FileMetadata with;
        with.srgb = metadata;
        if (metadata) with.exif = corlith::image::read_source_exif(source.jpeg);
        auto bytes = codec::encode_jpeg(view, 90, with);
        if (!bytes) state.SkipWithError(bytes.error().c_str());
        benchmark::DoNotOptimize(bytes);
    }
    per_megapixel(state, img.width, img.height);
}
void BM_jpeg_q90_bare(benchmark::State& state) { jpeg_q90(state, false); }
void BM_jpeg_q90_with_metadata(benchmark::State& state) { jpeg_q90(state, true); }
void BM_png_rgba8(benchmark::State& state) { encode(state, inputs().small, ExportFormat::Png); }
void BM_webp_lossless_rgba8(benchmark::State& state) { encode(state, inputs().small, ExportFormat::Webp); }

// The same image handed to the PNG strip writer a strip at a time, the strips on every worker as
// the export renders them (or on one), then joined: against BM_png_rgba8's one-piece encode.
void png_strips(benchmark::State& state, int threads) {
    const Rgba8Image& img = inputs().small;
    const corlith::adapters::ExportAdapter adapter;
    corlith::ports::ExportOptions options;
    options.format = ExportFormat::Png;
    const std::size_t stride = std::size_t{img.width} * 4;
    tbb::task_arena arena(threads);
    for (auto _ : state) {
        auto writer = adapter.begin_strips(img.width, img.height, options);
        if (!writer) {
            state.SkipWithError("no PNG strip writer");
            break;
        }
        const std::uint32_t rows = writer->strip_rows();
        arena.execute([&] {
            tbb::parallel_for(std::uint32_t{0}, (img.height + rows - 1) / rows, [&](std::uint32_t k) {
                const std::uint32_t first = k * rows, count = std::min(rows, img.height - first);
                writer->add_strip(first, count, std::span(img.pixels).subspan(first * stride, count * stride));
            });
        });
        auto bytes = writer->encode(std::nullopt);
        if (!bytes) state.SkipWithError(bytes.error().display().c_str());
        benchmark::DoNotOptimize(bytes);
    }
    per_megapixel(state, img.width, img.height);
}
void BM_png_strips_rgba8(benchmark::State& state) { png_strips(state, tbb::task_arena::automatic); }
void BM_png_strips_rgba8_one_thread(benchmark::State& state) { png_strips(state, 1); }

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

// ---- The export batch, file to file ----

namespace fx = velquin::fixtures;
constexpr std::uint32_t kBatchWidth = 6000, kBatchHeight = 4000;  // 24 megapixels
constexpr int kRssBatchImages = 20;
constexpr std::uint32_t kStrokeWidth = 1936, kStrokeHeight = 1296;  // 2.51 megapixels

// A gradient with fine noise, as the loader's benchmark uses.
fx::Rgba8 photo(std::uint32_t w, std::uint32_t h) {
    fx::Rgba8 img = fx::gradient(w, h);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) img.rgba[i + c] = static_cast<std::uint8_t>((img.rgba[i + c] + (rng() & 15)) & 0xFF);
    }
    return img;
}

corlith::ports::ExportProfile jpeg_profile() {
    corlith::ports::ExportProfile p;
    p.name = "bench";
    p.format = ExportFormat::Jpeg;
    p.quality = 90;
    p.filename_template = "{image_name}";
    p.collision_policy = corlith::ports::CollisionPolicy::Overwrite;
    return p;
}

corlith::edit::EditSettings plus_one_ev() {
    corlith::edit::EditSettings s;
    s.basic_tone.exposure = 1.0f;
    return s;
}

// An empty catalog in `work`, made afresh (a catalog that already holds the files would register
// none of them).
std::shared_ptr<corlith::catalog::CatalogAdapter> fresh_catalog(const fs::path& work) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    auto opened = corlith::catalog::CatalogAdapter::open(work / "catalog.db");
    if (!opened) std::abort();
    return std::shared_ptr<corlith::catalog::CatalogAdapter>(std::move(*opened));
}

// A session over a catalog of every file in `photos`, each with `settings` (by default +1 EV) as
// its stored record; the files are not opened, so the batch decodes each from its file as it does
// for a catalog selection.
struct Batch {
    std::shared_ptr<corlith::session::EditorSession> session;
    std::vector<std::uint64_t> ids;
    fs::path out;

    Batch(const fs::path& photos, const fs::path& work, const corlith::edit::EditSettings& settings = plus_one_ev())
        : out(work / "out") {
        std::shared_ptr<corlith::catalog::CatalogAdapter> catalog = fresh_catalog(work);
        auto entries = catalog->import_catalog_paths(photos, false);
        if (!entries) std::abort();
        for (const auto& e : *entries) {
            ids.push_back(e.image_id);
            if (!catalog->save_edit_settings(e.image_id, settings)) std::abort();
        }
        if (ids.empty()) std::abort();
        std::sort(ids.begin(), ids.end());
        session = std::make_shared<corlith::session::EditorSession>(std::make_shared<corlith::image::ImageFileLoader>(),
                                                                    catalog, nullptr,
                                                                    std::make_shared<corlith::adapters::ExportAdapter>());
    }

    // Whether every image was written.
    bool run() {
        auto job = session->export_batch(ids, out, jpeg_profile(), std::nullopt);
        if (!job) return false;
        auto record = session->get_job_state(*job);
        return record && record->item_errors.empty() && record->progress.completed == ids.size();
    }
};

struct BatchInputs {
    velquin::testing::TempFolder folder{"velquin-bench-batch"};
    fs::path dir = folder.path();
    fs::path jpeg_folder, jpeg;  // 20 megapixels
    fs::path dng_folder, dng;    // 24 megapixels
    fs::path rss_folder;         // twenty 24-megapixel JPEGs
    BatchInputs() {
        jpeg_folder = dir / "jpeg";
        dng_folder = dir / "dng";
        rss_folder = dir / "many";
        for (const fs::path& f : {jpeg_folder, dng_folder, rss_folder}) fs::create_directories(f);
        jpeg = jpeg_folder / "photo.jpg";
        if (!fx::write_jpeg(jpeg, photo(kWidth, kHeight), 90)) std::abort();
        dng = dng_folder / "photo.dng";
        fx::DngOptions o;
        o.width = kBatchWidth;
        o.height = kBatchHeight;
        o.preview = false;
        if (!fx::write_dng(dng, o)) std::abort();
        const fs::path first = rss_folder / "photo00.jpg";
        if (!fx::write_jpeg(first, photo(kBatchWidth, kBatchHeight), 90)) std::abort();
        for (int i = 1; i < kRssBatchImages; ++i) {
            const std::string name = std::string("photo") + char('0' + i / 10) + char('0' + i % 10) + ".jpg";
            fs::copy_file(first, rss_folder / name);
        }
    }
};

const BatchInputs& batch_inputs() {
    static const BatchInputs in;
    return in;
}

// What an export does after its bytes are written: fsync the temporary file, rename it into
// place, fsync the folder.
bool make_durable(const fs::path& temp, const fs::path& target) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.c_str(), target.c_str()) != 0) return false;
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool dir_synced = ::fsync(dir) == 0;
    ::close(dir);
    return dir_synced;
}

// A peer writing `name` in the batch's output folder: `shell` is a pipe whose standard output is
// the file, or empty when `args` writes the temporary file named by its last argument itself.
struct Peer {
    std::string shell;
    std::vector<std::string> args;
    bool run(const fs::path& folder, const std::string& name) const {
        const fs::path temp = folder / (".tmp." + name);
        const fs::path target = folder / name;
        const bool ok = shell.empty() ? run_to(args, nullptr) : run_to({"sh", "-c", shell}, &temp);
        return ok && make_durable(temp, target);
    }
};

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Our batch and the peer, one after the other in each iteration (the order swapped every
// iteration), after one warm-up run of each; run with repetitions, the ratio is the median of
// the repetitions' ratios.
void batch_against(benchmark::State& state, const fs::path& photos, const char* work, const std::string& peer_name,
                   const Peer& peer, std::uint32_t w, std::uint32_t h) {
    Batch batch(photos, batch_inputs().dir / work);
    fs::create_directories(batch.out);
    const std::string peer_file = peer_name + ".jpg";
    bool ok = batch.run() && peer.run(batch.out, peer_file);
    if (!ok) {
        state.SkipWithError(("the batch or " + peer_name + " failed").c_str());
        for (auto _ : state) {
        }
        return;
    }
    velquin_bench::paired(
        state, "ours", [&] { ok = batch.run() && ok; }, peer_name, [&] { ok = peer.run(batch.out, peer_file) && ok; });
    if (!ok) state.SkipWithError(("the batch or " + peer_name + " failed").c_str());
    const double mp = w * 1e-6 * h;
    state.counters["ours_ms_per_MP"] = state.counters["ours_ms"] / mp;
}

constexpr int kPairRepetitions = 5;

void BM_batch_jpeg_vs_djpeg_cjpeg(benchmark::State& state) {
    const Peer peer{"djpeg " + quoted(batch_inputs().jpeg) + " | cjpeg -quality 90", {}};
    batch_against(state, batch_inputs().jpeg_folder, "work-jpeg", "djpeg_cjpeg", peer, kWidth, kHeight);
}

void BM_batch_jpeg_vs_vips(benchmark::State& state) {
    const fs::path temp = batch_inputs().dir / "work-jpeg" / "out" / ".tmp.vips.jpg";
    const Peer peer{{}, {"vips", "linear", batch_inputs().jpeg.string(), temp.string() + "[Q=90]", "2", "0"}};
    batch_against(state, batch_inputs().jpeg_folder, "work-jpeg", "vips", peer, kWidth, kHeight);
}

void BM_batch_dng_vs_dcraw_emu_cjpeg(benchmark::State& state) {
    const Peer peer{"dcraw_emu -w -4 -Z - " + quoted(batch_inputs().dng) + " | cjpeg -quality 90", {}};
    batch_against(state, batch_inputs().dng_folder, "work-dng", "dcraw_emu_cjpeg", peer, kBatchWidth, kBatchHeight);
}

// One brush stroke of `points` points along the same figure-eight across the picture (each point a
// dab of 5 % of the width with a soft edge, the pressure rising and falling), brightening by 0.5 EV.
corlith::edit::EditSettings one_stroke(int points) {
    corlith::edit::EditSettings s;
    corlith::edit::BrushStroke stroke;
    for (int i = 0; i < points; ++i) {
        const double t = 2 * std::numbers::pi * i / points;
        stroke.points.emplace_back(static_cast<float>(0.5 + 0.4 * std::sin(t)), static_cast<float>(0.5 + 0.35 * std::sin(2 * t)),
                                   static_cast<float>(0.75 + 0.25 * std::cos(3 * t)));
    }
    stroke.size = 0.05f;
    stroke.flow = 0.8f;
    stroke.density = 1.0f;
    stroke.feather = 0.02f;
    stroke.adjustment_params.exposure = 0.5f;
    s.local_adjustments.brush_strokes = {stroke};
    return s;
}

struct StrokeInputs {
    velquin::testing::TempFolder folder{"velquin-bench-stroke"};
    fs::path dir = folder.path();
    fs::path photos = dir / "photos";  // one 2.5-megapixel JPEG
    StrokeInputs() {
        fs::create_directories(photos);
        if (!fx::write_jpeg(photos / "photo.jpg", photo(kStrokeWidth, kStrokeHeight), 90)) std::abort();
    }
};

// The export of a 2.5-megapixel JPEG with one brush stroke of `points` points against the same
// export without a stroke, each iteration running both in turn: a stroke costs what the area it
// covers costs, not points x pixels.
void stroke_against_none(benchmark::State& state, int points) {
    static const StrokeInputs in;
    const std::string work = "work-" + std::to_string(points);
    Batch stroke(in.photos, in.dir / work, one_stroke(points));
    Batch none(in.photos, in.dir / (work + "-none"), corlith::edit::EditSettings{});
    bool ok = stroke.run() && none.run();
    if (!ok) {
        state.SkipWithError("an export failed");
        for (auto _ : state) {
        }
        return;
    }
    velquin_bench::paired(
        state, "stroke", [&] { ok = stroke.run() && ok; }, "none", [&] { ok = none.run() && ok; });
    if (!ok) state.SkipWithError("an export failed");
}

void BM_stroke_1000_points_vs_none(benchmark::State& state) { stroke_against_none(state, 1000); }
void BM_stroke_10000_points_vs_none(benchmark::State& state) { stroke_against_none(state, 10000); }

// The child's side of the memory figure: the whole batch in a fresh process, nothing else in it.
// It prints its own peak (VmHWM, kB): the rusage of a child started by posix_spawn also counts the
// parent's peak, which the process image that exec replaced carried.
int rss_batch_child(const fs::path& photos, const fs::path& work) {
    Batch batch(photos, work);
    if (!batch.run()) return 1;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::printf("%s\n", line.c_str() + 6);
            return 0;
        }
    }
    return 1;
}

void BM_batch_20x24mp_peak_rss(benchmark::State& state) {
    const fs::path work = batch_inputs().dir / "work-rss";
    const fs::path report = batch_inputs().dir / "rss-peak.txt";
    double peak_mib = 0;
    for (auto _ : state) {
        if (!run_to({"/proc/self/exe", "--rss-batch", batch_inputs().rss_folder.string(), work.string()}, &report)) {
            state.SkipWithError("the child's batch failed");
            break;
        }
        std::ifstream in(report);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t digits = text.find_first_of("0123456789");
        std::uint64_t kib = 0;
        if (digits == std::string::npos ||
            std::from_chars(text.data() + digits, text.data() + text.size(), kib).ec != std::errc{}) {
            state.SkipWithError("the child reported no peak");
            break;
        }
        peak_mib = static_cast<double>(kib) / 1024.0;
    }
    state.counters["peak_RSS_MiB"] = peak_mib;
    state.counters["goal_MiB"] = 1536;
}

// ---- The user's path: a fresh catalog's batch, and the open image's export ----

const int kUserPathRepetitions =
    static_cast<int>(std::max<std::size_t>(1, velquin_bench::env_size("VELQUIN_REPETITIONS", 5)));
constexpr std::size_t kUserPathPhotos = 20;

// Twenty photograph-like JPEGs (user_path.hpp), and their names for xargs, NUL-separated.
struct UserPathPhotos {
    velquin::testing::TempFolder folder{"velquin-bench-user-batch"};
    fs::path dir = folder.path();
    fs::path photos = dir / "photos";
    fs::path names = dir / "names";
    UserPathPhotos() {
        velquin_bench::write_photos(photos, kUserPathPhotos, "DSC_");
        std::ofstream list(names, std::ios::binary);
        for (const fs::path& f : velquin_bench::files_under(photos)) list << f.filename().native() << '\0';
    }
};

const UserPathPhotos& user_path_photos() {
    static const UserPathPhotos p;
    return p;
}

// Each file in `folder` and the folder itself flushed, as an export leaves its files.
bool flush_folder(const fs::path& folder) {
    for (const fs::path& f : velquin_bench::files_under(folder)) {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced) return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

// ---- The whole job a user runs: register, open, +1 EV, export ----

// Photographs of the sizes cameras and phones give, 8 to 20 megapixels, two of each, those of 18
// megapixels progressive as many phones and editors write them; their megapixels in all.
constexpr std::size_t kWholeJobPhotos = 8;
double write_whole_job_photos(const fs::path& photos) {
    struct Kind {
        std::uint32_t w, h;
        bool progressive;
    };
    static constexpr std::array<Kind, 4> kinds{{{3456, 2304, false}, {4000, 3000, false}, {5184, 3456, true}, {5472, 3648, false}}};
    fs::create_directories(photos);
    std::vector<std::thread> makers;
    std::vector<std::string> failures(kWholeJobPhotos);
    double megapixels = 0;
    for (std::size_t i = 0; i < kWholeJobPhotos; ++i) {
        const Kind k = kinds[i % kinds.size()];
        megapixels += k.w * 1e-6 * k.h;
        makers.emplace_back([&, i, k] {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04zu.JPG", i);
            auto written =
                fx::write_jpeg(photos / name, fx::photo(k.w, k.h, static_cast<std::uint32_t>(i + 1)), 92, false, k.progressive);
            if (!written) failures[i] = written.error();
        });
    }
    for (std::thread& t : makers) t.join();
    for (const std::string& f : failures)
        if (!f.empty()) std::abort();
    return megapixels;
}

// The photos, their names for xargs (NUL-separated) and the peer's table of +1 EV.
struct WholeJobPhotos {
    velquin::testing::TempFolder folder{"velquin-bench-whole-job"};
    fs::path dir = folder.path();
    fs::path photos = dir / "photos";
    fs::path names = dir / "names";
    fs::path lut = dir / "plus-one-ev.pgm";
    double megapixels = write_whole_job_photos(photos);
    WholeJobPhotos() {
        std::ofstream list(names, std::ios::binary);
        for (const fs::path& f : velquin_bench::files_under(photos)) list << f.filename().native() << '\0';
        // +1 EV on linear light for every 8-bit code: decoded from sRGB, doubled, clipped, encoded
        // again, rounded, as the export's 8-bit output of our side does it.
        std::ofstream table(lut, std::ios::binary);
        table << "P5\n256 1\n255\n";
        auto decode = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        auto encode = [](double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; };
        for (int code = 0; code < 256; ++code) {
            const double out = encode(std::min(1.0, 2.0 * decode(code / 255.0)));
            table.put(static_cast<char>(std::lround(std::clamp(out, 0.0, 1.0) * 255.0)));
        }
    }
};

const WholeJobPhotos& whole_job_photos() {
    static const WholeJobPhotos p;
    return p;
}

// The child's side: a fresh catalog, the folder imported (every photo registered with its
// thumbnail), each photo opened and given +1 EV with the slider's command as the editor does, then
// all of them exported as one batch to JPEG q90. Prints the seconds of the three steps.
int whole_job_child(const fs::path& photos, const fs::path& work) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    std::shared_ptr<corlith::catalog::CatalogAdapter> catalog = fresh_catalog(work);
    auto entries = catalog->import_catalog_paths(photos, false);
    if (!entries || entries->empty()) return 1;
    const auto t1 = clock::now();
    corlith::session::EditorSession session(std::make_shared<corlith::image::ImageFileLoader>(), catalog, nullptr,
                                            std::make_shared<corlith::adapters::ExportAdapter>());
    std::vector<std::uint64_t> ids;
    for (const auto& e : *entries) {
        auto opened = session.open_image(e.file_path);
        if (!opened) return 1;
        const corlith::edit::Command plus_one =
            corlith::edit::cmd::AdjustTone{{{"exposure", corlith::json::Value(0.0), corlith::json::Value(1.0)}}, "Exposure"};
        if (!session.execute_command(plus_one)) return 1;
        ids.push_back(e.image_id);
    }
    const auto t2 = clock::now();
    auto job = session.export_batch(ids, work / "out", jpeg_profile(), std::nullopt);
    auto record = job ? session.get_job_state(*job) : std::nullopt;
    if (!record || !record->item_errors.empty() || record->progress.completed != ids.size()) return 1;
    const auto t3 = clock::now();
    auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf("%.6f %.6f %.6f\n", s(t1 - t0), s(t2 - t1), s(t3 - t2));
    return 0;
}

// Our whole job in a child process against `xargs -P<cores> vips maplut` (+1 EV on linear light as
// a table of the 8-bit codes, saved at Q 90) on the same photos, its outputs made as durable as
// ours; repetitions alternate, medians. Both sides are measured alike: wall time, the CPU time of
// their processes, the largest sum of their resident memory.
void BM_whole_job_register_open_edit_export_vs_xargs_vips(benchmark::State& state) {
    const WholeJobPhotos& in = whole_job_photos();
    const fs::path work = in.dir / "work";
    const fs::path steps = in.dir / "steps.txt";
    std::vector<double> ours_cpu, vips_cpu, ours_peak, vips_peak, registering, opening, exporting;
    auto ours = [&]() -> double {
        std::error_code ec;
        fs::remove_all(work, ec);
        velquin_bench::prepare(in.photos, false);
        const velquin_bench::Measured m =
            velquin_bench::run_measured({"/proc/self/exe", "--whole-job", in.photos.string(), work.string()}, {}, steps);
        std::ifstream text(steps);
        double r = 0, o = 0, x = 0;
        if (!m.ok || !(text >> r >> o >> x) || velquin_bench::files_under(work / "out").size() != kWholeJobPhotos) return -1;
        ours_cpu.push_back(m.cpu_s);
        ours_peak.push_back(m.peak_mib);
        registering.push_back(r);
        opening.push_back(o);
        exporting.push_back(x);
        return m.wall_s;
    };
    auto vips = [&]() -> double {
        const fs::path out = in.dir / "vips-out";
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::create_directories(out);
        velquin_bench::prepare(in.photos, false);
        const std::vector<std::string> args = {"xargs", "-0", "-P", std::to_string(velquin_bench::cores()), "-I{}",
                                               "vips", "maplut", (in.photos / "{}").native(),
                                               (out / "{}.jpg[Q=90]").native(), in.lut.native()};
        const velquin_bench::Measured m = velquin_bench::run_measured(args, in.names);
        const auto t0 = std::chrono::steady_clock::now();
        const bool flushed = m.ok && flush_folder(out);
        const double flush_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!flushed || velquin_bench::files_under(out).size() != kWholeJobPhotos) return -1;
        vips_cpu.push_back(m.cpu_s);
        vips_peak.push_back(m.peak_mib);
        return m.wall_s + flush_s;
    };
    velquin_bench::alternate(state, "ours", ours, "xargs_vips", vips);
    using velquin_bench::median;
    state.counters["ours_cpu_s"] = median(ours_cpu);
    state.counters["vips_cpu_s"] = median(vips_cpu);
    state.counters["ours_peak_MiB"] = median(ours_peak);
    state.counters["vips_peak_MiB"] = median(vips_peak);
    state.counters["register_s"] = median(registering);
    state.counters["open_edit_s"] = median(opening);
    state.counters["export_s"] = median(exporting);
    const double ours_s = state.counters["ours_s"], vips_s = state.counters["xargs_vips_s"];
    state.counters["ours_cores_busy"] = ours_s > 0 ? median(ours_cpu) / ours_s : 0;
    state.counters["vips_cores_busy"] = vips_s > 0 ? median(vips_cpu) / vips_s : 0;
    state.counters["photos"] = kWholeJobPhotos;
    state.counters["megapixels"] = in.megapixels;
    state.counters["cores"] = velquin_bench::cores();
}

long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return -1;
}

// The export port with JPEG's strip writer alone, as before PNG and TIFF had theirs: their single
// export renders the whole 8-bit form and encodes it in one piece.
class WithoutLosslessStrips final : public corlith::ports::ExportPort {
public:
    using Bytes = std::expected<std::vector<std::uint8_t>, corlith::ports::ExportError>;
    using Outcome = std::expected<corlith::ports::ExportOutcome, corlith::ports::ExportError>;
    using Format = corlith::ports::ExportFormat;
    Bytes encode_image(std::span<const float> p, std::uint32_t w, std::uint32_t h, Format f, std::uint8_t q) const override {
        return inner_.encode_image(p, w, h, f, q);
    }
    Bytes encode_image_of(std::span<const float> p, std::uint32_t w, std::uint32_t h, Format f, std::uint8_t q,
                          const fs::path& source) const override {
        return inner_.encode_image_of(p, w, h, f, q, source);
    }
    Bytes encode_rgba8_of(const corlith::ports::Rgba8Image& image, Format f, std::uint8_t q,
                          const std::optional<fs::path>& source) const override {
        return inner_.encode_rgba8_of(image, f, q, source);
    }
    Outcome write_rgba8_image(corlith::image::ImageId id, const corlith::ports::Rgba8Image& image,
                              const std::optional<fs::path>& source, const fs::path& folder,
                              const corlith::ports::ExportOptions& o) const override {
        return inner_.write_rgba8_image(id, image, source, folder, o);
    }
    Outcome write_render(corlith::image::ImageId id, std::span<const float> p, std::uint32_t w, std::uint32_t h,
                         const std::optional<fs::path>& source, const fs::path& folder,
                         const corlith::ports::ExportOptions& o) const override {
        return inner_.write_render(id, p, w, h, source, folder, o);
    }
    void remove_stale_temporaries(const fs::path& folder) const override { inner_.remove_stale_temporaries(folder); }
    std::unique_ptr<corlith::ports::StripWriter> begin_strips(std::uint32_t w, std::uint32_t h,
                                                              const corlith::ports::ExportOptions& o) const override {
        return o.format == Format::Jpeg ? inner_.begin_strips(w, h, o) : nullptr;
    }

private:
    corlith::adapters::ExportAdapter inner_;
};

// The child's side: the photo opened as the program opens it (its catalog entry made, its first
// preview rendered), +1 EV stored for it as the editor does (with clarity, or sharpening and
// clarity, passes that read neighbouring pixels, when asked), then exported as the program exports
// the open image: a batch of that one entry, or the top bar's single export to a file. Prints both
// peaks (VmHWM, kB).
int rss_open_export_child(const fs::path& photo, const fs::path& work, const std::string& stages, bool single,
                          corlith::ports::ExportFormat format, bool whole_form) {
    std::shared_ptr<corlith::catalog::CatalogAdapter> catalog = fresh_catalog(work);
    corlith::session::EditorSession session(std::make_shared<corlith::image::ImageFileLoader>(), catalog, nullptr,
                                            whole_form ? std::shared_ptr<corlith::ports::ExportPort>(std::make_shared<WithoutLosslessStrips>())
                                                       : std::make_shared<corlith::adapters::ExportAdapter>());
    auto id = session.open_image(photo);
    if (!id) return 1;
    corlith::edit::EditSettings settings = plus_one_ev();
    if (stages != "exposure") settings.basic_tone.clarity = 30.0f;
    if (stages == "both") settings.detail.sharpening = 60.0f;
    if (!session.apply_edit_settings(*id, settings)) return 1;
    const long open_kib = status_kib("VmHWM:");
    if (single) {
        fs::create_directories(work / "out");
        if (!session.export_image_cached(*id, work / "out" / "single", format, 90)) return 1;
        std::printf("%ld %ld\n", open_kib, status_kib("VmHWM:"));
        return 0;
    }
    const std::optional<std::uint64_t> entry = session.catalog_id_of_image(*id);
    if (!entry) return 1;
    const std::vector<std::uint64_t> ids{*entry};
    corlith::ports::ExportProfile profile = jpeg_profile();
    profile.format = format;
    auto job = session.export_batch(ids, work / "out", profile, std::nullopt);
    if (!job) return 1;
    auto record = session.get_job_state(*job);
    if (!record || !record->item_errors.empty() || record->progress.completed != 1) return 1;
    const long export_kib = status_kib("VmHWM:");
    std::printf("%ld %ld\n", open_kib, export_kib);
    return 0;
}

const char* format_name(corlith::ports::ExportFormat f) {
    using corlith::ports::ExportFormat;
    return f == ExportFormat::Png ? "png" : f == ExportFormat::Tiff ? "tiff" : f == ExportFormat::Webp ? "webp" : "jpeg";
}

void open_then_export_peak_rss(benchmark::State& state, const std::string& stages, bool single,
                               corlith::ports::ExportFormat format = corlith::ports::ExportFormat::Jpeg,
                               bool whole_form = false) {
    const UserPathPhotos& in = user_path_photos();
    const fs::path photo = velquin_bench::files_under(in.photos).front();
    const fs::path report = in.dir / "open-export-peak.txt";
    double open_mib = 0, export_mib = 0;
    for (auto _ : state) {
        if (!run_to({"/proc/self/exe", "--rss-open-export", photo.string(), (in.dir / "work-open").string(),
                     stages, single ? "single" : "batch", format_name(format), whole_form ? "whole" : "strips"},
                    &report)) {
            state.SkipWithError("the child's open or export failed");
            break;
        }
        std::ifstream text(report);
        long open_kib = 0, export_kib = 0;
        if (!(text >> open_kib >> export_kib) || open_kib <= 0) {
            state.SkipWithError("the child reported no peak");
            break;
        }
        open_mib = static_cast<double>(open_kib) / 1024.0;
        export_mib = static_cast<double>(export_kib) / 1024.0;
    }
    state.counters["open_peak_MiB"] = open_mib;
    state.counters["export_peak_MiB"] = export_mib;
    state.counters["ratio"] = open_mib > 0 ? export_mib / open_mib : 0.0;
}

void BM_open_then_export_peak_rss(benchmark::State& state, const char* stages) {
    open_then_export_peak_rss(state, stages, false);
}
void BM_open_then_single_export_peak_rss(benchmark::State& state, const char* stages) {
    open_then_export_peak_rss(state, stages, true);
}

// The open photo exported as a batch of its one entry to JPEG q90, with clarity and with +1 EV
// alone in turn, the settings applied as the editor applies them (not timed).
void BM_open_export_clarity_vs_per_pixel(benchmark::State& state) {
    const UserPathPhotos& in = user_path_photos();
    const fs::path photo = velquin_bench::files_under(in.photos).front();
    const fs::path work = in.dir / "work-open-time";
    std::shared_ptr<corlith::catalog::CatalogAdapter> catalog = fresh_catalog(work);
    corlith::session::EditorSession session(std::make_shared<corlith::image::ImageFileLoader>(), catalog, nullptr,
                                            std::make_shared<corlith::adapters::ExportAdapter>());
    auto id = session.open_image(photo);
    const std::optional<std::uint64_t> entry = id ? session.catalog_id_of_image(*id) : std::nullopt;
    if (!entry) {
        state.SkipWithError("the photo did not open");
        return;
    }
    const std::vector<std::uint64_t> ids{*entry};
    const corlith::edit::EditSettings per_pixel = plus_one_ev();
    corlith::edit::EditSettings clarity = per_pixel;
    clarity.basic_tone.clarity = 30.0f;
    auto export_with = [&](const corlith::edit::EditSettings& settings) -> double {
        if (!session.apply_edit_settings(*id, settings)) return -1;
        const auto t0 = std::chrono::steady_clock::now();
        auto job = session.export_batch(ids, work / "out", jpeg_profile(), std::nullopt);
        const auto t1 = std::chrono::steady_clock::now();
        auto record = job ? session.get_job_state(*job) : std::nullopt;
        if (!record || !record->item_errors.empty() || record->progress.completed != 1) return -1;
        return std::chrono::duration<double>(t1 - t0).count();
    };
    velquin_bench::alternate(
        state, "clarity", [&] { return export_with(clarity); }, "per_pixel", [&] { return export_with(per_pixel); });
}
void BM_open_then_single_export_peak_rss_as(benchmark::State& state, corlith::ports::ExportFormat format) {
    open_then_export_peak_rss(state, "exposure", true, format);
}
// The batch of the open photo alone to PNG or TIFF.
void BM_open_then_export_peak_rss_as(benchmark::State& state, corlith::ports::ExportFormat format) {
    open_then_export_peak_rss(state, "exposure", false, format);
}
// The same through the whole 8-bit form, as before PNG and TIFF had strip writers.
void BM_open_then_single_export_peak_rss_whole(benchmark::State& state, corlith::ports::ExportFormat format) {
    open_then_export_peak_rss(state, "exposure", true, format, true);
}

// The open photo in a session of its own, +1 EV, for the single export's time.
struct OpenPhoto {
    fs::path work;
    std::shared_ptr<corlith::catalog::CatalogAdapter> catalog;
    std::unique_ptr<corlith::session::EditorSession> session;
    corlith::image::ImageId id{};
    OpenPhoto(const fs::path& photo, const fs::path& work_folder, std::shared_ptr<corlith::ports::ExportPort> exporter)
        : work(work_folder) {
        catalog = fresh_catalog(work);
        fs::create_directories(work / "out");
        session = std::make_unique<corlith::session::EditorSession>(std::make_shared<corlith::image::ImageFileLoader>(),
                                                                    catalog, nullptr, std::move(exporter));
        auto opened_id = session->open_image(photo);
        if (!opened_id || !session->apply_edit_settings(*opened_id, plus_one_ev())) std::abort();
        id = *opened_id;
    }
    double export_as(corlith::ports::ExportFormat format) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = session->export_image_cached(id, work / "out" / "single", format, 90).has_value();
        const auto t1 = std::chrono::steady_clock::now();
        return ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
    }
};

// The top bar's single export of the open 24 MP photo, file written: in strips against the whole
// 8-bit form encoded in one piece, the same photo open in two sessions, repetitions alternating.
void BM_single_export_strips_vs_whole(benchmark::State& state, corlith::ports::ExportFormat format) {
    const UserPathPhotos& in = user_path_photos();
    const fs::path photo = velquin_bench::files_under(in.photos).front();
    OpenPhoto strips(photo, in.dir / "work-strips", std::make_shared<corlith::adapters::ExportAdapter>());
    OpenPhoto whole(photo, in.dir / "work-whole", std::make_shared<WithoutLosslessStrips>());
    velquin_bench::alternate(
        state, "strips", [&] { return strips.export_as(format); }, "whole", [&] { return whole.export_as(format); });
    std::error_code ea, eb;
    const auto a = fs::file_size(strips.work / "out" / "single", ea), b = fs::file_size(whole.work / "out" / "single", eb);
    if (!ea && !eb && b > 0) state.counters["size_ratio"] = static_cast<double>(a) / static_cast<double>(b);
}

BENCHMARK(BM_jpeg_q90_from_floats)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_cjpeg_q90)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg_q90_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_tiff_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_jpeg_q90_bare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_jpeg_q90_with_metadata)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_png_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_png_strips_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_png_strips_rgba8_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_webp_lossless_rgba8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_watermark_blend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_picture_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_watermark_text_tiled)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_palette_preview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_batch_jpeg_vs_djpeg_cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(kPairRepetitions);
BENCHMARK(BM_batch_jpeg_vs_vips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(kPairRepetitions);
BENCHMARK(BM_batch_dng_vs_dcraw_emu_cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kPairRepetitions);
BENCHMARK(BM_stroke_1000_points_vs_none)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(kPairRepetitions);
BENCHMARK(BM_stroke_10000_points_vs_none)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(kPairRepetitions);
BENCHMARK(BM_batch_20x24mp_peak_rss)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_whole_job_register_open_edit_export_vs_xargs_vips)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kUserPathRepetitions);
BENCHMARK_CAPTURE(BM_open_then_export_peak_rss, per_pixel, "exposure")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_export_peak_rss, clarity, "clarity")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_export_peak_rss, sharpening_clarity, "both")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_export_peak_rss_as, png, corlith::ports::ExportFormat::Png)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_export_peak_rss_as, tiff, corlith::ports::ExportFormat::Tiff)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_single_export_peak_rss, per_pixel, "exposure")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_single_export_peak_rss, clarity, "clarity")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_single_export_peak_rss_as, png, corlith::ports::ExportFormat::Png)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_single_export_peak_rss_as, tiff, corlith::ports::ExportFormat::Tiff)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_single_export_peak_rss_whole, png, corlith::ports::ExportFormat::Png)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_open_then_single_export_peak_rss_whole, tiff, corlith::ports::ExportFormat::Tiff)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_single_export_strips_vs_whole, png, corlith::ports::ExportFormat::Png)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kUserPathRepetitions);
BENCHMARK_CAPTURE(BM_single_export_strips_vs_whole, tiff, corlith::ports::ExportFormat::Tiff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kUserPathRepetitions);
BENCHMARK(BM_open_export_clarity_vs_per_pixel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kUserPathRepetitions);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--rss-batch") return rss_batch_child(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--whole-job") return whole_job_child(argv[2], argv[3]);
    // The whole job's photos written into a folder, to run (and profile) its child alone.
    if (argc == 3 && std::string(argv[1]) == "--whole-job-photos") return write_whole_job_photos(argv[2]) > 0 ? 0 : 1;
    if (argc == 8 && std::string(argv[1]) == "--rss-open-export") {
        using corlith::ports::ExportFormat;
        const std::string f = argv[6];
        const ExportFormat format = f == "png" ? ExportFormat::Png : f == "tiff" ? ExportFormat::Tiff : ExportFormat::Jpeg;
        return rss_open_export_child(argv[2], argv[3], argv[4], std::string(argv[5]) == "single", format,
                                     std::string(argv[7]) == "whole");
    }
    return velquin_bench::run(argc, argv,
                              {
                                  {"20 MP float render to JPEG q90 / cjpeg -quality 90 (PPM)", "BM_jpeg_q90_from_floats",
                                   "BM_cjpeg_q90", 1.2},
                                  {"20 MP RGBA8 to JPEG q90 / cjpeg -quality 90 (PPM)", "BM_jpeg_q90_rgba8", "BM_cjpeg_q90", 0},
                                  {"20 MP JPEG q90 with the source's EXIF read and the sRGB profile / without",
                                   "BM_jpeg_q90_with_metadata", "BM_jpeg_q90_bare", 0},
                                  {"PNG of an RGBA8 image in strips on every core / in one piece", "BM_png_strips_rgba8",
                                   "BM_png_rgba8", 0},
                                  {"PNG in strips on one thread / in one piece", "BM_png_strips_rgba8_one_thread", "BM_png_rgba8",
                                   0},
                                  {"watermark blend of a 20 MP layer / copying the picture", "BM_watermark_blend",
                                   "BM_picture_copy", 0},
                                  {"batch: 20 MP JPEG +1 EV to JPEG q90 / djpeg | cjpeg", "BM_batch_jpeg_vs_djpeg_cjpeg:ratio",
                                   "", 1.3},
                                  {"batch: 20 MP JPEG +1 EV to JPEG q90 / vips linear, Q 90", "BM_batch_jpeg_vs_vips:ratio", "",
                                   0.5},
                                  {"batch: 24 MP DNG to JPEG q90 / dcraw_emu -w -4 | cjpeg", "BM_batch_dng_vs_dcraw_emu_cjpeg:ratio",
                                   "", 1.3},
                                  {"2.5 MP export, one 1,000-point stroke / no stroke", "BM_stroke_1000_points_vs_none:ratio",
                                   "", 0},
                                  {"2.5 MP export, one 10,000-point stroke / no stroke", "BM_stroke_10000_points_vs_none:ratio",
                                   "", 2.0},
                                  {"batch of twenty 24 MP JPEGs: peak RSS in MiB", "BM_batch_20x24mp_peak_rss:peak_RSS_MiB", "",
                                   1536},
                                  {"user's path: 8 photos of 8-20 MP registered, opened, +1 EV, exported / xargs vips",
                                   "BM_whole_job_register_open_edit_export_vs_xargs_vips:ratio", "", 1.0},
                                  {"user's path: peak RSS of exporting the open 24 MP photo / of having it open",
                                   "BM_open_then_export_peak_rss/per_pixel:ratio", "", 1.25},
                                  {"the same with clarity, a stage over a window of pixels",
                                   "BM_open_then_export_peak_rss/clarity:ratio", "", 1.25},
                                  {"the same with sharpening and clarity", "BM_open_then_export_peak_rss/sharpening_clarity:ratio",
                                   "", 1.25},
                                  {"the same to PNG", "BM_open_then_export_peak_rss_as/png:ratio", "", 1.25},
                                  {"the same to TIFF", "BM_open_then_export_peak_rss_as/tiff:ratio", "", 1.25},
                                  {"user's path: peak RSS of the top bar's single export of the open 24 MP photo / of having it open",
                                   "BM_open_then_single_export_peak_rss/per_pixel:ratio", "", 1.25},
                                  {"the same with clarity", "BM_open_then_single_export_peak_rss/clarity:ratio", "", 1.25},
                                  {"the same to PNG", "BM_open_then_single_export_peak_rss_as/png:ratio", "", 1.25},
                                  {"the same to TIFF", "BM_open_then_single_export_peak_rss_as/tiff:ratio", "", 1.25},
                                  {"the same to PNG through the whole 8-bit form (before its strips)",
                                   "BM_open_then_single_export_peak_rss_whole/png:ratio", "", 0},
                                  {"the same to TIFF through the whole 8-bit form (before its strips)",
                                   "BM_open_then_single_export_peak_rss_whole/tiff:ratio", "", 0},
                                  {"user's path: single export of the open 24 MP photo to PNG, in strips / whole",
                                   "BM_single_export_strips_vs_whole/png:ratio", "", 1.05},
                                  {"the same to TIFF", "BM_single_export_strips_vs_whole/tiff:ratio", "", 1.05},
                                  {"user's path: exporting the open 24 MP photo with clarity / with +1 EV alone",
                                   "BM_open_export_clarity_vs_per_pixel:ratio", "", 0},
                              });
}
