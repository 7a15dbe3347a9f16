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

// The buffers let go of, most recent first, and the bytes they hold in all.
struct Kept {
    std::mutex mutex;
    std::vector<std::vector<float>> buffers;
    std::size_t bytes = 0;
};

Kept& kept() {
    static Kept* const k = new Kept;  // never destroyed: a decode may run while the process ends
    return *k;
}

std::size_t bytes_of(const std::vector<float>& v) { return v.capacity() * sizeof(float); }

// The smallest kept buffer that suits `count` floats.
bool take_kept(std::vector<float>& pixels, std::size_t count) {
    std::vector<float> taken;
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        auto best = k.buffers.end();
        for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it) {
            const std::size_t room = it->capacity();
            if (room < count || room / 4 > count) continue;
            if (best == k.buffers.end() || room < best->capacity()) best = it;
        }
        if (best == k.buffers.end()) return false;
        taken.swap(*best);
        k.buffers.erase(best);
        k.bytes -= bytes_of(taken);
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
    if (let_go.capacity() < kRecycledFloats) return;
    std::vector<std::vector<float>> dropped;
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        const std::size_t bytes = bytes_of(let_go);
        while (!k.buffers.empty() && (k.buffers.size() >= kKeptBuffers || k.bytes + bytes > kKeptBytes)) {
            k.bytes -= bytes_of(k.buffers.back());
            dropped.push_back(std::move(k.buffers.back()));
            k.buffers.pop_back();
        }
        k.bytes += bytes;
        k.buffers.insert(k.buffers.begin(), std::move(let_go));
    }
    // The buffers dropped are freed on return, after the lock: unmapping takes a while.
}

void forget_recycled_pixels() {
    std::vector<std::vector<float>> dropped;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    dropped.swap(k.buffers);
    k.bytes = 0;
}

void reserve_pixels(std::vector<float>& pixels, std::size_t count) {
    if (pixels.empty() && pixels.capacity() < count && count >= kRecycledFloats) {
        if (take_kept(pixels, count)) return;
        // A buffer larger than the budget is kept alone once let go of: the kept ones, which could
        // not serve it, are freed before it is faulted in rather than held beside it.
        if (count > kKeptBytes / sizeof(float)) forget_recycled_pixels();
    }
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
