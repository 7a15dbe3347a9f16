#include "domain/dag/pixel_buffer.hpp"

#include <array>
#include <cstdint>
#include <mutex>

namespace corlith::dag::detail {
namespace {

struct Block {
    float* p = nullptr;
    std::size_t n = 0;
};

// A handful of slots: a render holds its output, a cached copy and maybe a scratch frame.
constexpr std::size_t kSlots = 4;

// Newest first; the used slots are blocks[0, used).
struct Recycler {
    std::mutex m;
    std::array<Block, kSlots> blocks{};
    std::size_t used = 0;
    std::size_t bytes = 0;
};

// Never destroyed: a buffer in some other static may be freed after this one would have gone.
Recycler& recycler() {
    static Recycler* r = new Recycler;
    return *r;
}

}  // namespace

float* take_recycled_floats(std::size_t n) {
    Recycler& r = recycler();
    std::lock_guard lock(r.m);
    for (std::size_t i = 0; i < r.used; ++i) {
        if (r.blocks[i].n != n) continue;
        float* p = r.blocks[i].p;
        for (std::size_t j = i; j + 1 < r.used; ++j) r.blocks[j] = r.blocks[j + 1];
        r.blocks[--r.used] = {};
        r.bytes -= n * sizeof(float);
        return p;
    }
    return nullptr;
}

bool recycle_floats(float* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(float);
    if (bytes > kRecycledBytesMax) return false;
    Recycler& r = recycler();
    std::array<Block, kSlots> dropped{};
    std::size_t ndropped = 0;
    {
        std::lock_guard lock(r.m);
        // The newest block is the likeliest to be asked for next: the oldest ones make room.
        while (r.used == kSlots || r.bytes + bytes > kRecycledBytesMax) {
            dropped[ndropped++] = r.blocks[--r.used];
            r.blocks[r.used] = {};
            r.bytes -= dropped[ndropped - 1].n * sizeof(float);
        }
        for (std::size_t j = r.used; j > 0; --j) r.blocks[j] = r.blocks[j - 1];
        r.blocks[0] = {p, n};
        ++r.used;
        r.bytes += bytes;
    }
    // Freed outside the lock: unmapping a large block takes a while.
    for (std::size_t i = 0; i < ndropped; ++i) std::allocator<float>{}.deallocate(dropped[i].p, dropped[i].n);
    return true;
}

}  // namespace corlith::dag::detail
