// The plain records of exporting: the export profile with its watermark layers, the options an
// export runs with, the RGBA8 image it encodes and the values a name template can use. No JSON:
// the forms the API reads live with the ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corlith::model {

enum class ExportFormat : std::uint8_t { Jpeg, Png, Tiff, Webp };

enum class CollisionPolicy : std::uint8_t { Overwrite, Skip, AutoRename };

// How an exported image is sized; the variants of ProfileResize in their order.
struct ResizeOriginal {
    bool operator==(const ResizeOriginal&) const = default;
};
struct ResizeByPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ResizeByPixels&) const = default;
};
struct ResizeByPercentage {
    float percent = 0;
    bool operator==(const ResizeByPercentage&) const = default;
};
struct ResizeByLongEdge {
    std::uint32_t pixels = 0;
    bool operator==(const ResizeByLongEdge&) const = default;
};
using ProfileResize = std::variant<ResizeOriginal, ResizeByPixels, ResizeByPercentage, ResizeByLongEdge>;

// What a watermark layer draws; the variants of WatermarkSource in their order. Paths are opened
// by the renderer when the batch runs, never by the reader.
struct WatermarkText {
    std::string text;  // may hold the name template's placeholders
    float font_size = 0;
    bool operator==(const WatermarkText&) const = default;
};
struct WatermarkRaster {
    std::string path;
    bool operator==(const WatermarkRaster&) const = default;
};
struct WatermarkSvg {
    std::string path;
    bool operator==(const WatermarkSvg&) const = default;
};
using WatermarkSource = std::variant<WatermarkText, WatermarkRaster, WatermarkSvg>;

enum class WatermarkAnchor : std::uint8_t {
    TopLeft,
    TopCenter,
    TopRight,
    Center,
    BottomLeft,
    BottomCenter,
    BottomRight,
};

struct WatermarkOffset {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const WatermarkOffset&) const = default;
};

// The variants of WatermarkTiling in their order.
struct WatermarkSingle {
    bool operator==(const WatermarkSingle&) const = default;
};
struct WatermarkTile {
    std::uint32_t horizontal_gap = 0;
    std::uint32_t vertical_gap = 0;
    bool operator==(const WatermarkTile&) const = default;
};
using WatermarkTiling = std::variant<WatermarkSingle, WatermarkTile>;

// Opacity and scale are read as given; the renderer checks them.
struct WatermarkLayer {
    WatermarkSource source;
    float opacity = 0;
    float scale = 0;
    WatermarkAnchor position = WatermarkAnchor::BottomRight;
    WatermarkOffset offset;
    WatermarkTiling tiling;
    bool operator==(const WatermarkLayer&) const = default;
};

// The settings of one batch export. The quality is read up to 255; the batch refuses more than 100.
struct ExportProfile {
    std::string name;
    ExportFormat format = ExportFormat::Jpeg;
    std::uint8_t quality = 0;
    std::string filename_template;
    CollisionPolicy collision_policy = CollisionPolicy::Overwrite;
    ProfileResize resize;
    std::vector<WatermarkLayer> watermark_layers;  // drawn in list order
    bool operator==(const ExportProfile&) const = default;
};

// Told the name of each file an export is about to move into place in its destination folder, so
// that a batch can note which file an item is becoming before it exists: a run stopped right after
// the move then finds the file on resume instead of writing it again beside itself.
class PlacementRecorder {
public:
    virtual ~PlacementRecorder() = default;
    // False keeps the file from being placed: the export fails.
    virtual bool record(std::string_view file_name) const = 0;
};

// What an export works from, filled from a profile before a batch starts.
struct ExportOptions {
    // Always set from a profile; without one the destination's own file stem names the file.
    std::optional<std::string> filename_template;
    std::vector<WatermarkLayer> watermark_layers;
    ProfileResize resize;
    ExportFormat format = ExportFormat::Jpeg;
    std::uint8_t quality = 0;
    CollisionPolicy collision_policy = CollisionPolicy::Overwrite;
    // Set by a batch for its own writes; none for single exports.
    std::shared_ptr<const PlacementRecorder> placement;
    bool operator==(const ExportOptions&) const = default;
};

// Straight-alpha RGBA, 8 bits per channel, rows top to bottom.
struct Rgba8Image {
    std::vector<std::uint8_t> pixels;  // width * height * 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rgba8Image&) const = default;
};

// The values a name template can use: "{image_name}" and "{date}".
struct NameTemplateContext {
    std::string image_name;
    std::chrono::year_month_day date;
    bool operator==(const NameTemplateContext&) const = default;
};

}  // namespace corlith::model
