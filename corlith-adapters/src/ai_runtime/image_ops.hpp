// The image and map resampling both model pipelines share: bilinear with aligned corners (the first
// and last rows and columns of the source land exactly on those of the result), all arithmetic in
// 32-bit floats. Work is split over rows on the data-parallel pool; every value is computed alone,
// so the split never changes a result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ai_runtime/runtime.hpp"
#include "domain/model/mask_values.hpp"

namespace corlith::ai_runtime {

// The planar normalised model input: the RGBA pixels (width × height, alpha ignored) resampled to
// out_width × out_height, then (v - mean) / std per channel with the ImageNet means and deviations.
// Values past the end of the pixel list read as 0. 3 · out_width · out_height floats, red plane first.
model::MaskValues build_planar_input(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t out_width, std::uint32_t out_height);
// The same from 8-bit RGBA: each byte b counts as b / 255.0f, so the result equals the float
// overload's on those values bit for bit.
model::MaskValues build_planar_input(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t out_width, std::uint32_t out_height);

// That input as the model's tensor `name`, of shape 1 × 3 × out_height × out_width.
template <typename Pixel>
TensorData planar_input_tensor(std::string name, std::span<const Pixel> pixels, std::uint32_t width,
                               std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height) {
    return {std::move(name),
            {1, 3, static_cast<std::int64_t>(out_height), static_cast<std::int64_t>(out_width)},
            build_planar_input(pixels, width, height, out_width, out_height)};
}

// What a resampled map value becomes.
enum class MapTransform : std::uint8_t {
    Sigmoid,         // 1 / (1 + e^-z), clamped to 0..1
    InvertedSigmoid, // 1 - that
    Sharpen,         // s = 1 / (1 + e^(-16 (v - 0.35))); 0 below 0.02, 1 above 0.98
};

// Each of n values v becomes finish(v) of the map transform (Sigmoid or InvertedSigmoid; Sharpen
// too), in place, with the plain loops' arithmetic: the rows of a mask whose logistic comes last,
// on processors without the vector lanes.
void transform_values(float* values, std::size_t n, MapTransform transform);

// A map of map_height rows of map_width values resampled to out_width × out_height and transformed.
// Values of the map past the end of `map` read as 0. NaN results become 0.
model::MaskValues resample_map(std::span<const float> map, std::uint64_t map_width, std::uint64_t map_height,
                                std::uint32_t out_width, std::uint32_t out_height, MapTransform transform);

}  // namespace corlith::ai_runtime
