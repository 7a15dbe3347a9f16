// The job store: every job record as one row of the table `jobs` in the shared database file.
// One connection of its own in write-ahead mode behind a mutex held for each whole operation; the
// table's version is the database's user version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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
};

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

    [[nodiscard]] static JobStoreResult<JobRecord> decode_job_row(const JobRow& row);

    // Closes the connection at shutdown, after the operation in progress; later operations fail.
    void close();

private:
    explicit JobStoreAdapter(sqlite::Connection conn) : conn_(std::move(conn)) {}

    // The cached statement, prepared on first use; the prefix goes before a failure to prepare.
    [[nodiscard]] sqlite::Result<sqlite::Statement*> statement(std::optional<sqlite::Statement>& slot, std::string_view sql);
    [[nodiscard]] JobStoreResult<JobRecord> read_row(const sqlite::Statement& stmt);

    std::mutex mutex_;
    sqlite::Connection conn_;
    // Declared after the connection: finalised before it closes.
    std::optional<sqlite::Statement> save_;
    std::optional<sqlite::Statement> load_;
    std::optional<sqlite::Statement> list_;
    std::optional<sqlite::Statement> delete_;
};

}  // namespace corlith::job_store
