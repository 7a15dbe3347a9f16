// One job save through the job store (UPSERT, write-ahead journal) against the same row written by a
// bare INSERT OR REPLACE straight on SQLite in the same run: once in the same journal mode, which
// leaves the store's own cost (JSON texts, lock, binding), and once with the rollback journal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/json/record.hpp"
#include "job_store/job_store_adapter.hpp"
#include "ratio_report.hpp"
#include "test_support/temp_folder.hpp"

namespace {

using namespace corlith;
namespace fs = std::filesystem;

struct TempDb {
    velquin::testing::TempFolder folder{"velquin-bench-jobs"};
    fs::path dir = folder.path();
    fs::path file() const { return dir / "catalog.db"; }
};

// A running import with a few failed files, as the import saves it after each file.
ports::JobRecord import_job(std::uint64_t done) {
    ports::JobRecord r;
    r.id = 7;
    r.kind = "import";
    r.state = ports::JobState::Running;
    r.progress = {done, 1'000'000, "DCIM/100CANON/IMG_" + std::to_string(done) + ".CR3"};
    r.item_errors = {{"DCIM/100CANON/IMG_0001.CR3", "copy failed: io error: Input/output error (os error 5)"},
                     {"DCIM/100CANON/IMG_0002.JPG", "verified copy failed: hash/size mismatch"}};
    return r;
}

// Each save moves the job on by one file, as a running import does; both sides cycle through the
// same rows (an unchanged row would let SQLite skip the write).
std::vector<ports::JobRecord> import_jobs() {
    std::vector<ports::JobRecord> out;
    for (std::uint64_t done = 1; done <= 1024; ++done) out.push_back(import_job(done));
    return out;
}

void BM_store_save(benchmark::State& state) {
    TempDb db;
    auto store = job_store::JobStoreAdapter::open(db.file());
    if (!store) {
        state.SkipWithError(store.error().c_str());
        return;
    }
    const std::vector<ports::JobRecord> jobs = import_jobs();
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = (*store)->save_job(jobs[i++ % jobs.size()]);
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
}

// The same eight values, texts made beforehand, bound to one prepared INSERT OR REPLACE.
void bare_replace(benchmark::State& state, const char* journal_mode) {
    TempDb db;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.file().c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        std::abort();
    const std::string setup = std::string("PRAGMA journal_mode=") + journal_mode +
                              ";"
                              "CREATE TABLE jobs (id INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, "
                              "kind TEXT NOT NULL, state TEXT NOT NULL, progress_json TEXT NOT NULL, "
                              "attempts INTEGER NOT NULL, retry_json TEXT NOT NULL, item_errors_json TEXT NOT NULL)";
    if (sqlite3_exec(conn, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "INSERT OR REPLACE INTO jobs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &stmt,
                           nullptr) != SQLITE_OK)
        std::abort();
    struct Texts {
        std::string progress, retry, items;
    };
    std::vector<Texts> rows;
    for (const ports::JobRecord& r : import_jobs())
        rows.push_back({*json::write_text(r.progress), *json::write_text(r.retry), *json::write_text(r.item_errors)});
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [progress, retry, items] = rows[i++ % rows.size()];
        sqlite3_bind_int64(stmt, 1, 7);
        sqlite3_bind_int64(stmt, 2, 1);
        sqlite3_bind_text(stmt, 3, "import", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, "running", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 5, progress.data(), static_cast<int>(progress.size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 6, 0);
        sqlite3_bind_text(stmt, 7, retry.data(), static_cast<int>(retry.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 8, items.data(), static_cast<int>(items.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(conn));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
}

void BM_sqlite_replace_wal(benchmark::State& state) { bare_replace(state, "WAL"); }
void BM_sqlite_replace_rollback(benchmark::State& state) { bare_replace(state, "DELETE"); }

BENCHMARK(BM_store_save)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sqlite_replace_wal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sqlite_replace_rollback)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv,
                              {
                                  {"job save (UPSERT, WAL) / bare INSERT OR REPLACE (WAL)", "BM_store_save",
                                   "BM_sqlite_replace_wal", 1.25},
                                  {"job save (UPSERT, WAL) / bare INSERT OR REPLACE (rollback journal)",
                                   "BM_store_save", "BM_sqlite_replace_rollback", 0},
                              });
}
