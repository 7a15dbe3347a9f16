// A whole import run (staged, hashed copies, flushed, verified, moved, the job saved through the
// SQLite job store) against the system tools doing the same work side by side on the same warm
// source: for large files `cp`, `sync` and `sha256sum` of the copies; for many small files `cp -r`.
// The small-file run also reports files per second and the share of its time spent saving the job.
//
// Sizes can be scaled down where the disk is short: VELQUIN_IMPORT_LARGE_FILES (200) and
// VELQUIN_IMPORT_LARGE_MB (25), VELQUIN_IMPORT_SMALL_FILES (10000) and VELQUIN_IMPORT_SMALL_KB (10).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/import/import_service.hpp"
#include "job_store/job_store_adapter.hpp"
#include "platform/fs_import_io.hpp"
#include "ratio_report.hpp"
#include "test_support/temp_folder.hpp"

extern char** environ;

namespace {

using namespace corlith;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::size_t env_size(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v ? std::strtoull(v, nullptr, 10) : fallback;
}

const std::size_t large_files = env_size("VELQUIN_IMPORT_LARGE_FILES", 200);
const std::size_t large_bytes = env_size("VELQUIN_IMPORT_LARGE_MB", 25) << 20;
const std::size_t small_files = env_size("VELQUIN_IMPORT_SMALL_FILES", 10'000);
const std::size_t small_bytes = env_size("VELQUIN_IMPORT_SMALL_KB", 10) << 10;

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

// Reads every file once so both sides start from a warm source.
void warm(const fs::path& root) {
    std::vector<char> buf(1 << 20);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
}

struct Sources {
    TempDir dir;
    fs::path large = dir.path / "card_large";
    fs::path small = dir.path / "card_small";
    std::vector<std::string> large_names;

    Sources() {
        std::string buf(large_bytes, '\0');
        for (std::size_t i = 0; i < large_files; ++i) {
            fill(buf, i + 1);
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04zu.CR3", i);
            large_names.push_back(name);
            write_file(large / "DCIM" / name, buf);
        }
        std::string small_buf(small_bytes, '\0');
        for (std::size_t i = 0; i < small_files; ++i) {
            fill(small_buf, 1'000'000 + i);
            char rel[64];
            std::snprintf(rel, sizeof rel, "DCIM/%03zuCANON/IMG_%05zu.JPG", 100 + i / 500, i);
            write_file(small / rel, small_buf);
        }
        ::sync();
        warm(large);
        warm(small);
    }
};

Sources& sources() {
    static Sources s;
    return s;
}

// Runs a program with its arguments (no shell), its output thrown away; false when it fails.
bool spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The catalog is another component's cost: this one registers nothing.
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

// The job store, with the time its saves take.
class TimedStore final : public ports::JobStorePort {
public:
    explicit TimedStore(std::shared_ptr<ports::JobStorePort> store) : store_(std::move(store)) {}
    ports::JobStoreResult<void> save_job(const ports::JobRecord& r) override {
        const auto t0 = Clock::now();
        auto out = store_->save_job(r);
        spent += Clock::now() - t0;
        ++saves;
        return out;
    }
    ports::JobStoreResult<std::optional<ports::JobRecord>> load_job(ports::JobId id) override { return store_->load_job(id); }
    ports::JobStoreResult<void> delete_job(ports::JobId id) override { return store_->delete_job(id); }
    ports::JobStoreResult<std::vector<ports::JobRecord>> list_jobs() override { return store_->list_jobs(); }

    Clock::duration spent{};
    std::uint64_t saves = 0;

private:
    std::shared_ptr<ports::JobStorePort> store_;
};

void clear(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    ::sync();
}

void import_run(benchmark::State& state, const fs::path& source, std::size_t files) {
    TempDir work;
    auto opened = job_store::JobStoreAdapter::open(work.path / "catalog.db");
    if (!opened) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    auto store = std::make_shared<TimedStore>(std::shared_ptr<job_store::JobStoreAdapter>(std::move(*opened)));
    import::ImportService service(std::make_shared<platform::FsImportIo>(), std::make_shared<NoCatalog>());
    service.with_job_store(store);
    const auto tmpl = import::parse_destination_template("{date}/{base_name}.{ext}").value();
    const fs::path dest = work.path / "photos";
    Clock::duration total{};
    for (auto _ : state) {
        clear(dest);
        store->spent = {};
        const auto t0 = Clock::now();
        auto r = service.run_import_job(service.create_import_job(files), {source, "Card"}, tmpl, dest);
        const auto took = Clock::now() - t0;
        if (!r || r->imported != files) {
            state.SkipWithError(r ? "not every file was imported" : r.error().display().c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        total += took;
        state.counters["save_share"] = std::chrono::duration<double>(store->spent) / std::chrono::duration<double>(took);
        state.counters["saves"] = static_cast<double>(store->saves);
        store->saves = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
    clear(dest);
}

void BM_import_large(benchmark::State& state) { import_run(state, sources().large, large_files); }

void BM_import_small(benchmark::State& state) { import_run(state, sources().small, small_files); }

// cp of the files, sync, then sha256sum of the copies.
void BM_peer_cp_sync_sha256sum(benchmark::State& state) {
    TempDir work;
    const fs::path dest = work.path / "copies";
    std::vector<std::string> cp = {"cp", "--"};
    std::vector<std::string> sum = {"sha256sum", "--"};
    for (const std::string& n : sources().large_names) {
        cp.push_back((sources().large / "DCIM" / n).native());
        sum.push_back((dest / n).native());
    }
    cp.push_back(dest.native() + "/");
    for (auto _ : state) {
        clear(dest);
        fs::create_directories(dest);
        const auto t0 = Clock::now();
        if (!spawn(cp) || !spawn({"sync"}) || !spawn(sum)) {
            state.SkipWithError("cp, sync or sha256sum failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * large_files));
    clear(dest);
}

void BM_peer_cp_r(benchmark::State& state) {
    TempDir work;
    const fs::path dest = work.path / "copies";
    for (auto _ : state) {
        clear(dest);
        const auto t0 = Clock::now();
        if (!spawn({"cp", "-r", "--", sources().small.native(), dest.native()})) {
            state.SkipWithError("cp -r failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * small_files));
    clear(dest);
}

BENCHMARK(BM_import_large)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_peer_cp_sync_sha256sum)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_small)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_peer_cp_r)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv,
                              {{"import large files / cp + sync + sha256sum", "BM_import_large/iterations:1/manual_time",
                                "BM_peer_cp_sync_sha256sum/iterations:1/manual_time", 1.3},
                               {"import small files / cp -r", "BM_import_small/iterations:1/manual_time",
                                "BM_peer_cp_r/iterations:1/manual_time", 3.0}});
}
