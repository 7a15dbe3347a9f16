#include "domain/image/pixel_buffer.hpp"

#include <cstdint>

#include "platform/memory.hpp"

namespace corlith::image {

namespace {

constexpr std::uintptr_t kHuge = platform::kHugePageBytes;

struct Span {
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;
};

// The whole huge pages of the capacity beyond the current contents.
Span untouched_tail(const std::vector<float>& pixels) {
    const auto start = reinterpret_cast<std::uintptr_t>(pixels.data() + pixels.size());
    const auto end = reinterpret_cast<std::uintptr_t>(pixels.data()) + pixels.capacity() * sizeof(float);
    return {(start + kHuge - 1) & ~(kHuge - 1), end & ~(kHuge - 1)};
}

}  // namespace

void reserve_pixels(std::vector<float>& pixels, std::size_t count) {
    pixels.reserve(count);
    if (pixels.capacity() * sizeof(float) < 4 * kHuge) return;
    // Only the untouched tail beyond the current contents is advised; a hint, never an error.
    const Span tail = untouched_tail(pixels);
    if (tail.last > tail.first) {
        platform::advise_huge_pages(reinterpret_cast<void*>(tail.first), tail.last - tail.first);
    }
}

void prefault_pixels(std::vector<float>& pixels) {
    const Span tail = untouched_tail(pixels);
    if (tail.last <= tail.first) return;
    // The kernel zeroes each page it hands out; that work (with any compaction behind it) spreads
    // over the cores instead of landing on one thread.
    platform::prefault_on_workers(reinterpret_cast<void*>(tail.first), tail.last - tail.first);
}

}  // namespace corlith::image
