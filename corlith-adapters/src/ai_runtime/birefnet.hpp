// The salient-object model ("birefnet-lite.onnx"): a soft mask of the image's main subject, or of
// everything but the subject. Input "input_image" [1, 3, S, S], output "output_image" read as S × S
// logits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ai_runtime/mask.hpp"
#include "ai_runtime/runtime.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ai_runtime {

// Subject and Face give "Subject", Sky and Background "Background" and the inverted mask; other
// targets fail. Every failure is SegmentationError's Failed case with a detail text.
[[nodiscard]] std::expected<AiMask, errors::SegmentationError> run_birefnet(const ModelContext& context, const MaskTarget& target,
                                                             std::span<const float> pixels, std::uint32_t width,
                                                             std::uint32_t height, const CancelFlag& cancel);

// The same from the preview's 8-bit RGBA (byte b counts as b / 255.0f): the same mask bit for bit.
[[nodiscard]] std::expected<AiMask, errors::SegmentationError> run_birefnet(const ModelContext& context, const MaskTarget& target,
                                                             std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                             std::uint32_t height, const CancelFlag& cancel);

// "input_image" of shape [1, 3, out_height, out_width].
TensorData build_birefnet_input(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                std::uint32_t out_width, std::uint32_t out_height);
TensorData build_birefnet_input(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                std::uint32_t out_width, std::uint32_t out_height);

// The in_width × in_height logits resampled to out_width × out_height, then the sigmoid (and 1 - m
// when inverting).
model::MaskValues decode_birefnet_mask(std::span<const float> values, std::uint32_t in_width, std::uint32_t in_height,
                                        std::uint32_t out_width, std::uint32_t out_height, bool invert);

// The first output named "output_image".
std::optional<TensorData> select_birefnet_output(std::vector<TensorData> outputs);

}  // namespace corlith::ai_runtime
