// A clock the test moves by hand, a job store in memory that records every save, and the text of
// a registry answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "application/jobs/job_registry.hpp"
#include "application/ports/clock.hpp"
#include "application/ports/job_store_port.hpp"

namespace corlith::jobs::testing {

class ManualClock final : public ports::Clock {
public:
    ports::Instant now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }

private:
    mutable std::mutex mutex_;
    ports::Instant now_ = ports::Instant{} + std::chrono::hours(1000);
};

class MemoryJobStore final : public ports::JobStorePort {
public:
    ports::JobStoreResult<void> save_job(const ports::JobRecord& record) override {
        std::function<void(const ports::JobRecord&)> hook;
        {
            std::lock_guard lock(mutex_);
            if (fail_with) return std::unexpected(*fail_with);
            hook = before_save;
        }
        // Outside the lock, as a slow disk would be: another save may start meanwhile.
        if (hook) hook(record);
        std::lock_guard lock(mutex_);
        rows[record.id] = record;
        saves.push_back(record);
        return {};
    }
    ports::JobStoreResult<std::optional<ports::JobRecord>> load_job(ports::JobId id) override {
        std::lock_guard lock(mutex_);
        auto it = rows.find(id);
        if (it == rows.end()) return std::optional<ports::JobRecord>{};
        return std::optional<ports::JobRecord>(it->second);
    }
    ports::JobStoreResult<void> delete_job(ports::JobId id) override {
        std::lock_guard lock(mutex_);
        rows.erase(id);
        return {};
    }
    ports::JobStoreResult<std::vector<ports::JobRecord>> list_jobs() override {
        std::lock_guard lock(mutex_);
        std::vector<ports::JobRecord> out;
        for (const auto& [id, r] : rows) out.push_back(r);
        return out;
    }

    std::vector<ports::JobRecord> saved() {
        std::lock_guard lock(mutex_);
        return saves;
    }

    std::optional<ports::JobStoreError> fail_with;
    std::function<void(const ports::JobRecord&)> before_save;

private:
    std::mutex mutex_;
    std::map<ports::JobId, ports::JobRecord> rows;
    std::vector<ports::JobRecord> saves;
};

// "ok", or the refusal's text.
inline std::string error_text(const JobResult<>& r) { return r ? std::string("ok") : r.error().display(); }

}  // namespace corlith::jobs::testing

namespace corlith::errors {
// Failures name the state instead of its byte.
inline void PrintTo(JobState state, std::ostream* os) { *os << job_state_display_name(state); }
}  // namespace corlith::errors
