// Small per-pixel helpers shared by the three render stages.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace corlith::dag {

// Limit to [0, 1]: max with 0 first, so a NaN becomes 0.
inline float clamp01(float x) {
    x = x > 0.0f ? x : 0.0f;
    return x < 1.0f ? x : 1.0f;
}

// Rec. 709 luminance of linear values, summed in this order.
inline float luminance(float r, float g, float b) {
    return (0.7152f * g + 0.2126f * r) + 0.0722f * b;
}

// The remainder of x divided by m (sign of x), moved into [0, m) when negative. fmodf is exact,
// so the fast path for values already in range gives the same bits.
inline float wrap_positive(float x, float m) {
    float r = (x >= 0.0f && x < m) ? x : std::fmod(x, m);
    if (r < 0.0f) r += m;
    return r;
}

// A double to the nearest f32 under round-to-nearest, with magnitudes that round past the largest
// finite f32 going to infinity explicitly (the plain conversion of such a value is undefined).
inline float nearest_f32(double d) {
    constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
    if (d >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
    if (d <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Float to a 32-bit integer, truncated toward zero, saturated at the ends; NaN gives 0.
inline std::int32_t saturating_i32(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483648.0f) return 2147483647;
    if (x <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(x);
}

}  // namespace corlith::dag
