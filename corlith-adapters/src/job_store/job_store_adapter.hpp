// The job store: every job record as one row of the table `jobs` in the shared database file.
// One connection of its own in write-ahead mode behind a mutex held for each whole operation; the
// table's version is the database's user version.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "application/ports/job_store_port.hpp"
#include "sqlite/database.hpp"

namespace corlith::job_store {

using ports::JobId;
using ports::JobRecord;
using ports::JobStoreError;
using ports::JobStoreResult;

// The eight columns of one row, in table order.
struct JobRow {
    std::int64_t id = 0;
    std::int32_t schema_version = 0;
    std::string kind;
    std::string state;
    std::string progress_json;
    std::uint32_t attempts = 0;
    std::string retry_json;
    std::string item_errors_json;
    std::optional<std::string> items_key;  // from the job_items table beside it
};

// What start-up did with the jobs that a process which has ended left unfinished.
struct SettledJobs {
    std::uint64_t paused = 0;    // queued or running, now paused: they can be taken up again
    std::uint64_t replaced = 0;  // failed: a later job finished their items
    bool operator==(const SettledJobs&) const = default;
};

// The progress message of a job that a later one replaced.
std::string replaced_job_message(JobId by);

class JobStoreAdapter final : public ports::JobStorePort {
public:
    // Opens (creating when missing) and creates the table on a database that has none yet.
    [[nodiscard]] static std::expected<std::unique_ptr<JobStoreAdapter>, std::string> open(const std::filesystem::path& path);

    [[nodiscard]] JobStoreResult<void> save_job(const JobRecord& record) override;
    [[nodiscard]] JobStoreResult<std::optional<JobRecord>> load_job(JobId id) override;
    [[nodiscard]] JobStoreResult<void> delete_job(JobId id) override;
    [[nodiscard]] JobStoreResult<std::vector<JobRecord>> list_jobs() override;

    // The largest id of any row, 0 when there is none: the job-id source of a process starts
    // above it. Read without decoding rows, so one unreadable row cannot hide its id.
    [[nodiscard]] JobStoreResult<JobId> largest_job_id();

    // For a start-up that holds the catalog's lock: a job stored as queued or running was left by
    // a process that has ended. It becomes paused, so that it can be taken up again, or, when a
    // later completed job of its kind has the same items key (it finished the same items), failed
    // with `replaced_job_message`; a paused job is failed the same way once such a job exists. One
    // transaction; rows this program cannot read are left as they are.
    [[nodiscard]] JobStoreResult<SettledJobs> settle_interrupted_jobs();

    [[nodiscard]] static JobStoreResult<JobRecord> decode_job_row(const JobRow& row);

    // Closes the connection at shutdown, after the operation in progress; later operations fail.
    void close();

private:
    explicit JobStoreAdapter(sqlite::Connection conn) : conn_(std::move(conn)) {}

    // The cached statement, prepared on first use; the prefix goes before a failure to prepare.
    [[nodiscard]] sqlite::Result<sqlite::Statement*> statement(std::optional<sqlite::Statement>& slot, std::string_view sql);
    [[nodiscard]] JobStoreResult<JobRecord> read_row(const sqlite::Statement& stmt);
    // The record as the save statement's eight parameters.
    [[nodiscard]] static JobStoreResult<std::array<sqlite::Param, 8>> row_params(const JobRecord& record);
    // Inserts or replaces the jobs row; the caller holds the mutex.
    [[nodiscard]] JobStoreResult<void> write_locked(std::span<const sqlite::Param> params);

    std::mutex mutex_;
    sqlite::Connection conn_;
    // Declared after the connection: finalised before it closes.
    std::optional<sqlite::Statement> save_;
    std::optional<sqlite::Statement> load_;
    std::optional<sqlite::Statement> list_;
    std::optional<sqlite::Statement> delete_;
    std::optional<sqlite::Statement> save_items_;
    std::optional<sqlite::Statement> delete_items_;
    // The items key last written for each job, so that a save writes a key only when it is new.
    std::map<JobId, std::string> keys_written_;
};

}  // namespace corlith::job_store
