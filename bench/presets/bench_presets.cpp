// The XMP converter on the default record, against expat alone on the same packet and the JSON
// writer on the same record; the preset store saving, listing and loading 1,000 presets, against
// the same statements run straight on SQLite in the same run. And XMP documents near the 8 MiB
// limit, of the shapes large files have: the import (conversion and the API's answer) against expat
// alone on the same text, and the import's peak memory (resident set, in a fresh child process)
// over the file's size, goal at most 4.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/api_json.hpp"
#include "presets/preset_package.hpp"
#include "presets/preset_store_adapter.hpp"
#include "ratio_report.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"
#include "xmp/xmp_adapter.hpp"

namespace {

using namespace corlith;
namespace fs = std::filesystem;

// Each measured operation is registered next to a cheaper baseline on the same input, and main
// joins the two by their registered names. The default edit record is turned into an XMP packet
// once and then read by the converter or by bare expat. Large documents come from large_xmp by
// shape number and go through import_xmp twice: in a timed loop, and in a forked child that sends
// its memory ratio back through a pipe. The store benchmarks work on a TempDb filled from
// package(i), and their SQLite counterparts open a second connection to the same kind of file.
constexpr int kPresets = 1000;

// ---- XMP --------------------------------------------------------------------------------------

void BM_settings_to_xmp(benchmark::State& state) {
    const edit::EditSettings s = edit::default_edit_settings();
    for (auto _ : state) benchmark::DoNotOptimize(xmp::settings_to_xmp(s));
}

void BM_xmp_to_settings(benchmark::State& state) {
    // The packet is written before the loop, so only the reading is timed. BM_expat_parse_only
    // builds its text the same way, which keeps the two comparable.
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
        // The packet is written anew in each pass, so this time covers writing and reading
        // together.
        auto r = xmp::xmp_to_settings(xmp::settings_to_xmp(s).text);
        benchmark::DoNotOptimize(r);
    }
}

// The floor under the reader: expat with namespace triplets and an empty element handler.
void BM_expat_parse_only(benchmark::State& state) {
    const std::string doc = xmp::settings_to_xmp(edit::default_edit_settings()).text;
    for (auto _ : state) {
        // A parser handles one document only, so creating and freeing it belongs to the timed
        // work. The \x01 byte separates the parts of a namespaced name and cannot occur in XML
        // text, so it cannot be mistaken for part of a URI.
        XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
        // Names then arrive as URI, local name and prefix, not just the first two, so expat does
        // the work of building the triplet too.
        XML_SetReturnNSTriplet(p, 1);
        XML_SetStartElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {});
        // The last argument marks this buffer as the final one, so expat also checks that the
        // document is complete.
        auto rc = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
        benchmark::DoNotOptimize(rc);
        XML_ParserFree(p);
    }
}

void BM_settings_json_write(benchmark::State& state) {
    const edit::EditSettings s = edit::default_edit_settings();
    for (auto _ : state) benchmark::DoNotOptimize(edit::serialize_edit_settings_json(s));
}

// ---- XMP documents near the limit --------------------------------------------------------------

constexpr std::size_t kLargeXmp = (8u << 20) - 4096;

// Shape 0: a sidecar whose bulk is masks and corrections (structured values, one note);
// 1: a long caption; 2: a long keyword list; 3: hundreds of thousands of tiny unknown attributes,
// which the reader refuses once it has taken twice the file's size.
std::string large_xmp(int shape) {
    // The header stops inside the rdf:Description start tag. Shapes 0 to 2 close it with their
    // leading ">", while shape 3 goes on adding attributes to it.
    std::string d =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" crs:Exposure2012=\"+0.35\" crs:Highlights2012=\"-40\""
        " crs:ProcessVersion=\"11.0\"";
    const std::string end = "</rdf:RDF></x:xmpmeta>";
    // The loops stop at the first size that reaches room, so the 200 bytes must hold the last
    // item's overshoot and the closing tags. For shape 0 an item is at most 109 bytes and the
    // closing tags take 60 + 22, so the text ends at most 108 + 82 = 190 bytes past room, still
    // below kLargeXmp.
    const std::size_t room = kLargeXmp - 200;
    switch (shape) {
        case 0:
            d += "><crs:MaskGroupBasedCorrections><rdf:Seq>";
            for (int i = 0; d.size() < room; ++i)
                d += "<rdf:li><rdf:Description crs:What=\"Correction\" crs:CorrectionAmount=\"1\" crs:LocalExposure2012=\"" +
                     std::to_string(i % 100) + "\"/></rdf:li>";
            d += "</rdf:Seq></crs:MaskGroupBasedCorrections></rdf:Description>";
            break;
        case 1:
            d += "><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">";
            // One run of a single letter fills the rest exactly up to room. The header is far
            // shorter than room, so the unsigned subtraction cannot wrap.
            d.append(room - d.size(), 'c');
            d += "</rdf:li></rdf:Alt></dc:description></rdf:Description>";
            break;
        case 2:
            d += "><dc:subject><rdf:Bag>";
            for (int i = 0; d.size() < room; ++i) d += "<rdf:li>keyword " + std::to_string(i) + "</rdf:li>";
            d += "</rdf:Bag></dc:subject></rdf:Description>";
            break;
        default:
            // The counter keeps the names distinct (crs:a0, crs:a1 and so on). XML forbids
            // repeating an attribute in one element, so equal names would make expat stop at the
            // second one.
            for (int i = 0; d.size() < room; ++i) d += " crs:a" + std::to_string(i) + "=\"1\"";
            d += "/>";
            break;
    }
    return d + end;
}

// The import as xmp_import does it: the conversion, then the answer, the document let go between.
std::size_t import_xmp(std::string doc) {
    auto converted = xmp::xmp_to_settings(doc);
    // Swapping with an empty temporary gives the buffer back at once, where clear() would keep its
    // capacity and raise the peak while the answer is built. The converted result is used after
    // this, so it must hold no view into doc.
    std::string().swap(doc);
    // A refusal is an expected outcome here, as with shape 3, so it yields a size like a success
    // does and the benchmark carries on.
    if (!converted) return converted.error().text.size();
    return api::xmp_import_answer(std::move(*converted)).size();
}

// Reads one kB figure from the process's status table. The key includes its colon: for "VmRSS:
// 1234 kB" the rest of the line goes to stol, which skips the blanks, stops at the unit and gives
// 1234. A key that is not found gives -1.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::stol(line.substr(std::string_view(key).size()));
    return -1;
}

// The import's peak resident memory over the document's size, measured in a child process of its
// own (a fresh heap; the peak counter reset right before the import); -1 when it cannot be measured.
double import_peak_per_byte(int shape) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // The child never returns to the benchmark code. It leaves through _exit, which runs no exit
    // handlers and does not flush the stdio buffers copied from the parent, so no output appears
    // twice.
    if (child == 0) {
        ::close(fds[0]);
        std::string doc = large_xmp(shape);
        const double size = static_cast<double>(doc.size());
        // Gives the pages freed while building the document back to the system. Left resident,
        // they would raise the baseline and could be reused by the import, hiding part of its
        // growth.
        malloc_trim(0);
        // The document is already resident at this point, so the ratio counts what the import
        // needs on top of the text itself.
        const long before = status_kib("VmRSS:");
        // Writing 5 to clear_refs sets the peak counter (VmHWM) back to the current resident size.
        // The temporary stream is flushed and closed at the end of this statement, before the
        // import starts.
        bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
        benchmark::DoNotOptimize(import_xmp(std::move(doc)));
        const long peak = status_kib("VmHWM:");
        // The figures are in KiB, hence the 1024: a growth of 16384 KiB over a document of about
        // 8.38 million bytes gives about 2.0.
        const double ratio = reset && before > 0 && peak >= before ? (peak - before) * 1024.0 / size : -1;
        ::_exit(::write(fds[1], &ratio, sizeof ratio) == sizeof ratio ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now. If the child dies without writing, the read
    // therefore meets end of file instead of blocking, and the ratio stays -1.
    double ratio = -1;
    if (::read(fds[0], &ratio, sizeof ratio) != sizeof ratio) ratio = -1;
    ::close(fds[0]);
    // The wait only reaps the child. Its exit status is not looked at, since a failure already
    // shows as -1 in the ratio.
    int status = 0;
    ::waitpid(child, &status, 0);
    return ratio;
}

void BM_xmp_import_large(benchmark::State& state) {
    const std::string doc = large_xmp(static_cast<int>(state.range(0)));
    // import_xmp takes its text by value because it frees it midway, so each pass hands it a copy,
    // and making that copy is inside the timing.
    for (auto _ : state) benchmark::DoNotOptimize(import_xmp(doc));
    // Measured once, after the timed loop, so the fork and the child's run do not count as import
    // time.
    const double peak = import_peak_per_byte(static_cast<int>(state.range(0)));
    // A failed measurement leaves the counter out instead of reporting -1 as if it were a ratio.
    if (peak >= 0) state.counters["peak_per_byte"] = peak;
}

void BM_expat_parse_large(benchmark::State& state) {
    // The same shape number gives the same text as in BM_xmp_import_large, so rows with equal
    // numbers can be compared.
    const std::string doc = large_xmp(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
        XML_SetReturnNSTriplet(p, 1);
        XML_SetElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        auto rc = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
        benchmark::DoNotOptimize(rc);
        XML_ParserFree(p);
    }
}

// ---- preset store -----------------------------------------------------------------------------

struct TempDb {
    // folder must stay declared before dir, because members are initialised in declaration order
    // and dir takes its path from folder.
    velquin::testing::TempFolder folder{"velquin-bench-presets"};
    fs::path dir = folder.path();
    fs::path file() const { return dir / "catalog.db"; }
};

// Builds the i-th test preset, the same on each call. Name, exposure and times all follow from i:
// 250 gives "Preset 250", exposure 2.5 and both times 1700000250. Later presets are newer, so a
// list sorted by updated_at, newest first, comes out in reverse order of saving.
ports::PresetPackage package(int i) {
    ports::PresetPackage p;
    p.preset.name = "Preset " + std::to_string(i);
    p.preset.settings.basic_tone.exposure = 0.01f * static_cast<float>(i);
    p.preset.created_at = p.preset.updated_at = 1700000000 + i;
    return p;
}

// Opens a store in db's folder and saves kPresets packages in order. Any failure aborts, as
// timings over a partly filled store would mean nothing. Callers declare db before the store, so
// the store is destroyed first, while its folder object still exists.
std::unique_ptr<presets::PresetStoreAdapter> filled_store(const TempDb& db) {
    auto store = presets::PresetStoreAdapter::open(db.file());
    if (!store) std::abort();
    for (int i = 0; i < kPresets; ++i)
        if (!(*store)->save_preset(package(i))) std::abort();
    // The pointer sits inside the expected object, so it is not moved implicitly on return and a
    // unique_ptr cannot be copied.
    return std::move(*store);
}

void BM_store_save_1000(benchmark::State& state) {
    std::vector<ports::PresetPackage> packages;
    for (int i = 0; i < kPresets; ++i) packages.push_back(package(i));
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass starts from an empty database, so the table does not grow from one pass to the
        // next. Opening it stays outside the timing.
        TempDb db;
        auto store = presets::PresetStoreAdapter::open(db.file());
        state.ResumeTiming();
        for (const auto& p : packages)
            if (!(*store)->save_preset(p)) state.SkipWithError("save failed");
        state.PauseTiming();
        // The arrow reaches the unique_ptr inside the expected, so this destroys the adapter while
        // the clock is stopped.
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
            // The statement is prepared again for each row, so that cost is part of the baseline.
            // No transaction is opened around the loop, so each insert commits on its own.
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
    // The store is needed only to fill the file. The queries below go through a connection of
    // their own.
    auto store = filled_store(db);
    auto conn = sqlite::Connection::open(db.file().string(), sqlite::Connection::default_flags);
    for (auto _ : state) {
        auto stmt = conn->prepare("SELECT preset_id, name, updated_at FROM presets ORDER BY updated_at DESC, name");
        // Uses the id and name of each row so that both columns are really fetched: id 1 with
        // "Preset 0" adds 1 + 8 = 9. The loop ends when step() yields false.
        std::int64_t sum = 0;
        while (*stmt->step()) sum += *stmt->column_int64(0) + static_cast<std::int64_t>(stmt->column_text(1)->size());
        benchmark::DoNotOptimize(sum);
    }
}

void BM_store_load_1000(benchmark::State& state) {
    TempDb db;
    auto store = filled_store(db);
    for (auto _ : state) {
        // Relies on a fresh database numbering its rows from 1 in order of saving, so the ids run
        // from 1 to kPresets inclusive. One pass is 1,000 loads, and the reported time is for all
        // of them.
        for (ports::PresetId id = 1; id <= kPresets; ++id) {
            auto p = store->load_preset(id);
            // Two separate cases count as failure: the call returned an error, or it succeeded but
            // holds no preset for that id.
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
    // Only the parsing is timed, with no database involved, which shows how much of a store load
    // could be spent on the JSON.
    const std::string text = *presets::serialize_preset_package(package(1));
    for (auto _ : state) benchmark::DoNotOptimize(presets::parse_preset_package_json(text));
}

BENCHMARK(BM_settings_to_xmp);
BENCHMARK(BM_xmp_to_settings);
BENCHMARK(BM_xmp_round_trip);
BENCHMARK(BM_expat_parse_only);
BENCHMARK(BM_settings_json_write);
// The fixed count becomes part of the registered name, here BM_store_save_1000/iterations:5.
// Changing it means changing the matching strings in main as well.
BENCHMARK(BM_store_save_1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sqlite_insert_1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_store_list_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sqlite_select_list_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_store_load_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_select_text_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_package_parse);
// DenseRange registers one benchmark for each shape from 0 to 3 and puts the number in its name,
// as in BM_xmp_import_large/2/iterations:3. A new shape needs a wider range here and on the expat
// line, and its own rows in main.
BENCHMARK(BM_xmp_import_large)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_expat_parse_large)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered ones exactly, including the shape and iteration
    // suffixes. In the peak-memory rows the part after the last colon is the counter set by
    // BM_xmp_import_large, and 4 is the goal for that ratio. BM_xmp_round_trip and
    // BM_package_parse have no row here.
    return velquin_bench::run(argc, argv, {
        {"XMP read / expat parse alone (same packet)", "BM_xmp_to_settings", "BM_expat_parse_only", 0},
        {"XMP write / edit-settings JSON write (same record)", "BM_settings_to_xmp", "BM_settings_json_write", 0},
        {"store save x1000 / bare SQLite insert x1000", "BM_store_save_1000/iterations:5", "BM_sqlite_insert_1000/iterations:5", 0},
        {"store list of 1000 / bare SQLite select", "BM_store_list_1000", "BM_sqlite_select_list_1000", 0},
        {"store load x1000 / bare SQLite text select x1000", "BM_store_load_1000", "BM_sqlite_select_text_1000", 0},
        {"XMP import 8 MiB, masks / expat alone (same text)", "BM_xmp_import_large/0/iterations:3",
         "BM_expat_parse_large/0/iterations:3", 0},
        {"XMP import 8 MiB, caption / expat alone", "BM_xmp_import_large/1/iterations:3",
         "BM_expat_parse_large/1/iterations:3", 0},
        {"XMP import 8 MiB, keywords / expat alone", "BM_xmp_import_large/2/iterations:3",
         "BM_expat_parse_large/2/iterations:3", 0},
        {"XMP import 8 MiB, tiny attributes (refused) / expat alone", "BM_xmp_import_large/3/iterations:3",
         "BM_expat_parse_large/3/iterations:3", 0},
        {"XMP import 8 MiB, masks: peak memory / file size", "BM_xmp_import_large/0/iterations:3:peak_per_byte", "", 4},
        {"XMP import 8 MiB, caption: peak memory / file size", "BM_xmp_import_large/1/iterations:3:peak_per_byte", "", 4},
        {"XMP import 8 MiB, keywords: peak memory / file size", "BM_xmp_import_large/2/iterations:3:peak_per_byte", "", 4},
        {"XMP import 8 MiB, tiny attributes (refused): peak / size", "BM_xmp_import_large/3/iterations:3:peak_per_byte", "", 4},
    });
}
