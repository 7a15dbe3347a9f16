#include "domain/palette/palette.hpp"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corlith::palette {
namespace {

using Rgb = std::array<float, 3>;

// n pixels whose colour is colour_of(i); alpha 0 throughout, which must not matter.
std::vector<float> image(std::uint32_t n, const std::function<Rgb(std::uint32_t)>& colour_of) {
    std::vector<float> px(static_cast<std::size_t>(n) * 4);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Rgb c = colour_of(i);
        px[i * 4 + 0] = c[0];
        px[i * 4 + 1] = c[1];
        px[i * 4 + 2] = c[2];
        px[i * 4 + 3] = 0.0f;
    }
    return px;
}

struct Expected {
    std::string hex;
    float share;
};

void expect_palette(const std::vector<PaletteColor>& got, const std::vector<Expected>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].hex, want[i].hex) << what << " entry " << i;
        EXPECT_NEAR(got[i].share, want[i].share, 1e-3) << what << " entry " << i;
    }
}

TEST(ExtractPalette, ImagesWithKnownClusters) {
    const Rgb red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
    struct Case {
        std::string what;
        std::uint32_t width, height;
        std::function<Rgb(std::uint32_t)> colour_of;
        std::size_t max_colors;
        std::vector<Expected> want;
    };
    const std::vector<Case> cases = {
        {"one pixel", 1, 1, [](std::uint32_t) { return Rgb{0.2f, 0.4f, 0.6f}; }, 5, {{"#336699", 100}}},
        // Stride 1; every sample joins centre 0, the surplus centres repeat the colour with share 0.
        {"single colour 64x64", 64, 64, [](std::uint32_t) { return Rgb{0.5f, 0.5f, 0.5f}; }, 5,
         {{"#808080", 100}, {"#808080", 0}, {"#808080", 0}, {"#808080", 0}, {"#808080", 0}}},
        // Blocks of 50 %, 30 % and 20 %: the largest first whatever the seeding order.
        {"three blocks", 100, 10,
         [&](std::uint32_t i) { return i < 200 ? blue : i < 500 ? green : red; }, 5,
         {{"#FF0000", 50}, {"#00FF00", 30}, {"#0000FF", 20}, {"#0000FF", 0}, {"#0000FF", 0}}},
        // Two clusters of slightly varying colours: each entry is its cluster's mean.
        {"two noisy clusters", 40, 1,
         [](std::uint32_t i) {
             const float d = (i % 2 == 0 ? 0.02f : -0.02f);
             return i < 30 ? Rgb{0.8f + d, 0.2f, 0.2f} : Rgb{0.11f, 0.12f + d, 0.91f};
         },
         2, {{"#CC3333", 75}, {"#1C1FE8", 25}}},
        // Equal shares keep seeding order: sample 0's colour first.
        {"tie keeps seeding order", 2, 2, [&](std::uint32_t i) { return i % 2 == 0 ? green : red; }, 2,
         {{"#00FF00", 50}, {"#FF0000", 50}}},
        // 8191 pixels: stride 1, both colours are sampled.
        {"n = 8191 samples every pixel", 8191, 1, [&](std::uint32_t i) { return i % 2 == 0 ? green : red; }, 2,
         {{"#00FF00", 4096.0f / 8191 * 100}, {"#FF0000", 4095.0f / 8191 * 100}}},
        // 8192 pixels: stride 2, only the even pixels are samples.
        {"n = 8192 samples every second pixel", 8192, 1, [&](std::uint32_t i) { return i % 2 == 0 ? green : red; }, 2,
         {{"#00FF00", 100}, {"#00FF00", 0}}},
        // Out-of-range channels are clamped before clustering.
        {"clamped channels", 2, 1, [](std::uint32_t i) { return i == 0 ? Rgb{-3, 7, 0.5f} : Rgb{2, -1, 0.5f}; }, 2,
         {{"#00FF80", 50}, {"#FF0080", 50}}},
    };
    for (const auto& c : cases) {
        const auto px = image(c.width * c.height, c.colour_of);
        const auto got = extract_palette(px, c.width, c.height, c.max_colors);
        expect_palette(got, c.want, c.what);
        EXPECT_EQ(extract_palette(px, c.width, c.height, c.max_colors), got) << c.what << ": not deterministic";
    }
}

TEST(ExtractPalette, UnusableInputGivesNothing) {
    const std::vector<float> px(4 * 6, 0.5f);
    EXPECT_TRUE(extract_palette(px, 0, 6, 5).empty());
    EXPECT_TRUE(extract_palette(px, 6, 0, 5).empty());
    EXPECT_TRUE(extract_palette(px, 6, 1, 0).empty());
    EXPECT_TRUE(extract_palette(std::span(px).first(4 * 6 - 1), 6, 1, 5).empty());
    EXPECT_EQ(extract_palette(px, 6, 1, 5).size(), 5u);
}

// The bytes' path reads each sampled byte as the float path reads byte / 255: the same palette, for
// frames with one sample per pixel and with a stride between samples.
TEST(ExtractPalette, BytesGiveThePaletteOfTheirFloats) {
    struct Case {
        std::uint32_t width, height;
        std::size_t colours;
    };
    for (const Case c : {Case{7, 5, 5}, Case{640, 427, 5}, Case{1920, 1280, 5}, Case{300, 200, 3}}) {
        std::vector<std::uint8_t> bytes(std::size_t(c.width) * c.height * 4);
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Broad bands with noise, so that the clusters are neither trivial nor ties.
            bytes[i] = std::uint8_t(((i / 4) % c.width * 255 / c.width + (state >> 27)) & 255);
        }
        std::vector<float> floats(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) floats[i] = static_cast<float>(bytes[i]) / 255.0f;
        const auto from_floats = extract_palette(floats, c.width, c.height, c.colours);
        EXPECT_EQ(extract_palette_rgba8(bytes, c.width, c.height, c.colours), from_floats) << c.width << "x" << c.height;
        EXPECT_EQ(from_floats.size(), c.colours);
    }
    const std::vector<std::uint8_t> px(4 * 6, 128);
    EXPECT_TRUE(extract_palette_rgba8(px, 0, 6, 5).empty());
    EXPECT_TRUE(extract_palette_rgba8(std::span(px).first(4 * 6 - 1), 6, 1, 5).empty());
}

TEST(PaletteEntry, RoundsHalvesAwayAndFormatsUpperCaseHex) {
    const struct {
        Centre centre;
        std::string hex;
        std::uint8_t r, g, b;
    } cases[] = {
        {{0.5f, 0.0f, 1.0f}, "#8000FF", 128, 0, 255},
        {{10.0f / 255, 171.0f / 255, 2.4f / 255}, "#0AAB02", 10, 171, 2},
        {{-0.5f, 1.5f, 0.999f}, "#00FFFF", 0, 255, 255},
    };
    for (const auto& c : cases) {
        const PaletteColor e = palette_entry(c.centre, 1, 4);
        EXPECT_EQ(e.hex, c.hex);
        EXPECT_EQ(e.r, c.r);
        EXPECT_EQ(e.g, c.g);
        EXPECT_EQ(e.b, c.b);
        EXPECT_FLOAT_EQ(e.share, 25.0f);
    }
}

}  // namespace
}  // namespace corlith::palette
