/*
 * Follows each successful registry change with a save, and tracks which created jobs have not been
 * started. `create_job` puts an id into that set; `start_job` and `take_created_job` take it out,
 * and for a batch that removal is what decides who gets the job. Replacing the registry empties
 * the set, since its ids name records of the old one. The set has its own mutex, which is not held
 * during registry or store calls.
 */
#include "application/jobs/job_services.hpp"

namespace corlith::jobs {

// `clock_` is declared before `registry_` and so is initialised first; in the other order the
// registry would receive an empty clock pointer.
JobServices::JobServices()
    : clock_(std::make_shared<ports::SystemClock>()),
      registry_(std::make_unique<JobRegistry>(JobRegistryConfig::standard(), clock_)) {}

void JobServices::set_store(std::shared_ptr<ports::JobStorePort> store) { store_ = std::move(store); }

void JobServices::set_ids(std::shared_ptr<JobIdAllocator> ids) {
    // The new registry is built from the old one's configuration before the old one is destroyed.
    // References obtained from `registry()` are invalid afterwards.
    registry_ = std::make_unique<JobRegistry>(registry_->config(), clock_, std::move(ids));
    forget_unstarted();
}

void JobServices::replace_registry(JobRegistryConfig config, std::shared_ptr<const ports::Clock> clock) {
    clock_ = std::move(clock);
    registry_ = std::make_unique<JobRegistry>(config, clock_, registry_->id_allocator());
    forget_unstarted();
}

void JobServices::forget_unstarted() {
    std::lock_guard lock(unstarted_mutex_);
    unstarted_.clear();
}

JobResult<> JobServices::persist_job(JobId id) {
    if (!store_) return {};
    return registry_->persist(id, *store_);
}

JobResult<> JobServices::then_persist(JobId id, JobResult<> changed) {
    if (!changed) return changed;
    return persist_job(id);
}

JobResult<JobId> JobServices::create_job(std::string kind, std::uint64_t total, std::uint64_t base_delay_ms,
                                         std::uint32_t max_attempts) {
    const JobId id = registry_->create_job_record(std::move(kind), total, base_delay_ms, max_attempts);
    // A failed save leaves the job queued in the registry.
    if (auto saved = persist_job(id); !saved) return std::unexpected(std::move(saved.error()));
    // Reached only after the save succeeded, so a job whose save failed cannot be taken by a
    // batch.
    std::lock_guard lock(unstarted_mutex_);
    unstarted_.insert(id);
    return id;
}

JobResult<> JobServices::start_job(JobId id) {
    auto started = registry_->start_job_record(id);
    // A refused start leaves the id in the set; a failed save after a successful start does not
    // put it back.
    if (started) {
        std::lock_guard lock(unstarted_mutex_);
        unstarted_.erase(id);
    }
    return then_persist(id, std::move(started));
}

JobResult<HandedJob> JobServices::take_created_job(JobId id, std::string_view kind, std::uint64_t total) {
    const std::optional<JobRecord> job = registry_->get_job(id);
    // Kind and state are checked before the id is claimed, so a batch of another kind does not use
    // the job up.
    if (!job || job->kind != kind) return HandedJob::NotTaken;
    if (job->state != JobState::Queued && job->state != JobState::Cancelled) return HandedJob::NotTaken;
    {
        std::lock_guard lock(unstarted_mutex_);
        // When two batches ask at once, `erase` returns 1 for just one of them; the other gets
        // NotTaken.
        if (unstarted_.erase(id) == 0) return HandedJob::NotTaken;
    }
    if (job->state == JobState::Cancelled) return HandedJob::Cancelled;
    // Nothing of the batch is done yet, whatever was reported on the idle job.
    if (auto r = registry_->restart_progress(id, total); !r) return std::unexpected(std::move(r.error()));
    if (auto started = registry_->start_job_record(id); !started) {
        // Cancelled between the look above and the start: it stays cancelled, with the batch's total.
        const std::optional<JobRecord> now = registry_->get_job(id);
        // With any other cause, such as the job being gone or started elsewhere, the start's own
        // error is returned.
        if (!now || now->state != JobState::Cancelled) return std::unexpected(std::move(started.error()));
        if (auto saved = persist_job(id); !saved) return std::unexpected(std::move(saved.error()));
        return HandedJob::Cancelled;
    }
    if (auto saved = persist_job(id); !saved) return std::unexpected(std::move(saved.error()));
    return HandedJob::Running;
}

JobResult<> JobServices::complete_job(JobId id) { return then_persist(id, registry_->complete_job_record(id)); }

JobResult<> JobServices::fail_job(JobId id, std::string message) {
    return then_persist(id, registry_->fail_job_record(id, std::move(message)));
}

// The id stays among the unstarted ones, which lets `take_created_job` answer Cancelled instead of
// NotTaken.
JobResult<> JobServices::cancel_job(JobId id) { return then_persist(id, registry_->cancel_job_record(id)); }

JobResult<> JobServices::report_job_progress(JobId id, std::uint64_t completed, std::optional<std::string> message) {
    return then_persist(id, registry_->report_progress(id, completed, std::move(message)));
}

}  // namespace corlith::jobs
