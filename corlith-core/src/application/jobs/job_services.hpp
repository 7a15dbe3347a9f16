// The job services of the editor session: each change is made in the registry first, then the
// job's whole record is saved through the job store when one is installed. The session forwards
// its job operations here; the batch runners change the registry directly and call `persist_job`.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "application/jobs/job_registry.hpp"

namespace corlith::jobs {

// What a batch does with the job it is passed: run under it, end at once, or make its own.
enum class HandedJob { Running, Cancelled, NotTaken };

class JobServices {
public:
    // A registry of the standard configuration on the system clock, no store.
    JobServices();

    // Builders, for the owner's construction (before it is shared between threads).
    void set_store(std::shared_ptr<ports::JobStorePort> store);
    // The registry is rebuilt empty with the same configuration and clock, drawing its ids from `ids`.
    void set_ids(std::shared_ptr<JobIdAllocator> ids);
    // A new empty registry; it keeps drawing from the same id source.
    void replace_registry(JobRegistryConfig config, std::shared_ptr<const ports::Clock> clock);

    [[nodiscard]] JobResult<JobId> create_job(std::string kind, std::uint64_t total, std::uint64_t base_delay_ms,
                                std::uint32_t max_attempts);
    [[nodiscard]] JobResult<> start_job(JobId id);
    [[nodiscard]] JobResult<> complete_job(JobId id);
    [[nodiscard]] JobResult<> fail_job(JobId id, std::string message);
    [[nodiscard]] JobResult<> cancel_job(JobId id);
    [[nodiscard]] JobResult<> report_job_progress(JobId id, std::uint64_t completed, std::optional<std::string> message);

    std::optional<JobRecord> get_job_state(JobId id) { return registry_->get_job(id); }
    std::vector<JobRecord> list_jobs() { return registry_->list_job_records(); }
    // The job's row stays in the store.
    bool remove_job(JobId id) { return registry_->remove_job_record(id); }
    JobDiagnostics job_diagnostics() { return registry_->diagnostics(); }

    // A job made by `create_job` for a batch of `kind` and never started is that batch's own:
    // still queued, it is set to 0 of the batch's `total`, starts and is saved (Running);
    // cancelled meanwhile, it stays as it is and the batch does nothing (Cancelled). A batch takes
    // such a job once. Any other job is left alone (NotTaken).
    [[nodiscard]] JobResult<HandedJob> take_created_job(JobId id, std::string_view kind, std::uint64_t total);

    // Saves the job's current record; without a store there is nothing to do.
    [[nodiscard]] JobResult<> persist_job(JobId id);

    JobRegistry& registry() { return *registry_; }
    const std::shared_ptr<ports::JobStorePort>& store() const { return store_; }

private:
    // A refusal is returned as it is and saves nothing; a failed save keeps the change made.
    [[nodiscard]] JobResult<> then_persist(JobId id, JobResult<> changed);
    void forget_unstarted();

    std::shared_ptr<const ports::Clock> clock_;
    std::unique_ptr<JobRegistry> registry_;
    std::shared_ptr<ports::JobStorePort> store_;
    // Jobs made by `create_job` that neither `start_job` nor a batch has started.
    std::mutex unstarted_mutex_;
    std::set<JobId> unstarted_;
};

}  // namespace corlith::jobs
