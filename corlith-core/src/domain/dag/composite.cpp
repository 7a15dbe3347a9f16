#include "domain/dag/composite.hpp"

#include "platform/memory.hpp"

#include "domain/dag/lanes_target.hpp"

#include <bit>
#include <cstring>

#include "domain/dag/parallel.hpp"
#include "domain/dag/power.hpp"
#include "domain/dag/zone_a_lanes.hpp"

namespace corlith::dag {
namespace {

// Exponents by their bit patterns: 1/2.2 one unit below its nearest f32, 1/1.8, 1/2.4.
template <OutputProfile P>
constexpr float exponent_of() {
    if constexpr (P == OutputProfile::AdobeRgb) return std::bit_cast<float>(std::uint32_t{0x3EE8BA2E});
    else if constexpr (P == OutputProfile::ProPhotoRgb) return std::bit_cast<float>(std::uint32_t{0x3F0E38E4});
    else return std::bit_cast<float>(std::uint32_t{0x3ED55555});
}

inline float powf_of(float v, float y) { return static_cast<float>(detail::power::pow_lanes<double>(v, y)); }

template <OutputProfile P>
inline float encode(float v) {
    const float p = powf_of(v, exponent_of<P>());
    if constexpr (P == OutputProfile::AdobeRgb || P == OutputProfile::ProPhotoRgb) return p;
    else return v <= 0.0031308f ? v * 12.92f : (p * 1.055f) + (-0.055f);
}

template <OutputProfile P>
inline void encode_pixel(const float* s, float* d) {
    d[0] = encode<P>(s[0]);
    d[1] = encode<P>(s[1]);
    d[2] = encode<P>(s[2]);
    d[3] = 1.0f;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define CORLITH_COMPOSITE_LANES 1

CORLITH_TARGET_BEGIN(CORLITH_AVX512_TARGET)
namespace wide {
using Plane = detail::V16;
#include "domain/dag/doubles_avx512.inc"
#include "domain/dag/composite_lanes.inc"
}  // namespace wide
CORLITH_TARGET_END

CORLITH_TARGET_BEGIN(CORLITH_AVX2_TARGET)
namespace mid {
using Plane = detail::V8;
#include "domain/dag/doubles_avx2.inc"
#include "domain/dag/composite_lanes.inc"
}  // namespace mid
CORLITH_TARGET_END

#endif

template <OutputProfile P>
void composite_range(const float* in, float* out, std::size_t begin, std::size_t end) {
    in += begin * 4;
    out += begin * 4;
    const std::size_t pixels = end - begin;
#ifdef CORLITH_COMPOSITE_LANES
    if (detail::cpu_has_avx512()) return wide::encode_range<P>(in, out, pixels);
    if (detail::cpu_has_avx2()) return mid::encode_range<P>(in, out, pixels);
#endif
    for (std::size_t i = 0; i < pixels; ++i) encode_pixel<P>(in + i * 4, out + i * 4);
}

}  // namespace

float encode_output(float v, OutputProfile profile) {
    switch (profile) {
        case OutputProfile::AdobeRgb: return encode<OutputProfile::AdobeRgb>(v);
        case OutputProfile::ProPhotoRgb: return encode<OutputProfile::ProPhotoRgb>(v);
        case OutputProfile::SRgb:
        case OutputProfile::DisplayP3: break;
    }
    return encode<OutputProfile::SRgb>(v);
}

void composite_pixel(std::size_t i, const float* input, float* output, OutputProfile profile) {
    const float* s = input + i * 4;
    float* d = output + i * 4;
    d[0] = encode_output(s[0], profile);
    d[1] = encode_output(s[1], profile);
    d[2] = encode_output(s[2], profile);
    d[3] = 1.0f;
}

void composite_in_place(float* px, std::size_t count, OutputProfile profile) {
    switch (profile) {
        case OutputProfile::AdobeRgb: composite_range<OutputProfile::AdobeRgb>(px, px, 0, count); break;
        case OutputProfile::ProPhotoRgb: composite_range<OutputProfile::ProPhotoRgb>(px, px, 0, count); break;
        default: composite_range<OutputProfile::SRgb>(px, px, 0, count); break;
    }
}

std::vector<float> run_composite(std::span<const float> input, std::uint32_t width, std::uint32_t height,
                                 const NodeParams& params) {
    const std::size_t n = std::size_t{width} * height;
    std::vector<float> out(n * 4);
    const float* in = input.data();
    float* o = out.data();
    const OutputProfile profile = params.output_profile;
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) {
        switch (profile) {
            case OutputProfile::AdobeRgb: composite_range<OutputProfile::AdobeRgb>(in, o, b, e); break;
            case OutputProfile::ProPhotoRgb: composite_range<OutputProfile::ProPhotoRgb>(in, o, b, e); break;
            default: composite_range<OutputProfile::SRgb>(in, o, b, e); break;
        }
    });
    return out;
}

void rgba_f32_to_u8(std::size_t i, const float* pixels, std::uint8_t* out) {
    const float* s = pixels + i * 4;
    for (int c = 0; c < 4; ++c) {
        float x = clamp01(s[c]);
        x = x * 255.0f;
        x = x > 0.0f ? x : 0.0f;
        x = x < 255.0f ? x : 255.0f;
        out[c] = static_cast<std::uint8_t>(x);
    }
}

std::vector<std::uint8_t> rgba_f32_to_u8_image(std::span<const float> pixels, std::uint32_t width,
                                               std::uint32_t height) {
    const std::size_t n = std::size_t{width} * height;
    // Fresh 4 KiB pages of a full-size image cost more to fault in than the conversion itself.
    std::vector<std::uint8_t> out;
    out.reserve(n * 4);
    platform::advise_huge_pages(out.data(), n * 4);
    out.resize(n * 4);
    const float* in = pixels.data();
    std::uint8_t* o = out.data();
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) {
        // Four pixels at a time in vector registers, each step that of rgba_f32_to_u8 (a NaN fails
        // the first comparison and becomes 0); the pixels left over go one by one.
        using F16 = float __attribute__((vector_size(64)));
        using I16 = std::int32_t __attribute__((vector_size(64)));
        using B16 = std::uint8_t __attribute__((vector_size(16)));
        const F16 zero{};
        const F16 one = zero + 1.0f;
        const F16 top = zero + 255.0f;
        std::size_t i = b;
        for (; i + 4 <= e; i += 4) {
            F16 x;
            std::memcpy(&x, in + i * 4, sizeof x);
            x = x > zero ? x : zero;
            x = x < one ? x : one;
            x = x * top;
            x = x > zero ? x : zero;
            x = x < top ? x : top;
            const B16 bytes = __builtin_convertvector(__builtin_convertvector(x, I16), B16);
            std::memcpy(o + i * 4, &bytes, sizeof bytes);
        }
        for (; i < e; ++i) rgba_f32_to_u8(i, in, o + i * 4);
    });
    return out;
}

}  // namespace corlith::dag
