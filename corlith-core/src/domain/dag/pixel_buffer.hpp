// A float buffer whose elements start uninitialised. A render writes every float of its output on
// the data-parallel pool, so a buffer's pages are first touched by all workers at once instead of by
// one thread clearing it beforehand.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/memory.hpp"

namespace corlith::dag {

namespace detail {
// Large float blocks freed by pixel buffers are kept for the next buffer of exactly that size, so a
// render after a render writes into pages that are already mapped instead of faulting in a fresh
// frame. Holds at most a few blocks and kRecycledBytesMax bytes in all; thread-safe.
inline constexpr std::size_t kRecycleMinFloats = std::size_t{1} << 18;  // 1 MiB
inline constexpr std::size_t kRecycledBytesMax = std::size_t{256} << 20;
float* take_recycled_floats(std::size_t n);
// False when the block was not kept; the caller frees it.
bool recycle_floats(float* p, std::size_t n);
}  // namespace detail

template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    T* allocate(std::size_t n) {
        if constexpr (std::is_same_v<T, float>) {
            if (n >= detail::kRecycleMinFloats) {
                if (float* p = detail::take_recycled_floats(n)) return p;
                float* fresh = std::allocator<T>::allocate(n);
                // First touches then fault in huge pages instead of 4 KiB ones.
                platform::advise_huge_pages(fresh, n * sizeof(float));
                return fresh;
            }
        }
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        if constexpr (std::is_same_v<T, float>) {
            if (n >= detail::kRecycleMinFloats && detail::recycle_floats(p, n)) return;
        }
        std::allocator<T>::deallocate(p, n);
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(p)) U;
        } else {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    }
};

// Interleaved RGBA, four floats per pixel, rows top to bottom.
using PixelBuffer = std::vector<float, DefaultInitAllocator<float>>;

}  // namespace corlith::dag
