/*
 * Tests the last stage of the pipeline, which encodes linear RGBA floats for an output profile,
 * sets alpha to 1 and turns the result into bytes, together with the HSL conversions. The
 * one-value functions encode_output and rgba_f32_to_u8 are held to known numbers and to std::pow.
 * They then serve as the reference for the functions that take many pixels, composite_in_place,
 * run_composite and rgba_f32_to_u8_image. Random input comes from fixed seeds, so a failure can be
 * repeated.
 */
#include "domain/dag/composite.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace corlith::dag {
namespace {

// Compares unequal even to itself, so results that may be NaN are checked with isnan or by their
// bits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Composite, OutputTransfersMatchTheirKnownValues) {
    struct Case {
        OutputProfile profile;
        float in;
        float out;
        // Largest allowed absolute difference; 0 asks for the exact value.
        float tol;
    };
    const Case cases[] = {
        {OutputProfile::SRgb, 0.0f, 0.0f, 0.0f},
        {OutputProfile::SRgb, 0.0031308f, 0.04045f, 1e-5f},
        {OutputProfile::SRgb, 1.0f, 1.0f, 1e-6f},
        {OutputProfile::SRgb, 0.5f, 0.7354f, 1e-4f},
        {OutputProfile::DisplayP3, 0.5f, 0.7354f, 1e-4f},
        {OutputProfile::AdobeRgb, 0.5f, 0.7297f, 1e-4f},
        {OutputProfile::ProPhotoRgb, 0.5f, 0.6804f, 1e-4f},
        // No clamping: above 1 stays above 1, negatives take the linear branch of the sRGB curve.
        {OutputProfile::SRgb, -0.5f, -0.5f * 12.92f, 0.0f},
        {OutputProfile::SRgb, 2.0f, 1.3533f, 1e-4f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(encode_output(c.in, c.profile), c.out, c.tol)
            << static_cast<int>(c.profile) << " " << c.in;
    }
    // The pure power curves have no linear branch, and a negative base with a fractional exponent
    // has no real result.
    EXPECT_TRUE(std::isnan(encode_output(-0.5f, OutputProfile::AdobeRgb)));
    EXPECT_TRUE(std::isnan(encode_output(-0.5f, OutputProfile::ProPhotoRgb)));
}

TEST(Composite, GammaExponentIsTheGivenBitPatternNotTheNearestOfOneOverTwoPointTwo) {
    // Tiny values magnify the one-unit difference of the exponent.
    const float x = 1e-30f;
    const float given = std::pow(x, std::bit_cast<float>(std::uint32_t{0x3EE8BA2E}));
    // Guards the test itself: if both exponents gave the same float here, the check below could
    // not tell them apart. One unit of this exponent is 2^-25, and ln(1e-30) is about -69, so the
    // result moves by about 2e-6 of itself, many times a float's spacing.
    ASSERT_NE(given, std::pow(x, 0.45454545454545f));
    EXPECT_EQ(encode_output(x, OutputProfile::AdobeRgb), given);
    EXPECT_EQ(encode_output(x, OutputProfile::ProPhotoRgb),
              std::pow(x, std::bit_cast<float>(std::uint32_t{0x3F0E38E4})));
}

// Floats spread over every binade, plus a dense run in [0, 2] where pictures live.
std::vector<float> spread_of_floats(std::size_t n) {
    std::mt19937 gen(11);
    // As bit patterns, 1 is the smallest denormal and 0x7f7fffff the largest finite float, so
    // zero, negatives, infinities and NaN are left out. Drawing the bits evenly gives every
    // exponent the same share, which drawing the values evenly would not.
    std::uniform_int_distribution<std::uint32_t> bits(1, 0x7f7fffffu);
    std::uniform_real_distribution<float> unit(0.0f, 2.0f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 == 0 ? std::bit_cast<float>(bits(gen)) : unit(gen);
    return v;
}

TEST(Composite, PowerIsCorrectlyRoundedSaveForRareOneUnitMisses) {
    const std::vector<float> xs = spread_of_floats(200000);
    for (OutputProfile profile : {OutputProfile::AdobeRgb, OutputProfile::ProPhotoRgb}) {
        const float y = std::bit_cast<float>(profile == OutputProfile::AdobeRgb ? 0x3EE8BA2Eu : 0x3F0E38E4u);
        int misses = 0;
        for (float x : xs) {
            const float got = encode_output(x, profile);
            // The reference is computed in a wider type and then rounded to float. The exponent is
            // widened from its float bits, so both sides raise to the same number.
            const float want = static_cast<float>(std::pow(static_cast<long double>(x), static_cast<long double>(y)));
            // No input is negative, so neither is any result; the bit patterns of such floats,
            // read as integers, rise with the value and neighbours differ by 1. The difference is
            // therefore the error in units of the last place, and it cannot overflow.
            const auto a = std::bit_cast<std::int32_t>(got), b = std::bit_cast<std::int32_t>(want);
            ASSERT_LE(std::abs(a - b), 1) << x;
            misses += a != b;
        }
        // At most 2 of the 200000 values per profile may miss the correctly rounded result.
        EXPECT_LE(misses, 2) << static_cast<int>(profile);
    }
    // Special operands as the C power function gives them.
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), kNaN, -1.0f, -1e-30f, 1.0f,
                              std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
    for (float x : specials) {
        const float got = encode_output(x, OutputProfile::AdobeRgb);
        const float want = std::pow(x, std::bit_cast<float>(std::uint32_t{0x3EE8BA2E}));
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << x;
        } else {
            // Comparing bits also checks the sign of zero: -0 to this power is +0, which == would
            // not tell from -0.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << x;
        }
    }
}

TEST(Composite, BlocksOfPixelsGiveTheBitsOfOnePixelAtATime) {
    std::vector<float> xs = spread_of_floats(4 * 10007);  // not a whole number of blocks
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), kNaN, -0.5f, 0.0031308f, 1.0f};
    // Position 37k falls in channel k % 4, so some special values land in alpha, where they must
    // be replaced by 1 as well.
    for (std::size_t i = 0; i < xs.size(); i += 37) xs[i] = specials[(i / 37) % std::size(specials)];
    for (OutputProfile profile : {OutputProfile::SRgb, OutputProfile::AdobeRgb, OutputProfile::ProPhotoRgb}) {
        std::vector<float> px = xs;
        // The count is in pixels, not floats. The call overwrites px, so xs keeps the inputs for
        // the reference.
        composite_in_place(px.data(), px.size() / 4, profile);
        for (std::size_t i = 0; i < px.size(); ++i) {
            const float want = i % 4 == 3 ? 1.0f : encode_output(xs[i], profile);
            // Bits, as negative inputs give NaN under the power profiles and NaN would fail an
            // ordinary comparison.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(px[i]), std::bit_cast<std::uint32_t>(want))
                << static_cast<int>(profile) << " at " << i << " from " << xs[i];
        }
    }
}

TEST(Composite, RunSetsAlphaToOneAndEncodesEveryPixel) {
    // Two pixels whose alphas, 0 and 0.7, both differ from the 1 expected in the output.
    const std::vector<float> in = {0.5f, 0.0f, 1.0f, 0.0f, 0.25f, 2.0f, -1.0f, 0.7f};
    NodeParams p;
    // The parameters are left at their defaults, so this also pins sRGB as the default profile.
    const std::vector<float> out = run_composite(in, 2, 1, p);
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(out[i * 4 + c], encode_output(in[i * 4 + c], OutputProfile::SRgb));
        }
        EXPECT_EQ(out[i * 4 + 3], 1.0f);
    }
    p.output_profile = OutputProfile::ProPhotoRgb;
    EXPECT_EQ(run_composite(in, 2, 1, p)[0], encode_output(0.5f, OutputProfile::ProPhotoRgb));
}

// Linear white is display white: the sRGB curve gives exactly 1 for 1, so its byte is 255 (the
// curve's float evaluation as 1.055 × 1 − 0.055 rounds to just below 1, a byte of 254).
TEST(Composite, WhiteRendersAsTheLargestByte) {
    const std::vector<float> in = {1.0f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> out = run_composite(in, 1, 1, NodeParams{});
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(rgba_f32_to_u8_image(out, 1, 1), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST(Rgba8, ClampsScalesAndTruncates) {
    struct Case {
        float in;
        std::uint8_t out;
    };
    // Truncation, not rounding: 0.5 × 255 = 127.5 gives 127, and 0.999 × 255 = 254.7 gives 254.
    // NaN becomes 0.
    const Case cases[] = {{1.2f, 255}, {-0.1f, 0}, {0.5f, 127}, {0.999f, 254}, {1.0f, 255},
                          {0.0f, 0},   {kNaN, 0},  {std::numeric_limits<float>::infinity(), 255}};
    for (const Case& c : cases) {
        const float px[4] = {c.in, c.in, c.in, c.in};
        // Filled with 9, which no case expects, so a byte left unwritten shows.
        std::uint8_t out[4] = {9, 9, 9, 9};
        rgba_f32_to_u8(0, px, out);
        for (std::uint8_t b : out) EXPECT_EQ(b, c.out) << c.in;
    }
    const std::vector<float> img = {0.5f, 1.0f, 0.0f, 1.0f, 0.999f, -2.0f, 3.0f, 1.0f};
    EXPECT_EQ(rgba_f32_to_u8_image(img, 2, 1), (std::vector<std::uint8_t>{127, 255, 0, 255, 254, 0, 255, 255}));

    // The whole-image conversion works on several pixels at once: every value, wherever it falls
    // in a block and in the pixels left over, gives the byte the one-pixel conversion gives.
    std::vector<float> values = {kNaN, -kNaN, -0.0f, 1e-30f, -1e-30f, 1.0f / 255.0f, 254.5f / 255.0f,
                                 std::nextafter(1.0f, 0.0f), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    for (int b = 0; b < 256; ++b) {
        const float v = static_cast<float>(b) / 255.0f;
        // Each byte's exact fraction and its two neighbouring floats: truncation switches from one
        // byte to the next here, so a different order of rounding would show.
        values.insert(values.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, 2.0f)});
    }
    while (values.size() % 4 != 0) values.push_back(0.25f);
    // The full list is 780 values, or 195 pixels. With four pixels to a block, that leaves three
    // over, 5 leaves one, and 3 never fills a block.
    for (std::uint32_t pixels : {static_cast<std::uint32_t>(values.size() / 4), 5u, 3u}) {
        const std::vector<float> part(values.begin(), values.begin() + pixels * 4);
        const std::vector<std::uint8_t> whole = rgba_f32_to_u8_image(part, pixels, 1);
        for (std::uint32_t i = 0; i < pixels; ++i) {
            std::uint8_t one[4];
            rgba_f32_to_u8(i, part.data(), one);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(whole[i * 4 + c], one[c]) << part[i * 4 + c];
        }
    }
}

// The whole-image conversion, sixteen values at a time, gives each pixel's bytes exactly, also for
// NaN, infinities, signed zeros, denormals and values next to the clamps; the frame is large
// enough to take the huge-page path and odd-sized so the last pixels take the one-by-one path.
TEST(Rgba8, TheImageConversionMatchesThePixelConversionEverywhere) {
    const float specials[] = {kNaN,
                              -kNaN,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -0.0f,
                              0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min(),
                              std::nextafter(1.0f, 0.0f),
                              std::nextafter(1.0f, 2.0f),
                              1.0f / 255.0f,
                              std::nextafter(1.0f / 255.0f, 0.0f),
                              254.5f / 255.0f,
                              -1e30f,
                              1e30f};
    const std::uint32_t w = 1601, h = 1333;
    std::vector<float> img(std::size_t{w} * h * 4);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < img.size(); ++i) {
        // A linear congruential generator; unsigned arithmetic wraps modulo 2^32, so the sequence
        // is the same on every platform.
        x = x * 1664525u + 1013904223u;
        // The shift drops the weakest low bits and leaves 24, which a float holds exactly.
        // Dividing by 2^24 and scaling gives about -0.1 to 1.1, so both clamps are reached by
        // ordinary values too.
        img[i] = i % 7 == 0 ? specials[(x >> 8) % std::size(specials)] : static_cast<float>(x >> 8) / 16777216.0f * 1.2f - 0.1f;
    }
    const std::vector<std::uint8_t> bytes = rgba_f32_to_u8_image(img, w, h);
    ASSERT_EQ(bytes.size(), img.size());
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
        std::uint8_t one[4];
        rgba_f32_to_u8(p, img.data(), one);
        // Mismatched pixels are counted and reported once, as the frame has over two million of
        // them.
        wrong += std::memcmp(one, &bytes[p * 4], 4) != 0;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(HslConversions, KnownColoursAndNeutrals) {
    Rgb red = hsl_to_rgb(0.0f, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(red.r, 1.0f);
    EXPECT_FLOAT_EQ(red.g, 0.0f);
    EXPECT_NEAR(red.b, 0.0f, 1e-6f);
    // So small a saturation counts as none, and the channels equal the lightness exactly; the full
    // formula could shift them by about 0.42 × 0.00005 = 2.1e-5.
    const Rgb grey = hsl_to_rgb(0.3f, 0.00005f, 0.42f);
    EXPECT_EQ(grey.r, 0.42f);
    EXPECT_EQ(grey.g, 0.42f);
    EXPECT_EQ(grey.b, 0.42f);
    // A grey has no hue, and both hue and saturation come back as exactly 0.
    const Hsl n = rgb_to_hsl(0.4f, 0.4f, 0.4f);
    EXPECT_EQ(n.h, 0.0f);
    EXPECT_EQ(n.s, 0.0f);
    EXPECT_EQ(n.l, 0.4f);
    // Pure hues land on their fractions of a turn.
    EXPECT_NEAR(rgb_to_hsl(0.0f, 1.0f, 0.0f).h, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(rgb_to_hsl(0.0f, 0.0f, 1.0f).h, 2.0f / 3.0f, 1e-6f);
    // Red and blue tie for the maximum. Measured from blue the hue is 5/6, and from red it is
    // -1/6, which must wrap to the same value.
    EXPECT_NEAR(rgb_to_hsl(1.0f, 0.0f, 1.0f).h, 5.0f / 6.0f, 1e-6f);
    // A NaN channel does not become the maximum or the minimum.
    const Hsl withNan = rgb_to_hsl(kNaN, 0.2f, 0.6f);
    // The mean of the remaining extremes, (0.2 + 0.6) / 2.
    EXPECT_FLOAT_EQ(withNan.l, 0.4f);
}

// The 1331 colours include black, white and the greys, where hue carries no information, so only
// the RGB values are compared after the trip.
TEST(HslConversions, RoundTripOnAGridOfColours) {
    for (int r = 0; r <= 10; ++r) {
        for (int g = 0; g <= 10; ++g) {
            for (int b = 0; b <= 10; ++b) {
                const float rf = r / 10.0f, gf = g / 10.0f, bf = b / 10.0f;
                const Hsl c = rgb_to_hsl(rf, gf, bf);
                const Rgb back = hsl_to_rgb(c.h, c.s, c.l);
                EXPECT_NEAR(back.r, rf, 2e-4f);
                EXPECT_NEAR(back.g, gf, 2e-4f);
                EXPECT_NEAR(back.b, bf, 2e-4f);
            }
        }
    }
}

}  // namespace
}  // namespace corlith::dag
