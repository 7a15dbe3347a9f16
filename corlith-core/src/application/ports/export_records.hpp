// The records of exporting as the ports carry them: the export profile the API receives as JSON,
// with its watermark layers, the options an export runs with, and the images and outcomes the
// export ports carry.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/edit/json_boundary.hpp"
#include "domain/model/export_records.hpp"

namespace corlith::ports {

// The records themselves are plain and live below the domain; these are their names here.
using ::corlith::model::ExportFormat;
using ::corlith::model::CollisionPolicy;
using ::corlith::model::ResizeOriginal;
using ::corlith::model::ResizeByPixels;
using ::corlith::model::ResizeByPercentage;
using ::corlith::model::ResizeByLongEdge;
using ::corlith::model::ProfileResize;
using ::corlith::model::WatermarkText;
using ::corlith::model::WatermarkRaster;
using ::corlith::model::WatermarkSvg;
using ::corlith::model::WatermarkSource;
using ::corlith::model::WatermarkAnchor;
using ::corlith::model::WatermarkOffset;
using ::corlith::model::WatermarkSingle;
using ::corlith::model::WatermarkTile;
using ::corlith::model::WatermarkTiling;
using ::corlith::model::WatermarkLayer;
using ::corlith::model::ExportProfile;
using ::corlith::model::ExportOptions;
using ::corlith::model::PlacementRecorder;
using ::corlith::model::Rgba8Image;
using ::corlith::model::NameTemplateContext;

// The success of writing one exported file.
struct ExportOutcome {
    enum class Kind : std::uint8_t { Written, Skipped };
    Kind kind = Kind::Written;
    std::filesystem::path path;  // the file written, or the existing file the collision policy left alone
    bool operator==(const ExportOutcome&) const = default;
};

// "Invalid export profile JSON: " and the reader's message.
[[nodiscard]] std::expected<ExportProfile, std::string> read_export_profile_argument(std::string_view text);

}  // namespace corlith::ports

template <> struct corlith::json::Enum<corlith::ports::ExportFormat> {
    static constexpr std::array<std::string_view, 4> names{"Jpeg", "Png", "Tiff", "Webp"};
};
template <> struct corlith::json::Enum<corlith::ports::CollisionPolicy> {
    static constexpr std::array<std::string_view, 3> names{"Overwrite", "Skip", "AutoRename"};
};
template <> struct corlith::json::Enum<corlith::ports::WatermarkAnchor> {
    static constexpr std::array<std::string_view, 7> names{
        "TopLeft", "TopCenter", "TopRight", "Center", "BottomLeft", "BottomCenter", "BottomRight"};
};

CORLITH_EDIT_JSON_CODEC(corlith::ports::WatermarkLayer);
CORLITH_EDIT_JSON_CODEC(corlith::ports::ExportProfile);
