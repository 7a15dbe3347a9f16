// Removing the sRGB transfer curve: the formula, and tables that give exactly its float for
// 8- and 16-bit sources.
#pragma once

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

}  // namespace corlith::image
