#include "application/ports/job_records.hpp"

#include <array>

#include "domain/json/record.hpp"

namespace corlith::json {

using D = Presence;
namespace p = corlith::ports;

template <> struct Record<p::JobProgress> {
    static constexpr std::string_view name = "JobProgress";
    static constexpr auto fields = std::tuple{
        field<&p::JobProgress::completed>("completed"),
        field<&p::JobProgress::total>("total"),
        field<&p::JobProgress::message>("message", D::Optional),
    };
};
template <> struct Record<p::RetryPolicy> {
    static constexpr std::string_view name = "RetryPolicy";
    static constexpr auto fields = std::tuple{
        field<&p::RetryPolicy::max_attempts>("max_attempts"),
        field<&p::RetryPolicy::base_delay_ms>("base_delay_ms"),
    };
};
template <> struct Record<p::ItemError> {
    static constexpr std::string_view name = "ItemError";
    static constexpr auto fields = std::tuple{
        field<&p::ItemError::item_id>("item_id"),
        field<&p::ItemError::message>("message"),
    };
};

}  // namespace corlith::json

CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::JobProgress)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::RetryPolicy)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::ItemError)

namespace corlith::ports {
namespace {
constexpr std::array<std::string_view, 6> state_names = {
    "queued", "running", "paused", "cancelled", "completed", "failed",
};
}

std::string_view job_state_name(JobState state) { return state_names[static_cast<std::size_t>(state)]; }

std::optional<JobState> parse_job_state(std::string_view name) {
    for (std::size_t i = 0; i < state_names.size(); ++i)
        if (state_names[i] == name) return static_cast<JobState>(i);
    return std::nullopt;
}

}  // namespace corlith::ports
