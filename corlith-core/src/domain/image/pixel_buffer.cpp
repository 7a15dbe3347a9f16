#include "domain/image/pixel_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/memory.hpp"

namespace corlith::image {

namespace {

constexpr std::uintptr_t kHuge = platform::kHugePageBytes;

struct Span {
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;
};

// The whole huge pages of the capacity beyond the current contents, up to `count` floats.
Span untouched_tail(const std::vector<float>& pixels, std::size_t count = std::numeric_limits<std::size_t>::max()) {
    const auto start = reinterpret_cast<std::uintptr_t>(pixels.data() + pixels.size());
    const auto end = reinterpret_cast<std::uintptr_t>(pixels.data()) + std::min(pixels.capacity(), count) * sizeof(float);
    return {(start + kHuge - 1) & ~(kHuge - 1), end & ~(kHuge - 1)};
}

// A full-size image's floats: 64 MiB, four megapixels.
constexpr std::size_t kRecycledFrom = (std::size_t{64} << 20) / sizeof(float);

struct Spare {
    std::mutex mutex;
    std::vector<float> pixels;
};

Spare& spare() {
    static Spare* const kept = new Spare;  // never destroyed: a decode may run while the process ends
    return *kept;
}

// The kept buffer when it suits `count` floats.
bool take_spare(std::vector<float>& pixels, std::size_t count) {
    std::vector<float> taken;
    {
        std::lock_guard lock(spare().mutex);
        const std::size_t room = spare().pixels.capacity();
        if (room < count || room / 4 > count) return false;
        taken.swap(spare().pixels);
    }
    taken.clear();
    // Only the room asked for stays in memory.
    const auto end = reinterpret_cast<std::uintptr_t>(taken.data() + count);
    platform::release_pages(reinterpret_cast<void*>(end), (taken.capacity() - count) * sizeof(float));
    pixels.swap(taken);
    return true;
}

}  // namespace

void recycle_pixels(std::vector<float>&& pixels) {
    std::vector<float> let_go = std::move(pixels);
    if (let_go.capacity() < kRecycledFrom) return;
    std::lock_guard lock(spare().mutex);
    spare().pixels.swap(let_go);
    // The buffer kept before is freed on return, after the lock.
}

void reserve_pixels(std::vector<float>& pixels, std::size_t count) {
    if (pixels.empty() && pixels.capacity() < count && count >= kRecycledFrom && take_spare(pixels, count)) return;
    pixels.reserve(count);
    if (pixels.capacity() * sizeof(float) < 4 * kHuge) return;
    // Only the untouched tail beyond the current contents is advised; a hint, never an error.
    const Span tail = untouched_tail(pixels);
    if (tail.last > tail.first) {
        platform::advise_huge_pages(reinterpret_cast<void*>(tail.first), tail.last - tail.first);
    }
}

void prefault_pixels(std::vector<float>& pixels, std::size_t count) {
    const Span tail = untouched_tail(pixels, count);
    if (tail.last <= tail.first) return;
    // The kernel zeroes each page it hands out; that work (with any compaction behind it) spreads
    // over the cores instead of landing on one thread.
    platform::prefault_on_workers(reinterpret_cast<void*>(tail.first), tail.last - tail.first);
}

}  // namespace corlith::image
