// Shrinking an image so its longer side fits, by nearest-neighbour sampling; never enlarging.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corlith::image {

struct FloatImage {
    std::vector<float> pixels;  // width * height * channels, interleaved, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 4;
};

struct Rgba8Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

// Output index k samples source index round(k / s), s = max_edge / longer side.
FloatImage resize_to_fit(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                         std::uint8_t channels, std::uint32_t max_edge);
FloatImage resize_to_fit(const FloatImage& image, std::uint32_t max_edge);
// The same fit of a full_width x full_height image made from a reduction of it (width x height,
// each pixel standing for a block of the full image): the fitted size of the full image, each
// output pixel the reduction's pixel that covers the full-size pixel resize_to_fit would sample.
FloatImage resize_to_fit_reduced(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t channels, std::uint32_t full_width, std::uint32_t full_height,
                                 std::uint32_t max_edge);

// Which pixels of a width x height reduction (or the image itself) resize_to_fit_reduced copies: the
// fitted size, and for each output column and row the column and row of the reduction it takes.
struct FitSampling {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> cols;
    std::vector<std::uint32_t> rows;
};
// For a fit smaller than the full size (max_edge below its longer side), every size non-zero.
FitSampling fit_sampling(std::uint32_t width, std::uint32_t height, std::uint32_t full_width,
                         std::uint32_t full_height, std::uint32_t max_edge);

// Output index k samples the source at its pixel centre: trunc((k + 0.5) * size / new_size).
Rgba8Image resize_to_fit_rgba8(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                               std::uint32_t max_edge);

}  // namespace corlith::image
