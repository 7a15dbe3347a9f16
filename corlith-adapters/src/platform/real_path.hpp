// A path with its links and dots resolved, as text; empty when it cannot be resolved.
#pragma once

#include <cstdlib>
#include <string>

#include <limits.h>

namespace corlith::platform {

inline std::string canonical_text(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string out(real);
    std::free(real);
    return out;
}

}  // namespace corlith::platform
