// Job ids and states, and the error of the job registry. The states are named here because the
// transition error names them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corlith::errors {

using JobId = std::uint64_t;

// Codes 0 to 5; a state is final when its code is above 2.
enum class JobState : std::uint8_t { Queued, Running, Paused, Cancelled, Completed, Failed };

inline bool is_final(JobState state) { return static_cast<std::uint8_t>(state) > 2; }

// "Queued", "Running", "Paused", "Cancelled", "Completed", "Failed".
std::string_view job_state_display_name(JobState state);

// "job_" followed by the decimal number.
std::string job_id_text(JobId id);

struct JobError {
    enum class Kind : std::uint8_t { NotFound, InvalidTransition, ProgressBackwards, Persistence };

    Kind kind = Kind::NotFound;
    JobId id = 0;                        // NotFound
    JobState from = JobState::Queued;    // InvalidTransition
    JobState to = JobState::Queued;
    std::uint64_t rejected = 0;          // ProgressBackwards
    std::uint64_t current = 0;
    std::string text;                    // Persistence

    static JobError not_found(JobId id) { return {Kind::NotFound, id, {}, {}, 0, 0, {}}; }
    static JobError invalid_transition(JobState from, JobState to) {
        return {Kind::InvalidTransition, 0, from, to, 0, 0, {}};
    }
    static JobError progress_backwards(std::uint64_t rejected, std::uint64_t current) {
        return {Kind::ProgressBackwards, 0, {}, {}, rejected, current, {}};
    }
    static JobError persistence(std::string t) { return {Kind::Persistence, 0, {}, {}, 0, 0, std::move(t)}; }

    // "job job_7 not found", "invalid transition from Completed to Cancelled",
    // "progress cannot move backwards: completed 3 < current 5", "job persistence error: " and the text.
    std::string display() const;

    bool operator==(const JobError&) const = default;
};

}  // namespace corlith::errors
