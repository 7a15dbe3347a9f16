// The AI masks of the editor. Given a target and the preview's RGBA pixels, the adapter finds
// the target's model file and runs its model on the process-wide AI runtime; when there is no model
// file, or the model fails, it computes a heuristic mask from the colours and pixel positions, so a
// request with enough pixels always yields a mask of the image's size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ai_runtime/mask.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::segmentation {

using ai_runtime::AiMask;
using ai_runtime::MaskTarget;
using ai_runtime::MaskTargetKind;

// The request's target word ("subject", "sky", "background", "face", "hair", "eyes", "lips",
// "clothes", "body_skin", compared exactly); any other word is Custom with the hint text.
MaskTarget mask_target_from_word(std::string_view word, std::string_view hint);
// The word that asks for the kind: "custom" for Custom.
std::string_view mask_target_word(MaskTargetKind kind);

class AiSegmentationAdapter {
public:
    // `pixels`: four floats in 0..1 per pixel (red, green, blue, alpha; alpha is ignored), row by row.
    // Fails only with "insufficient pixels", when fewer than 4 · width · height values are given.
    [[nodiscard]] std::expected<AiMask, errors::SegmentationError> generate_mask(const MaskTarget& target,
                                                                  std::span<const float> pixels, std::uint32_t width,
                                                                  std::uint32_t height) const;
    // The same from the preview's RGBA bytes (four per pixel, byte b counting as b / 255.0f): the same
    // masks bit for bit as the float pixels b / 255.0f give, without a float copy of the preview. The
    // pixel count is checked in the same units: fewer than 4 · width · height bytes fail.
    [[nodiscard]] std::expected<AiMask, errors::SegmentationError> generate_mask(const MaskTarget& target,
                                                                  std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height) const;

    // The first existing file (not a folder) named `file_name` in the model folders, searched anew on
    // every call; as an absolute path.
    static std::optional<std::filesystem::path> resolve_model_path(std::string_view file_name);
};

// The model folders' candidates for `file_name`, in search order: the working directory's, then
// those of the program's folder (when known), then the per-user data folder's (when known).
std::vector<std::filesystem::path> model_search_candidates(std::string_view file_name,
                                                           const std::optional<std::filesystem::path>& program_folder,
                                                           const std::optional<std::filesystem::path>& user_data_folder);

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path in valid UTF-8, else
// $HOME/.local/share; none when neither can be had.
std::optional<std::filesystem::path> user_data_folder();

// The folder of the running program, from /proc/self/exe.
std::optional<std::filesystem::path> program_folder();

}  // namespace corlith::segmentation
