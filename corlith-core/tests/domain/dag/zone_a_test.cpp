#include "domain/dag/zone_a.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "domain/dag/composite.hpp"
#include "domain/dag/zone_a_lanes.hpp"
#include "test_images.hpp"

namespace corlith::dag {
namespace {

using testing::random_image;

struct Rgb3 {
    float r, g, b;
};

Rgb3 kernel(const NodeParams& p, Rgb3 in) {
    float px[3] = {in.r, in.g, in.b};
    zone_a_pixel(p, px);
    return {px[0], px[1], px[2]};
}

struct KernelCase {
    std::string name;
    std::function<void(NodeParams&)> set;
    Rgb3 in;
    Rgb3 out;
    float tol;
};

TEST(ZoneAPixel, EachStepOnItsOwn) {
    const KernelCase cases[] = {
        {"defaults leave values, even out of range", [](NodeParams&) {}, {1.5f, -0.25f, 0.3f}, {1.5f, -0.25f, 0.3f}, 0},
        {"exposure 1 doubles without clamp", [](NodeParams& p) { p.exposure = 1; }, {0.75f, 0.25f, 0.5f},
         {1.5f, 0.5f, 1.0f}, 0},
        {"contrast 100", [](NodeParams& p) { p.contrast = 100; }, {0.6f, 0.7f, 0.5f}, {0.9f, 1.0f, 0.5f}, 1e-6f},
        {"highlights 100 on white", [](NodeParams& p) { p.highlights = 100; }, {1, 1, 1}, {0, 0, 0}, 1e-6f},
        {"shadows 100 on black-ish", [](NodeParams& p) { p.shadows = 100; }, {0.1f, 0.1f, 0.1f},
         {0.18f, 0.18f, 0.18f}, 1e-6f},
        {"whites 100", [](NodeParams& p) { p.whites = 100; }, {0.5f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.75f}, 0},
        {"whites -100", [](NodeParams& p) { p.whites = -100; }, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 1e-7f},
        {"blacks 50", [](NodeParams& p) { p.blacks = 50; }, {0.5f, 0.0f, 1.0f}, {0.75f, 0.5f, 1.0f}, 1e-6f},
        {"blacks -50", [](NodeParams& p) { p.blacks = -50; }, {0.5f, 1.5f, 0.2f}, {0.25f, 0.75f, 0.1f}, 1e-6f},
        {"vibrance tints a grey red", [](NodeParams& p) { p.vibrance = 50; }, {0.4f, 0.4f, 0.4f},
         {0.6f, 0.2f, 0.2f}, 1e-5f},
        {"saturation -100 gives grey", [](NodeParams& p) { p.saturation = -100; }, {0.8f, 0.4f, 0.2f},
         {0.5f, 0.5f, 0.5f}, 1e-6f},
        {"dehaze 50, dark", [](NodeParams& p) { p.dehaze = 50; }, {0.2f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.1f}, 1e-6f},
        {"dehaze 50, bright", [](NodeParams& p) { p.dehaze = 50; }, {0.8f, 0.8f, 0.8f}, {0.85f, 0.85f, 0.85f},
         1e-6f},
        {"white balance", [](NodeParams& p) { p.temperature = 100; p.tint = 100; }, {0.4f, 0.4f, 0.4f},
         {0.6f, 0.52f, 0.2f}, 1e-6f},
        {"identity master curve", [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_points = {{0, 0}, {1, 1}}; },
         {0.2f, 0.5f, 0.7f}, {0.2f, 0.5f, 0.7f}, 0},
        {"master curve maps a bright grey to 1", [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_points = {{0, 0}, {1, 1}}; },
         {1.5f, 1.5f, 1.5f}, {1, 1, 1}, 0},
        {"single-point red curve", [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_r = {{0.2f, 0.7f}}; },
         {0.1f, 0.5f, 0.9f}, {0.7f, 0.5f, 0.9f}, 0},
        {"enabled curves with empty lists still clamp", [](NodeParams& p) { p.tone_curve_enabled = true; },
         {1.5f, -0.2f, 0.3f}, {1, 0, 0.3f}, 0},
        {"curves off: lists are ignored", [](NodeParams& p) { p.tone_curve_r = {{0.2f, 0.7f}}; },
         {0.1f, 0.5f, 0.9f}, {0.1f, 0.5f, 0.9f}, 0},
        {"grading on with all zero still clamps", [](NodeParams& p) { p.color_grading_enabled = true; },
         {1.5f, -0.2f, 0.3f}, {1, 0, 0.3f}, 0},
        {"shadow tint on black", [](NodeParams& p) { p.color_grading_enabled = true; p.cg_shadow_saturation = 100; },
         {0, 0, 0}, {0.25f, 0, 0}, 1e-6f},
        {"highlight tint on white", [](NodeParams& p) { p.color_grading_enabled = true; p.cg_highlight_hue = 240; p.cg_highlight_saturation = 100; },
         {1, 1, 1}, {0.75f, 0.75f, 1.0f}, 1e-5f},
        {"global grading desaturates", [](NodeParams& p) { p.color_grading_enabled = true; p.cg_global_saturation = -100; },
         {0.8f, 0.4f, 0.2f}, {0.5f, 0.5f, 0.5f}, 1e-6f},
        {"hsl on, all zero: a neutral stays", [](NodeParams& p) { p.hsl_enabled = true; }, {0.3f, 0.3f, 0.3f},
         {0.3f, 0.3f, 0.3f}, 0},
        {"hsl red luminance darkens a grey (hue 0)", [](NodeParams& p) { p.hsl_enabled = true; p.hsl_red_luminance = -50; },
         {0.4f, 0.4f, 0.4f}, {0.2f, 0.2f, 0.2f}, 1e-6f},
    };
    for (const KernelCase& c : cases) {
        NodeParams p;
        c.set(p);
        const Rgb3 o = kernel(p, c.in);
        if (c.tol == 0) {
            EXPECT_EQ(o.r, c.out.r) << c.name;
            EXPECT_EQ(o.g, c.out.g) << c.name;
            EXPECT_EQ(o.b, c.out.b) << c.name;
        } else {
            EXPECT_NEAR(o.r, c.out.r, c.tol) << c.name;
            EXPECT_NEAR(o.g, c.out.g, c.tol) << c.name;
            EXPECT_NEAR(o.b, c.out.b, c.tol) << c.name;
        }
    }
}

TEST(ZoneAPixel, HslHueShiftIsTheWeightedMeanOfOverlappingBands) {
    NodeParams p;
    p.hsl_enabled = true;
    p.hsl_red_hue = 10;
    const Rgb in = hsl_to_rgb(20.0f / 360.0f, 0.6f, 0.5f);
    const Rgb3 o = kernel(p, {in.r, in.g, in.b});
    // Weights red 0.5556, orange 0.6667, yellow 0.1111: 10 * 0.5556 / 1.3333 = 4.17 degrees.
    EXPECT_NEAR(rgb_to_hsl(o.r, o.g, o.b).h * 360.0f, 24.1667f, 0.01f);
    EXPECT_NEAR(rgb_to_hsl(o.r, o.g, o.b).s, 0.6f, 1e-5f);
}

TEST(ZoneAPixel, SaturationAndLuminanceChangesAddUpAcrossBands) {
    NodeParams p;
    p.hsl_enabled = true;
    p.hsl_red_saturation = -50;
    p.hsl_orange_saturation = -50;
    const Rgb in = hsl_to_rgb(20.0f / 360.0f, 0.6f, 0.5f);
    const Rgb3 o = kernel(p, {in.r, in.g, in.b});
    // Sf = 1 - 0.5 * 0.5556 - 0.5 * 0.6667 = 0.3889.
    EXPECT_NEAR(rgb_to_hsl(o.r, o.g, o.b).s, 0.6f * 0.38889f, 1e-4f);
}

TEST(EvalCurve, EndsKnotsAndLinearSegments) {
    const CurvePoints three = {{0.0f, 0.1f}, {0.5f, 0.8f}, {1.0f, 0.9f}};
    struct Case {
        float x;
        CurvePoints pts;
        float y;
    };
    const Case cases[] = {
        {0.3f, {{0.4f, 0.6f}}, 0.6f},
        {-1.0f, three, 0.1f},
        {0.0f, three, 0.1f},
        {2.0f, three, 0.9f},
        {0.5f, three, 0.8f},
        {0.5f, {{0.0f, 0.0f}, {1.0f, 0.5f}}, 0.25f},
        {0.5f, {{0.0f, 2.0f}, {1.0f, 2.0f}}, 1.0f},
        {0.5f, {{0.0f, -1.0f}, {1.0f, -1.0f}}, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), three, 0.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(eval_curve(c.x, c.pts), c.y) << c.x;
}

TEST(EvalCurve, TangentsAreSecantAveragesAndZeroAtExtrema) {
    const CurvePoints peak = {{0, 0}, {1, 1}, {2, 0}};
    EXPECT_EQ(curve_tangents(peak, 0), 1.0f);
    EXPECT_EQ(curve_tangents(peak, 1), 0.0f);
    EXPECT_EQ(curve_tangents(peak, 2), -1.0f);
    const CurvePoints rising = {{0, 0}, {1, 1}, {2, 3}};
    EXPECT_EQ(curve_tangents(rising, 1), 1.5f);
    const CurvePoints dup = {{0, 0}, {0, 1}, {1, 1}};
    EXPECT_EQ(curve_tangents(dup, 0), 0.0f);
}

TEST(EvalCurve, StaysMonotoneWhereAPlainHermiteWouldDip) {
    // Without the tangent limit the first segment dips below 0 and back.
    const std::vector<CurvePoints> curves = {
        {{0.0f, 0.0f}, {0.5f, 0.05f}, {1.0f, 1.0f}},
        {{0.0f, 0.0f}, {0.1f, 0.9f}, {0.2f, 0.95f}, {1.0f, 1.0f}},
        {{0.0f, 0.0f}, {0.25f, 0.25f}, {0.5f, 0.25f}, {0.75f, 0.8f}, {1.0f, 1.0f}},
    };
    for (const CurvePoints& c : curves) {
        float prev = -1.0f;
        for (int i = 0; i <= 1000; ++i) {
            const float y = eval_curve(i / 1000.0f, c);
            EXPECT_GE(y, prev) << i;
            prev = y;
        }
        EXPECT_GT(eval_curve(0.25f, c), 0.0f);
    }
}

// The passes written out directly, as the reference for the parallel, running-sum versions.
std::vector<float> direct_sharpen(const std::vector<float>& s, std::int64_t w, std::int64_t h, std::int64_t r,
                                  float amount) {
    std::vector<float> out = s;
    for (std::int64_t y = r; y < h - r; ++y) {
        for (std::int64_t x = r; x < w - r; ++x) {
            for (int c = 0; c < 3; ++c) {
                auto at = [&](std::int64_t xx, std::int64_t yy) { return s[std::size_t((yy * w + xx) * 4 + c)]; };
                const float cv = at(x, y);
                const float sum = at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y);
                out[std::size_t((y * w + x) * 4 + c)] = clamp01((sum * (-0.25f) + cv) * (amount * 0.01f) + cv);
            }
        }
    }
    return out;
}

std::vector<float> direct_clarity(const std::vector<float>& p, std::int64_t w, std::int64_t h, std::int64_t r,
                                  float clarity) {
    std::vector<float> out = p;
    const float c = clarity * 0.01f;
    const float area = float((2 * r + 1) * (2 * r + 1));
    for (std::int64_t y = r; y < h - r; ++y) {
        for (std::int64_t x = r; x < w - r; ++x) {
            float sum[3] = {0, 0, 0};
            for (std::int64_t dy = -r; dy <= r; ++dy) {
                for (std::int64_t dx = -r; dx <= r; ++dx) {
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += p[std::size_t(((y + dy) * w + x + dx) * 4 + ch)];
                }
            }
            const float* px = &p[std::size_t((y * w + x) * 4)];
            const float wt = 1.0f - 2.0f * std::fabs(luminance(px[0], px[1], px[2]) - 0.5f);
            for (int ch = 0; ch < 3; ++ch) {
                const float mean = sum[ch] / area;
                out[std::size_t((y * w + x) * 4 + ch)] = clamp01(px[ch] + wt * ((px[ch] - mean) * c));
            }
        }
    }
    return out;
}

TEST(SharpenPass, MatchesTheDirectStencilAndKeepsTheMargin) {
    struct Case {
        std::uint32_t w, h;
        float radius;
        std::int64_t margin;
    };
    const Case cases[] = {{9, 7, 1.0f, 1}, {23, 11, 2.9f, 2}, {8, 8, 0.0f, 1}, {8, 8, -5.0f, 1},
                          {8, 8, std::numeric_limits<float>::quiet_NaN(), 1}};
    for (const Case& c : cases) {
        const auto img = random_image(c.w, c.h, 7);
        NodeParams p;
        p.sharpening_amount = 80;
        p.sharpening_radius = c.radius;
        EXPECT_EQ(sharpen_pass(img, c.w, c.h, p), direct_sharpen(img, c.w, c.h, c.margin, 80)) << c.w << "x" << c.h;
    }
}

TEST(SharpenPass, SkippedWhenTheMarginLeavesNoInterior) {
    const auto img = random_image(2, 6, 3);
    NodeParams p;
    p.sharpening_amount = 100;
    EXPECT_EQ(sharpen_pass(img, 2, 6, p), img);
    p.sharpening_radius = 3;
    const auto tall = random_image(20, 6, 4);
    EXPECT_EQ(sharpen_pass(tall, 20, 6, p), tall);
}

TEST(ClarityPass, RadiusFollowsTheWidth) {
    EXPECT_EQ(clarity_radius(4), 2);
    EXPECT_EQ(clarity_radius(149), 2);
    EXPECT_EQ(clarity_radius(150), 3);
    EXPECT_EQ(clarity_radius(720), 14);
    EXPECT_EQ(clarity_radius(1920), 38);
    EXPECT_EQ(clarity_radius(6000), 120);
}

TEST(ClarityPass, RunningSumsMatchTheDirectWindowSum) {
    struct Case {
        std::uint32_t w, h;
        float clarity;
    };
    // Heights above the pass's row chunk make several chunks start their own sums; widths above its
    // column strip make several strips.
    const Case cases[] = {{13, 9, 60}, {31, 150, -70}, {400, 24, 100}, {160, 7, 35}, {1100, 60, 45}};
    for (const Case& c : cases) {
        const auto img = random_image(c.w, c.h, c.w * 31 + c.h);
        NodeParams p;
        p.clarity = c.clarity;
        const auto fast = clarity_pass(img, c.w, c.h, p);
        const auto direct = direct_clarity(img, c.w, c.h, clarity_radius(c.w), c.clarity);
        ASSERT_EQ(fast.size(), direct.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_NEAR(fast[i], direct[i], 2e-6f) << c.w << "x" << c.h << " at " << i;
            changed += fast[i] != img[i];
        }
        EXPECT_GT(changed, 0u);
    }
}

TEST(ClarityPass, SkippedOnImagesTooSmallForTheWindow) {
    const auto img = random_image(4, 40, 5);
    NodeParams p;
    p.clarity = 100;
    EXPECT_EQ(clarity_pass(img, 4, 40, p), img);
}

NodeParams everything_on() {
    NodeParams p;
    p.temperature = 12;
    p.tint = -8;
    p.exposure = 0.4f;
    p.contrast = 20;
    p.highlights = 30;
    p.shadows = 25;
    p.whites = 10;
    p.blacks = -12;
    p.vibrance = 15;
    p.saturation = 10;
    p.dehaze = 8;
    p.tone_curve_enabled = true;
    p.tone_curve_points = {{0, 0}, {0.3f, 0.25f}, {0.7f, 0.8f}, {1, 1}};
    p.tone_curve_g = {{0, 0.02f}, {1, 0.98f}};
    p.hsl_enabled = true;
    p.hsl_orange_hue = 8;
    p.hsl_blue_saturation = -20;
    p.hsl_green_luminance = 15;
    p.color_grading_enabled = true;
    p.cg_shadow_hue = 220;
    p.cg_shadow_saturation = 30;
    p.cg_highlight_hue = 40;
    p.cg_highlight_saturation = 20;
    p.cg_global_hue = 5;
    p.cg_global_saturation = 10;
    p.cg_balance = -10;
    p.sharpening_amount = 40;
    p.clarity = 30;
    return p;
}

TEST(RunZoneA, DefaultsCopyTheSourceIncludingAlpha) {
    const auto img = random_image(17, 5, 11, -0.5f, 1.5f);
    EXPECT_EQ(run_zone_a(img, 17, 5, NodeParams{}), img);
}

TEST(RunZoneA, KernelThenSharpeningThenClarity) {
    const std::uint32_t w = 40, h = 30;
    const auto img = random_image(w, h, 21);
    const NodeParams p = everything_on();
    std::vector<float> expected = img;
    for (std::size_t i = 0; i < expected.size(); i += 4) zone_a_pixel(p, &expected[i]);
    expected = clarity_pass(sharpen_pass(expected, w, h, p), w, h, p);
    const auto out = run_zone_a(img, w, h, p);
    EXPECT_EQ(out, expected);
    for (std::size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], img[i]);
}

TEST(RunZoneA, EveryPixelIsTheOnePixelKernelBitForBit) {
    // Awkward inputs too: greys, pure hues, out-of-range values, infinities and NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> img = random_image(37, 3, 17, -0.3f, 1.4f);
    const float special[][3] = {{0.4f, 0.4f, 0.4f}, {1, 0, 0},      {0, 1, 0},     {0, 0, 1},      {1, 1, 1},
                                {0, 0, 0},          {2, 1.5f, 3},   {-1, 0.5f, 2}, {inf, 0.2f, 0}, {nan, 0.5f, 0.5f},
                                {0.5f, nan, 0.1f},  {-inf, -inf, 0}, {1e30f, 0, 0}, {0.3f, 0.2f, 0.30001f}};
    for (const auto& c : special) img.insert(img.end(), {c[0], c[1], c[2], 1.0f});
    const std::uint32_t w = static_cast<std::uint32_t>(img.size() / 4);
    std::vector<std::function<void(NodeParams&)>> sets = {
        [](NodeParams& p) { p = everything_on(); p.sharpening_amount = 0; p.clarity = 0; },
        [](NodeParams& p) { p.highlights = -60; p.shadows = 70; p.dehaze = -40; },
        [](NodeParams& p) { p.whites = -30; p.blacks = 40; p.vibrance = -80; },
        [](NodeParams& p) { p.hsl_enabled = true; p.hsl_red_hue = -30; p.hsl_magenta_hue = 50; p.hsl_aqua_saturation = 80; },
        [](NodeParams& p) { p.color_grading_enabled = true; p.cg_global_hue = -400; p.cg_balance = 80; p.cg_midtone_saturation = 150; },
        [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_points = {{0.5f, 0.9f}, {0.1f, 0.0f}, {0.9f, 0.2f}}; },
    };
    for (std::size_t k = 0; k < sets.size(); ++k) {
        NodeParams p;
        sets[k](p);
        const auto out = run_zone_a(img, w, 1, p);
        std::vector<float> expected = img;
        for (std::size_t i = 0; i < expected.size(); i += 4) zone_a_pixel(p, &expected[i]);
        ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0) << "set " << k;
    }
}

TEST(RunZoneA, BlocksOfFourEightAndSixteenPixelsGiveTheSameBits) {
    const std::uint32_t w = 203, h = 7;  // not a multiple of four, eight or sixteen
    auto img = random_image(w, h, 23, -0.2f, 1.3f);
    img[13] = std::numeric_limits<float>::quiet_NaN();
    img[42] = std::numeric_limits<float>::infinity();
    img[61] = -0.0f;
    NodeParams p = everything_on();
    p.cg_global_hue = -725;
    const detail::KernelPlan plan(p);
    auto one = img;
    for (std::size_t i = 0; i < one.size(); i += 4) zone_a_pixel(p, &one[i]);
    for (int lanes : {4, 8, 16}) {
        auto blocks = img;
        detail::apply_kernel_range_lanes(plan, blocks.data(), std::size_t{w} * h, lanes);
        EXPECT_EQ(std::memcmp(blocks.data(), one.data(), one.size() * sizeof(float)), 0) << lanes << " lanes";
        std::vector<float> apart(img.size(), -7.0f);  // read from one buffer, written to another
        detail::apply_kernel_range_lanes(plan, img.data(), apart.data(), std::size_t{w} * h, lanes);
        EXPECT_EQ(std::memcmp(apart.data(), one.data(), one.size() * sizeof(float)), 0) << lanes << " lanes apart";
    }
    if (!detail::widest_lanes_available()) GTEST_SKIP() << "no sixteen-pixel blocks on this processor";
}

TEST(RunZoneA, CurvesOnBlocksAreTheOnePixelCurvesBitForBit) {
    // Knots hit exactly, values either side of the ends, duplicate and unsorted knots, NaN and
    // infinities: every branch of the one-pixel curve against the branch-free block version.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.25f, 0.5f, 0.75f, 0.3f, 0.7f, 0.1f, 0.9f,
                                 -0.2f, 1.4f, inf, -inf, nan, 1e-30f, 0.999999f, 0.6f};
    for (int i = 0; i <= 200; ++i) values.push_back(-0.1f + 0.006f * float(i));
    std::vector<float> img;
    for (std::size_t i = 0; i < values.size(); ++i) {
        img.insert(img.end(), {values[i], values[(i * 7 + 3) % values.size()],
                               values[(i * 13 + 5) % values.size()], 1.0f});
    }
    const std::vector<CurvePoints> curves = {
        {{0.4f, 0.6f}},
        {{0, 0.02f}, {1, 0.97f}},
        {{0.5f, 0.1f}, {0.5f, 0.9f}},
        {{0, 0}, {0.5f, 0.52f}, {1, 1}},
        {{0, 0}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.8f}, {1, 1}},
        {{0, 0}, {0.3f, 0.9f}, {0.3f, 0.1f}, {0.6f, 0.5f}, {1, 1}},
        {{0.5f, 0.9f}, {0.1f, 0.0f}, {0.9f, 0.2f}, {0.7f, 0.4f}},
        {{0.1f, 0.0f}, {0.5f, 1.0f}, {0.2f, 0.3f}, {0.8f, 0.6f}, {0.9f, 0.2f}},  // overlapping segments
    };
    for (std::size_t a = 0; a < curves.size(); ++a) {
        NodeParams p;
        p.tone_curve_enabled = true;
        p.tone_curve_points = curves[a];
        p.tone_curve_r = curves[(a + 1) % curves.size()];
        p.tone_curve_g = curves[(a + 3) % curves.size()];
        if (a % 2 == 0) p.tone_curve_b = curves[(a + 5) % curves.size()];
        const detail::KernelPlan plan(p);
        auto one = img;
        for (std::size_t i = 0; i < one.size(); i += 4) zone_a_pixel(p, &one[i]);
        for (int lanes : {4, 8, 16}) {
            auto blocks = img;
            detail::apply_kernel_range_lanes(plan, blocks.data(), img.size() / 4, lanes);
            ASSERT_EQ(std::memcmp(blocks.data(), one.data(), one.size() * sizeof(float)), 0)
                << "curve set " << a << ", " << lanes << " lanes";
        }
    }
}

TEST(RunZoneA, ParallelRunEqualsSerialRunBitForBit) {
    struct Case {
        std::uint32_t w, h;
    };
    for (const Case c : {Case{161, 97}, Case{1500, 90}}) {  // the second splits clarity into strips
        const auto img = random_image(c.w, c.h, 5, -0.1f, 1.2f);
        const NodeParams p = everything_on();
        std::vector<float> serial;
        tbb::task_arena one(1);
        one.execute([&] { serial = run_zone_a(img, c.w, c.h, p); });
        const auto parallel = run_zone_a(img, c.w, c.h, p);
        ASSERT_EQ(serial.size(), parallel.size());
        EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0) << c.w;
    }
}

}  // namespace
}  // namespace corlith::dag
