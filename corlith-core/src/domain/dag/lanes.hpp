// Lane types for code written once for every width: the one-value lane `float` (its mask is a bool)
// and, with GCC and clang, vectors of four, eight and sixteen floats. A template over the lane type
// gives the one-pixel code with `float` and the block code with a vector; each lane goes through the
// same IEEE operations in the same order, so the width never changes a result.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "domain/dag/pixel_math.hpp"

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

template <typename V>
struct MaskOf;
template <>
struct MaskOf<float> {
    using type = bool;
};
template <typename V>
using Mask = typename MaskOf<V>::type;
template <typename V>
inline constexpr int kLanes = int(sizeof(V) / sizeof(float));

#if defined(__GNUC__)
// GCC and clang vector extensions; other compilers run the one-value lane only.
#define CORLITH_VECTOR_LANES 1

typedef float V4 __attribute__((vector_size(16)));
typedef std::int32_t M4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef std::int32_t M8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));
typedef std::int32_t M16 __attribute__((vector_size(64)));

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
#endif

#include "domain/dag/lane_ops.inc"

}  // namespace corlith::dag::detail

#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
