// The XMP converter on the default record, against expat alone on the same packet and the JSON
// writer on the same record; the preset store saving, listing and loading 1,000 presets, against
// the same statements run straight on SQLite in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "presets/preset_package.hpp"
#include "presets/preset_store_adapter.hpp"
#include "ratio_report.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"
#include "xmp/xmp_adapter.hpp"

namespace {

using namespace corlith;
namespace fs = std::filesystem;

constexpr int kPresets = 1000;

// ---- XMP --------------------------------------------------------------------------------------

void BM_settings_to_xmp(benchmark::State& state) {
    const edit::EditSettings s = edit::default_edit_settings();
    for (auto _ : state) benchmark::DoNotOptimize(xmp::settings_to_xmp(s));
}

void BM_xmp_to_settings(benchmark::State& state) {
    const std::string doc = xmp::settings_to_xmp(edit::default_edit_settings()).text;
    for (auto _ : state) {
        auto r = xmp::xmp_to_settings(doc);
        if (!r) state.SkipWithError(r.error().text.c_str());
        benchmark::DoNotOptimize(r);
    }
}

void BM_xmp_round_trip(benchmark::State& state) {
    const edit::EditSettings s = edit::default_edit_settings();
    for (auto _ : state) {
        auto r = xmp::xmp_to_settings(xmp::settings_to_xmp(s).text);
        benchmark::DoNotOptimize(r);
    }
}

// The floor under the reader: expat with namespace triplets and an empty element handler.
void BM_expat_parse_only(benchmark::State& state) {
    const std::string doc = xmp::settings_to_xmp(edit::default_edit_settings()).text;
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
        XML_SetReturnNSTriplet(p, 1);
        XML_SetStartElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {});
        auto rc = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
        benchmark::DoNotOptimize(rc);
        XML_ParserFree(p);
    }
}

void BM_settings_json_write(benchmark::State& state) {
    const edit::EditSettings s = edit::default_edit_settings();
    for (auto _ : state) benchmark::DoNotOptimize(edit::serialize_edit_settings_json(s));
}

// ---- preset store -----------------------------------------------------------------------------

struct TempDb {
    velquin::testing::TempFolder folder{"velquin-bench-presets"};
    fs::path dir = folder.path();
    fs::path file() const { return dir / "catalog.db"; }
};

ports::PresetPackage package(int i) {
    ports::PresetPackage p;
    p.preset.name = "Preset " + std::to_string(i);
    p.preset.settings.basic_tone.exposure = 0.01f * static_cast<float>(i);
    p.preset.created_at = p.preset.updated_at = 1700000000 + i;
    return p;
}

std::unique_ptr<presets::PresetStoreAdapter> filled_store(const TempDb& db) {
    auto store = presets::PresetStoreAdapter::open(db.file());
    if (!store) std::abort();
    for (int i = 0; i < kPresets; ++i)
        if (!(*store)->save_preset(package(i))) std::abort();
    return std::move(*store);
}

void BM_store_save_1000(benchmark::State& state) {
    std::vector<ports::PresetPackage> packages;
    for (int i = 0; i < kPresets; ++i) packages.push_back(package(i));
    for (auto _ : state) {
        state.PauseTiming();
        TempDb db;
        auto store = presets::PresetStoreAdapter::open(db.file());
        state.ResumeTiming();
        for (const auto& p : packages)
            if (!(*store)->save_preset(p)) state.SkipWithError("save failed");
        state.PauseTiming();
        store->reset();
        state.ResumeTiming();
    }
}

// The same rows inserted straight through the SQLite layer, texts written beforehand.
void BM_sqlite_insert_1000(benchmark::State& state) {
    std::vector<std::string> texts;
    for (int i = 0; i < kPresets; ++i) texts.push_back(*presets::serialize_preset_package(package(i)));
    for (auto _ : state) {
        state.PauseTiming();
        TempDb db;
        { auto store = presets::PresetStoreAdapter::open(db.file()); }  // same schema and journal mode
        auto conn = sqlite::Connection::open(db.file().string(), sqlite::Connection::default_flags);
        state.ResumeTiming();
        for (int i = 0; i < kPresets; ++i) {
            auto stmt = conn->prepare("INSERT INTO presets (name, package_json) VALUES (?1, ?2)");
            (void)stmt->bind(1, std::string_view("Preset"));
            (void)stmt->bind(2, std::string_view(texts[i]));
            if (!stmt->run()) state.SkipWithError("insert failed");
        }
        state.PauseTiming();
        conn = std::unexpected(sqlite::Error{});  // closes the connection outside the timing
        state.ResumeTiming();
    }
}

void BM_store_list_1000(benchmark::State& state) {
    TempDb db;
    auto store = filled_store(db);
    for (auto _ : state) {
        auto list = store->list_presets();
        if (!list || list->size() != kPresets) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(list);
    }
}

void BM_sqlite_select_list_1000(benchmark::State& state) {
    TempDb db;
    auto store = filled_store(db);
    auto conn = sqlite::Connection::open(db.file().string(), sqlite::Connection::default_flags);
    for (auto _ : state) {
        auto stmt = conn->prepare("SELECT preset_id, name, updated_at FROM presets ORDER BY updated_at DESC, name");
        std::int64_t sum = 0;
        while (*stmt->step()) sum += *stmt->column_int64(0) + static_cast<std::int64_t>(stmt->column_text(1)->size());
        benchmark::DoNotOptimize(sum);
    }
}

void BM_store_load_1000(benchmark::State& state) {
    TempDb db;
    auto store = filled_store(db);
    for (auto _ : state) {
        for (ports::PresetId id = 1; id <= kPresets; ++id) {
            auto p = store->load_preset(id);
            if (!p || !*p) state.SkipWithError("load failed");
            benchmark::DoNotOptimize(p);
        }
    }
}

// The same texts fetched straight from SQLite, not read as packages.
void BM_sqlite_select_text_1000(benchmark::State& state) {
    TempDb db;
    auto store = filled_store(db);
    auto conn = sqlite::Connection::open(db.file().string(), sqlite::Connection::default_flags);
    for (auto _ : state) {
        for (std::int64_t id = 1; id <= kPresets; ++id) {
            auto stmt = conn->prepare("SELECT package_json FROM presets WHERE preset_id = ?1");
            (void)stmt->bind(1, id);
            if (!*stmt->step()) state.SkipWithError("select failed");
            benchmark::DoNotOptimize(stmt->column_text(0));
        }
    }
}

void BM_package_parse(benchmark::State& state) {
    const std::string text = *presets::serialize_preset_package(package(1));
    for (auto _ : state) benchmark::DoNotOptimize(presets::parse_preset_package_json(text));
}

BENCHMARK(BM_settings_to_xmp);
BENCHMARK(BM_xmp_to_settings);
BENCHMARK(BM_xmp_round_trip);
BENCHMARK(BM_expat_parse_only);
BENCHMARK(BM_settings_json_write);
BENCHMARK(BM_store_save_1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sqlite_insert_1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_store_list_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sqlite_select_list_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_store_load_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_select_text_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_package_parse);

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv, {
        {"XMP read / expat parse alone (same packet)", "BM_xmp_to_settings", "BM_expat_parse_only", 0},
        {"XMP write / edit-settings JSON write (same record)", "BM_settings_to_xmp", "BM_settings_json_write", 0},
        {"store save x1000 / bare SQLite insert x1000", "BM_store_save_1000/iterations:5", "BM_sqlite_insert_1000/iterations:5", 0},
        {"store list of 1000 / bare SQLite select", "BM_store_list_1000", "BM_sqlite_select_list_1000", 0},
        {"store load x1000 / bare SQLite text select x1000", "BM_store_load_1000", "BM_sqlite_select_text_1000", 0},
    });
}
