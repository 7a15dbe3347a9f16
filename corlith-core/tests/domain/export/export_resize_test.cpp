/*
 * Checks the two halves of resizing for export: the arithmetic that turns a resize setting and a
 * source size into a target size, and the Lanczos resampling that makes the pixels. Sizes run as a
 * table, while the resampling tests build small RGBA images, one byte a channel, whose right
 * result is known beforehand. Seeded noise serves where two results are compared with each other
 * instead.
 */
#include "domain/export/export_resize.hpp"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "domain/export/lanczos.hpp"

namespace corlith::exporting {
namespace {

using model::Rgba8Image;

// The standard fixes mt19937's sequence, so a seed gives the same picture on every run and a
// failure can be repeated. Alpha is random like the colours.
Rgba8Image noise(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
    Rgba8Image img{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    std::mt19937 rng(seed);
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    return img;
}

TEST(FitExportSize, EachResizeNeverEnlarges) {
    // One scale serves both sides: 1000 x 300 around 4000 x 3000 takes the smaller of 0.25 and
    // 0.1, giving 400 x 300. A zero side sets no bound, a percentage of zero or less changes
    // nothing, and a side that would round to nothing stays at 1.
    const struct {
        model::ProfileResize resize;
        std::uint32_t w, h, want_w, want_h;
    } cases[] = {
        {model::ResizeOriginal{}, 4000, 3000, 4000, 3000},
        {model::ResizeByPixels{800, 800}, 4000, 3000, 800, 600},
        {model::ResizeByPixels{800, 800}, 3000, 4000, 600, 800},
        {model::ResizeByPixels{1000, 300}, 4000, 3000, 400, 300},
        {model::ResizeByPixels{8000, 8000}, 4000, 3000, 4000, 3000},
        {model::ResizeByPixels{0, 300}, 4000, 3000, 400, 300},
        {model::ResizeByPixels{0, 0}, 4000, 3000, 4000, 3000},
        {model::ResizeByPixels{1, 1}, 4000, 30, 1, 1},
        {model::ResizeByPercentage{50}, 4000, 3000, 2000, 1500},
        {model::ResizeByPercentage{33.3f}, 1001, 10, 333, 3},
        {model::ResizeByPercentage{250}, 4000, 3000, 4000, 3000},
        {model::ResizeByPercentage{0}, 4000, 3000, 4000, 3000},
        {model::ResizeByPercentage{-5}, 4000, 3000, 4000, 3000},
        {model::ResizeByPercentage{0.001f}, 4000, 3000, 1, 1},
        {model::ResizeByLongEdge{2048}, 6000, 4000, 2048, 1365},
        {model::ResizeByLongEdge{2048}, 4000, 6000, 1365, 2048},
        {model::ResizeByLongEdge{2048}, 1024, 768, 1024, 768},
        {model::ResizeByLongEdge{0}, 1024, 768, 1024, 768},
    };
    for (const auto& c : cases) {
        const Size got = fit_export_size(c.resize, c.w, c.h);
        EXPECT_EQ(got, (Size{c.want_w, c.want_h})) << "variant " << c.resize.index() << " " << c.w << "x" << c.h;
    }
}

TEST(ApplyExportResize, KeepsTheImageAtItsSizeAndResamplesOtherwise) {
    const Rgba8Image src = noise(40, 30);
    // The long edge is 40 already, so the noise must come back byte for byte; any resampling would
    // show.
    EXPECT_EQ(apply_export_resize(src, model::ResizeByLongEdge{40}), src);
    const Rgba8Image half = apply_export_resize(src, model::ResizeByPercentage{50});
    EXPECT_EQ(half.width, 20u);
    EXPECT_EQ(half.height, 15u);
    EXPECT_EQ(half.pixels.size(), 20u * 15 * 4);
}

TEST(Lanczos3, FlatImagesStayFlatAtAnySize) {
    Rgba8Image flat{std::vector<std::uint8_t>(13 * 7 * 4), 13, 7};
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 12;
        flat.pixels[i + 1] = 200;
        flat.pixels[i + 2] = 255;
        flat.pixels[i + 3] = 77;
    }
    // The sizes cover the source's own, a single pixel, and 300 x 2, which stretches one way and
    // shrinks the other. Filter weights that did not add up to one would shift the values.
    for (auto [w, h] : {std::pair{1u, 1u}, {5u, 3u}, {13u, 7u}, {40u, 9u}, {300u, 2u}}) {
        const Rgba8Image out = resample_lanczos3(flat, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            ASSERT_EQ(out.pixels[i], 12) << w << "x" << h;
            ASSERT_EQ(out.pixels[i + 1], 200);
            ASSERT_EQ(out.pixels[i + 2], 255);
            ASSERT_EQ(out.pixels[i + 3], 77);
        }
    }
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
    // A red opaque pixel beside transparent green ones: everything visible stays pure red.
    Rgba8Image img{std::vector<std::uint8_t>(8 * 1 * 4), 8, 1};
    for (std::uint32_t x = 0; x < 8; ++x) {
        std::uint8_t* p = img.pixels.data() + x * 4;
        // The hidden pixels hold full green, so a filter that ignored alpha would tint the red
        // pixel's surroundings.
        p[0] = x == 3 ? 255 : 0;
        p[1] = x == 3 ? 0 : 255;
        p[3] = x == 3 ? 255 : 0;
    }
    const Rgba8Image out = resample_lanczos3(img, 24, 3);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        if (out.pixels[i + 3] == 0) continue;
        EXPECT_EQ(out.pixels[i + 1], 0) << "pixel " << i / 4;
    }
}

TEST(Lanczos3, DownscalingAveragesFineDetail) {
    // Alternating black and white columns halve to mid grey.
    Rgba8Image img{std::vector<std::uint8_t>(64 * 4 * 4), 64, 4};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::uint8_t* p = img.pixels.data() + (y * 64 + x) * 4;
            p[0] = p[1] = p[2] = x % 2 ? 255 : 0;
            p[3] = 255;
        }
    }
    const Rgba8Image out = resample_lanczos3(img, 8, 4);
    // Each output pixel covers eight source columns, four black and four white, with a mean of
    // 127.5. The outer columns are left out because the kernel runs over the border there.
    for (std::uint32_t x = 2; x < 6; ++x) EXPECT_NEAR(out.pixels[(1 * 8 + x) * 4], 128, 2) << x;
}

TEST(Lanczos3, WindowEqualsThatPartOfTheWhole) {
    const Rgba8Image src = noise(23, 17, 5);
    for (auto [w, h] : {std::pair{61u, 45u}, {9u, 5u}, {23u, 40u}}) {
        const Rgba8Image whole = resample_lanczos3(src, w, h);
        // For 61 x 45 this starts at 20, 11 and measures 30 x 22, so it touches no edge of the
        // whole.
        const Window win{w / 3, h / 4, w / 2, h / 2};
        const Rgba8Image part = resample_lanczos3_window(src, w, h, win);
        ASSERT_EQ(part.width, win.width);
        ASSERT_EQ(part.height, win.height);
        for (std::uint32_t y = 0; y < win.height; ++y) {
            // The two images have different row lengths, so rows are compared one at a time, and
            // exactly: separately made windows must join without a seam.
            EXPECT_EQ(0, std::memcmp(part.pixels.data() + static_cast<std::size_t>(y) * win.width * 4,
                                     whole.pixels.data() + (static_cast<std::size_t>(win.y + y) * w + win.x) * 4,
                                     static_cast<std::size_t>(win.width) * 4))
                << w << "x" << h << " row " << y;
        }
    }
    // A window past the edge is clipped to the image.
    const Rgba8Image clipped = resample_lanczos3_window(src, 30, 30, {25, 28, 100, 100});
    // 30 - 25 leaves 5 columns and 30 - 28 leaves 2 rows.
    EXPECT_EQ(clipped.width, 5u);
    EXPECT_EQ(clipped.height, 2u);
}

}  // namespace
}  // namespace corlith::exporting
