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

namespace detail {
// Every candidate is computed and one selected, so the compiler can do without branches.
inline float hue_channel(float p, float q, float t) {
    t = t < 0.0f ? t + 1.0f : t;
    t = t > 1.0f ? t - 1.0f : t;
    const float rising = ((q - p) * 6.0f) * t + p;
    const float falling = ((0.6666667f - t) * (q - p)) * 6.0f + p;
    const float upper = t < 0.6666667f ? falling : p;
    const float middle = t < 0.5f ? q : upper;
    return t < 0.16666667f ? rising : middle;
}

// fmax and fmin without a library call: a NaN operand yields the other one.
inline float max_number(float a, float b) {
    if (b != b) return a;
    if (a != a) return b;
    return a > b ? a : b;
}
inline float min_number(float a, float b) {
    if (b != b) return a;
    if (a != a) return b;
    return a < b ? a : b;
}
}  // namespace detail

inline Hsl rgb_to_hsl(float r, float g, float b) {
    // A NaN channel never becomes the extreme.
    const float mx = detail::max_number(detail::max_number(r, g), b);
    const float mn = detail::min_number(detail::min_number(r, g), b);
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

// The same step in place on `count` contiguous pixels.
void composite_in_place(float* px, std::size_t count, OutputProfile profile);

std::vector<float> run_composite(std::span<const float> input, std::uint32_t width, std::uint32_t height,
                                 const NodeParams& params);

// Pixel i of a rendered float buffer as four bytes: clamp, scale by 255, drop the fraction.
void rgba_f32_to_u8(std::size_t i, const float* pixels, std::uint8_t* out);

// The whole buffer (width × height pixels) as RGBA8, on the data-parallel pool.
std::vector<std::uint8_t> rgba_f32_to_u8_image(std::span<const float> pixels, std::uint32_t width,
                                               std::uint32_t height);

}  // namespace corlith::dag
