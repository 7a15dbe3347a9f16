// The pixels of an image's AI mask layers, one file per layer in a folder beside the catalog, so
// the edit record stays small: "<catalog id>-<hex of the mask id>.mask", holding "VQLM", the width
// and height as little-endian u32, then one byte per pixel (value / 255).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/dag/zone_b.hpp"

namespace corlith::session {

std::filesystem::path layer_mask_file(const std::filesystem::path& folder, std::uint64_t catalog_id,
                                      std::string_view mask_id);
// Written to a temporary name and renamed, so a reader never sees half a file.
[[nodiscard]] std::expected<void, std::string> write_layer_mask(const std::filesystem::path& folder,
                                                                std::uint64_t catalog_id, const dag::AiMask& mask);
// The mask's size and values; nothing when the file is missing, short or not a mask file.
std::optional<dag::AiMask> read_layer_mask(const std::filesystem::path& folder, std::uint64_t catalog_id,
                                           std::string_view mask_id);
// Best effort: a file left behind is never read again once its layer is gone from the record.
void remove_layer_mask(const std::filesystem::path& folder, std::uint64_t catalog_id, std::string_view mask_id);
// Best effort: every mask file of the image (half-written ones too), none of another image's.
void remove_image_layer_masks(const std::filesystem::path& folder, std::uint64_t catalog_id);
// Best effort: every image's mask files in the folder; other files stay.
void remove_all_layer_masks(const std::filesystem::path& folder);

}  // namespace corlith::session
