// The sRGB colour profile exported files carry, made once by Little CMS.
#pragma once

#include <cstdint>
#include <span>

namespace corlith::image {

// An ICC profile of sRGB IEC61966-2.1; the same bytes for the life of the process.
std::span<const std::uint8_t> srgb_icc_profile();

}  // namespace corlith::image
