// Small per-pixel helpers shared by the three render stages.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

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

// Float to a 32-bit integer, truncated toward zero, saturated at the ends; NaN gives 0.
inline std::int32_t saturating_i32(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483648.0f) return 2147483647;
    if (x <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(x);
}

}  // namespace corlith::dag
