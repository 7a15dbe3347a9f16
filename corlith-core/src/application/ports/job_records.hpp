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
    // What the job works on (see `JobItemsKey`), so that a later job of the same kind that finished
    // the same items can be told from one that did other work; none for jobs made by the API alone.
    std::optional<std::string> items_key;
    bool operator==(const JobRecord&) const = default;
};

// A short key of what a job works on, made from the texts and numbers that name its items (a
// destination and the image ids, a source and its files). Equal parts give equal keys in every run
// and every build: 16 hexadecimal digits of a 64-bit FNV-1a over the parts, each preceded by its
// length, so that no two lists of parts run together into one.
class JobItemsKey {
public:
    JobItemsKey& add(std::string_view part);
    JobItemsKey& add(std::uint64_t number);
    std::string text() const;

private:
    void mix(std::string_view bytes);
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace corlith::ports

CORLITH_EDIT_JSON_CODEC(corlith::ports::JobProgress);
CORLITH_EDIT_JSON_CODEC(corlith::ports::RetryPolicy);
CORLITH_EDIT_JSON_CODEC(corlith::ports::ItemError);
