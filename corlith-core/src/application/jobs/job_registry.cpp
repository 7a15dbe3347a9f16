/*
 * Holds the job records under one mutex and moves them through their states. The changes to a held
 * job go through `change`: it runs a small callback on the record, then brings the stop flags and
 * the final-job book in line with the resulting state, then prunes. Creation and restore write
 * records directly and do that bookkeeping themselves. The book is a map from id to the instant a
 * job was marked final plus a set of the same pairs sorted by instant, and the two must always
 * agree. Helpers that touch this state without locking expect the caller to hold the mutex.
 */
#include "application/jobs/job_registry.hpp"

#include <algorithm>

namespace corlith::jobs {

// An equal count passes, so a report can change the message alone. The cap applies after the
// check: at 5 of 10, a report of 12 stores 10, a later 11 is accepted and stays 10, and 9 is
// refused with count and message untouched.
JobResult<> advance(JobProgress& progress, std::uint64_t completed, std::optional<std::string> message) {
    if (completed < progress.completed)
        return std::unexpected(JobError::progress_backwards(completed, progress.completed));
    progress.completed = std::min(completed, progress.total);
    progress.message = std::move(message);
    return {};
}

float fraction(const JobProgress& progress) {
    if (progress.total == 0) return 0.0f;
    const float f = static_cast<float>(progress.completed) / static_cast<float>(progress.total);
    // `set_total` can lower the total below the count: 8 of 10 with the total set to 5 would give
    // 1.6 without this cap.
    return std::min(f, 1.0f);
}

void JobIdAllocator::reserve_through(JobId id) {
    JobId seen = last_.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop also ends when another thread has moved the
    // counter far enough. With the counter at 5 and `id` 9 it becomes 9, and the next id issued is
    // 10.
    while (seen < id && !last_.compare_exchange_weak(seen, id, std::memory_order_relaxed)) {
    }
}

JobRegistry::JobRegistry()
    : JobRegistry(JobRegistryConfig::standard(), std::make_shared<ports::SystemClock>()) {}

// The new allocator starts at 0, so the first id is 1 and ids can equal those of another registry
// built this way.
JobRegistry::JobRegistry(JobRegistryConfig config, std::shared_ptr<const ports::Clock> clock)
    : JobRegistry(config, std::move(clock), std::make_shared<JobIdAllocator>()) {}

JobRegistry::JobRegistry(JobRegistryConfig config, std::shared_ptr<const ports::Clock> clock,
                         std::shared_ptr<JobIdAllocator> ids)
    : config_(config), clock_(std::move(clock)), ids_(std::move(ids)) {}

std::unique_ptr<JobRegistry> JobRegistry::with_config(JobRegistryConfig config,
                                                      std::shared_ptr<const ports::Clock> clock) {
    return std::make_unique<JobRegistry>(config, std::move(clock));
}

// ---- the final-job book ------------------------------------------------------------------------

void JobRegistry::mark_terminal(JobId id, ports::Instant at) {
    // `emplace` keeps an existing map entry, so without this a job marked again would hold its old
    // instant in the map and two pairs in the set.
    unmark_terminal(id);
    terminal_since_.emplace(id, at);
    terminal_order_.emplace(at, id);
}

void JobRegistry::unmark_terminal(JobId id) {
    auto it = terminal_since_.find(id);
    if (it == terminal_since_.end()) return;
    // The set is searched by the full pair, so the instant is read from the map entry before that
    // entry is erased.
    terminal_order_.erase({it->second, id});
    terminal_since_.erase(it);
}

void JobRegistry::raise_stop_flag(JobId id) {
    auto flag = stop_flags_.find(id);
    if (flag == stop_flags_.end()) return;
    // Workers share ownership of the flag, so they still see it raised after the registry lets go
    // of its own share. A later run of the job gets a new flag.
    flag->second->store(true, std::memory_order_relaxed);
    stop_flags_.erase(flag);
}

// The id comes by value because `prune_locked` passes it straight from the set entry that is
// erased here.
void JobRegistry::drop_locked(JobId id) {
    raise_stop_flag(id);
    const bool held = jobs_.erase(id) > 0;
    unmark_terminal(id);
    if (held) ++pruned_count_;
}

void JobRegistry::prune_locked(ports::Instant now) {
    if (!config_.max_terminal_jobs && !config_.terminal_retention) return;
    if (config_.terminal_retention) {
        // Ages fall as instants rise, so the jobs past the retention are a prefix of the order.
        while (!terminal_order_.empty()) {
            const auto [since, id] = *terminal_order_.begin();
            // An instant later than `now`, as after the clock is set back, counts as age zero. A
            // job exactly as old as the retention is still kept.
            const auto age = now > since ? now - since : ports::Instant::duration::zero();
            if (age <= *config_.terminal_retention) break;
            drop_locked(id);
        }
    }
    // The count limit applies to what the age limit left, oldest first and the smaller id first on
    // a tie. The loop ends because each drop also removes the job's entry from the set.
    if (config_.max_terminal_jobs) {
        while (terminal_order_.size() > *config_.max_terminal_jobs) drop_locked(terminal_order_.begin()->second);
    }
}

// ---- changes -----------------------------------------------------------------------------------

template <class Change>
JobResult<> JobRegistry::change(JobId id, Change&& apply) {
    // The callback runs under this lock, which is not recursive, so it must not call the
    // registry's locking methods.
    std::lock_guard lock(mutex_);
    const ports::Instant now = clock_->now();
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return std::unexpected(JobError::not_found(id));
    // A refusal returns before any bookkeeping and nothing is rolled back, so a callback must
    // check before it writes.
    if (JobResult<> r = apply(it->second); !r) return r;
    if (it->second.state != JobState::Running) raise_stop_flag(id);
    // A job already in the book keeps its first instant, so a later change to a final job does not
    // extend its retention.
    if (!errors::is_final(it->second.state)) unmark_terminal(id);
    else if (!terminal_since_.contains(id)) mark_terminal(id, now);
    prune_locked(now);
    return {};
}

JobId JobRegistry::create_job_record(std::string kind, std::uint64_t total, std::uint64_t base_delay_ms,
                                     std::uint32_t max_attempts) {
    // Drawn before the lock: two threads get distinct ids but may insert in either order.
    const JobId id = ids_->next();
    JobRecord record;
    record.id = id;
    record.schema_version = 1;
    record.kind = std::move(kind);
    record.state = JobState::Queued;
    record.progress = {0, total, std::nullopt};
    record.attempts = 0;
    record.retry = {max_attempts, base_delay_ms};

    std::lock_guard lock(mutex_);
    const ports::Instant now = clock_->now();
    jobs_.insert_or_assign(id, std::move(record));
    // If a final record was held under this id, its book entry must go, or pruning would later
    // drop the new queued job.
    unmark_terminal(id);
    prune_locked(now);
    return id;
}

// Count, message and item errors stay as they were, so a paused job goes on from its old count
// unless `restart_progress` is called.
JobResult<> JobRegistry::start_job_record(JobId id) {
    return change(id, [](JobRecord& job) -> JobResult<> {
        if (job.state != JobState::Queued && job.state != JobState::Paused)
            return std::unexpected(JobError::invalid_transition(job.state, JobState::Running));
        job.state = JobState::Running;
        return {};
    });
}

JobResult<> JobRegistry::complete_job_record(JobId id) {
    return change(id, [](JobRecord& job) -> JobResult<> {
        if (job.state != JobState::Running)
            return std::unexpected(JobError::invalid_transition(job.state, JobState::Completed));
        job.state = JobState::Completed;
        // The count jumps to the total whatever was last reported: 7 of 10 becomes 10 of 10. The
        // message and item errors stay.
        job.progress.completed = job.progress.total;
        return {};
    });
}

JobResult<> JobRegistry::fail_job_record(JobId id, std::string message) {
    return change(id, [&](JobRecord& job) -> JobResult<> {
        if (job.state != JobState::Running)
            return std::unexpected(JobError::invalid_transition(job.state, JobState::Failed));
        job.state = JobState::Failed;
        job.progress.message = std::move(message);
        return {};
    });
}

// A queued or paused job can be cancelled too. For a running one, `change` raises the stop flag,
// which is how its worker learns of it.
JobResult<> JobRegistry::cancel_job_record(JobId id) {
    return change(id, [](JobRecord& job) -> JobResult<> {
        if (errors::is_final(job.state))
            return std::unexpected(JobError::invalid_transition(job.state, JobState::Cancelled));
        job.state = JobState::Cancelled;
        return {};
    });
}

JobResult<> JobRegistry::report_progress(JobId id, std::uint64_t completed, std::optional<std::string> message) {
    return change(id, [&](JobRecord& job) { return advance(job.progress, completed, std::move(message)); });
}

JobResult<> JobRegistry::set_total(JobId id, std::uint64_t total) {
    return change(id, [&](JobRecord& job) -> JobResult<> {
        job.progress.total = total;
        return {};
    });
}

JobResult<> JobRegistry::restart_progress(JobId id, std::uint64_t total) {
    return change(id, [&](JobRecord& job) -> JobResult<> {
        // Set directly rather than through `advance`, which would refuse the lower count: after 40
        // of 100, a new run's report of 1 would fail.
        job.progress = {0, total, std::nullopt};
        job.item_errors.clear();
        return {};
    });
}

JobResult<> JobRegistry::set_items_key(JobId id, std::string key) {
    return change(id, [&](JobRecord& job) -> JobResult<> {
        job.items_key = std::move(key);
        return {};
    });
}

JobResult<> JobRegistry::record_item_error(JobId id, std::string item_id, std::string message) {
    return change(id, [&](JobRecord& job) -> JobResult<> {
        job.item_errors.push_back({std::move(item_id), std::move(message)});
        return {};
    });
}

// ---- reading, removal, restore -----------------------------------------------------------------

std::shared_ptr<const std::atomic<bool>> JobRegistry::stop_flag(JobId id) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    // This raised flag is not kept in the map, so it stays raised if the job starts later; the
    // worker must ask again then.
    if (it == jobs_.end() || it->second.state != JobState::Running) return std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>>& flag = stop_flags_[id];
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

std::optional<JobRecord> JobRegistry::get_job(JobId id) {
    std::lock_guard lock(mutex_);
    // Pruning first means a final job past its retention is not returned, even if nothing has
    // changed since it expired.
    prune_locked(clock_->now());
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return std::nullopt;
    return it->second;
}

std::vector<JobRecord> JobRegistry::list_job_records() {
    std::lock_guard lock(mutex_);
    prune_locked(clock_->now());
    std::vector<JobRecord> out;
    out.reserve(jobs_.size());
    for (const auto& [id, job] : jobs_) out.push_back(job);
    return out;
}

bool JobRegistry::remove_job_record(JobId id) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || !errors::is_final(it->second.state)) return false;
    drop_locked(id);
    return true;
}

std::uint64_t JobRegistry::restore(std::vector<JobRecord> records) {
    std::lock_guard lock(mutex_);
    const ports::Instant now = clock_->now();
    std::uint64_t taken = 0;
    JobId largest = 0;
    std::set<JobId> taken_ids;
    for (JobRecord& record : records) {
        const JobId id = record.id;
        // Taken before the skip below, so the ids of skipped records are reserved as well.
        largest = std::max(largest, id);
        // Ids taken in this same call are let through: of two records with id 7 the later one
        // wins, and both are counted.
        if (jobs_.contains(id) && !taken_ids.contains(id)) continue;
        if (errors::is_final(record.state)) {
            // Retention runs from the restore, not from when the job originally ended.
            mark_terminal(id, now);
        } else {
            unmark_terminal(id);
            record.state = JobState::Paused;
        }
        jobs_.insert_or_assign(id, std::move(record));
        taken_ids.insert(id);
        ++taken;
    }
    ids_->reserve_through(largest);
    if (taken > 0) prune_locked(now);
    // Counted before pruning: restoring 300 final jobs into an empty standard registry returns
    // 300, though the 44 with the smallest ids are already dropped.
    return taken;
}

// Does not prune, so the final jobs counted may include some past their retention.
JobDiagnostics JobRegistry::diagnostics() {
    std::lock_guard lock(mutex_);
    JobDiagnostics d;
    for (const auto& [id, job] : jobs_)
        if (!errors::is_final(job.state)) ++d.active;
    d.terminal = terminal_since_.size();
    d.pruned = pruned_count_;
    return d;
}

JobResult<> JobRegistry::persist(JobId id, ports::JobStorePort& store) {
    std::lock_guard order(save_mutex_);
    // `get_job` takes and releases `mutex_` itself, so other threads can change jobs while the
    // store is writing. It also prunes, so a final job dropped by then gives not found.
    std::optional<JobRecord> copy = get_job(id);
    if (!copy) return std::unexpected(JobError::not_found(id));
    if (auto saved = store.save_job(*copy); !saved)
        return std::unexpected(JobError::persistence(saved.error().display()));
    return {};
}

}  // namespace corlith::jobs
