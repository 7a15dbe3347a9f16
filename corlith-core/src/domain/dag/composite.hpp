// The composite stage (output transfer), the HSL conversions shared by the zones and RGBA8 output.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "domain/dag/node_params.hpp"
#include "domain/dag/pixel_math.hpp"

namespace corlith::dag {

struct Hsl {
    float h;
    float s;
    float l;
};

struct Rgb {
    float r;
    float g;
    float b;
};

inline Hsl rgb_to_hsl(float r, float g, float b) {
    // fmax/fmin: a NaN channel never becomes the extreme.
    const float mx = std::fmax(std::fmax(r, g), b);
    const float mn = std::fmin(std::fmin(r, g), b);
    const float l = (mx + mn) * 0.5f;
    const float d = mx - mn;
    if (std::fabs(d) < 0.0001f) return {0.0f, 0.0f, l};
    const float s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
    float h;
    if (std::fabs(mx - r) < 0.0001f) {
        h = (g - b) / d;
        if (g < b) h += 6.0f;
    } else if (std::fabs(mx - g) < 0.0001f) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
    return {h / 6.0f, s, l};
}

namespace detail {
inline float hue_channel(float p, float q, float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 0.16666667f) return ((q - p) * 6.0f) * t + p;
    if (t < 0.5f) return q;
    if (t < 0.6666667f) return ((0.6666667f - t) * (q - p)) * 6.0f + p;
    return p;
}
}  // namespace detail

inline Rgb hsl_to_rgb(float h, float s, float l) {
    if (std::fabs(s) < 0.0001f) return {l, l, l};
    const float q = l < 0.5f ? (s + 1.0f) * l : (s + l) - s * l;
    const float p = (l + l) - q;
    return {detail::hue_channel(p, q, h + 0.33333334f), detail::hue_channel(p, q, h),
            detail::hue_channel(p, q, h - 0.33333334f)};
}

// The output transfer of one linear value; no clamping, so out-of-range values pass through.
float encode_output(float v, OutputProfile profile);

// Output pixel i from input pixel i: encoded R, G, B and alpha 1 (input alpha is ignored).
void composite_pixel(std::size_t i, const float* input, float* output, OutputProfile profile);

std::vector<float> run_composite(std::span<const float> input, std::uint32_t width, std::uint32_t height,
                                 const NodeParams& params);

// Pixel i of a rendered float buffer as four bytes: clamp, scale by 255, drop the fraction.
void rgba_f32_to_u8(std::size_t i, const float* pixels, std::uint8_t* out);

// The whole buffer (width × height pixels) as RGBA8, on the data-parallel pool.
std::vector<std::uint8_t> rgba_f32_to_u8_image(std::span<const float> pixels, std::uint32_t width,
                                               std::uint32_t height);

}  // namespace corlith::dag
