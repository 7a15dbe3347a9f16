// The composite stage (output transfer), the HSL conversions shared by the zones and RGBA8 output.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "domain/dag/lanes.hpp"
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

// The one-value lane of the conversions the zones use on blocks of pixels (lane_ops.inc).
inline Hsl rgb_to_hsl(float r, float g, float b) {
    const detail::HslV<float> c = detail::vrgb_to_hsl(r, g, b);
    return {c.h, c.s, c.l};
}

inline Rgb hsl_to_rgb(float h, float s, float l) {
    const detail::RgbV<float> c = detail::vhsl_to_rgb(h, s, l);
    return {c.r, c.g, c.b};
}

// The output transfer of one linear value; no clamping, so out-of-range values pass through.
float encode_output(float v, OutputProfile profile);

// R, G and B of `count` contiguous pixels from linear light to sRGB-encoded values in place, or
// back (the shared fast transfer, alpha kept): the passes that work on display values convert
// their input and output with these.
void encode_srgb_pixels(float* px, std::size_t count);
void decode_srgb_pixels(float* px, std::size_t count);

// Output pixel i from input pixel i: encoded R, G, B and alpha 1 (input alpha is ignored).
void composite_pixel(std::size_t i, const float* input, float* output, OutputProfile profile);

// The same step in place on `count` contiguous pixels.
void composite_in_place(float* px, std::size_t count, OutputProfile profile);

std::vector<float> run_composite(std::span<const float> input, std::uint32_t width, std::uint32_t height,
                                 const NodeParams& params);

// Pixel i of a rendered float buffer as four bytes: clamp, scale by 255, drop the fraction.
void rgba_f32_to_u8(std::size_t i, const float* pixels, std::uint8_t* out);

// `count` contiguous pixels as rgba_f32_to_u8 writes them, on the calling thread.
void rgba_f32_to_u8_range(const float* pixels, std::uint8_t* out, std::size_t count);

// Room for `pixels` RGBA8 pixels: `reuse` when it can hold them (its pages are mapped already),
// otherwise fresh storage faulted in on the workers. The bytes are left as they were.
std::vector<std::uint8_t> rgba8_storage(std::size_t pixels, std::vector<std::uint8_t> reuse = {});

// The whole buffer (width × height pixels) as RGBA8, on the data-parallel pool.
std::vector<std::uint8_t> rgba_f32_to_u8_image(std::span<const float> pixels, std::uint32_t width,
                                               std::uint32_t height);

}  // namespace corlith::dag
