// The retry waits of the cloud publishers: doubling from the base delay up to the maximum, no jitter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace corlith::http {

struct BackoffPolicy {
    std::uint64_t base_delay_ms = 250;
    std::uint64_t max_delay_ms = 8000;
    std::uint32_t max_retries = 4;

    // min(max, base × 2^min(n, 30)), the product saturating.
    std::uint64_t delay_ms(std::uint32_t retry) const {
        std::uint32_t shift = retry < 30 ? retry : 30;
        std::uint64_t factor = std::uint64_t{1} << shift;
        std::uint64_t product = base_delay_ms > std::numeric_limits<std::uint64_t>::max() / factor
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : base_delay_ms * factor;
        return product < max_delay_ms ? product : max_delay_ms;
    }
};

// How a publisher waits between attempts; tests record the waits instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Blocks the calling thread.
void sleep_for(std::chrono::milliseconds wait);

}  // namespace corlith::http
