#pragma once

// Runs the rest of a test in a time zone of its choosing (a POSIX TZ text such as "<-14>14"), and
// puts the process's own zone back however the test ends.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velquin::testing {

class TimeZoneGuard {
public:
    TimeZoneGuard() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    explicit TimeZoneGuard(const char* zone) : TimeZoneGuard() { set(zone); }
    ~TimeZoneGuard() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

    void set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace velquin::testing
