// The options a batch export runs with, from its profile.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "domain/model/export_records.hpp"

namespace corlith::exporting {

// PNG and TIFF take quality 8 whatever the profile says; JPEG and WebP keep the profile's. A
// quality above 100 is refused for every format (the error is that value).
[[nodiscard]] std::expected<model::ExportOptions, std::uint8_t> export_options_from_profile(const model::ExportProfile& profile);

// "Encoder quality <n> is out of range (0-100)".
std::string quality_error_text(std::uint8_t quality);

}  // namespace corlith::exporting
