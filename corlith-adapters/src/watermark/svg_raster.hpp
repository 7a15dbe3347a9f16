// SVG documents to straight-alpha RGBA8 through librsvg and cairo, at the document's own size.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "application/ports/export_records.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::adapters::watermark {

// Parses the document (no base file, so nothing outside it is ever loaded), refuses a size whose
// rounded-up sides exceed `max_side`, renders it with the identity transform and undoes cairo's
// premultiplication. Errors are UnsafeSvg under `name`.
[[nodiscard]] std::expected<ports::Rgba8Image, errors::WatermarkError> rasterize_svg(std::string_view document, const std::string& name,
                                                                       std::optional<std::uint32_t> max_side);

}  // namespace corlith::adapters::watermark
