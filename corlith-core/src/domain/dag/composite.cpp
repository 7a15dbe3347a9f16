#include "domain/dag/composite.hpp"

#include <bit>

#include "domain/dag/parallel.hpp"

namespace corlith::dag {
namespace {

// Exponents by their bit patterns: 1/2.2 one unit below its nearest f32, 1/1.8, 1/2.4.
const float kGamma22 = std::bit_cast<float>(std::uint32_t{0x3EE8BA2E});
const float kGamma18 = std::bit_cast<float>(std::uint32_t{0x3F0E38E4});
const float kSrgbExponent = std::bit_cast<float>(std::uint32_t{0x3ED55555});

inline float srgb_encode(float v) {
    if (v <= 0.0031308f) return v * 12.92f;
    return (std::pow(v, kSrgbExponent) * 1.055f) + (-0.055f);
}

template <OutputProfile P>
inline float encode(float v) {
    if constexpr (P == OutputProfile::AdobeRgb) return std::pow(v, kGamma22);
    else if constexpr (P == OutputProfile::ProPhotoRgb) return std::pow(v, kGamma18);
    else return srgb_encode(v);
}

template <OutputProfile P>
void composite_range(const float* in, float* out, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const float* s = in + i * 4;
        float* d = out + i * 4;
        d[0] = encode<P>(s[0]);
        d[1] = encode<P>(s[1]);
        d[2] = encode<P>(s[2]);
        d[3] = 1.0f;
    }
}

}  // namespace

float encode_output(float v, OutputProfile profile) {
    switch (profile) {
        case OutputProfile::AdobeRgb: return encode<OutputProfile::AdobeRgb>(v);
        case OutputProfile::ProPhotoRgb: return encode<OutputProfile::ProPhotoRgb>(v);
        case OutputProfile::SRgb:
        case OutputProfile::DisplayP3: break;
    }
    return srgb_encode(v);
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
    std::vector<std::uint8_t> out(n * 4);
    const float* in = pixels.data();
    std::uint8_t* o = out.data();
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) rgba_f32_to_u8(i, in, o + i * 4);
    });
    return out;
}

}  // namespace corlith::dag
