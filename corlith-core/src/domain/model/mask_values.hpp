// The values of a soft mask (one float per pixel, row by row) and of the float tensors the masks are
// made from. One type from the stage that computes a mask to the layer that keeps it, so a mask is
// moved, never copied, on its way into the edit.
//
// A new element is left unwritten rather than zeroed: every stage writes each value it returns, and
// a serial zero fill of a full-size mask costs as much as computing it. Code that needs a value must
// say which one (`MaskValues v(n, 0.0f)`, `v.resize(n, 0.0f)`, `v.assign(n, 0.0f)`).
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace corlith::model {

// An allocator that forwards everything to A except the no-argument construct, which
// default-initialises (for float: leaves the value as the memory holds it).
template <class T, class A = std::allocator<T>>
class DefaultInitAllocator : public A {
    using Traits = std::allocator_traits<A>;

public:
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U, typename Traits::template rebind_alloc<U>>;
    };

    using A::A;
    DefaultInitAllocator() = default;
    template <class U, class B>
    DefaultInitAllocator(const DefaultInitAllocator<U, B>& other) noexcept : A(static_cast<const B&>(other)) {}

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        Traits::construct(static_cast<A&>(*this), p, std::forward<Args>(args)...);
    }
};

using MaskValues = std::vector<float, DefaultInitAllocator<float>>;

}  // namespace corlith::model
