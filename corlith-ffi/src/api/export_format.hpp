// The format names export_image takes as a plain argument (not the variant names of a profile).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "application/ports/export_records.hpp"

namespace corlith::api {

struct ExportFormatChoice {
    ports::ExportFormat format = ports::ExportFormat::Jpeg;
    std::uint8_t quality = 0;
    bool operator==(const ExportFormatChoice&) const = default;
};

// Full Unicode lower-casing (locale-independent), then "jpg"/"jpeg" and "webp" with the given
// quality, "png" and "tif"/"tiff" with 8, as the export batch uses for those two. Anything else:
// "Unsupported export format: " followed by the lower-cased text.
[[nodiscard]] std::expected<ExportFormatChoice, std::string> export_format_for(std::string_view format, std::uint8_t quality);

// Locale-independent full lower-casing of UTF-8 text (invalid sequences become U+FFFD).
std::string unicode_lower(std::string_view text);

}  // namespace corlith::api
