// The API functions against the bounds they stand beside, measured side by side in one run:
// - search_catalog's answer for 200 catalog entries: the record writer that makes the JSON text,
//   against building an nlohmann::json of the same rows and dumping it (goal: at most half the
//   time); and the whole call on a real catalog of 200 images, for scale;
// - open_image of a 24-megapixel JPEG up to its first preview, against decoding the file alone
//   plus a bare render of its 1920-pixel version (goal: at most 1.3 times);
// - get_preview_rgba of a 1920 x 1440 frame, against one memcpy of the frame into a warm buffer
//   (goal: at most 2 times); the result shares the slot's frame, so the figure with the one copy
//   the bridge's reply writer makes is reported too.
// The open and preview figures use paired(): each iteration runs both sides, order alternating.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <unistd.h>

#include "api/api.hpp"
#include "api/api_json.hpp"
#include "api/service_cells.hpp"
#include "application/mod/editor_session.hpp"
#include "domain/dag/dag_engine.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/resize.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corlith;

// ---- search_catalog's JSON text ----

std::vector<ports::CatalogEntry> catalog_rows(std::size_t n) {
    std::vector<ports::CatalogEntry> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        ports::CatalogEntry& e = rows[i];
        e.image_id = 1000 + i;
        e.file_name = "IMG_" + std::to_string(5000 + i) + (i % 3 ? ".JPG" : ".CR2");
        e.file_path = "/home/ann/Pictures/2024/05 May/Lisbon trip/" + e.file_name;
        e.file_size = 24'000'000 + i * 977;
        image::ImageInfo& m = e.metadata;
        m.file_path = e.file_path;
        m.file_name = e.file_name;
        m.width = 6000;
        m.height = 4000;
        m.camera_make = "Canon";
        m.camera_model = "EOS R5";
        m.lens_make = "Canon";
        m.lens_model = "RF24-70mm F2.8 L IS USM";
        m.iso = 100 * static_cast<std::uint32_t>(1 + i % 8);
        m.aperture = 2.8f + 0.1f * static_cast<float>(i % 7);
        m.shutter_speed = "1/" + std::to_string(250 + i);
        m.focal_length = 24.0f + static_cast<float>(i % 47);
        m.date_taken = "2024:05:17 14:30:" + std::to_string(10 + i % 50);
        if (i % 2) {
            m.gps_latitude = 38.7223 + 0.0001 * static_cast<double>(i);
            m.gps_longitude = -9.1393 - 0.0001 * static_cast<double>(i);
        }
        m.color_space = "sRGB";
        m.bits_per_sample = i % 3 ? 8 : 14;
        e.rating = static_cast<std::uint8_t>(i % 6);
        if (i % 4) e.color_label = static_cast<std::uint8_t>(i % 5);
        if (i % 5 == 1) e.flag = i % 2 == 0;
        e.last_modified = 1715950000 + static_cast<std::int64_t>(i);
        e.imported_at = 1716000000 + static_cast<std::int64_t>(i);
        e.capture_time = 1715956205 + static_cast<std::int64_t>(i);
    }
    return rows;
}

template <class T>
nlohmann::json opt(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

std::string nlohmann_text(const std::vector<ports::CatalogEntry>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const ports::CatalogEntry& e : rows) {
        const image::ImageInfo& m = e.metadata;
        nlohmann::json meta = {
            {"file_path", m.file_path.native()}, {"file_name", m.file_name},
            {"width", m.width}, {"height", m.height},
            {"camera_make", opt(m.camera_make)}, {"camera_model", opt(m.camera_model)},
            {"lens_make", opt(m.lens_make)}, {"lens_model", opt(m.lens_model)},
            {"iso", opt(m.iso)}, {"aperture", opt(m.aperture)},
            {"shutter_speed", opt(m.shutter_speed)}, {"focal_length", opt(m.focal_length)},
            {"date_taken", opt(m.date_taken)}, {"gps_latitude", opt(m.gps_latitude)},
            {"gps_longitude", opt(m.gps_longitude)}, {"color_space", opt(m.color_space)},
            {"bits_per_sample", opt(m.bits_per_sample)}, {"working_space", nullptr},
        };
        list.push_back({
            {"image_id", e.image_id}, {"file_path", e.file_path.native()}, {"file_name", e.file_name},
            {"file_size", e.file_size}, {"metadata", std::move(meta)}, {"rating", e.rating},
            {"color_label", opt(e.color_label)}, {"flag", opt(e.flag)},
            {"last_modified", e.last_modified}, {"imported_at", e.imported_at},
            {"capture_time", e.capture_time}, {"capture_time_fallback", e.capture_time_fallback},
        });
    }
    return list.dump();
}

void BM_search_json_writer(benchmark::State& state) {
    const auto rows = catalog_rows(200);
    for (auto _ : state) {
        auto text = api::catalog_entries_to_json(rows);
        benchmark::DoNotOptimize(text->data());
    }
}

void BM_search_json_nlohmann(benchmark::State& state) {
    const auto rows = catalog_rows(200);
    for (auto _ : state) {
        std::string text = nlohmann_text(rows);
        benchmark::DoNotOptimize(text.data());
    }
}

// ---- the services: init_editor on a temporary folder, once per run ----

struct Services {
    fs::path folder;
    fs::path big_jpeg;     // 6000 x 4000
    fs::path frame_jpeg;   // 1920 x 1440
    session::EditorSession* session = nullptr;
};

velquin::fixtures::Rgba8 textured(std::uint32_t w, std::uint32_t h) {
    velquin::fixtures::Rgba8 img = velquin::fixtures::gradient(w, h);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < img.rgba.size(); ++i)
        if (i % 4 != 3) img.rgba[i] = static_cast<std::uint8_t>((img.rgba[i] + rng() % 24) & 0xFF);
    return img;
}

bool g_services_made = false;

Services& services() {
    static Services s = [] {
        g_services_made = true;
        Services out;
        out.folder = fs::temp_directory_path() / ("velquin-bench-api-" + std::to_string(::getpid()));
        fs::create_directories(out.folder / "photos");
        out.big_jpeg = out.folder / "big.jpg";
        out.frame_jpeg = out.folder / "frame.jpg";
        (void)velquin::fixtures::write_jpeg(out.big_jpeg, textured(6000, 4000), 90);
        (void)velquin::fixtures::write_jpeg(out.frame_jpeg, textured(1920, 1440), 90);
        for (int i = 0; i < 200; ++i)
            (void)velquin::fixtures::write_jpeg(out.folder / "photos" / ("IMG_" + std::to_string(5000 + i) + ".jpg"),
                                                velquin::fixtures::gradient(64, 48), 80);
        if (auto r = api::init_editor((out.folder / "catalog.db").string()); !r) std::abort();
        (void)api::import_catalog_folder((out.folder / "photos").string(), false);
        out.session = api::editor_cell().get();
        return out;
    }();
    return s;
}

void BM_search_catalog_call(benchmark::State& state) {
    services();
    const std::string query = R"({"text":null,"min_rating":null,"color_label":null,"flag":null,"folder":null,)"
                              R"("limit":200,"sort":"capture_time","sort_descending":true})";
    for (auto _ : state) {
        auto text = api::search_catalog(query);
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text->data());
    }
}

void BM_open_image_vs_decode_render(benchmark::State& state) {
    Services& s = services();
    const image::ImageFileLoader loader;
    // The 1920 version the bare render reads, made once: making it is part of the open only.
    auto first = loader.decode_image_file(s.big_jpeg);
    if (!first) std::abort();
    const image::FloatImage fit = image::resize_to_fit(first->pixels, first->width, first->height, 4, 1920);
    first->pixels = {};
    auto open = [&] {
        // A changed engine renders: the render cache must not answer for a file opened before.
        s.session->with_engine([](dag::DagEngine& e) { e.dirty = true; });
        auto id = api::open_image(s.big_jpeg.string());
        if (!id) std::abort();
        (void)api::release_image(std::stoull(id->substr(4)));
    };
    auto decode_render = [&] {
        auto loaded = loader.decode_image_file(s.big_jpeg);
        if (!loaded) std::abort();
        benchmark::DoNotOptimize(loaded->pixels.data());
        dag::DagEngine engine;
        auto frame = engine.render(fit.pixels, fit.width, fit.height);
        benchmark::DoNotOptimize(frame.data());
    };
    // Warm: the first calls of a process pay for the pools, the tables and the allocator's growth.
    open();
    decode_render();
    velquin_bench::paired(state, "open_image", open, "decode_render", decode_render);
}

void BM_preview_vs_memcpy(benchmark::State& state) {
    Services& s = services();
    if (!api::open_image(s.frame_jpeg.string())) std::abort();
    auto probe = api::get_preview_rgba();
    if (!probe || !*probe || (*probe)->width != 1920) std::abort();
    const std::size_t bytes = (*probe)->rgba.size();
    std::vector<std::uint8_t> frame((*probe)->rgba.data(), (*probe)->rgba.data() + bytes);
    std::vector<std::uint8_t> out(bytes, 1);
    const bool with_copy = state.range(0) != 0;
    velquin_bench::paired(
        state, "get_preview_rgba",
        [&] {
            auto p = api::get_preview_rgba();
            // The reply writer's one copy, when measured with it.
            if (with_copy) std::memcpy(out.data(), (*p)->rgba.data(), (*p)->rgba.size());
            benchmark::DoNotOptimize((*p)->rgba.data());
            benchmark::ClobberMemory();
        },
        "memcpy",
        [&] {
            std::memcpy(out.data(), frame.data(), bytes);
            benchmark::ClobberMemory();
        });
}

BENCHMARK(BM_search_json_writer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_search_json_nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_search_catalog_call)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_open_image_vs_decode_render)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_preview_vs_memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const int rc = velquin_bench::run(
        argc, argv,
        {
            {"search 200 entries: record writer / nlohmann build + dump", "BM_search_json_writer",
             "BM_search_json_nlohmann", 0.5},
            {"search_catalog call (SQLite + text) / nlohmann build + dump", "BM_search_catalog_call",
             "BM_search_json_nlohmann", 0},
            {"open_image 24 MP JPEG / decode + bare 1920 render", "BM_open_image_vs_decode_render/iterations:6:ratio", "", 1.3},
            {"get_preview_rgba 1920x1440 / one memcpy", "BM_preview_vs_memcpy/0:ratio", "", 2.0},
            {"get_preview_rgba + reply copy / one memcpy", "BM_preview_vs_memcpy/1:ratio", "", 2.0},
        });
    std::error_code ec;
    if (g_services_made) fs::remove_all(services().folder, ec);
    return rc;
}
