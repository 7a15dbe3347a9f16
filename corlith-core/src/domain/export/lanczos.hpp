// Lanczos resampling with three lobes of straight-alpha RGBA8 images. Colours are filtered with
// their alpha (premultiplied), so transparent pixels lend no colour to their neighbours.
#pragma once

#include <cstdint>

#include "domain/model/export_records.hpp"

namespace corlith::exporting {

using model::Rgba8Image;

// A rectangle of the resampled image, in its pixels.
struct Window {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image scaled to target_width x target_height (each at least 1).
Rgba8Image resample_lanczos3(const Rgba8Image& image, std::uint32_t target_width, std::uint32_t target_height);

// Only `window` (clipped to the target size) of that scaled image, pixel for pixel the same as the
// same rectangle of the whole: a scaled layer far larger than its picture is never made whole.
Rgba8Image resample_lanczos3_window(const Rgba8Image& image, std::uint32_t target_width,
                                    std::uint32_t target_height, Window window);

}  // namespace corlith::exporting
