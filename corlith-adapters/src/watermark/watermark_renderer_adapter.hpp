// The core's WatermarkRendererPort. Read-only after construction, so renders may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "application/ports/watermark_renderer_port.hpp"

namespace corlith::adapters {

class WatermarkRendererAdapter final : public ports::WatermarkRendererPort {
public:
    static constexpr std::uint64_t kMaxRasterBytes = 67108864;
    static constexpr std::uint64_t kMaxSvgBytes = 2097152;
    static constexpr std::uint32_t kMaxRasterSide = 16384;
    static constexpr std::uint32_t kMaxSvgSide = 8192;

    // Loads the system's fonts once and chooses the family that stands for sans-serif.
    WatermarkRendererAdapter();

    [[nodiscard]] std::expected<ports::Rgba8Image, ports::WatermarkError> render(const ports::Rgba8Image& image,
                                                                   const std::vector<ports::WatermarkLayer>& layers,
                                                                   const ports::NameTemplateContext& context) const override;

    // "Arial" when installed, else "DejaVu Sans", else the first family with "sans" in its
    // name, else "sans-serif".
    const std::string& sans_serif_family() const { return sans_serif_family_; }

private:
    std::string sans_serif_family_;
};

namespace watermark {

// The SVG document of a text layer (expanded text, its size in pixels as written into it).
struct TextDocument {
    std::string svg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float font_size = 0;
};

// `max_side` holds the canvas within that many pixels per side by lowering the font size.
TextDocument text_document(const std::string& expanded_text, float font_size, std::uint32_t max_side);

// The top-left corner of a w x h layer on a W x H picture at the anchor, plus the offset.
struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Point&) const = default;
};
Point anchor_point(ports::WatermarkAnchor anchor, std::uint32_t W, std::uint32_t H, std::uint32_t w, std::uint32_t h,
                   ports::WatermarkOffset offset);

// Straight-alpha "over" of `layer` at (x, y) with `opacity`, on the overlap only.
void blend(ports::Rgba8Image& picture, const ports::Rgba8Image& layer, std::int64_t x, std::int64_t y, float opacity);

// The scaled size of a lw x lh layer on a picture `picture_width` wide.
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
Size scaled_size(float scale, std::uint32_t picture_width, std::uint32_t lw, std::uint32_t lh);

}  // namespace watermark
}  // namespace corlith::adapters
