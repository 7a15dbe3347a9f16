// The heuristic masks against their formulas evaluated in double, and the reading of hint texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai_test_support.hpp"
#include "segmentation/heuristic_masks.hpp"

namespace corlith::segmentation {
namespace {

// Absolute tolerance for mask values in 0..1, far below one 8-bit step (1/255 ≈ 0.0039). It leaves
// room for float rounding against the double references.
constexpr double kTol = 2e-5;

// The first pass finds the mean of the three colour values, leaving out the fourth, and the second
// scores each pixel against it. The sizes must not be zero, because the sum is divided by the
// pixel count.
std::vector<double> reference_centre_colour(const std::vector<float>& px, std::uint32_t w, std::uint32_t h) {
    const std::size_t n = std::size_t(w) * h;
    double m[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) m[k] += px[i * 4 + k];
    for (double& v : m) v /= double(n);
    std::vector<double> out(n);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Offsets run from pixel centres to the image centre in units of the image size: with
            // w = 4, column 0 gives 0.125 − 0.5 = −0.375.
            const double dy = (y + 0.5) / h - 0.5, dx = (x + 0.5) / w - 0.5;
            // 0.1225 is 0.35², so 0.35 of the width away from the centre the weight is e⁻¹ ≈ 0.37.
            // The factor 1.2 makes it fall faster vertically.
            const double c = std::exp((dx * dx + 1.2 * dy * dy) / -0.1225);
            const float* p = &px[(std::size_t(y) * w + x) * 4];
            // Saturates at a colour distance of 0.4, since 2.5 · 0.4 = 1.
            const double d = std::min(1.0, 2.5 * std::sqrt((p[0] - m[0]) * (p[0] - m[0]) + (p[1] - m[1]) * (p[1] - m[1]) +
                                                            (p[2] - m[2]) * (p[2] - m[2])));
            // The score passes 0.5 where 0.4c + 0.6d reaches 0.45. At the centre (c = 1), a pixel
            // of the mean colour gets 1 / (1 + e^0.4) ≈ 0.40 and one with d = 1 about 0.99.
            out[std::size_t(y) * w + x] = std::min(1.0, 1.0 / (1.0 + std::exp(-8 * (0.4 * c + 0.6 * d - 0.45))));
        }
    return out;
}

std::vector<double> reference_point(const std::vector<float>& px, std::uint32_t w, std::uint32_t h, double fx, double fy) {
    // Turns a fraction into a valid index: with size 13, 1.0 gives floor(13) = 13, limited to 12,
    // and −3 gives 0. The cap at 1e9 comes before the cast, as converting a double too large for
    // the integer type is undefined.
    auto seed_at = [](double f, std::uint32_t size) {
        const double v = std::floor(f * size);
        return v < 0 ? 0u : std::min<std::uint32_t>(std::uint32_t(std::min(v, 1e9)), size - 1);
    };
    const float* s = &px[(std::size_t(seed_at(fy, h)) * w + seed_at(fx, w)) * 4];
    std::vector<double> out(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const float* p = &px[(std::size_t(y) * w + x) * 4];
            // Distance is taken from the point as given, not from the clamped seed pixel. For
            // "-3,7" the colour comes from a corner pixel, but the mask is practically 0
            // everywhere.
            const double dx = (x + 0.5) / w - fx, dy = (y + 0.5) / h - fy;
            const double d = std::sqrt((p[0] - s[0]) * (p[0] - s[0]) + (p[1] - s[1]) * (p[1] - s[1]) +
                                       (p[2] - s[2]) * (p[2] - s[2]));
            out[std::size_t(y) * w + x] = std::min(1.0, std::exp(-10 * (dx * dx + dy * dy) - 4 * d));
        }
    return out;
}

// A failing ASSERT leaves only this helper, so each call reports at most its first bad pixel and
// the calling test goes on.
void expect_near(std::span<const float> got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], kTol) << i;
}

TEST(CentreColourMask, MatchesItsFormula) {
    // At 1 × 1 the pixel is its own mean and lies at the centre, so d = 0 and c = 1.
    for (auto [w, h] : {std::pair{9u, 7u}, {1u, 1u}, {300u, 2u}, {64u, 48u}}) {
        const std::vector<float> px = ai_test::random_pixels(w, h, w + h);
        expect_near(centre_colour_mask(px, w, h), reference_centre_colour(px, w, h));
    }
    EXPECT_TRUE(centre_colour_mask(std::span<const float>{}, 0, 5).empty());
    // One value short of 3 · 2 · 4 = 24. The mask functions have no error to return and answer
    // with zeros of the full size.
    const std::vector<float> short_list(4 * 6 - 1, 0.5f);
    EXPECT_EQ(centre_colour_mask(short_list, 3, 2), model::MaskValues(6, 0.0f));
    EXPECT_EQ(point_mask(short_list, 3, 2, "0.5,0.5"), model::MaskValues(6, 0.0f));
}

TEST(HeuristicMasks, ThePreviewsBytesGiveTheMasksOfTheirFloatsBitForBit) {
    // Widths below, at and past the vector lanes' multiples; a seed at each corner and inside.
    for (auto [w, h] : {std::pair{1u, 1u}, {16u, 2u}, {37u, 23u}, {300u, 5u}, {1920u, 4u}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const std::vector<std::uint8_t> bytes = ai_test::random_bytes(w, h, w * h);
        const std::vector<float> floats = ai_test::byte_floats(bytes);
        const model::MaskValues subject = centre_colour_mask(floats, w, h);
        EXPECT_TRUE(ai_test::same_bits(centre_colour_mask(bytes, w, h), subject));
        model::MaskValues inverted = subject;
        invert_mask(inverted);
        // The fourth argument asks for the inverse directly. It must give the same bits as
        // computing the mask and then calling invert_mask.
        EXPECT_TRUE(ai_test::same_bits(centre_colour_mask(bytes, w, h, true), inverted));
        EXPECT_TRUE(ai_test::same_bits(centre_colour_mask(floats, w, h, true), inverted));
        // The last two hints take the special paths: an unreadable x, and a single number that
        // gives an all-zero mask.
        for (const char* rest : {"0.3,0.6", "0,0", "1,1", "0.99,0.01", "x,0.2", "0.5"})
            EXPECT_TRUE(ai_test::same_bits(point_mask(bytes, w, h, rest), point_mask(floats, w, h, rest))) << rest;
    }
    // Rows so wide and bright that a row's byte sums pass what 16 bits hold many times over.
    std::vector<std::uint8_t> bright(4 * 5000 * 2, 255);
    // Changes one colour value of pixel 4321 in the first row, so the image is not uniform. A
    // row's sum is about 5000 · 255 = 1,275,000, against 65,535 for 16 bits.
    bright[4 * 4321 + 1] = 3;
    EXPECT_TRUE(ai_test::same_bits(centre_colour_mask(bright, 5000, 2), centre_colour_mask(ai_test::byte_floats(bright), 5000, 2)));
    // Too few bytes: all zeros, as for too few floats.
    const std::vector<std::uint8_t> short_list(4 * 6 - 1, 128);
    EXPECT_EQ(centre_colour_mask(short_list, 3, 2), model::MaskValues(6, 0.0f));
    EXPECT_EQ(point_mask(short_list, 3, 2, "0.5,0.5"), model::MaskValues(6, 0.0f));
}

TEST(CentreColourMask, NonFiniteColoursSaturateTheColourTerm) {
    // A NaN or infinite value makes the mean (and every distance) NaN or infinite: the colour term
    // is then 1 everywhere, and the mask stays finite.
    const std::uint32_t w = 40, h = 3;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> px = ai_test::random_pixels(w, h, 5);
        // With infinity, this pixel's own distance is ∞ − ∞ = NaN while the others are infinite,
        // so both kinds have to saturate within one image.
        px[4 * 17 + 1] = bad;
        const model::MaskValues m = centre_colour_mask(px, w, h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const double dy = (y + 0.5) / h - 0.5, dx = (x + 0.5) / w - 0.5;
                const double c = std::exp((dx * dx + 1.2 * dy * dy) / -0.1225);
                ASSERT_NEAR(m[std::size_t(y) * w + x], 1.0 / (1.0 + std::exp(-8 * (0.4 * c + 0.6 - 0.45))), kTol)
                    << bad << " " << x << "," << y;
            }
    }
}

TEST(CentreColourMask, TheMeanColourStaysExactOnLargeImages) {
    // One colour everywhere: every pixel is at the mean, so only the centre weight counts. A running
    // f32 sum over four million values drifts by several hundredths and would show here.
    const std::uint32_t w = 2048, h = 2048;
    // The unsigned long long factor comes first, so the whole product is formed in 64 bits.
    std::vector<float> px(4ull * w * h);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 0.3f, px[i + 1] = 0.61f, px[i + 2] = 0.9f, px[i + 3] = 1.0f;
    const model::MaskValues m = centre_colour_mask(px, w, h);
    for (std::uint32_t y : {0u, 700u, 1024u, 2047u})
        for (std::uint32_t x : {0u, 1023u, 1500u}) {
            const double dy = (y + 0.5) / h - 0.5, dx = (x + 0.5) / w - 0.5;
            const double c = std::exp((dx * dx + 1.2 * dy * dy) / -0.1225);
            // The colour term is left out because d must be 0. If one channel's mean were off by
            // 0.03, d would be 0.075 and the value at the centre would rise from 0.401 to 0.490,
            // far beyond kTol.
            EXPECT_NEAR(m[std::size_t(y) * w + x], 1.0 / (1.0 + std::exp(-8 * (0.4 * c - 0.45))), kTol) << x << "," << y;
        }
}

TEST(PointMask, SeedColourAndDistanceFromThePoint) {
    const std::uint32_t w = 13, h = 9;
    const std::vector<float> px = ai_test::random_pixels(w, h, 5);
    struct Case {
        const char* rest;
        // The coordinates the hint should be read as. A number that cannot be read, is not finite
        // or does not fit a float becomes 0.5, while one outside 0..1 is kept as it is.
        double fx, fy;
    } cases[] = {
        {"0.5,0.5", 0.5, 0.5},     {"0.25,0.75", 0.25, 0.75}, {"+0.1,.9", 0.1, 0.9},
        {"x,0.2", 0.5, 0.2},       {" 0.1,0.2", 0.5, 0.2},    {"0.3,nan", 0.3, 0.5},
        {"1e999,0.2", 0.5, 0.2},   {"-3,7", -3, 7},           {"1,1", 1, 1},
        {"0.3e0,2E-1", 0.3, 0.2},  {"0.5,", 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        expect_near(point_mask(px, w, h, c.rest), reference_point(px, w, h, c.fx, c.fy));
    }
    // The hint must have exactly two parts. "0.5," above still counts as two, the second being
    // empty and read as 0.5.
    for (const char* rest : {"0.5", "0.5,0.5,0.5", ""}) {
        const model::MaskValues zeros = point_mask(px, w, h, rest);
        EXPECT_EQ(zeros, model::MaskValues(w * h, 0.0f)) << rest;
    }
    // One colour: 1 at the centre pixel, falling off with distance.
    std::vector<float> flat(4 * 5 * 5, 0.4f);
    const model::MaskValues m = point_mask(flat, 5, 5, "0.5,0.5");
    // Index 12 is row 2, column 2, whose centre (2 + 0.5) / 5 is exactly 0.5, so the exponent is
    // 0. Index 0 is 0.4 away on both axes, giving e^−3.2 ≈ 0.04.
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_NEAR(m[0], std::exp(-10 * (0.4 * 0.4 + 0.4 * 0.4)), 1e-6);
    EXPECT_LT(m[6], m[12]);
    // A NaN colour leaves a value in 0..1, at that pixel or, as the seed, everywhere.
    for (const char* rest : {"0.5,0.5", "0.1,0.1"}) {
        // Spoils pixel 0. The hint "0.5,0.5" takes its seed from pixel 12, while "0.1,0.1" takes
        // it from pixel 0, since floor(0.1 · 5) = 0.
        flat[0] = std::numeric_limits<float>::quiet_NaN();
        // A NaN would fail this check too, because both comparisons are then false.
        for (const float v : point_mask(flat, 5, 5, rest)) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << rest << " " << v;
    }
}

// The numbers are x0, y0, x1, y1. Column centres lie at 0.125, 0.375, 0.625 and 0.875 and row
// centres at 0.25 and 0.75, so an x1 of 0.5 takes two columns. Corners in reversed order are not
// swapped and select nothing.
TEST(BoxMask, PixelsWhoseCentresLieInsideTheBox) {
    struct Case {
        const char* rest;
        model::MaskValues expected;  // 4 × 2
    } cases[] = {
        {"0,0,0.5,1", {1, 1, 0, 0, 1, 1, 0, 0}},
        {"0.375,0,0.375,1", {0, 1, 0, 0, 0, 1, 0, 0}},  // a centre on the edge is inside
        {"0.5,x,y,0.5", {0, 0, 1, 1, 0, 0, 0, 0}},      // unparsable: y0 = 0, x1 = 1
        {"0,0.5,1,1", {0, 0, 0, 0, 1, 1, 1, 1}},
        {"0,0,1", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"1,1,0,0", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(box_mask(4, 2, c.rest), c.expected) << c.rest;
}

// The whole text has to be a number: "1 " and "0x10" are refused although they begin with one.
// 1e40 is refused because it exceeds the largest float, about 3.4e38.
TEST(HintNumbers, OnlyPlainDecimalNumbersAreRead) {
    struct Case {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"0.5", 0.5f}, {"-2", -2.0f}, {"+1.25", 1.25f}, {".5", 0.5f}, {"5.", 5.0f}, {"1e-2", 0.01f},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"inf", std::nullopt},
        {"-nan", std::nullopt}, {"1e40", std::nullopt}, {"0x10", std::nullopt}, {"+-1", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hint_number(c.text), c.value) << c.text;
}

// The clamp comes after the subtraction: 1.5 gives −0.5 and then 0, and −0.5 gives 1.5 and then 1.
// The inputs are exact in binary, so plain equality works.
TEST(InvertMask, OneMinusClampedToTheUnitRange) {
    model::MaskValues m = {0.0f, 0.25f, 1.0f, 1.5f, -0.5f};
    invert_mask(m);
    EXPECT_EQ(m, (model::MaskValues{1.0f, 0.75f, 0.0f, 0.0f, 1.0f}));
}

}  // namespace
}  // namespace corlith::segmentation
