// The zone A kernel on several pixels at once (four with the baseline instruction set, eight where
// the processor has AVX2, blocks of sixteen, several in step, where it has AVX-512; the wider code is
// built in zone_a.cpp). Every lane goes through exactly the operations of the one-pixel kernel,
// in the same order (both sides of a condition are computed and one is kept), so the results are
// the same bits; only the rare values that need a floating remainder fall back to the one-pixel
// helpers per lane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "domain/dag/zone_a_kernel.hpp"

#define CORLITH_LANES_INLINE [[gnu::always_inline]] inline

// Wide lane helpers are only ever inlined into functions built for the wider sets, so the note about
// passing wide vectors without them does not apply.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace corlith::dag::detail {

#if defined(__GNUC__)
// GCC and clang vector extensions; other compilers run the one-pixel kernel.
#define CORLITH_VECTOR_LANES 1

typedef float V4 __attribute__((vector_size(16)));
typedef std::int32_t M4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef std::int32_t M8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));
typedef std::int32_t M16 __attribute__((vector_size(64)));

template <typename V>
struct MaskOf;
template <>
struct MaskOf<V4> {
    using type = M4;
};
template <>
struct MaskOf<V8> {
    using type = M8;
};
template <>
struct MaskOf<V16> {
    using type = M16;
};
template <typename V>
using Mask = typename MaskOf<V>::type;
template <typename V>
inline constexpr int kLanes = int(sizeof(V) / sizeof(float));

#include "domain/dag/zone_a_lanes.inc"

#endif  // __GNUC__

inline bool kernel_does_anything(const KernelPlan& k) {
    return k.wb || k.exposure || k.contrast || k.hs || k.wbk || k.vibrance || k.saturation || k.dehaze || k.curves ||
           k.hsl || k.grading;
}

// The kernel on pixels [0, count) of `px` with blocks of `lanes` pixels (4, 8 or 16; 8 only where the
// processor has AVX2, 16 where it has AVX-512), the rest one by one. The lane count never changes a
// result.
void apply_kernel_range_lanes(const KernelPlan& k, float* px, std::size_t count, int lanes);
// The same from `in` into `px` (which may be `in`): pixels are read from one place and written to
// the other in a single pass.
void apply_kernel_range_lanes(const KernelPlan& k, const float* in, float* px, std::size_t count, int lanes);
// The same with the widest blocks this processor runs.
void apply_kernel_range(const KernelPlan& k, float* px, std::size_t count);
void apply_kernel_range(const KernelPlan& k, const float* in, float* px, std::size_t count);
// Whether eight-pixel blocks are available.
bool wide_lanes_available();
// Whether sixteen-pixel blocks (AVX-512) are available.
bool widest_lanes_available();

}  // namespace corlith::dag::detail

#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
