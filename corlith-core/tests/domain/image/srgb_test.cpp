/*
 * Tests the sRGB curve in both directions, the tables that hold it for 8- and 16-bit samples, and
 * the scaling of unit floats to bytes. The table tests repeat the float formula and demand the
 * same bits, while the transfer tests measure encode_srgb and decode_srgb against the curve in
 * double precision through one shared bound check. The remaining tests pin what sampling cannot
 * show: the exact ends, values outside [0, 1], infinities and NaN.
 */
#include "domain/image/srgb.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace corlith::image {
namespace {

TEST(SrgbDecode, SampleValues) {
    // Samples 10 and 11 stand on either side of the switch at 0.04045: 10 / 255 = 0.0392 takes the
    // quotient by 12.92, 11 / 255 = 0.0431 takes the power.
    const struct {
        int sample;
        float expected;
    } cases[] = {
        {0, 0.0f}, {10, 0.0030353f}, {11, 0.0033465f}, {128, 0.2158605f}, {255, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(srgb_table_u8()[c.sample], c.expected, 5e-7f) << c.sample;
    }
    EXPECT_EQ(srgb_table_u8()[255], 1.0f);
    EXPECT_EQ(unit_table_u8()[128], 128.0f / 255.0f);
}

// The tables stand in for the formula: every entry must be the formula's float, bit for bit.
TEST(SrgbDecode, TablesEqualTheFormulaExactly) {
    for (int s = 0; s < 256; ++s) {
        const float v = static_cast<float>(s) / 255.0f;
        const float f = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        // Compared as bits because float equality would let -0.0 pass for 0.0.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(srgb_table_u8()[s]), std::bit_cast<std::uint32_t>(f)) << s;
        ASSERT_EQ(unit_table_u8()[s], v);
    }
    for (int s = 0; s < 65536; ++s) {
        const float v = static_cast<float>(s) / 65535.0f;
        const float f = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(srgb_table_u16()[s]), std::bit_cast<std::uint32_t>(f)) << s;
        ASSERT_EQ(unit_table_u16()[s], v);
    }
}

TEST(SrgbDecode, FloatSourcesUseTheFormula) {
    // The switch point itself belongs to the linear piece. Inputs above 1 follow the power and
    // negatives the quotient, so nothing is clamped.
    EXPECT_EQ(srgb_to_linear(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(srgb_to_linear(2.0f), std::pow((2.0f + 0.055f) / 1.055f, 2.4f));
    EXPECT_EQ(srgb_to_linear(-1.0f), -1.0f / 12.92f);
}


// The curve itself, in double precision.
double exact_encode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }
double exact_decode(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

// The stated bounds: 2^-20 relative everywhere, 2^-21 absolute on [0, 1].
void expect_within_bounds(double got, double want, const char* what, float at) {
    const double err = std::fabs(got - want);
    // The relative bound shrinks with the value, so a wanted zero must be met exactly. Between 0.5
    // and 1 the absolute bound below is the tighter one: for 0.8 it allows 0.5 x 2^-20 instead of
    // 0.8 x 2^-20.
    ASSERT_LE(err, std::ldexp(std::fabs(want), -20)) << what << " at " << at << ": " << got << " for " << want;
    if (std::fabs(want) <= 1.0) {
        ASSERT_LE(err, std::ldexp(1.0, -21)) << what << " at " << at;
    }
}

TEST(SrgbTransfer, EveryEightBitLevelKeepsItsByteAndEveryCodeDecodesWithinTheBound) {
    for (int c = 0; c < 256; ++c) {
        // The middle of the byte's band of encoded values: an error below half a step keeps the byte.
        const auto linear = static_cast<float>(exact_decode((c + 0.5) / 255.0));
        // unit_to_u8 truncates, so the band of byte 127 has its middle at 127.5 / 255 = 0.5. For
        // 255 the middle lies above 1 and the clamp keeps it at 255.
        EXPECT_EQ(unit_to_u8(encode_srgb(linear)), c) << c;
        expect_within_bounds(encode_srgb(linear), exact_encode(linear), "encode", linear);
        const float code = static_cast<float>(c) / 255.0f;
        expect_within_bounds(decode_srgb(code), exact_decode(code), "decode", code);
    }
}

TEST(SrgbTransfer, EverySixteenBitLevelRoundsBackToItsCode) {
    for (int c = 0; c < 65536; ++c) {
        const auto linear = static_cast<float>(exact_decode(c / 65535.0));
        const float e = encode_srgb(linear);
        // Here the code is rounded to the nearest. Half a step is about 7.6e-6, well above the
        // absolute bound of about 4.8e-7.
        ASSERT_EQ(std::lround(static_cast<double>(e) * 65535.0), c) << linear;
        expect_within_bounds(e, exact_encode(linear), "encode", linear);
        const float code = static_cast<float>(c) / 65535.0f;
        expect_within_bounds(decode_srgb(code), exact_decode(code), "decode", code);
    }
}

// A dense sweep of float bit patterns over every binade that a picture or an exposure push can
// reach, and a sparser one over the rest of the finite floats.
TEST(SrgbTransfer, DenseFloatSweepStaysWithinTheBound) {
    auto sweep = [](std::uint32_t from, std::uint32_t to, std::uint32_t step) {
        // Stepping through bit patterns gives each binade the same share of samples, about 137,500
        // at step 61. It needs positive ends, whose patterns rise with their values.
        for (std::uint32_t b = from; b < to; b += step) {
            const float v = std::bit_cast<float>(b);
            expect_within_bounds(encode_srgb(v), exact_encode(v), "encode", v);
            const double d = exact_decode(v);
            // Decoding large inputs leaves the float range, and below the smallest normal float
            // the relative bound no longer fits the precision left.
            if (d < std::numeric_limits<float>::max() && d > std::numeric_limits<float>::min()) {
                expect_within_bounds(decode_srgb(v), d, "decode", v);
            }
            // A failed ASSERT returns from the helper alone, so the loop has to stop itself or it
            // would report every later sample too.
            if (::testing::Test::HasFatalFailure()) return;
        }
    };
    sweep(std::bit_cast<std::uint32_t>(0x1p-16f), std::bit_cast<std::uint32_t>(0x1p8f), 61);
    sweep(std::bit_cast<std::uint32_t>(std::numeric_limits<float>::min()), std::bit_cast<std::uint32_t>(std::numeric_limits<float>::max()), 4099);
}

TEST(SrgbTransfer, EndsLineSegmentsAndSpecialValues) {
    EXPECT_EQ(encode_srgb(1.0f), 1.0f);
    EXPECT_EQ(decode_srgb(1.0f), 1.0f);
    EXPECT_EQ(encode_srgb(0.0f), 0.0f);
    EXPECT_EQ(decode_srgb(0.0f), 0.0f);
    // The linear pieces are the formula's own product and quotient, negatives included.
    for (float v : {0.0031308f, 0.001f, -0.5f, -3.0f}) EXPECT_EQ(encode_srgb(v), v * 12.92f) << v;
    for (float e : {0.04045f, 0.01f, -0.5f, -3.0f}) EXPECT_EQ(decode_srgb(e), e / 12.92f) << e;
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(encode_srgb(inf), inf);
    EXPECT_EQ(decode_srgb(inf), inf);
    // 1e30 to the power 2.4 is about 1e72.
    EXPECT_EQ(decode_srgb(1e30f), inf);  // beyond the largest float
    EXPECT_TRUE(std::isnan(encode_srgb(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(decode_srgb(std::numeric_limits<float>::quiet_NaN())));
    // Mid-grey of the display is a fifth of the light.
    EXPECT_NEAR(decode_srgb(0.5f), 0.21404f, 1e-5f);
    EXPECT_NEAR(encode_srgb(0.18f), 0.46135f, 1e-5f);
}

TEST(SrgbTransfer, RoundTripReturnsTheValueWithinTwoBounds) {
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(0x1p-12f); b < std::bit_cast<std::uint32_t>(0x1p6f); b += 997) {
        const float v = std::bit_cast<float>(b);
        // 2^-19 is twice the relative bound of 2^-20, scaled by the value.
        ASSERT_NEAR(decode_srgb(encode_srgb(v)), v, std::ldexp(v, -19)) << v;
    }
}

TEST(Unit8, ClampsScalesAndTruncatesAlikeOneByOneAndInRuns) {
    const float values[] = {-1.0f, 0.0f, 0.5f, 0.999f, 1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -0.0f, 254.5f / 255.0f, 1.0f / 255.0f,
                            0.25f, 0.75f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f};
    // Products are cut, not rounded: 0.3 x 255 = 76.5 gives 76 and 0.999 x 255 = 254.7 gives 254.
    // NaN gives 0 and infinity 255.
    const std::uint8_t want[] = {0, 0, 127, 254, 255, 255, 0, 255, 0, 254, 1, 63, 191, 25, 51, 76, 102, 153, 178};
    std::uint8_t got[std::size(values)];
    // With 19 values, the last three (0.4, 0.6 and 0.7) fall outside the run of sixteen.
    unit_to_u8_range(values, got, std::size(values));  // a run of sixteen and the rest one by one
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(unit_to_u8(values[i]), want[i]) << values[i];
        EXPECT_EQ(got[i], want[i]) << values[i];
    }
}

}  // namespace
}  // namespace corlith::image
