// The in-memory book of jobs of one owner (the editor session, the import service): ids, the state
// machine, progress and item errors, and forgetting final jobs once they are old or too many.
// It stores nothing itself; its owner saves a job after each change through `persist`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/clock.hpp"
#include "application/ports/job_records.hpp"
#include "application/ports/job_store_port.hpp"
#include "domain/errors/job_error.hpp"

namespace corlith::jobs {

using errors::JobError;
using errors::JobId;
using errors::JobState;
using ports::ItemError;
using ports::JobProgress;
using ports::JobRecord;
using ports::RetryPolicy;

template <class T = void>
using JobResult = std::expected<T, JobError>;

// The progress rule every report follows: never backwards, capped at the total, and the message
// replaced (a report without one clears the earlier one).
[[nodiscard]] JobResult<> advance(JobProgress& progress, std::uint64_t completed, std::optional<std::string> message);
// completed / total in single precision, at most 1; 0 when the total is 0.
float fraction(const JobProgress& progress);

struct JobRegistryConfig {
    std::optional<std::uint64_t> max_terminal_jobs;
    std::optional<std::chrono::nanoseconds> terminal_retention;

    // What the system always uses: 256 final jobs, kept 24 hours.
    static JobRegistryConfig standard() { return {256, std::chrono::seconds(86'400)}; }
    bool operator==(const JobRegistryConfig&) const = default;
};

struct JobDiagnostics {
    std::uint64_t active = 0;    // queued, running or paused
    std::uint64_t terminal = 0;  // final jobs held
    std::uint64_t pruned = 0;    // dropped by pruning or removal since the registry was built
    bool operator==(const JobDiagnostics&) const = default;
};

// The one source of job ids of a process. Both registries draw from it and it starts above the
// largest id in the job store, so no job's row is ever replaced by another job's.
class JobIdAllocator {
public:
    explicit JobIdAllocator(JobId last_issued = 0) : last_(last_issued) {}

    JobId next() { return last_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Ids up to `id` are taken: the next one issued is above it. Never lowers the counter.
    void reserve_through(JobId id);
    JobId last() const { return last_.load(std::memory_order_relaxed); }

private:
    std::atomic<JobId> last_;
};

class JobRegistry {
public:
    // The standard configuration, the system clock and an id source of its own.
    JobRegistry();
    JobRegistry(JobRegistryConfig config, std::shared_ptr<const ports::Clock> clock);
    // Draws its ids from `ids`, shared with other registries.
    JobRegistry(JobRegistryConfig config, std::shared_ptr<const ports::Clock> clock,
                std::shared_ptr<JobIdAllocator> ids);
    static std::unique_ptr<JobRegistry> with_config(JobRegistryConfig config,
                                                    std::shared_ptr<const ports::Clock> clock);

    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    JobId create_job_record(std::string kind, std::uint64_t total, std::uint64_t base_delay_ms,
                            std::uint32_t max_attempts);
    [[nodiscard]] JobResult<> start_job_record(JobId id);
    [[nodiscard]] JobResult<> complete_job_record(JobId id);
    // The message becomes the job's progress message, so the reason of the failure stays readable.
    [[nodiscard]] JobResult<> fail_job_record(JobId id, std::string message);
    [[nodiscard]] JobResult<> cancel_job_record(JobId id);
    [[nodiscard]] JobResult<> report_progress(JobId id, std::uint64_t completed, std::optional<std::string> message);
    [[nodiscard]] JobResult<> set_total(JobId id, std::uint64_t total);
    // A run that takes the job's items up again from the first: 0 of `total`, no message and no
    // item errors, in any state. Progress never moves backwards within one run; a new run of the
    // same job (after a restart) begins its count afresh.
    [[nodiscard]] JobResult<> restart_progress(JobId id, std::uint64_t total);
    [[nodiscard]] JobResult<> record_item_error(JobId id, std::string item_id, std::string message);
    // What the job works on (`ports::JobItemsKey`), in any state.
    [[nodiscard]] JobResult<> set_items_key(JobId id, std::string key);

    // A flag raised as soon as the job is no longer running (cancelled, paused, ended or gone), for
    // work that checks it inside one item; already raised when the job is not running now.
    std::shared_ptr<const std::atomic<bool>> stop_flag(JobId id);

    std::optional<JobRecord> get_job(JobId id);
    // Ordered by id.
    std::vector<JobRecord> list_job_records();
    // Only final jobs are removed.
    bool remove_job_record(JobId id);
    // Takes in records read back from the job store and returns how many it took. A job stored as
    // queued or running belongs to a run that has ended: it comes back paused, so it blocks nothing
    // and can be started again. An id this registry already holds keeps its own record, which is
    // never older than its row.
    std::uint64_t restore(std::vector<JobRecord> records);
    JobDiagnostics diagnostics();

    // Saves a copy of the job through the store. Saves from this registry are serialised and each
    // takes its copy inside that order, so the row written last holds the newest state.
    [[nodiscard]] JobResult<> persist(JobId id, ports::JobStorePort& store);

    const std::shared_ptr<JobIdAllocator>& id_allocator() const { return ids_; }
    const JobRegistryConfig& config() const { return config_; }

private:
    template <class Change>
    [[nodiscard]] JobResult<> change(JobId id, Change&& apply);
    void mark_terminal(JobId id, ports::Instant at);
    void unmark_terminal(JobId id);
    void prune_locked(ports::Instant now);
    void drop_locked(JobId id);
    void raise_stop_flag(JobId id);

    const JobRegistryConfig config_;
    const std::shared_ptr<const ports::Clock> clock_;
    const std::shared_ptr<JobIdAllocator> ids_;

    std::mutex mutex_;
    std::map<JobId, JobRecord> jobs_;
    std::map<JobId, ports::Instant> terminal_since_;
    // The same entries ordered by (instant, id): the order in which pruning drops them.
    std::set<std::pair<ports::Instant, JobId>> terminal_order_;
    std::uint64_t pruned_count_ = 0;
    // The stop flags handed out for running jobs; raised and dropped when the job stops running.
    std::map<JobId, std::shared_ptr<std::atomic<bool>>> stop_flags_;

    std::mutex save_mutex_;
};

}  // namespace corlith::jobs
