/*
 * Checks the two nearest-pixel resizers, one for float images of any channel count and one for
 * RGBA8 bytes, which shrink an image until its longer edge fits a limit. Both must arrive at the
 * same output size but pick source pixels differently: the float version rounds index over scale,
 * the byte version takes the pixel under each output pixel's centre. Test images encode their own
 * coordinates, so a sample read from the output tells which source pixel it came from. Buffers
 * shorter than their stated size are also covered.
 */
#include "domain/image/resize.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include <gtest/gtest.h>

namespace corlith::image {
namespace {

// A one-channel image whose value is the source column (rows encode their index too).
FloatImage index_image(std::uint32_t w, std::uint32_t h, std::uint8_t channels = 1) {
    // Column 3, row 2, channel 1 holds 200031. Ten per column leaves room for the channel, and
    // 100000 per row leaves room for 10,000 columns. From row 168 on, values exceed 2^24 and are
    // rounded to the nearest float, so expected values must go through the same conversion.
    FloatImage img{std::vector<float>(static_cast<std::size_t>(w) * h * channels), w, h, channels};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (std::uint8_t c = 0; c < channels; ++c) {
                img.pixels[(static_cast<std::size_t>(y) * w + x) * channels + c] = static_cast<float>(y * 100000 + x * 10 + c);
            }
        }
    }
    return img;
}

// Rows are stored one after another with the channels of a pixel side by side. There is no bounds
// check, so the coordinates must lie within the stored pixels.
float at(const FloatImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t c = 0) {
    return img.pixels[(static_cast<std::size_t>(y) * img.width + x) * img.channels + c];
}

TEST(ResizeToFit, FittedSizes) {
    // For 4000 x 3000 and a limit of 1920 the scale is 0.48, giving 1440 rows. Images that already
    // fit are not enlarged, an edge that would round to nothing stays at one pixel (10000 x 1
    // gives 720 x 1), and an image with a zero side keeps its size.
    const struct {
        std::uint32_t w, h, max_edge, nw, nh;
    } cases[] = {
        {4000, 3000, 1920, 1920, 1440}, {4000, 3000, 720, 720, 540}, {3000, 4000, 1920, 1440, 1920},
        {1920, 1080, 1920, 1920, 1080}, {1000, 800, 1920, 1000, 800}, {10000, 1, 720, 720, 1},
        {7, 5, 0, 1, 1},                {0, 5, 3, 0, 5},
    };
    for (const auto& c : cases) {
        const FloatImage src{std::vector<float>(static_cast<std::size_t>(c.w) * c.h), c.w, c.h, 1};
        const FloatImage out = resize_to_fit(src, c.max_edge);
        EXPECT_EQ(out.width, c.nw) << c.w << "x" << c.h << " to " << c.max_edge;
        EXPECT_EQ(out.height, c.nh) << c.w << "x" << c.h << " to " << c.max_edge;
        EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(c.nw) * c.nh);
        const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.w) * c.h * 4);
        const Rgba8Image out8 = resize_to_fit_rgba8(bytes, c.w, c.h, c.max_edge);
        EXPECT_EQ(out8.width, c.nw);
        EXPECT_EQ(out8.height, c.nh);
        EXPECT_EQ(out8.bytes.size(), static_cast<std::size_t>(c.nw) * c.nh * 4);
    }
}

TEST(ResizeToFit, FloatSamplesRoundOfIndexOverScale) {
    const FloatImage out = resize_to_fit(index_image(4000, 3000), 1920);
    // At a scale of 0.48, column 1 maps to 2.08 and so to 2, and column 1919 maps to 3997.9 and so
    // to 3998.
    const struct {
        std::uint32_t out_col, src_col;
    } cols[] = {{0, 0}, {1, 2}, {2, 4}, {1919, 3998}};
    for (const auto& c : cols) EXPECT_EQ(at(out, c.out_col, 0), static_cast<float>(c.src_col * 10)) << c.out_col;
    EXPECT_EQ(at(out, 0, 1439), static_cast<float>(2998 * 100000));
}

// Large copies are made row-parallel: every sample still equals the direct formula.
TEST(ResizeToFit, EverySampleOfALargeCopyIsTheDirectFormulas) {
    const FloatImage src = index_image(2400, 1500, 4);
    const FloatImage out = resize_to_fit(src, 1000);
    ASSERT_EQ(out.width, 1000u);
    ASSERT_EQ(out.height, 625u);
    // The scale is kept in single precision, since another precision could round differently near
    // a half and choose a neighbouring pixel.
    const float s = 1000.0f / 2400.0f;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Row 1 maps to 2.4 and reads row 2; row 2 maps to 4.8 and reads row 5. The minimum keeps
        // the index on the last row at most.
        const auto sy = std::min<std::uint32_t>(1499, static_cast<std::uint32_t>(std::round(static_cast<float>(y) / s)));
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const auto sx = std::min<std::uint32_t>(2399, static_cast<std::uint32_t>(std::round(static_cast<float>(x) / s)));
            for (std::uint8_t c = 0; c < 4; ++c) ASSERT_EQ(at(out, x, y, c), at(src, sx, sy, c)) << x << "," << y;
        }
    }
}

TEST(ResizeToFit, Rgba8SamplesPixelCentres) {
    const std::uint32_t w = 4000, h = 3000;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * w + x) * 4];
            // Coordinates up to 3999 do not fit one byte, so the column is split over the first
            // two channels and the row over the last two. Column 3998 is stored as 9E 0F.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(x >> 8);
            p[2] = static_cast<std::uint8_t>(y);
            p[3] = static_cast<std::uint8_t>(y >> 8);
        }
    }
    const Rgba8Image out = resize_to_fit_rgba8(bytes, w, h, 1920);
    auto col = [&](std::uint32_t j) { return out.bytes[j * 4] | out.bytes[j * 4 + 1] << 8; };
    // The step is 4000 / 1920 = 2.083 and the fraction is dropped: 0.5 steps give 1.04, 1.5 steps
    // give 3.125, and 1919.5 steps give 3998.96.
    EXPECT_EQ(col(0), 1);
    EXPECT_EQ(col(1), 3);
    EXPECT_EQ(col(1919), 3998);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(w) * h * 4);  // input untouched
}

TEST(ResizeToFit, MaxEdgeZeroTakesOnePixel) {
    // Float: the top-left pixel; RGBA8: the centre pixel (integer parts of height / 2, width / 2).
    const FloatImage out = resize_to_fit(index_image(7, 5), 0);
    ASSERT_EQ(out.pixels.size(), 1u);
    EXPECT_EQ(out.pixels[0], 0.0f);
    std::vector<std::uint8_t> bytes(7 * 5 * 4);
    std::iota(bytes.begin(), bytes.end(), 0);
    const Rgba8Image out8 = resize_to_fit_rgba8(bytes, 7, 5, 0);
    ASSERT_EQ(out8.bytes.size(), 4u);
    // The centre is row 2, column 3, which is pixel 17 and starts at byte 68. The 140 bytes count
    // up from 0 without wrapping, so the value equals the position.
    EXPECT_EQ(out8.bytes[0], (2 * 7 + 3) * 4);
}

TEST(ResizeToFit, KeepsChannelCountAndCopiesUnchanged) {
    for (std::uint8_t channels : {1, 3}) {
        const FloatImage src = index_image(40, 30, channels);
        const FloatImage out = resize_to_fit(src, 20);
        EXPECT_EQ(out.channels, channels);
        EXPECT_EQ(out.width, 20u);
        EXPECT_EQ(out.height, 15u);
        // At half size, output pixel (1, 1) comes from source pixel (2, 2); the last channel is
        // compared to catch a wrong stride.
        EXPECT_EQ(at(out, 1, 1, channels - 1), at(src, 2, 2, channels - 1));
        // The limit equals the longer edge, so the result must be an exact copy.
        const FloatImage same = resize_to_fit(src, 40);
        EXPECT_EQ(same.pixels, src.pixels);
        EXPECT_EQ(same.width, 40u);
    }
}

TEST(ResizeToFit, ShortBufferIsNeverReadPastItsEnd) {
    // Ten floats stand in for the 10,000 the size calls for. The output still gets its full size
    // from the stated dimensions, 10 x 10 here.
    const std::vector<float> short_buffer(10, 1.0f);  // claims 100 x 100
    const FloatImage out = resize_to_fit(short_buffer, 100, 100, 1, 10);
    EXPECT_EQ(out.pixels.size(), 100u);
    const std::vector<std::uint8_t> short_bytes(8, 7);
    const Rgba8Image out8 = resize_to_fit_rgba8(short_bytes, 100, 100, 10);
    EXPECT_EQ(out8.bytes.size(), 400u);
}

// Every output value against the formula, for the channel counts the loader and the tests use, on
// images large enough that the rows are shared out among the workers; a four-channel buffer that
// ends part-way through a row keeps zeros where its pixels are missing.
TEST(ResizeToFit, EveryOutputPixelIsTheSourcePixelOfTheFormula) {
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {{4, 1920}, {3, 720}, {1, 720}};
    for (const auto& [channels, max_edge] : cases) {
        const FloatImage src = index_image(2600, 1733, channels);
        const FloatImage out = resize_to_fit(src, max_edge);
        const float s = static_cast<float>(max_edge) / 2600.0f;
        auto source_of = [&](std::uint32_t k, std::uint32_t size) {
            // The width is the longer side, so its scale serves both directions, and size is
            // passed in to clamp against the right edge.
            return std::min(size - 1, static_cast<std::uint32_t>(std::round(static_cast<float>(k) / s)));
        };
        ASSERT_EQ(out.pixels.size(), std::size_t{out.width} * out.height * channels);
        // Differences are counted and reported once, so a wrong formula does not print a message
        // for each of the millions of samples.
        std::size_t wrong = 0;
        for (std::uint32_t i = 0; i < out.height; ++i)
            for (std::uint32_t j = 0; j < out.width; ++j)
                for (std::uint8_t c = 0; c < channels; ++c)
                    wrong += at(out, j, i, c) != at(src, source_of(j, 2600), source_of(i, 1733), c);
        EXPECT_EQ(wrong, 0u) << int{channels} << " channels to " << max_edge;
    }
    FloatImage cut = index_image(400, 300, 4);
    // That leaves 60,010 of the 120,000 pixels. The stated size of 400 x 300 is passed separately
    // below, so the resizer sees a buffer shorter than its dimensions.
    cut.pixels.resize((std::size_t{150} * 400 + 10) * 4);  // rows 0 to 149 and ten pixels of row 150
    const FloatImage out = resize_to_fit(cut.pixels, 400, 300, 4, 200);
    EXPECT_EQ(at(out, 4, 74, 3), at(cut, 8, 148, 3));
    // At half size, output (4, 75) reads column 8 of row 150, which is among the ten pixels kept.
    // Output (5, 75) reads column 10, the first one missing, and must stay zero.
    EXPECT_EQ(at(out, 4, 75, 0), at(cut, 8, 150, 0)) << "a pixel of the part of row 150 that is there";
    EXPECT_EQ(at(out, 5, 75, 0), 0.0f) << "past the buffer's end";
    // The last output row reads row 298, which is missing altogether, so even the alpha channel is
    // zero.
    EXPECT_EQ(at(out, 199, 149, 3), 0.0f);
}

}  // namespace
}  // namespace corlith::image
