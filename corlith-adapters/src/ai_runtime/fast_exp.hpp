// e^x for 32-bit floats, evaluated in double precision from plain arithmetic so that loops over
// whole rows vectorise. The double result carries about 1e-13 relative error before its one rounding
// to f32, so it is the correctly rounded e^x except for values within that distance of a rounding
// boundary. Infinities and NaN behave as in the C library: e^-inf = 0, e^inf = inf, NaN stays NaN.
#pragma once

#include <bit>
#include <cstdint>

namespace corlith::ai_runtime {

inline float exp_f32(float x) {
    double t = static_cast<double>(x) * 1.4426950408889634;  // x · log2(e)
    // Beyond ±160 the f32 result is 0 or infinity anyway; NaN passes both tests.
    t = t < -160.0 ? -160.0 : t;
    t = t > 160.0 ? 160.0 : t;
    // Adding 1.5 · 2^52 rounds t to an integer n held in the low bits of the sum.
    const double shifted = t + 0x1.8p52;
    const double n = shifted - 0x1.8p52;
    const double g = (t - n) * 0.6931471805599453;  // |g| <= ln(2) / 2
    double p = 1.0 / 3628800.0;
    p = p * g + 1.0 / 362880.0;
    p = p * g + 1.0 / 40320.0;
    p = p * g + 1.0 / 5040.0;
    p = p * g + 1.0 / 720.0;
    p = p * g + 1.0 / 120.0;
    p = p * g + 1.0 / 24.0;
    p = p * g + 1.0 / 6.0;
    p = p * g + 0.5;
    p = p * g + 1.0;
    p = p * g + 1.0;
    // 2^n built from its exponent field: the low twelve bits of the sum hold n + 2^51 modulo 2^12.
    const std::uint64_t scale_bits = (std::bit_cast<std::uint64_t>(shifted) + 1023u) << 52;
    return static_cast<float>(p * std::bit_cast<double>(scale_bits));
}

// 1 / (1 + e^-z) in f32.
inline float sigmoid_f32(float z) { return 1.0f / (1.0f + exp_f32(-z)); }

}  // namespace corlith::ai_runtime
