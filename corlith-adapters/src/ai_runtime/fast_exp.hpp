// e^x for 32-bit floats from plain float arithmetic, so that loops over whole rows vectorise with
// the full lane count. The classic reduction e^x = 2^n · e^r with n = round(x / ln 2) and ln 2
// split in two parts (the first with few enough bits that n times it is exact without fused
// multiply-adds), then a degree-7 polynomial on |r| <= ln(2) / 2: at most about two units in the
// last place from the C library's value. Results below 2^-125 (x < -86.64) are 0; above the
// largest float, infinity; NaN stays NaN.
#pragma once

#include <bit>
#include <cstdint>

namespace corlith::ai_runtime {

// exp_f32 of an x known to lie in [-86.64, 88.72] (so never NaN), without the range and NaN
// handling: for such an x both give the same value.
inline float exp_f32_in_range(float c) {
    // Adding 1.5 · 2^23 rounds to the nearest integer.
    const float n = (c * 1.44269504f + 12582912.0f) - 12582912.0f;
    const float r = (c - n * 0.693359375f) - n * -2.12194440e-4f;
    float p = 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    // 2^(n-1) from its exponent field (n - 1 >= -126 stays normal), then times 2, so that n = 128
    // near the top of the range does not overflow before the product.
    const std::int32_t e = static_cast<std::int32_t>(n) + 126;
    const float scale = std::bit_cast<float>(static_cast<std::uint32_t>(e) << 23);
    return (p * scale) * 2.0f;
}

inline float exp_f32(float x) {
    float c = x < -86.64f ? -86.64f : x;
    c = c > 88.7228394f ? 88.7228394f : c;
    c = c == c ? c : 0.0f;  // NaN is answered at the end; no NaN reaches the integer conversion
    const float v = exp_f32_in_range(c);
    return x < -86.64f ? 0.0f : (x == x ? v : x);
}

// e^x for x <= 0 or NaN (the terms of a softmax once the maximum is taken out), within about two
// units in the last place: 2^u with u = x · log2(e) (its rounding moves e^x by at most
// e^x · |x| · 2^-24, largest near x = -1), 2^u = 2^n · 2^f with n = round(u), f = u - n exact, and
// 2^f from a degree-5 polynomial fitted for the least relative error on |f| <= 1/2 (7.5e-8). Below
// x = -85.95 the value is e^-85.95 or a little less instead of falling to 0; NaN stays NaN.
inline float exp_f32_nonpositive(float x) {
    float u = x * 1.44269504f;
    u = u < -124.0f ? -124.0f : u;  // keeps a NaN
    // Adding 1.5 · 2^23 rounds to a whole number n, which then sits in the low bits of the sum.
    const float big = u + 12582912.0f;
    const float n = big - 12582912.0f;
    const float f = u - n;
    float p = f * 1.327647198e-03f + 9.675541334e-03f;
    p = p * f + 5.550713274e-02f;
    p = p * f + 2.402211972e-01f;
    p = p * f + 6.931469671e-01f;
    p = p * f + 1.000000072e+00f;
    // The sum's bits are 0x4B400000 + n: shifted by 23 only n is left, in the exponent field.
    const float scale = std::bit_cast<float>((std::bit_cast<std::uint32_t>(big) << 23) + (127u << 23));
    return p * scale;
}

// 1 / (1 + e^-z) in f32.
inline float sigmoid_f32(float z) { return 1.0f / (1.0f + exp_f32(-z)); }

}  // namespace corlith::ai_runtime
