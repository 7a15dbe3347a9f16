#include "ai_runtime/mask_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/memory.hpp"

namespace corlith::ai_runtime {

namespace {

// Below this the faults are few and a hand-off to the workers costs more than it saves.
constexpr std::size_t kBulkBytes = std::size_t{1} << 20;

}  // namespace

model::MaskValues new_float_buffer(std::size_t n, float value) {
    model::MaskValues v;
    v.reserve(n);
    const std::size_t bytes = n * sizeof(float);
    // Memory the allocator hands back from an earlier buffer is mostly resident already, and the
    // hints would only cost their system calls.
    if (bytes >= kBulkBytes && !platform::pages_resident(v.data() + n / 2, v.data() + n - 1)) {
        platform::advise_huge_pages(v.data(), bytes);
        platform::prefault_on_workers(v.data(), bytes);
    }
    // Zeros through the library's memset; any other value through a fill loop built vectorised.
    if (value == 0.0f && !std::signbit(value))
        v.resize(n);
    else
        v.resize(n, value);
    return v;
}

}  // namespace corlith::ai_runtime
