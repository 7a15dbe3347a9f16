// A float buffer whose elements start uninitialised. A render writes every float of its output on
// the data-parallel pool, so a buffer's pages are first touched by all workers at once instead of by
// one thread clearing it beforehand.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace corlith::dag {

template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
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
