// The face-parsing model ("face-parsing.onnx"): a soft mask of one facial region. The model gives
// class logits [1, K, H, W] for a square input "pixel_values"; the region's classes are summed after
// a softmax, the map is resampled to the image and sharpened. Always runs on the processor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ai_runtime/mask.hpp"
#include "ai_runtime/runtime.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ai_runtime {

enum class FaceRegion : std::uint8_t { FaceSkin = 0, Hair = 1, Eyes = 2, Lips = 3, Clothes = 4, BodySkin = 5 };

// "Face Skin", "Hair", "Eyes", "Lips", "Clothes", "Body Skin".
std::string_view region_label(FaceRegion region);
// Whether model class `c` belongs to the region.
bool region_has_class(FaceRegion region, std::uint64_t c);

[[nodiscard]] std::expected<AiMask, errors::SegmentationError> run_face_parsing(const ModelContext& context, FaceRegion region,
                                                                 std::span<const float> pixels, std::uint32_t width,
                                                                 std::uint32_t height, const CancelFlag& cancel);

// The same from the preview's 8-bit RGBA (byte b counts as b / 255.0f): the same mask bit for bit.
[[nodiscard]] std::expected<AiMask, errors::SegmentationError> run_face_parsing(const ModelContext& context, FaceRegion region,
                                                                 std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                                 std::uint32_t height, const CancelFlag& cancel);

// "pixel_values" of shape [1, 3, out_height, out_width], made like the salient-object input.
TensorData build_face_parsing_input(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t out_width, std::uint32_t out_height);
TensorData build_face_parsing_input(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t out_width, std::uint32_t out_height);

// The first output named "output_0", "logits" or "output".
std::optional<TensorData> select_face_parsing_output(std::vector<TensorData> outputs);

// K maps of H rows of W logits (missing values count as minus infinity) to the region's mask of
// image_width × image_height values.
model::MaskValues decode_face_parsing_logits(std::span<const float> values, std::uint64_t map_width,
                                              std::uint64_t map_height, std::uint64_t classes,
                                              std::uint32_t image_width, std::uint32_t image_height, FaceRegion region);

}  // namespace corlith::ai_runtime
