// The geometric step of every export, after the render and before the watermarks: the crop, the
// rotation and the flips of an image's CropRotation, giving the pixels the crop overlay shows
// inside its rectangle.
//
// 1. The crop rectangle (fractions of the image, clamped to it; at least one pixel; a rectangle
//    that is not finite means the full frame) is cut out at whole pixels: left = round(x * width),
//    right = round((x + width) * width), the same vertically.
// 2. It is turned clockwise by rotation_degrees about its centre, as the viewport draws it. A
//    multiple of 90 degrees moves pixels exactly; any other angle gives the rotated rectangle's
//    bounding box, sampled bilinearly (colours weighted by alpha), transparent outside it.
// 3. flip_horizontal mirrors the result left to right, flip_vertical top to bottom.
#pragma once

#include "domain/model/export_records.hpp"
#include "domain/edit/edit_settings.hpp"
#include "domain/image/resize.hpp"

namespace corlith::exporting {

model::Rgba8Image apply_crop_rotation(const model::Rgba8Image& image, const edit::CropRotation& geometry);

// Interleaved RGBA floats (channels 4).
image::FloatImage apply_crop_rotation(const image::FloatImage& image, const edit::CropRotation& geometry);

// True when the step leaves every image as it is (full frame, no turn, no flip).
bool is_identity(const edit::CropRotation& geometry);

}  // namespace corlith::exporting
