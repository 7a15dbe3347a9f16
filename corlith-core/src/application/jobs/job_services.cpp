#include "application/jobs/job_services.hpp"

namespace corlith::jobs {

JobServices::JobServices()
    : clock_(std::make_shared<ports::SystemClock>()),
      registry_(std::make_unique<JobRegistry>(JobRegistryConfig::standard(), clock_)) {}

void JobServices::set_store(std::shared_ptr<ports::JobStorePort> store) { store_ = std::move(store); }

void JobServices::set_ids(std::shared_ptr<JobIdAllocator> ids) {
    registry_ = std::make_unique<JobRegistry>(registry_->config(), clock_, std::move(ids));
}

void JobServices::replace_registry(JobRegistryConfig config, std::shared_ptr<const ports::Clock> clock) {
    clock_ = std::move(clock);
    registry_ = std::make_unique<JobRegistry>(config, clock_, registry_->id_allocator());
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
    return id;
}

JobResult<> JobServices::start_job(JobId id) { return then_persist(id, registry_->start_job_record(id)); }

JobResult<> JobServices::complete_job(JobId id) { return then_persist(id, registry_->complete_job_record(id)); }

JobResult<> JobServices::fail_job(JobId id, std::string message) {
    return then_persist(id, registry_->fail_job_record(id, std::move(message)));
}

JobResult<> JobServices::cancel_job(JobId id) { return then_persist(id, registry_->cancel_job_record(id)); }

JobResult<> JobServices::report_job_progress(JobId id, std::uint64_t completed, std::optional<std::string> message) {
    return then_persist(id, registry_->report_progress(id, completed, std::move(message)));
}

}  // namespace corlith::jobs
