// Turning images upright from the EXIF orientation their files record (1 to 8: as stored, mirrored,
// turned 180 degrees, flipped, transposed, turned 90 degrees clockwise, transversed, turned 90
// degrees anticlockwise).
#pragma once

#include <cstdint>
#include <vector>

#include "domain/image/area_resample.hpp"

namespace corlith::image {

// The value itself when it is 1 to 8; anything else counts as 1 (no turn).
std::uint8_t valid_orientation(unsigned value);

// True for 5 to 8: the upright image is height x width.
bool orientation_swaps_sides(std::uint8_t orientation);

// RGBA floats, rows as stored, width x height; afterwards upright, with the upright size. Flips
// happen in place; turns by a quarter need a second buffer while they run.
void orient_rgba(std::vector<float>& pixels, std::uint32_t& width, std::uint32_t& height, std::uint8_t orientation);
void orient_rgb8(Rgb8Image& image, std::uint8_t orientation);

}  // namespace corlith::image
