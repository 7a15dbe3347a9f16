#include "ai_runtime/mask_buffer.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/memory.hpp"

namespace corlith::ai_runtime {

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHuge = platform::kHugePageBytes;
// Below this the faults are few and a hand-off to the workers costs more than it saves.
constexpr std::size_t kBulkBytes = std::size_t{1} << 20;

// Faults in the whole pages of [p, p + bytes) in pieces cut at huge-page boundaries, so that each
// huge page is faulted (and zeroed by the system) by one worker, and the small pages at either end
// are faulted by others at the same time.
void fault_in(void* p, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kPage - 1);
    if (last <= first) return;
    const std::uintptr_t base = first & ~(kHuge - 1);
    const std::size_t pieces = (last - base + kHuge - 1) / kHuge;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        const std::uintptr_t a = std::max(first, base + r.begin() * kHuge);
        const std::uintptr_t b = std::min(last, base + r.end() * kHuge);
        if (b > a) platform::prefault_for_write(reinterpret_cast<void*>(a), b - a);
    });
}

}  // namespace

std::vector<float> new_float_buffer(std::size_t n, float value) {
    std::vector<float> v;
    v.reserve(n);
    const std::size_t bytes = n * sizeof(float);
    // Memory the allocator hands back from an earlier buffer is mostly resident already, and the
    // hints would only cost their system calls.
    if (bytes >= kBulkBytes && !platform::pages_resident(v.data() + n / 2, v.data() + n - 1)) {
        platform::advise_huge_pages(v.data(), bytes);
        fault_in(v.data(), bytes);
    }
    // Zeros through the library's memset; any other value through a fill loop built vectorised.
    if (value == 0.0f && !std::signbit(value))
        v.resize(n);
    else
        v.resize(n, value);
    return v;
}

}  // namespace corlith::ai_runtime
