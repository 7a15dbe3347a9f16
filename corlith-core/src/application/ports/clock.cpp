/*
 * Takes each Instant from std::chrono::steady_clock, which wall-clock changes do not move.
 */
#include "application/ports/clock.hpp"

namespace corlith::ports {

Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

}  // namespace corlith::ports
