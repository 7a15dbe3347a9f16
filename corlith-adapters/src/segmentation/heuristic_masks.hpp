// The masks the adapter computes without a model, from the colours and pixel positions alone. All
// arithmetic in 32-bit floats; rows are computed in parallel, each value on its own. A pixel list
// shorter than 4 · width · height values gives all zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "domain/model/mask_values.hpp"

namespace corlith::segmentation {

// `pixels` are four floats in 0..1 per pixel, or four bytes (the preview's RGBA8; byte b counts as
// b / 255.0f): both give the same mask, bit for bit, for the same colours.

// A bright blob around the centre, brighter where the colour is far from the image's mean colour.
// `inverted` gives 1 - m, clamped to 0..1 (what invert_mask makes of it), in the same pass.
model::MaskValues centre_colour_mask(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                     bool inverted = false);
model::MaskValues centre_colour_mask(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                     bool inverted = false);

// Text after "point:": "x,y" as fractions of the width and height. Near the point and near the
// seed pixel's colour the mask is close to 1. Anything but two parts gives all zeros.
model::MaskValues point_mask(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                              std::string_view rest);
model::MaskValues point_mask(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                              std::string_view rest);

// Text after "box:": "x0,y0,x1,y1" as fractions; 1 for the pixels whose centres lie inside the box.
model::MaskValues box_mask(std::uint32_t width, std::uint32_t height, std::string_view rest);

// width × height values, each `value` (the masks that cover all or nothing of the image).
model::MaskValues filled_mask(std::uint32_t width, std::uint32_t height, float value);

// 1 - m, clamped to 0..1.
void invert_mask(model::MaskValues& mask);

// A hint's number: a decimal number, optionally signed, with nothing around it; none otherwise
// (also for a value out of the float range or the words for infinity and NaN).
std::optional<float> parse_hint_number(std::string_view part);

}  // namespace corlith::segmentation
