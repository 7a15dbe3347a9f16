/*
 * Gives job progress, retry policies and item errors their JSON layout, converts job states to and
 * from their stored names, and computes the key of a job's items. Both state functions share one
 * table, and both add overloads feed their bytes through mix into one running hash that text
 * prints.
 */
#include "application/ports/job_records.hpp"

#include <array>

#include "domain/json/record.hpp"

namespace corlith::json {

using D = Presence;
namespace p = corlith::ports;

template <> struct Record<p::JobProgress> {
    static constexpr std::string_view name = "JobProgress";
    // Only message is marked Optional, matching the one std::optional member.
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
// The position is the enumerator's numeric value, so the order must follow JobState: the state
// with value 1 is "running". job_state_name indexes without a bounds check.
constexpr std::array<std::string_view, 6> state_names = {
    "queued", "running", "paused", "cancelled", "completed", "failed",
};
}

std::string_view job_state_name(JobState state) { return state_names[static_cast<std::size_t>(state)]; }

std::optional<JobState> parse_job_state(std::string_view name) {
    for (std::size_t i = 0; i < state_names.size(); ++i)
        if (state_names[i] == name) return static_cast<JobState>(i);
    // An empty or unknown name matches no entry and ends here.
    return std::nullopt;
}

void JobItemsKey::mix(std::string_view bytes) {
    for (const char c : bytes) {
        // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into
        // the upper hash bits where char is signed.
        hash_ ^= static_cast<unsigned char>(c);
        hash_ *= 0x100000001b3ULL;
    }
}

JobItemsKey& JobItemsKey::add(std::string_view part) {
    // The cast selects the number overload, so the length takes eight bytes on every platform.
    // "ab", "c" feeds 2 a b 1 c, while "a", "bc" feeds 1 a 2 b c.
    add(static_cast<std::uint64_t>(part.size()));
    mix(part);
    return *this;
}

JobItemsKey& JobItemsKey::add(std::uint64_t number) {
    // Little-endian bytes, the same on every machine.
    char bytes[8];
    // For example, 258 (0x0102) becomes the bytes 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((number >> (8 * i)) & 0xff);
    mix(std::string_view(bytes, 8));
    return *this;
}

std::string JobItemsKey::text() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, lowest four bits first, so leading zeros stay: a hash of 0x1f ends in
    // "1f" after fourteen zeros.
    for (int i = 0; i < 16; ++i) out[15 - i] = digits[(hash_ >> (4 * i)) & 0xf];
    return out;
}

}  // namespace corlith::ports
