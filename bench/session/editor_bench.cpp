// The editor session on a decoded 24-megapixel image (6000 x 4000) against the bare render engine
// on the same pixels and parameters with the same thread count, each pair timed side by side within
// every iteration (side_by_side below):
// - execute_command of a tone adjustment, up to the committed 1920 frame in the preview slot,
//   against one DagEngine render of the 1920 version with the same parameters;
// - apply_tone_preview at 720 against the bare render of the 720 version;
// - undo with 20 entries in the history (a rebuild of 19 and the 1920 preview) against one bare
//   render with the parameters the undo leaves;
// - opening the decoded image (both fitted versions, the three tiers, protection, the first
//   preview) against one copy of the full image plus the bare 1920 render of a new source;
// - for the figures of the opening: the two fitted versions, the RGBA8 frame and one copy of the
//   full image on their own (report only);
// - the peak resident memory while ten different 24-megapixel JPEG files are opened in turn;
// - a settings sync of one source to 1,000 catalog images against 1,000 plain
//   save_edit_settings calls on the same catalog (SQLite in the temporary folder; TMPDIR moves it);
// - execute_command on an image with a catalog entry, whose settings and history are written with
//   every command, against the same command on a session without a catalog (report only).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "application/mod/editor_session.hpp"
#include "catalog/catalog_adapter.hpp"
#include "domain/dag/composite.hpp"
#include "domain/image/resize.hpp"
#include "image_fixtures.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corlith;
using session::EditorSession;

constexpr std::uint32_t kW = 6000, kH = 4000;

// A decoded photograph's stand-in: a smooth gradient with fine noise, linear floats, alpha 1.
struct Decoded {
    image::LoadedImage image;
    image::FloatImage fit_1920;
    image::FloatImage fit_720;
    Decoded() {
        image.width = kW;
        image.height = kH;
        image.pixels.resize(std::size_t{kW} * kH * 4);
        std::mt19937 rng(11);
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x) {
                float* p = &image.pixels[(std::size_t{y} * kW + x) * 4];
                const float noise = static_cast<float>(rng() & 255) / 8192.0f;
                p[0] = static_cast<float>(x) / kW + noise;
                p[1] = static_cast<float>(y) / kH;
                p[2] = 0.5f - noise;
                p[3] = 1.0f;
            }
        }
        image.info.file_name = "bench.tif";
        image.info.width = kW;
        image.info.height = kH;
        fit_1920 = image::resize_to_fit(image.pixels, kW, kH, 4, 1920);
        fit_720 = image::resize_to_fit(image.pixels, kW, kH, 4, 720);
    }
};

const Decoded& decoded() {
    static const Decoded d;
    return d;
}

std::atomic<image::ImageId> g_next_id{5'000'000'000};

// A copy under a new id whose first value differs, so no render cache answers for it.
image::LoadedImage fresh_copy() {
    image::LoadedImage img = decoded().image;
    img.id = g_next_id++;
    img.pixels[0] = static_cast<float>(img.id % 1000) / 1000.0f;
    return img;
}

std::shared_ptr<EditorSession> session_with_image() {
    auto s = std::make_shared<EditorSession>(nullptr, nullptr, nullptr, nullptr);
    if (!s->open_loaded_image(fresh_copy())) std::abort();
    return s;
}

edit::Command tone(std::string param, double value) {
    return edit::cmd::AdjustTone{{{std::move(param), json::Value(0.0), json::Value(value)}}, "bench"};
}

// Times the session's operation and its bare counterpart side by side: each iteration runs both,
// the order swapped every iteration, so the load of a busy machine falls on both alike. `prepare`
// runs untimed before each session call and `after` untimed after it. Sets "session_ms" and
// "bare_ms" (mean milliseconds per call) and "ratio" (the session's total time over the bare one's).
template <class Prepare, class Session, class After, class Bare>
void side_by_side(benchmark::State& state, Prepare prepare, Session session_call, After after, Bare bare) {
    using clock = std::chrono::steady_clock;
    double session_s = 0, bare_s = 0;
    bool session_first = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == session_first) {
                prepare();
                const auto t0 = clock::now();
                if (!session_call()) state.SkipWithError("the session's call failed");
                session_s += std::chrono::duration<double>(clock::now() - t0).count();
                after();
            } else {
                const auto t0 = clock::now();
                bare();
                bare_s += std::chrono::duration<double>(clock::now() - t0).count();
            }
        }
        session_first = !session_first;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["session_ms"] = session_s * 1e3 / n;
    state.counters["bare_ms"] = bare_s * 1e3 / n;
    state.counters["ratio"] = bare_s > 0 ? session_s / bare_s : 0.0;
}

void nothing() {}

// A bare engine's render of one source; the output is dropped as the session's is after publishing.
void bare_render(dag::DagEngine& engine, const image::FloatImage& src) {
    dag::PixelBuffer out = engine.render(src.pixels, src.width, src.height);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

// Each call sets a value the engine does not hold, so every render runs the stages.
struct Alternating {
    double v = 0.25;
    double next() { return v = v == 0.25 ? 0.5 : 0.25; }
};

void BM_execute_tone_1920(benchmark::State& state) {
    auto s = session_with_image();
    dag::DagEngine engine;
    Alternating sv, bv;
    side_by_side(
        state, nothing, [&] { return s->execute_command(tone("exposure", sv.next())).has_value(); }, nothing,
        [&] {
            (void)engine.set_param(dag::ParamId::Exposure, json::Value(bv.next()));
            bare_render(engine, decoded().fit_1920);
        });
}

void BM_tone_preview_720(benchmark::State& state) {
    auto s = session_with_image();
    dag::DagEngine engine;
    Alternating sv, bv;
    side_by_side(
        state, nothing,
        [&] {
            const edit::ParameterDelta d{"exposure", json::Value(0.0), json::Value(sv.next())};
            return s->apply_tone_preview(std::span(&d, 1), 720).has_value();
        },
        nothing,
        [&] {
            (void)engine.set_param(dag::ParamId::Exposure, json::Value(bv.next()));
            bare_render(engine, decoded().fit_720);
        });
}

// Twenty entries on twenty parameters, so none merges into another.
const std::vector<std::pair<std::string, double>>& history_edits() {
    static const std::vector<std::pair<std::string, double>> edits = {
        {"exposure", 0.3},   {"contrast", 10},       {"highlights", -20},    {"shadows", 15},
        {"whites", 5},       {"blacks", -5},         {"temperature", 8},     {"tint", -3},
        {"vibrance", 12},    {"saturation", -6},     {"dehaze", 4},          {"cg_shadows_hue", 200},
        {"cg_shadows_saturation", 20}, {"cg_midtones_hue", 40}, {"cg_midtones_saturation", 10},
        {"hsl_red_hue", 5},  {"hsl_orange_saturation", -10}, {"hsl_blue_luminance", 8},
        {"noise_reduction_luminance", 10}, {"cg_highlights_hue", 60},
    };
    return edits;
}

// Undo from the newest of 20 entries (a replay of 19 and the 1920 preview), redone untimed, against
// one bare render with the parameters the undo leaves.
void BM_undo_20(benchmark::State& state) {
    auto s = session_with_image();
    for (const auto& [param, value] : history_edits()) {
        if (!s->execute_command(tone(param, value))) std::abort();
    }
    if (s->get_history_summary().size() != 20) std::abort();
    dag::DagEngine engine;
    const auto& edits = history_edits();
    for (std::size_t i = 0; i + 1 < edits.size(); ++i) {
        if (!engine.set_param(*dag::parse_param_id(edits[i].first), json::Value(edits[i].second))) std::abort();
    }
    side_by_side(
        state, nothing, [&] { return s->undo().has_value(); },
        [&] {
            if (!s->redo()) std::abort();
        },
        [&] {
            engine.dirty = true;
            bare_render(engine, decoded().fit_1920);
        });
}

// Opening a decoded image (both fitted versions, the three tiers, protection, the first preview)
// against one copy of the full image into memory already touched plus the bare render of a new
// 1920 source by an engine that rendered before, as the session's engine has at an open. The
// copy handed to the session and its release are untimed.
void BM_open_decoded(benchmark::State& state) {
    auto s = std::make_shared<EditorSession>(nullptr, nullptr, nullptr, nullptr);
    const Decoded& d = decoded();
    std::vector<float> copy(d.image.pixels.size(), 1.0f);
    image::FloatImage src = d.fit_1920;
    dag::DagEngine engine;
    bare_render(engine, src);
    std::optional<image::LoadedImage> next;
    image::ImageId id = 0;
    float first = 0;
    side_by_side(
        state,
        [&] {
            next = fresh_copy();
            id = next->id;
        },
        [&] { return s->open_loaded_image(std::move(*next)).has_value(); },
        [&] {
            next.reset();
            s->release_image(id);
        },
        [&] {
            std::memcpy(copy.data(), d.image.pixels.data(), copy.size() * sizeof(float));
            benchmark::ClobberMemory();
            src.pixels[0] = first = first + 1.0f / 1024;
            bare_render(engine, src);
        });
}

// What opening spends making the two fitted versions, for the figures above (report only).
void BM_fit_1920_and_720(benchmark::State& state) {
    const Decoded& d = decoded();
    for (auto _ : state) {
        image::FloatImage a = image::resize_to_fit(d.image.pixels, kW, kH, 4, 1920);
        image::FloatImage b = image::resize_to_fit(d.image.pixels, kW, kH, 4, 720);
        benchmark::DoNotOptimize(a.pixels.data());
        benchmark::DoNotOptimize(b.pixels.data());
    }
}

// The preview frame of a 1920 render as RGBA8, as every render of the preview makes it (report only).
void BM_rgba8_frame_1920(benchmark::State& state) {
    const image::FloatImage& src = decoded().fit_1920;
    for (auto _ : state) {
        std::vector<std::uint8_t> frame = dag::rgba_f32_to_u8_image(src.pixels, src.width, src.height);
        benchmark::DoNotOptimize(frame.data());
    }
}

void BM_copy_full(benchmark::State& state) {
    const Decoded& d = decoded();
    std::vector<float> copy(d.image.pixels.size(), 1.0f);
    for (auto _ : state) {
        std::memcpy(copy.data(), d.image.pixels.data(), copy.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    }
    return -1;
}

// Ten different 24-megapixel JPEG files opened one after the other through the real loader, each
// becoming the active image as the UI opens them (none is released). Reports the peak resident
// memory above what the process held before, in MiB and in decoded full-size images (384 MB each).
void BM_open_ten_files_peak_rss(benchmark::State& state) {
    static const std::vector<fs::path> files = [] {
        // Removed at exit, with the files in it.
        static const velquin::testing::TempFolder folder("velquin-bench-open");
        const fs::path& dir = folder.path();
        std::vector<fs::path> out;
        velquin::fixtures::Rgba8 img = velquin::fixtures::gradient(kW, kH);
        for (int i = 0; i < 10; ++i) {
            for (std::size_t p = static_cast<std::size_t>(i); p < img.rgba.size(); p += 4099) img.rgba[p] ^= 0x55;
            out.push_back(dir / ("photo" + std::to_string(i) + ".jpg"));
            if (!velquin::fixtures::write_jpeg(out.back(), img, 90)) std::abort();
        }
        return out;
    }();
    for (auto _ : state) {
        auto s = std::make_shared<EditorSession>(std::make_shared<image::ImageFileLoader>(), nullptr, nullptr, nullptr);
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
        const long before = status_kib("VmRSS:");
        for (const fs::path& f : files) {
            if (!s->open_image(f)) state.SkipWithError("open failed");
        }
        const long peak = status_kib("VmHWM:");
        state.counters["peak_rss_MiB"] = static_cast<double>(peak - before) / 1024.0;
        state.counters["in_decoded_images"] = (peak - before) * 1024.0 / (double{kW} * kH * 16);
    }
}

// A catalog of 1,001 images (one source, 1,000 targets), each with stored settings.
struct SyncCatalog {
    static constexpr std::uint64_t kTargets = 1000;
    static constexpr std::uint64_t kSource = kTargets + 1;
    velquin::testing::TempFolder folder{"velquin-bench-sync"};
    fs::path dir = folder.path();
    std::shared_ptr<catalog::CatalogAdapter> adapter;
    std::vector<session::SyncTargetRequest> targets;

    SyncCatalog() {
        auto opened = catalog::CatalogAdapter::open(dir / "catalog.db");
        if (!opened) std::abort();
        adapter = std::move(*opened);
        auto side = sqlite::Connection::open((dir / "catalog.db").string(), sqlite::Connection::default_flags);
        if (!side || !side->exec("BEGIN")) std::abort();
        for (std::uint64_t id = 1; id <= kSource; ++id) {
            edit::EditSettings s;
            s.basic_tone.contrast = static_cast<float>(id);
            s.metadata.keywords = {"image " + std::to_string(id)};
            const std::string json = *edit::serialize_edit_settings_json(s);
            const std::string path = "/photos/img" + std::to_string(id) + ".jpg";
            auto a = side->prepare("INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES (?1, ?2, ?3, 0)");
            auto b = side->prepare("INSERT INTO image_metadata (image_id, width, height) VALUES (?1, 6000, 4000)");
            auto c = side->prepare("INSERT INTO edit_settings (image_id, settings_json) VALUES (?1, ?2)");
            if (!a || !b || !c) std::abort();
            const auto i = static_cast<std::int64_t>(id);
            if (!a->bind(1, i) || !a->bind(2, std::string_view(path)) || !a->bind(3, std::string_view(path)) || !a->run())
                std::abort();
            if (!b->bind(1, i) || !b->run()) std::abort();
            if (!c->bind(1, i) || !c->bind(2, std::string_view(json)) || !c->run()) std::abort();
            if (id <= kTargets) targets.push_back({id, edit::SyncPolicy::Overwrite});
        }
        if (!side->exec("COMMIT")) std::abort();
    }
};

SyncCatalog& sync_catalog() {
    static SyncCatalog c;
    return c;
}

// The two sides alternate in each iteration: both are bound by the catalog file's writes, which
// vary from run to run with what else the disk does.
void BM_sync_1000_targets(benchmark::State& state) {
    SyncCatalog& c = sync_catalog();
    EditorSession s(nullptr, c.adapter, nullptr, nullptr);
    edit::SyncSelection basic;
    basic.basic_tone = true;
    float exposure = 0;
    float saved_exposure = 0;
    side_by_side(
        state,
        [&] {
            edit::EditSettings source;
            source.basic_tone.exposure = exposure += 0.125f;  // every target changes
            if (!c.adapter->save_edit_settings(SyncCatalog::kSource, source)) std::abort();
        },
        [&] {
            auto r = s.sync_settings(SyncCatalog::kSource, c.targets, basic);
            return r && r->front().changed;
        },
        nothing,
        [&] {
            edit::EditSettings settings;
            settings.basic_tone.exposure = saved_exposure -= 0.125f;
            for (const session::SyncTargetRequest& t : c.targets) {
                settings.metadata.keywords = {"image " + std::to_string(t.image_id)};
                if (!c.adapter->save_edit_settings(t.image_id, settings)) std::abort();
            }
        });
}

// One catalog row for the opened image, in the temporary folder.
struct OneImageCatalog {
    velquin::testing::TempFolder folder{"velquin-bench-edits"};
    std::shared_ptr<catalog::CatalogAdapter> adapter;
    OneImageCatalog() {
        auto opened = catalog::CatalogAdapter::open(folder.path() / "catalog.db");
        if (!opened) std::abort();
        adapter = std::move(*opened);
        auto side = sqlite::Connection::open((folder.path() / "catalog.db").string(), sqlite::Connection::default_flags);
        if (!side || !side->exec("INSERT INTO images (image_id, file_path, file_name, capture_time) "
                                 "VALUES (1, '/photos/bench.tif', 'bench.tif', 0)"))
            std::abort();
    }
};

void BM_execute_tone_1920_stored(benchmark::State& state) {
    static OneImageCatalog c;
    auto stored = std::make_shared<EditorSession>(nullptr, c.adapter, nullptr, nullptr);
    if (!stored->open_loaded_image(fresh_copy(), 1)) std::abort();
    auto plain = session_with_image();
    // Twenty entries in each history, as in a session of some length: every write carries them.
    for (const auto& s : {stored, plain}) {
        for (const auto& [param, value] : history_edits()) {
            if (!s->execute_command(tone(param, value))) std::abort();
        }
    }
    Alternating sv, bv;
    side_by_side(
        state, nothing, [&] { return stored->execute_command(tone("exposure", sv.next())).has_value(); }, nothing,
        [&] { (void)plain->execute_command(tone("exposure", bv.next())); });
}

BENCHMARK(BM_execute_tone_1920)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_tone_preview_720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_undo_20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_open_decoded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_fit_1920_and_720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rgba8_frame_1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_copy_full)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_open_ten_files_peak_rss)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_sync_1000_targets)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_execute_tone_1920_stored)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
