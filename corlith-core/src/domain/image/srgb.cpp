/*
 * Converts between sRGB-encoded and linear values, and packs encoded floats into bytes. The exact
 * formula fills lookup tables for integer samples, while encode_srgb and decode_srgb run the
 * shared lanes code on one value. Each table is built on first request and kept until the program
 * exits, so callers may hold the pointer but do not own it.
 */
#include "domain/image/srgb.hpp"

#include <bit>
#include <cmath>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corlith::image {

float srgb_to_linear(float v) {
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

namespace {

template <int N, bool Curve>
const float* make_table() {
    // Each N and Curve pair has its own static, whose initialisation the language makes
    // thread-safe.
    static const std::unique_ptr<float[]> table = [] {
        auto t = std::make_unique<float[]>(N);
        for (int i = 0; i < N; ++i) {
            // Dividing by N - 1 makes the last entry's input exactly 1.
            const float v = static_cast<float>(i) / static_cast<float>(N - 1);
            t[i] = Curve ? srgb_to_linear(v) : v;
        }
        return t;
    }();
    return table.get();
}

namespace lanes {
#include "domain/image/srgb_lanes.inc"
}  // namespace lanes

}  // namespace

const float* srgb_table_u8() { return make_table<256, true>(); }
const float* srgb_table_u16() { return make_table<65536, true>(); }
const float* unit_table_u8() { return make_table<256, false>(); }
const float* unit_table_u16() { return make_table<65536, false>(); }

float encode_srgb(float linear) { return lanes::srgb_encode_lanes(linear); }
float decode_srgb(float encoded) { return lanes::srgb_decode_lanes(encoded); }

void unit_to_u8_range(const float* values, std::uint8_t* bytes, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // max and min answer their second operand for NaN and for equal zeros, so each byte equals
    // unit_to_u8's.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f);
    const auto quad = [&](const float* p) {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one);
        return _mm_cvttps_epi32(_mm_mul_ps(v, scale));
    };
    for (; i + 16 <= n; i += 16) {
        // The values already lie in 0..255, so the saturating packs only narrow them, in order.
        const __m128i lo = _mm_packs_epi32(quad(values + i), quad(values + i + 4));
        const __m128i hi = _mm_packs_epi32(quad(values + i + 8), quad(values + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Takes the remainder, 3 of 35 values for instance, or everything without SSE2.
    for (; i < n; ++i) bytes[i] = unit_to_u8(values[i]);
}

}  // namespace corlith::image
