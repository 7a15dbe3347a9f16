// The job records of the whole system: one job with its progress, retry policy and item errors.
// Their JSON forms are those the job store keeps in its columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/edit/json_boundary.hpp"
#include "domain/errors/job_error.hpp"

namespace corlith::ports {

using errors::JobId;
using errors::JobState;

// "queued", "running", "paused", "cancelled", "completed", "failed": the stored form.
std::string_view job_state_name(JobState state);
// Exactly one of the six stored names (case matters).
std::optional<JobState> parse_job_state(std::string_view name);

// {"completed":…,"total":…,"message":… or null}
struct JobProgress {
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    std::optional<std::string> message;
    bool operator==(const JobProgress&) const = default;
};

// {"max_attempts":…,"base_delay_ms":…}
struct RetryPolicy {
    std::uint32_t max_attempts = 0;
    std::uint64_t base_delay_ms = 0;
    bool operator==(const RetryPolicy&) const = default;
};

// The failure of one item of a batch: an image of an export or publish, a file of an import.
struct ItemError {
    std::string item_id;
    std::string message;
    bool operator==(const ItemError&) const = default;
};

struct JobRecord {
    JobId id = 0;
    std::uint32_t schema_version = 1;
    std::string kind;  // "export", "publish", "import", or the kind given to create_job
    JobState state = JobState::Queued;
    JobProgress progress;
    std::uint32_t attempts = 0;
    RetryPolicy retry;
    std::vector<ItemError> item_errors;  // in the order they were recorded
    bool operator==(const JobRecord&) const = default;
};

}  // namespace corlith::ports

CORLITH_EDIT_JSON_CODEC(corlith::ports::JobProgress);
CORLITH_EDIT_JSON_CODEC(corlith::ports::RetryPolicy);
CORLITH_EDIT_JSON_CODEC(corlith::ports::ItemError);
