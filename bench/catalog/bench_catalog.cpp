// Catalog store figures: search latency on a 100,000-image catalog, linear growth of the folder and
// group listings, the DCT-scaled thumbnail path against full decoding, and the folder import of a
// card's photographs against vips making their thumbnails.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_adapter.hpp"
#include "catalog/thumbnail.hpp"
#include "ratio_report.hpp"
#include "user_path.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace corlith;
using catalog::CatalogAdapter;
using ports::CatalogQuery;
using ports::CatalogSortField;

namespace {

struct TempTree {
    velquin::testing::TempFolder folder{"velquin-bench-catalog"};
    fs::path root = folder.path();
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_catalog: %s failed\n", what);
        std::abort();
    }
}

// A stand-in for the user's choices: rating, label and flag drawn independently of each other and of
// the import order.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// A catalog of `images` rows, 20 per folder, half of them in two-image stacks, every one with settings.
// Names follow the row order, as a camera's numbering does; the times are shuffled.
struct GeneratedCatalog {
    TempTree tree;
    std::unique_ptr<CatalogAdapter> adapter;

    explicit GeneratedCatalog(int images) {
        const fs::path db = tree.root / "catalog.db";
        auto opened = CatalogAdapter::open(db);
        check(opened.has_value(), "open");
        adapter = std::move(*opened);
        auto conn = sqlite::Connection::open(db.string(), sqlite::Connection::default_flags);
        check(conn.has_value(), "side connection");
        check(conn->exec("BEGIN").has_value(), "begin");
        auto ins = conn->prepare(
            "INSERT INTO images (image_id, file_path, file_name, file_size, rating, color_label, flag, "
            "last_modified, imported_at, capture_time, capture_time_fallback) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, ?9, ?10, 1)");
        auto settings = conn->prepare("INSERT INTO edit_settings (image_id, settings_json) VALUES (?1, ?2)");
        auto group = conn->prepare("INSERT INTO asset_groups (group_id, primary_image_id) VALUES (?1, ?2)");
        auto member = conn->prepare("INSERT INTO asset_group_members (group_id, image_id) VALUES (?1, ?2)");
        check(ins && settings && group && member, "prepare");
        const std::string json = R"({"schema_version":1,"basic_tone":{"exposure":0.35,"contrast":12.0},)"
                                 R"("white_balance":{"temperature":5.0,"tint":-2.0}})";
        char path[96];
        char name[48];
        for (int i = 1; i <= images; ++i) {
            const bool beach = i % 50 == 0;
            std::snprintf(name, sizeof name, beach ? "beach_%06d.jpg" : "IMG_%06d.jpg", i);
            std::snprintf(path, sizeof path, "/photos/f%05d/%s", (i - 1) / 20, name);
            const std::int64_t t = 1'600'000'000 + static_cast<std::int64_t>((i * 7919) % images) * 60;
            check(ins->bind(1, std::int64_t{i}) && ins->bind(2, std::string_view(path)) &&
                      ins->bind(3, std::string_view(name)) && ins->bind(4, std::int64_t{3'000'000 + i}) &&
                      ins->bind(5, std::int64_t{mix(3 * i) % 6}) &&
                      ins->bind(6, mix(3 * i + 1) % 7 < 5 ? sqlite::Param(std::int64_t{mix(3 * i + 1) % 5})
                                                          : sqlite::Param(nullptr)) &&
                      ins->bind(7, mix(3 * i + 2) % 3 == 0 ? sqlite::Param(nullptr)
                                                           : sqlite::Param(std::int64_t{mix(3 * i + 2) % 3 - 1})) &&
                      ins->bind(8, t) && ins->bind(9, t + 86400) && ins->bind(10, t) && ins->run(),
                  "insert image");
            ins->reset();
            check(settings->bind(1, std::int64_t{i}) && settings->bind(2, std::string_view(json)) && settings->run(),
                  "insert settings");
            settings->reset();
            if (i % 2 == 0) {
                const std::int64_t g = i / 2;
                check(group->bind(1, g) && group->bind(2, std::int64_t{i - 1}) && group->run(), "insert group");
                group->reset();
                for (std::int64_t m : {std::int64_t{i - 1}, std::int64_t{i}}) {
                    check(member->bind(1, g) && member->bind(2, m) && member->run(), "insert member");
                    member->reset();
                }
            }
        }
        check(conn->exec("COMMIT").has_value(), "commit");
        // No ANALYZE: the program never gathers statistics, so the planner works here as it does on a
        // user's catalog.
    }

};

GeneratedCatalog& catalog_of(int images) {
    static std::map<int, std::unique_ptr<GeneratedCatalog>> made;
    auto& slot = made[images];
    if (!slot) slot = std::make_unique<GeneratedCatalog>(images);
    return *slot;
}

void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
}

void bm_search(benchmark::State& state, std::optional<CatalogSortField> sort, bool descending, int filter) {
    auto& cat = catalog_of(100'000);
    CatalogQuery q;
    q.sort = sort;
    q.sort_descending = descending;
    q.limit = 200;  // the catalog panel's page
    if (filter == 1) q.text = "beach";
    if (filter == 2) q.folder = "/photos/f01234";
    if (filter == 3) q.min_rating = 4;
    if (filter == 4) q.folder = "/photos";  // a folder holding every image
    if (filter == 5) q.color_label = 2;
    if (filter == 6) q.flag = true;
    std::vector<double> ms;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = cat.adapter->search_catalog_entries(q);
        const auto t1 = std::chrono::steady_clock::now();
        check(r.has_value(), "search");
        rows = r->size();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1e3);
    }
    state.counters["rows"] = static_cast<double>(rows);
    report_percentiles(state, ms);
}

void bm_folders(benchmark::State& state) {
    auto& cat = catalog_of(static_cast<int>(state.range(0)));
    std::size_t n = 0;
    for (auto _ : state) {
        auto r = cat.adapter->list_catalog_folders();
        check(r.has_value(), "folders");
        n = r->size();
    }
    state.counters["folders"] = static_cast<double>(n);
}

void bm_groups(benchmark::State& state) {
    auto& cat = catalog_of(static_cast<int>(state.range(0)));
    std::size_t n = 0;
    for (auto _ : state) {
        auto r = cat.adapter->list_group_ids();
        check(r.has_value(), "groups");
        n = r->size();
    }
    state.counters["groups"] = static_cast<double>(n);
}

// A 12-megapixel photo-like JPEG: gradients with fine texture, so the entropy decoder has real work.
std::vector<std::uint8_t> photo_jpeg(int w, int h, int seed, int noise_amplitude = 8) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    std::uint32_t s = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = static_cast<int>((s >> 20) % static_cast<std::uint32_t>(2 * noise_amplitude + 1)) -
                              noise_amplitude;
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / h + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(((x / 64 + y / 64) % 2) * 160 + noise + 40, 0, 255));
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, 90, 0);
    std::vector<std::uint8_t> out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

// A detailed 12 MP frame (about 2.7 MB, like a camera's fine JPEG) and a smoother one (about 1 MB).
const std::vector<std::uint8_t>& sample_jpeg(bool detailed) {
    static const std::vector<std::uint8_t> fine = photo_jpeg(4000, 3000, 1, 8);
    static const std::vector<std::uint8_t> smooth = photo_jpeg(4000, 3000, 1, 2);
    return detailed ? fine : smooth;
}

void bm_thumb(benchmark::State& state, bool dct, bool detailed) {
    const auto& jpeg = sample_jpeg(detailed);
    state.counters["jpeg_MB"] = static_cast<double>(jpeg.size()) / 1e6;
    for (auto _ : state) {
        auto t = catalog::jpeg_thumbnail(jpeg, dct);
        check(t.has_value(), "thumbnail");
        benchmark::DoNotOptimize(t->data());
    }
}

// Reads every byte of the frame, untimed, so that each timed call starts with it in cache, as an
// import does right after reading the file.
void touch(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    benchmark::DoNotOptimize(sum);
}

// Both routes in alternation, call by call, so the load of a shared machine falls on each alike: a
// steadier figure than the two benchmarks above, which run one after the other.
void bm_thumb_paired(benchmark::State& state, bool detailed) {
    const auto& jpeg = sample_jpeg(detailed);
    double dct_s = 0;
    double full_s = 0;
    for (auto _ : state) {
        touch(jpeg);
        const auto t0 = std::chrono::steady_clock::now();
        auto scaled = catalog::jpeg_thumbnail(jpeg, true);
        const auto t1 = std::chrono::steady_clock::now();
        touch(jpeg);
        const auto t2 = std::chrono::steady_clock::now();
        auto full = catalog::jpeg_thumbnail(jpeg, false);
        const auto t3 = std::chrono::steady_clock::now();
        check(scaled.has_value() && full.has_value(), "thumbnail");
        benchmark::DoNotOptimize(scaled->data());
        benchmark::DoNotOptimize(full->data());
        dct_s += std::chrono::duration<double>(t1 - t0).count();
        full_s += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["dct_ms"] = dct_s * 1e3 / n;
    state.counters["full_ms"] = full_s * 1e3 / n;
    state.counters["dct_over_full"] = full_s > 0 ? dct_s / full_s : 0.0;
}

// The user's path of a folder import: a card's photographs registered into a fresh catalog with
// their thumbnails, against vips making the same thumbnails on every core. VELQUIN_PHOTOS photos
// (200), sized as user_path.hpp says; VELQUIN_REPETITIONS alternations of the two (5). Cold: the
// photos are read from disk (their page cache dropped), warm: from the page cache; the catalog is
// fresh and holds none of them either way.
std::size_t photo_count() { return std::max<std::size_t>(1, velquin_bench::env_size("VELQUIN_PHOTOS", 200)); }
int repetitions() { return static_cast<int>(std::max<std::size_t>(1, velquin_bench::env_size("VELQUIN_REPETITIONS", 5))); }

// The photos, a twin folder of hard links named .HEIC (the same registration with no thumbnail to
// make) and the photos' names for xargs, NUL-separated.
struct PhotoFolder {
    TempTree tree;
    fs::path folder = tree.root / "card";
    fs::path twin = tree.root / "card_heic";
    fs::path names = tree.root / "names";
    std::size_t count = photo_count();
    PhotoFolder() {
        velquin_bench::write_photos(folder, count, "DSC_");
        fs::create_directories(twin);
        std::ofstream list(names, std::ios::binary);
        for (const fs::path& f : velquin_bench::files_under(folder)) {
            fs::create_hard_link(f, twin / f.filename().replace_extension(".HEIC"));
            list << f.filename().native() << '\0';
        }
    }
};

PhotoFolder& photo_folder() {
    static PhotoFolder f;
    return f;
}

// One folder import into a fresh catalog; its seconds, or -1 when it did not register every file
// with its thumbnail and pixel size.
double register_once(const fs::path& folder, std::size_t expected, bool cold, bool thumbnails) {
    TempTree db;
    auto opened = CatalogAdapter::open(db.root / "catalog.db", {nullptr, [](std::string_view) {}});
    if (!opened) return -1;
    velquin_bench::prepare(folder, cold);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = (*opened)->import_catalog_paths(folder, true);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r || r->size() != expected) return -1;
    if (thumbnails) {
        for (const auto& e : *r) {
            auto t = (*opened)->load_thumbnail(e.image_id);
            if (!t || !*t || e.metadata.width == 0 || e.metadata.height == 0) return -1;
        }
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

// `xargs -0 -P<cores> vips thumbnail` of the same photos at the catalog's size and quality.
double vips_once(const PhotoFolder& f, bool cold) {
    TempTree out;
    velquin_bench::prepare(f.folder, cold);
    const std::vector<std::string> args = {"xargs", "-0", "-P", std::to_string(velquin_bench::cores()), "-I{}",
                                           "vips", "thumbnail", (f.folder / "{}").native(),
                                           (out.root / "{}.jpg[Q=80]").native(), "160"};
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = velquin_bench::run_program(args, f.names);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok || velquin_bench::files_under(out.root).size() != f.count) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

void bm_import_vs_vips(benchmark::State& state, bool cold) {
    auto& f = photo_folder();
    velquin_bench::alternate(
        state, "import", [&] { return register_once(f.folder, f.count, cold, true); }, "vips",
        [&] { return vips_once(f, cold); });
    state.counters["photos"] = static_cast<double>(f.count);
    state.counters["cores"] = velquin_bench::cores();
}

// The same registration with no thumbnail to make: what the catalog's rows cost alone (warm).
void bm_register_only(benchmark::State& state) {
    auto& f = photo_folder();
    for (auto _ : state) {
        const double s = register_once(f.twin, f.count, false, false);
        if (s < 0) {
            state.SkipWithError("registration failed");
            return;
        }
        state.SetIterationTime(s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, std::optional<CatalogSortField>> sorts[] = {
        {"default", std::nullopt},
        {"capture_time", CatalogSortField::CaptureTime},
        {"import_time", CatalogSortField::ImportTime},
        {"file_name", CatalogSortField::FileName},
        {"modified_time", CatalogSortField::ModifiedTime},
        {"rating", CatalogSortField::Rating},
        {"flag", CatalogSortField::Flag},
        {"color_label", CatalogSortField::ColorLabel},
    };
    const char* filters[] = {"none", "text", "folder", "rating", "folder_all", "label", "flag"};
    // Each key, direction and filter against the default order with the same filter, measured in the
    // same run (goal: within 5x).
    std::vector<velquin_bench::Ratio> ratios;
    auto search_name = [](const std::string& label) { return label + "/iterations:15/manual_time"; };
    for (const auto& [name, sort] : sorts) {
        for (bool desc : {false, true}) {
            if (!sort && desc) continue;  // without a key the direction is ignored
            for (int f = 0; f < static_cast<int>(std::size(filters)); ++f) {
                const std::string filter = filters[f];
                const std::string label = std::string("search/") + name + (desc ? "/desc/" : "/asc/") + filter;
                benchmark::RegisterBenchmark(label.c_str(), bm_search, sort, desc, f)
                    ->UseManualTime()
                    ->Iterations(15)
                    ->Unit(benchmark::kMillisecond);
                if (sort) {
                    ratios.push_back({label.substr(7) + " / default", search_name(label),
                                      search_name("search/default/asc/" + filter), 5.0});
                }
            }
        }
    }
    benchmark::RegisterBenchmark("list_catalog_folders", bm_folders)->Arg(10'000)->Arg(100'000)->MinTime(1.0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("list_group_ids", bm_groups)->Arg(10'000)->Arg(100'000)->MinTime(1.0)->Unit(benchmark::kMillisecond);
    for (bool detailed : {true, false}) {
        const std::string base = detailed ? "thumbnail_12mp_detailed/" : "thumbnail_12mp_smooth/";
        benchmark::RegisterBenchmark((base + "dct_scaled").c_str(), bm_thumb, true, detailed)
            ->MinTime(1.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "full_decode").c_str(), bm_thumb, false, detailed)
            ->MinTime(1.0)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "paired").c_str(), bm_thumb_paired, detailed)
            ->MinTime(3.0)->Unit(benchmark::kMillisecond);
    }
    for (bool cold : {true, false}) {
        benchmark::RegisterBenchmark(cold ? "folder_import_vs_vips/cold" : "folder_import_vs_vips/warm",
                                     bm_import_vs_vips, cold)
            ->UseManualTime()->Iterations(repetitions())->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("folder_register_without_thumbnails", bm_register_only)
        ->UseManualTime()->Iterations(repetitions())->Unit(benchmark::kMillisecond);

    ratios.insert(ratios.end(),
                  {
                      {"list_catalog_folders 100k / 10k (linear: <= 12)", "list_catalog_folders/100000",
                       "list_catalog_folders/10000", 12.0},
                      {"list_group_ids 100k / 10k (linear: <= 12)", "list_group_ids/100000", "list_group_ids/10000", 12.0},
                      {"DCT-scaled / full-size thumbnail, detailed 12 MP (<= 1/3)", "thumbnail_12mp_detailed/dct_scaled",
                       "thumbnail_12mp_detailed/full_decode", 1.0 / 3.0},
                      {"DCT-scaled / full-size thumbnail, smooth 12 MP (<= 1/3)", "thumbnail_12mp_smooth/dct_scaled",
                       "thumbnail_12mp_smooth/full_decode", 1.0 / 3.0},
                      {"folder import / xargs -P<cores> vips thumbnail, cold", "folder_import_vs_vips/cold:ratio", "", 1.0},
                      {"folder import / xargs -P<cores> vips thumbnail, warm", "folder_import_vs_vips/warm:ratio", "", 1.0},
                  });
    return velquin_bench::run(argc, argv, ratios);
}
