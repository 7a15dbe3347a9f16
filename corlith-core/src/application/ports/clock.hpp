// The job registries' clock. Instants are monotonic: meaningful within one run, never stored.
#pragma once

#include <chrono>

namespace corlith::ports {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

// The operating system's monotonic clock.
class SystemClock final : public Clock {
public:
    Instant now() const override;
};

}  // namespace corlith::ports
