// Camera and card import: copies the RAW and JPEG files of a source folder into the destination laid
// out by the template, verifies each copy with SHA-256 before it takes its final name, never
// replaces an existing file, registers the destination in the catalog and stacks RAW+JPEG pairs.
// Every run is a job of kind "import" in the service's own registry, saved through the job store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/import/destination_template.hpp"
#include "application/jobs/job_registry.hpp"
#include "application/ports/catalog_port.hpp"
#include "application/ports/import_io_port.hpp"
#include "application/ports/job_store_port.hpp"

namespace corlith::import {

using errors::ImportError;
using errors::JobError;
using errors::JobId;

struct ImportSource {
    std::filesystem::path root;
    std::string label;  // carried from the caller; the import does not read it
};

struct ImportSummary {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t cataloged = 0;  // images added to the catalog, paired or not
    bool cancelled = false;
    // Copies were verified by reading them back from the destination's medium after their flush.
    bool verified_from_destination = false;
    bool operator==(const ImportSummary&) const = default;
};

// Item error texts, each followed by the cause where it has one.
inline constexpr std::string_view name_not_utf8_error = "file name is not valid UTF-8";
inline constexpr std::string_view copy_failed_prefix = "copy failed: ";
inline constexpr std::string_view verify_failed_error = "verified copy failed: hash/size mismatch";
inline constexpr std::string_view create_dir_failed_prefix = "create dir failed: ";
inline constexpr std::string_view register_failed_prefix = "register failed: ";
inline constexpr std::string_view outside_root_prefix = "destination outside the destination root: ";
inline constexpr std::string_view inside_staging_prefix = "destination inside the staging folder: ";
inline constexpr std::string_view unreadable_folder_prefix = "folder not readable: ";

// Why a run is refused before it starts: its job, or an import from its source, is running already.
inline constexpr std::string_view job_running_error = "this import job is already running";
inline constexpr std::string_view source_running_prefix = "an import from this source is already running: ";

// Today's date in UTC.
using DateSource = std::function<std::chrono::year_month_day()>;

class ImportService {
public:
    // `ids` is the process's job-id source, shared with the editor session's registry so that no
    // import job's stored row replaces another job's; a service given none counts on its own.
    ImportService(std::shared_ptr<ports::ImportIoPort> io, std::shared_ptr<ports::CatalogPort> catalog,
                  std::shared_ptr<jobs::JobIdAllocator> ids = nullptr);

    ImportService(const ImportService&) = delete;
    ImportService& operator=(const ImportService&) = delete;

    // Builders, for the owner's construction before the service is shared between threads.
    ImportService& with_job_store(std::shared_ptr<ports::JobStorePort> store);
    ImportService& with_date_source(DateSource today);

    // A queued job of kind "import" that is never retried; not saved until it runs.
    JobId create_import_job(std::uint64_t total);

    // The whole import, returning when it has ended. A run of a job that is running already, or
    // from a source that a running import reads, is refused (and a new job refused so is failed).
    // Each job stages its copies in its own folder of the staging folder, so runs into one
    // destination never share a name. Files are handled in listing order and their
    // outcomes reach the job in that order, a group of files at a time: the copies of a group are
    // flushed together before they are verified, their folders after the moves, and the job is
    // saved once the group's files are durable. A group is finished on a helper thread while the
    // calling thread copies the next one. A folder of the source that cannot be read is an item
    // error; the rest is imported. A run that ends with an error fails its job. A later run of a
    // job that is not final (one restored after the process ended) starts the listing and the
    // job's progress again from the first file; what was imported is then skipped, and registered
    // again so that what the earlier run left undone in the catalog is completed.
    [[nodiscard]] std::expected<ImportSummary, ImportError> run_import_job(JobId id, const ImportSource& source,
                                                             const DestinationTemplate& tmpl,
                                                             const std::filesystem::path& destination_root);

    // Stops the job's run within its current 64 KiB block or before its next file, and cancels the
    // job.
    [[nodiscard]] std::expected<void, JobError> cancel_import(JobId id);

    // Loads the stored jobs into this registry; without a job store there is nothing to load.
    // A job stored as queued or running comes back paused: it blocks nothing and can be run again.
    [[nodiscard]] std::expected<std::uint64_t, std::string> restore_import_jobs();

    std::optional<ports::JobRecord> import_job_state(JobId id) { return registry_.get_job(id); }
    std::vector<ports::JobRecord> list_import_jobs() { return registry_.list_job_records(); }

    jobs::JobRegistry& registry() { return registry_; }

private:
    class Run;
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    [[nodiscard]] jobs::JobResult<> save(JobId id);

    jobs::JobRegistry registry_;
    std::shared_ptr<ports::ImportIoPort> io_;
    std::shared_ptr<ports::CatalogPort> catalog_;
    std::shared_ptr<ports::JobStorePort> job_store_;
    DateSource today_;

    // A run in progress: its own cancel flag, so it can be cancelled whatever else runs meanwhile,
    // and the source it reads.
    struct Active {
        CancelFlag cancel;
        std::filesystem::path source;  // lexically normal, without a trailing separator
    };
    std::mutex active_mutex_;
    std::map<JobId, Active> active_;
};

}  // namespace corlith::import
