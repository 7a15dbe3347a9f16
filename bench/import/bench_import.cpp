// A card import on the user's path against the system's tools doing the same work side by side.
// The import copies a card's photographs into dated folders (staged, hashed, flushed, verified from
// the medium and moved, the job saved in the SQLite job store) and registers them in a fresh
// catalog with their thumbnails, as the program does. The peer is what a careful user runs: `cp -r`
// of the card, `sync`, then `sha256sum` of the card's files and of the copies, the copies read
// from the disk (their page cache dropped after the sync, as `dd iflag=direct` would read them), so
// both sides verify what the destination holds. Cold: the card's files are read from disk (their
// page cache is dropped before each run); warm: from the page cache. Either way each run starts
// with an empty destination and, for the import, a fresh catalog that holds none of the photos:
// what a user pays for the first import. Beside them: the copy alone (the same run with no
// catalog), and for many small files the copy against the same careful peer.
//
// Sizes can be scaled down where the disk is short: VELQUIN_PHOTOS (200) photos sized as
// user_path.hpp says, VELQUIN_IMPORT_SMALL_FILES (10000) of VELQUIN_IMPORT_SMALL_KB (10); each pair
// runs VELQUIN_REPETITIONS (5) times in alternation, and the figures are medians.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/import/import_service.hpp"
#include "catalog/catalog_adapter.hpp"
#include "job_store/job_store_adapter.hpp"
#include "platform/fs_import_io.hpp"
#include "ratio_report.hpp"
#include "test_support/temp_folder.hpp"
#include "user_path.hpp"

namespace {

using namespace corlith;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velquin_bench::env_size;

const std::size_t photos = std::max<std::size_t>(1, env_size("VELQUIN_PHOTOS", 200));
const std::size_t small_files = std::max<std::size_t>(1, env_size("VELQUIN_IMPORT_SMALL_FILES", 10'000));
const std::size_t small_bytes = env_size("VELQUIN_IMPORT_SMALL_KB", 10) << 10;
const int repetitions = static_cast<int>(std::max<std::size_t>(1, env_size("VELQUIN_REPETITIONS", 5)));

struct TempDir {
    velquin::testing::TempFolder folder{"velquin-bench-import"};
    fs::path path = folder.path();
};

// Bytes that do not repeat within a file and differ between files.
void fill(std::string& buf, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(buf.data() + i, &x, 8);
    }
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A card of photographs in DCIM/100CANON, and one of many small files.
struct Cards {
    TempDir dir;
    fs::path photo_card = dir.path / "card_photos";
    fs::path small_card = dir.path / "card_small";

    Cards() {
        velquin_bench::write_photos(photo_card / "DCIM" / "100CANON", photos, "IMG_");
        std::string small_buf(small_bytes, '\0');
        for (std::size_t i = 0; i < small_files; ++i) {
            fill(small_buf, 1'000'000 + i);
            char rel[64];
            std::snprintf(rel, sizeof rel, "DCIM/%03zuCANON/IMG_%05zu.JPG", 100 + i / 500, i);
            write_file(small_card / rel, small_buf);
        }
        ::sync();
    }
};

Cards& cards() {
    static Cards c;
    return c;
}

// For the copy alone: a catalog that registers nothing.
class NoCatalog final : public ports::CatalogPort {
public:
    ports::CatalogResult<std::vector<ports::CatalogEntry>> import_catalog_paths(const fs::path&, bool) override {
        return std::vector<ports::CatalogEntry>{};
    }
#define UNUSED(ret, name, ...) \
    ret name(__VA_ARGS__) override { return std::unexpected(ports::CatalogError::database("unused")); }
    UNUSED(ports::CatalogResult<void>, migrate_catalog_schema)
    UNUSED(ports::CatalogResult<std::vector<ports::CatalogEntry>>, search_catalog_entries, const ports::CatalogQuery&)
    UNUSED(ports::CatalogResult<std::optional<ports::CatalogEntry>>, load_catalog_entry, ports::ImageId)
    UNUSED(ports::CatalogResult<void>, save_thumbnail, ports::ImageId, const std::vector<std::uint8_t>&)
    UNUSED(ports::CatalogResult<std::optional<std::vector<std::uint8_t>>>, load_thumbnail, ports::ImageId)
    UNUSED(ports::CatalogResult<void>, set_image_label_field, ports::ImageId, std::optional<std::uint8_t>,
           std::optional<std::optional<std::uint8_t>>, std::optional<std::optional<bool>>)
    UNUSED(ports::CatalogResult<void>, save_settings_json, ports::ImageId, std::string_view)
    UNUSED(ports::CatalogResult<std::optional<std::string>>, load_settings_json, ports::ImageId)
    UNUSED(ports::CatalogResult<void>, save_command_history, ports::ImageId, std::string_view)
    UNUSED(ports::CatalogResult<std::optional<std::string>>, load_latest_command_history, ports::ImageId)
    UNUSED(ports::CatalogResult<std::uint64_t>, count_images)
    UNUSED(ports::CatalogResult<std::vector<fs::path>>, list_catalog_folders)
    UNUSED(ports::CatalogResult<void>, remove_catalog_image, ports::ImageId)
    UNUSED(ports::CatalogResult<std::uint64_t>, clear_catalog_images)
    UNUSED(ports::CatalogResult<ports::GroupId>, ensure_image_group, ports::ImageId, const std::vector<ports::ImageId>&)
    UNUSED(ports::CatalogResult<std::optional<ports::AssetGroup>>, group_exists, ports::GroupId)
    UNUSED(ports::CatalogResult<std::vector<ports::AssetGroup>>, list_group_ids)
    UNUSED(ports::CatalogResult<void>, set_group_primary, ports::GroupId, ports::ImageId)
    UNUSED(ports::CatalogResult<void>, set_stack_state, ports::GroupId, bool)
#undef UNUSED
};

// One import run into an empty destination, with the catalog and the job store on one fresh
// database file as the program opens them (or no catalog); its seconds, or -1 when not every file
// was imported and, with the catalog, registered with its thumbnail.
double import_once(const fs::path& card, std::size_t files, bool cold, bool with_catalog) {
    TempDir work;
    const fs::path db = work.path / "catalog.db";
    std::shared_ptr<ports::CatalogPort> catalog = std::make_shared<NoCatalog>();
    std::shared_ptr<catalog::CatalogAdapter> real;
    if (with_catalog) {
        auto opened = catalog::CatalogAdapter::open(db, {nullptr, [](std::string_view) {}});
        if (!opened) return -1;
        real = std::move(*opened);
        catalog = real;
    }
    auto store = job_store::JobStoreAdapter::open(db);
    if (!store) return -1;
    import::ImportService service(std::make_shared<platform::FsImportIo>(), catalog);
    service.with_job_store(std::shared_ptr<job_store::JobStoreAdapter>(std::move(*store)));
    const auto tmpl = import::parse_destination_template("{date}/{base_name}.{ext}").value();
    const fs::path dest = work.path / "photos";
    velquin_bench::prepare(card, cold);
    ::sync();
    const auto t0 = Clock::now();
    auto r = service.run_import_job(service.create_import_job(files), {card, "Card"}, tmpl, dest);
    const auto t1 = Clock::now();
    if (!r || r->imported != files) return -1;
    if (real) {
        auto entries = real->search_catalog_entries({});
        if (!entries || entries->size() != files) return -1;
        for (const auto& e : *entries) {
            auto t = real->load_thumbnail(e.image_id);
            if (!t || !*t) return -1;
        }
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

// The careful user's copy: cp -r of the card, sync, the copies' page cache dropped, then sha256sum
// of the card's files and of their copies, as many files to one sha256sum as xargs would give it.
double peer_once(const fs::path& card, bool cold) {
    TempDir work;
    const fs::path dest = work.path / "copies";
    std::vector<std::vector<std::string>> sums;
    constexpr std::size_t files_per_sum = 1000;
    for (const fs::path& f : velquin_bench::files_under(card)) {
        if (sums.empty() || sums.back().size() >= 2 + 2 * files_per_sum) sums.push_back({"sha256sum", "--"});
        sums.back().push_back(f.native());
        sums.back().push_back((dest / f.lexically_relative(card)).native());
    }
    velquin_bench::prepare(card, cold);
    ::sync();
    const auto t0 = Clock::now();
    if (!velquin_bench::run_program({"cp", "-r", "--", card.native(), dest.native()}) ||
        !velquin_bench::run_program({"sync"}))
        return -1;
    velquin_bench::drop_cached(dest);
    for (const auto& sum : sums)
        if (!velquin_bench::run_program(sum)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_import_photos(benchmark::State& state, bool cold) {
    const fs::path card = cards().photo_card;
    velquin_bench::alternate(
        state, "import", [&] { return import_once(card, photos, cold, true); }, "cp_sync_sha256sum",
        [&] { return peer_once(card, cold); });
    state.counters["photos"] = static_cast<double>(photos);
    state.counters["cores"] = velquin_bench::cores();
}

void BM_copy_photos_without_catalog(benchmark::State& state) {
    for (auto _ : state) {
        const double s = import_once(cards().photo_card, photos, false, false);
        if (s < 0) {
            state.SkipWithError("not every file was imported");
            return;
        }
        state.SetIterationTime(s);
    }
}

void BM_import_small(benchmark::State& state) {
    const fs::path card = cards().small_card;
    velquin_bench::alternate(
        state, "import", [&] { return import_once(card, small_files, false, false); }, "cp_sync_sha256sum",
        [&] { return peer_once(card, false); });
    state.counters["files"] = static_cast<double>(small_files);
}

BENCHMARK_CAPTURE(BM_import_photos, cold, true)->UseManualTime()->Iterations(repetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_import_photos, warm, false)->UseManualTime()->Iterations(repetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_photos_without_catalog)->UseManualTime()->Iterations(repetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_small)->UseManualTime()->Iterations(repetitions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv,
                              {{"import of photos / cp -r + sync + sha256sum from disk, cold", "BM_import_photos/cold:ratio",
                                "", 1.3},
                               {"import of photos / cp -r + sync + sha256sum from disk, warm", "BM_import_photos/warm:ratio",
                                "", 1.3},
                               {"copy of small files, no catalog / the same peer", "BM_import_small:ratio", "", 1.3}});
}
