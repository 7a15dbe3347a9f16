// The sRGB transfer curve, in one place: removing it exactly (the formula, and tables that give
// exactly its float for 8- and 16-bit sources), the fast pair that the render and the export
// convert with (srgb_lanes.inc, the same code on one value here), and the 8-bit form of encoded
// values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corlith::image {

// v <= 0.04045: v / 12.92; else ((v + 0.055) / 1.055) ^ 2.4, all in 32-bit floats.
float srgb_to_linear(float v);

// srgb_to_linear(s / 255) for every 8-bit sample.
const float* srgb_table_u8();
// srgb_to_linear(s / 65535) for every 16-bit sample.
const float* srgb_table_u16();
// s / 255 and s / 65535, for alpha.
const float* unit_table_u8();
const float* unit_table_u16();

// Linear light to sRGB-encoded and back, within a relative error of 2^-20 of the curve (2^-21
// absolute on [0, 1]); no clamping: values above 1 and negatives follow the curve's two pieces.
float encode_srgb(float linear);
float decode_srgb(float encoded);

// An encoded value as a byte: clamped to 0..1, times 255, the fraction cut off (NaN gives 0).
inline std::uint8_t unit_to_u8(float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(static_cast<int>(c * 255.0f));
}
// unit_to_u8 over n values, sixteen at a time where SSE2 is there.
void unit_to_u8_range(const float* values, std::uint8_t* bytes, std::size_t n);

}  // namespace corlith::image
