/*
 * Checks how export_options_from_profile turns a stored profile into export options. The profile
 * helper fills in the fields to be carried over, and the table varies format and quality. An
 * accepted profile must keep its other settings unchanged, and a refused one returns the offending
 * quality, which quality_error_text turns into a message.
 */
#include "domain/export/export_options.hpp"

#include <gtest/gtest.h>

namespace corlith::exporting {
namespace {

using model::ExportFormat;

model::ExportProfile profile(ExportFormat format, std::uint8_t quality) {
    model::ExportProfile p;
    p.name = "Export";
    p.format = format;
    p.quality = quality;
    p.filename_template = "{date}_{image_name}";
    p.collision_policy = model::CollisionPolicy::AutoRename;
    // The resize, template, policy and layers carry explicit values, so the comparisons have
    // content to check.
    p.resize = model::ResizeByLongEdge{2048};
    model::WatermarkLayer layer;
    layer.source = model::WatermarkText{"(c) {image_name}", 48};
    layer.opacity = 0.5f;
    layer.scale = 0.25f;
    p.watermark_layers = {layer, layer};
    // Makes the two layers differ, so that a swapped order would be noticed.
    p.watermark_layers[1].position = model::WatermarkAnchor::TopLeft;
    return p;
}

TEST(ExportOptionsFromProfile, FormatsAndQualities) {
    // Jpeg and Webp pass their quality through. Png and Tiff give 8 whatever the accepted input,
    // yet a quality above 100 is still refused, as with Png at 150.
    const struct {
        ExportFormat format;
        std::uint8_t quality;
        std::optional<std::uint8_t> want;  // none: refused with that quality
    } cases[] = {
        {ExportFormat::Jpeg, 90, 90},  {ExportFormat::Jpeg, 0, 0},      {ExportFormat::Jpeg, 100, 100},
        {ExportFormat::Jpeg, 101, {}}, {ExportFormat::Webp, 75, 75},    {ExportFormat::Webp, 255, {}},
        {ExportFormat::Png, 95, 8},    {ExportFormat::Png, 100, 8},     {ExportFormat::Png, 150, {}},
        {ExportFormat::Tiff, 0, 8},    {ExportFormat::Tiff, 101, {}},
    };
    for (const auto& c : cases) {
        const model::ExportProfile p = profile(c.format, c.quality);
        const auto got = export_options_from_profile(p);
        if (!c.want) {
            // The cast prints the quality as a number; a std::uint8_t would be streamed as a
            // character.
            ASSERT_FALSE(got.has_value()) << int(c.quality);
            EXPECT_EQ(got.error(), c.quality);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << int(c.quality);
        EXPECT_EQ(got->quality, *c.want);
        EXPECT_EQ(got->format, c.format);
        EXPECT_EQ(got->filename_template, p.filename_template);
        EXPECT_EQ(got->watermark_layers, p.watermark_layers);
        EXPECT_EQ(got->resize, p.resize);
        EXPECT_EQ(got->collision_policy, p.collision_policy);
    }
}

TEST(ExportOptionsFromProfile, QualityErrorText) {
    EXPECT_EQ(quality_error_text(120), "Encoder quality 120 is out of range (0-100)");
    // Feeds the returned error straight into the message, as a caller would.
    EXPECT_EQ(quality_error_text(export_options_from_profile(profile(ExportFormat::Png, 150)).error()),
              "Encoder quality 150 is out of range (0-100)");
}

}  // namespace
}  // namespace corlith::exporting
