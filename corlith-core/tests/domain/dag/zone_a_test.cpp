/*
 * Checks the per-pixel colour kernel, the tone-curve evaluation, the sharpening and clarity
 * passes, and the whole run that chains them. Small cases compare the kernel with hand-computed
 * colours, while the passes are held against plain loops that apply the formula directly to a copy
 * of the input. The one-pixel kernel is in turn the reference for the block versions at several
 * vector widths, and a single-thread run is the reference for the parallel one. Where NaN can
 * occur the buffers are compared as raw bytes, so a change in the order of float operations can
 * fail a test even when the picture looks the same.
 */
#include "domain/dag/zone_a.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "domain/dag/composite.hpp"
#include "domain/dag/neighbourhood.hpp"
#include "domain/dag/zone_a_lanes.hpp"
#include "domain/image/srgb.hpp"
#include "display_values.hpp"
#include "lane_widths.hpp"
#include "test_images.hpp"

namespace corlith::dag {
namespace {

using testing::random_image;
using testing::to_display;
using testing::to_linear;

struct Rgb3 {
    float r, g, b;
};

// The array has three floats, so this call also requires that the kernel leaves index 3 alone.
// Other tests pass it a pointer into an RGBA buffer and rely on the same rule to keep alpha.
Rgb3 kernel(const NodeParams& p, Rgb3 in) {
    float px[3] = {in.r, in.g, in.b};
    zone_a_pixel(p, px);
    return {px[0], px[1], px[2]};
}

// The space a case's values are written in: linear light, or display-encoded values for the steps
// written around a mid-grey of 0.5 (the kernel gets to_linear of `in`, and should give to_linear of
// `out`, the formula applied to the encoded values).
enum class Space { Linear, Display };

// One row of the kernel table. `set` edits a fresh default NodeParams, so a row names just the
// settings it needs. A `tol` of 0 on a Linear row asks for exact equality; Display is the default
// space, and its tolerance is widened before the comparison.
struct KernelCase {
    std::string name;
    std::function<void(NodeParams&)> set;
    Rgb3 in;
    Rgb3 out;
    float tol;
    Space space = Space::Display;
};

TEST(ZoneAPixel, EachStepOnItsOwn) {
    constexpr Space kLinear = Space::Linear;
    // The expected values can be worked out by hand. Contrast scales the distance from 0.5 by (1 +
    // c/100) squared: at 10 the factor is 1.21, so 0.25 becomes 0.5 - 0.25 * 1.21 = 0.1975, and at
    // 100 it is 4, so 0.7 reaches 1.3 and is clamped to 1. Saturation -100 leaves the HSL
    // lightness, (0.8 + 0.2) / 2 = 0.5. A grey has hue 0, so vibrance pushes it towards red.
    const KernelCase cases[] = {
        {"defaults leave values, even out of range", [](NodeParams&) {}, {1.5f, -0.25f, 0.3f}, {1.5f, -0.25f, 0.3f}, 0, kLinear},
        {"exposure 1 doubles without clamp", [](NodeParams& p) { p.exposure = 1; }, {0.75f, 0.25f, 0.5f},
         {1.5f, 0.5f, 1.0f}, 0, kLinear},
        {"white balance", [](NodeParams& p) { p.temperature = 100; p.tint = 100; }, {0.4f, 0.4f, 0.4f},
         {0.6f, 0.52f, 0.2f}, 1e-6f, kLinear},
        {"contrast 100", [](NodeParams& p) { p.contrast = 100; }, {0.6f, 0.7f, 0.5f}, {0.9f, 1.0f, 0.5f}, 1e-6f},
        {"contrast 10 keeps a display mid-grey", [](NodeParams& p) { p.contrast = 10; }, {0.5f, 0.25f, 0.75f},
         {0.5f, 0.1975f, 0.8025f}, 1e-6f},
        {"highlights 100 on white", [](NodeParams& p) { p.highlights = 100; }, {1, 1, 1}, {0, 0, 0}, 1e-6f},
        {"shadows 100 on black-ish", [](NodeParams& p) { p.shadows = 100; }, {0.1f, 0.1f, 0.1f},
         {0.18f, 0.18f, 0.18f}, 1e-6f},
        {"whites 100", [](NodeParams& p) { p.whites = 100; }, {0.5f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.75f}, 1e-6f},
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
        {"identity master curve", [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_points = {{0, 0}, {1, 1}}; },
         {0.2f, 0.5f, 0.7f}, {0.2f, 0.5f, 0.7f}, 0, kLinear},
        {"master curve maps a bright grey to 1", [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_points = {{0, 0}, {1, 1}}; },
         {1.5f, 1.5f, 1.5f}, {1, 1, 1}, 0, kLinear},
        {"master curve lifting the display mid-grey", [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_points = {{0, 0}, {0.5f, 0.6f}, {1, 1}}; },
         {0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f}, 1e-6f},
        {"single-point red curve", [](NodeParams& p) { p.tone_curve_enabled = true; p.tone_curve_r = {{0.2f, 0.7f}}; },
         {0.1f, 0.5f, 0.9f}, {0.7f, 0.5f, 0.9f}, 1e-6f},
        {"enabled curves with empty lists still clamp", [](NodeParams& p) { p.tone_curve_enabled = true; },
         {1.5f, -0.2f, 0.3f}, {1, 0, 0.3f}, 0, kLinear},
        {"curves off: lists are ignored", [](NodeParams& p) { p.tone_curve_r = {{0.2f, 0.7f}}; },
         {0.1f, 0.5f, 0.9f}, {0.1f, 0.5f, 0.9f}, 0, kLinear},
        {"grading on with all zero still clamps", [](NodeParams& p) { p.color_grading_enabled = true; },
         {1.5f, -0.2f, 0.3f}, {1, 0, 0.3f}, 0, kLinear},
        {"shadow tint on black", [](NodeParams& p) { p.color_grading_enabled = true; p.cg_shadow_saturation = 100; },
         {0, 0, 0}, {0.25f, 0, 0}, 1e-6f},
        {"highlight tint on white", [](NodeParams& p) { p.color_grading_enabled = true; p.cg_highlight_hue = 240; p.cg_highlight_saturation = 100; },
         {1, 1, 1}, {0.75f, 0.75f, 1.0f}, 1e-5f},
        {"global grading desaturates", [](NodeParams& p) { p.color_grading_enabled = true; p.cg_global_saturation = -100; },
         {0.8f, 0.4f, 0.2f}, {0.5f, 0.5f, 0.5f}, 1e-6f},
        {"hsl on, all zero: a neutral stays", [](NodeParams& p) { p.hsl_enabled = true; }, {0.3f, 0.3f, 0.3f},
         {0.3f, 0.3f, 0.3f}, 0, kLinear},
        {"hsl red luminance darkens a grey (hue 0)", [](NodeParams& p) { p.hsl_enabled = true; p.hsl_red_luminance = -50; },
         {0.4f, 0.4f, 0.4f}, {0.2f, 0.2f, 0.2f}, 1e-6f},
    };
    // Parameters are rebuilt for each row, so a setting from one case can't leak into the next.
    for (const KernelCase& c : cases) {
        NodeParams p;
        c.set(p);
        Rgb3 in = c.in, want = c.out;
        double tol = c.tol;
        // Both sides are decoded to linear light, because the kernel takes and returns linear
        // values while these rows are written in encoded ones.
        if (c.space == Space::Display) {
            in = {float(to_linear(c.in.r)), float(to_linear(c.in.g)), float(to_linear(c.in.b))};
            want = {float(to_linear(c.out.r)), float(to_linear(c.out.g)), float(to_linear(c.out.b))};
            // The formula's own tolerance on encoded values, taken through the decoding (slope below
            // 2.5), and the transfer's rounding.
            tol = 2.5 * c.tol + 4e-6;
        }
        const Rgb3 o = kernel(p, in);
        // A Display row has had 4e-6 added to its tolerance and so never takes this branch. Linear
        // rows with tolerance 0 do, which means a switched-off or identity step must hand back the
        // very same float, with no rounding left over from an encode and decode.
        if (tol == 0) {
            EXPECT_EQ(o.r, want.r) << c.name;
            EXPECT_EQ(o.g, want.g) << c.name;
            EXPECT_EQ(o.b, want.b) << c.name;
        } else {
            EXPECT_NEAR(o.r, want.r, tol) << c.name;
            EXPECT_NEAR(o.g, want.g, tol) << c.name;
            EXPECT_NEAR(o.b, want.b, tol) << c.name;
        }
    }
}

// White balance and exposure act on linear light before the display steps: exposure 1 doubles the
// light, then contrast 100 works on the encoded doubled values.
TEST(ZoneAPixel, LinearStepsComeBeforeTheDisplaySteps) {
    // Temperature 20 gives gains of 1.1 on red and 0.9 on blue, one fifth of the 0.5 swing that
    // temperature 100 shows in the table above. Green depends on tint, which stays at its default,
    // so its gain is 1.
    NodeParams p;
    p.exposure = 1;
    p.contrast = 100;
    p.temperature = 20;
    for (const Rgb3 in : {Rgb3{0.1f, 0.2f, 0.05f}, Rgb3{0.02f, 0.3f, 0.12f}}) {
        const Rgb3 o = kernel(p, in);
        // The expected value in the required order: gain and doubling on linear light, then
        // encoding, contrast around 0.5, the clamp, and decoding. For red 0.1 the contrast step
        // sees the encoding of 0.1 * 1.1 * 2 = 0.22. Applying contrast before the doubling would
        // give a different colour.
        auto want = [](double v, double wb) {
            return to_linear(std::clamp((to_display(v * wb * 2.0) - 0.5) * 4.0 + 0.5, 0.0, 1.0));
        };
        EXPECT_NEAR(o.r, want(in.r, 1.1), 1e-5) << in.r;
        EXPECT_NEAR(o.g, want(in.g, 1.0), 1e-5) << in.g;
        EXPECT_NEAR(o.b, want(in.b, 0.9), 1e-5) << in.b;
    }
}

// The kernel on a colour given in display values, with the result in display values again.
Rgb3 kernel_on_display(const NodeParams& p, Rgb in) {
    // HSL bands work on encoded values, so hue and saturation have to be measured there too.
    // Reading them from the linear result would give other numbers.
    const Rgb3 o = kernel(p, {float(to_linear(in.r)), float(to_linear(in.g)), float(to_linear(in.b))});
    return {float(to_display(o.r)), float(to_display(o.g)), float(to_display(o.b))};
}

// A hue shift is divided by the sum of the band weights, so overlapping bands with a shift of 0
// still dilute the red one. The colour sits at 20 degrees, between the red and orange bands, to
// make that visible.
TEST(ZoneAPixel, HslHueShiftIsTheWeightedMeanOfOverlappingBands) {
    NodeParams p;
    p.hsl_enabled = true;
    p.hsl_red_hue = 10;
    const Rgb in = hsl_to_rgb(20.0f / 360.0f, 0.6f, 0.5f);
    const Rgb3 o = kernel_on_display(p, in);
    // Weights red 0.5556, orange 0.6667, yellow 0.1111: 10 * 0.5556 / 1.3333 = 4.17 degrees.
    EXPECT_NEAR(rgb_to_hsl(o.r, o.g, o.b).h * 360.0f, 24.1667f, 0.01f);
    // Shifting the hue must leave the saturation at the 0.6 it started with.
    EXPECT_NEAR(rgb_to_hsl(o.r, o.g, o.b).s, 0.6f, 1e-5f);
}

// Unlike the hue shift, these changes are weighted sums that are not divided by the total weight.
// Dividing by 1.3333 would give a factor of 0.5417 instead of 0.3889, far outside the tolerance.
TEST(ZoneAPixel, SaturationAndLuminanceChangesAddUpAcrossBands) {
    NodeParams p;
    p.hsl_enabled = true;
    p.hsl_red_saturation = -50;
    p.hsl_orange_saturation = -50;
    const Rgb in = hsl_to_rgb(20.0f / 360.0f, 0.6f, 0.5f);
    const Rgb3 o = kernel_on_display(p, in);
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
    // A single knot makes the curve constant. Inputs beyond the ends take the y of the nearest end
    // knot, and an input on a knot gives that knot's y. Results are clamped to 0..1, so flat
    // curves at 2 and -1 give 1 and 0. NaN gives 0 instead of spreading.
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
    // The end tangents are the slopes of the end segments, 1 and -1. The middle knot has secants
    // of opposite sign, so its tangent is 0, which keeps the curve from overshooting the peak.
    const CurvePoints peak = {{0, 0}, {1, 1}, {2, 0}};
    EXPECT_EQ(curve_tangents(peak, 0), 1.0f);
    EXPECT_EQ(curve_tangents(peak, 1), 0.0f);
    EXPECT_EQ(curve_tangents(peak, 2), -1.0f);
    // The secants 1 and 2 have the same sign, so the inner tangent is their average, 1.5.
    const CurvePoints rising = {{0, 0}, {1, 1}, {2, 3}};
    EXPECT_EQ(curve_tangents(rising, 1), 1.5f);
    // The first two knots share x = 0, so their segment has no width. Its slope counts as 0, where
    // a plain division would give infinity.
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
        // Starting below the 0..1 output range lets the first sample pass. Equal neighbours are
        // accepted, since the third curve has a flat segment.
        float prev = -1.0f;
        for (int i = 0; i <= 1000; ++i) {
            const float y = eval_curve(i / 1000.0f, c);
            EXPECT_GE(y, prev) << i;
            prev = y;
        }
        // The clamp to 0..1 could hide a dip, so the value must be strictly above 0. With plain
        // averaged tangents of 0.1 and 1.0, the first curve would give 0.025 - 0.05625 = -0.03125
        // here, which clamps to 0.
        EXPECT_GT(eval_curve(0.25f, c), 0.0f);
    }
}

// The passes written out directly, as the reference for the parallel, running-sum versions.
std::vector<float> direct_sharpen(const std::vector<float>& s, std::int64_t w, std::int64_t h, std::int64_t r,
                                  float amount) {
    // Starting from a copy keeps the margin and alpha as they were. The neighbours are read from
    // `s`, so a pixel that is already sharpened never feeds into the next one. `r` sets the width
    // of the untouched margin and must be at least 1, because the stencil reaches one pixel out
    // whatever `r` is.
    std::vector<float> out = s;
    for (std::int64_t y = r; y < h - r; ++y) {
        for (std::int64_t x = r; x < w - r; ++x) {
            for (int c = 0; c < 3; ++c) {
                auto at = [&](std::int64_t xx, std::int64_t yy) { return s[std::size_t((yy * w + xx) * 4 + c)]; };
                const float cv = at(x, y);
                // The order of these additions is part of the contract: results are compared
                // exactly, and float sums depend on order. With a centre of 0.5, four neighbours
                // of 0.4 and amount 80, the sum is 1.6 and the output is (-0.4 + 0.5) * 0.8 + 0.5
                // = 0.58.
                const float sum = at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y);
                out[std::size_t((y * w + x) * 4 + c)] = clamp01((sum * (-0.25f) + cv) * (amount * 0.01f) + cv);
            }
        }
    }
    return out;
}

// The clarity pass's input as it sees it: R, G and B display-encoded, alpha kept.
std::vector<float> encoded(const std::vector<float>& p) {
    std::vector<float> e = p;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (i % 4 != 3) e[i] = image::encode_srgb(e[i]);
    }
    return e;
}

// One output value of the clarity pass, straight from the formula on the encoded input `e`: the
// window summed in float, rows outer and columns inner, the result decoded; margin pixels keep
// their values (through the encoding and back), alpha stays.
float direct_clarity_at(const std::vector<float>& e, std::int64_t w, std::int64_t h, std::int64_t r, float clarity,
                        std::int64_t x, std::int64_t y, int ch) {
    const float* px = &e[std::size_t((y * w + x) * 4)];
    if (ch == 3) return px[3];
    // Here the window would leave the image. The value still goes through the decoding, so it can
    // differ from the source by rounding, and the reference has to reproduce that.
    if (y < r || y >= h - r || x < r || x >= w - r) return image::decode_srgb(px[ch]);
    float sum = 0;
    for (std::int64_t dy = -r; dy <= r; ++dy) {
        for (std::int64_t dx = -r; dx <= r; ++dx) sum += e[std::size_t(((y + dy) * w + x + dx) * 4 + ch)];
    }
    const float mean = sum / float((2 * r + 1) * (2 * r + 1));
    // The weight is 1 at a luminance of 0.5 and falls to 0 at black and white; 0.75 gives 0.5. It
    // mixes the three colour channels, so an odd value in one of them reaches the others at the
    // same pixel. With weight 1, clarity 60, a value of 0.6 and a mean of 0.5, the encoded result
    // is 0.6 + 0.1 * 0.6 = 0.66.
    const float wt = 1.0f - 2.0f * std::fabs(luminance(px[0], px[1], px[2]) - 0.5f);
    return image::decode_srgb(clamp01(px[ch] + wt * ((px[ch] - mean) * (clarity * 0.01f))));
}

std::vector<float> direct_clarity(const std::vector<float>& p, std::int64_t w, std::int64_t h, std::int64_t r,
                                  float clarity) {
    // The whole image is encoded once up front, and the windows read that copy, so no output value
    // enters a later sum. The result starts from `p`, and the loop skips channel 3, which leaves
    // alpha as given.
    const std::vector<float> e = encoded(p);
    std::vector<float> out = p;
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            for (int ch = 0; ch < 3; ++ch) out[std::size_t((y * w + x) * 4 + ch)] = direct_clarity_at(e, w, h, r, clarity, x, y, ch);
        }
    }
    return out;
}

// Ordinary == would reject two equal NaNs and accept 0 against -0. Comparing the bits settles
// both.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// A value that is not ordinary, placed in one channel of one pixel.
struct OddValue {
    std::int64_t x, y;
    int ch;
    float v;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kMax = std::numeric_limits<float>::max();

TEST(SharpenPass, MatchesTheDirectStencilAndKeepsTheMargin) {
    struct Case {
        std::uint32_t w, h;
        float radius;
        std::int64_t margin;
    };
    // The margin is the radius with its fraction dropped, 2.9 giving 2, and never less than 1.
    // Zero, negative and NaN radii therefore all fall back to a margin of 1.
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

TEST(SharpenPass, NanInfinitiesAndHugeValuesFollowTheStencil) {
    const std::uint32_t w = 11, h = 9;
    // An interior pixel, the left edge, the bottom edge, a corner and the first interior pixel.
    // The edge values stay as they are but still enter the stencil of an interior neighbour; the
    // corner touches none.
    const std::pair<std::int64_t, std::int64_t> places[] = {{5, 4}, {0, 4}, {5, 8}, {10, 0}, {1, 1}};
    for (float v : {kNan, kInf, -kInf, 1e30f, kMax}) {
        for (const auto& [x, y] : places) {
            auto img = random_image(w, h, 9);
            // Green gets the value and blue its negative, so both signs are tried in one image
            // while red stays ordinary.
            img[std::size_t((y * w + x) * 4 + 1)] = v;
            img[std::size_t((y * w + x) * 4 + 2)] = -v;
            NodeParams p;
            p.sharpening_amount = 70;
            const auto out = sharpen_pass(img, w, h, p);
            const auto want = direct_sharpen(img, w, h, 1, 70);
            // The bytes are compared because a NaN kept in the margin would make a vector
            // comparison fail even for identical output.
            EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size() * sizeof(float)), 0)
                << v << " at (" << x << ", " << y << ")";
        }
    }
}

TEST(SharpenPass, SkippedWhenTheMarginLeavesNoInterior) {
    // A margin of 1 on both sides uses up the full width of 2, so the image must come back
    // unchanged.
    const auto img = random_image(2, 6, 3);
    NodeParams p;
    p.sharpening_amount = 100;
    EXPECT_EQ(sharpen_pass(img, 2, 6, p), img);
    // The margin is now 3 and the height 6, so no row is left although the image is wide enough.
    p.sharpening_radius = 3;
    const auto tall = random_image(20, 6, 4);
    EXPECT_EQ(sharpen_pass(tall, 20, 6, p), tall);
}

TEST(ClarityPass, RadiusFollowsTheWidth) {
    // The expected radii are the width divided by 50, rounded down, with a floor of 2: 720 / 50 =
    // 14.4 gives 14, and a width of 4 still gives 2. The pair 149 and 150 pins the step from 2 to
    // 3.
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
    // The 160x7 case has radius 3, so just one interior row remains, the smallest height for which
    // the pass still runs at that width.
    for (const Case& c : cases) {
        const auto img = random_image(c.w, c.h, c.w * 31 + c.h);
        NodeParams p;
        p.clarity = c.clarity;
        const auto fast = clarity_pass(img, c.w, c.h, p);
        const auto direct = direct_clarity(img, c.w, c.h, clarity_radius(c.w), c.clarity);
        ASSERT_EQ(fast.size(), direct.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            // A tolerance is needed because the fast pass keeps its sums in double, while the
            // reference adds the window in float.
            ASSERT_NEAR(fast[i], direct[i], 2e-6f) << c.w << "x" << c.h << " at " << i;
            // Counting the changed values guards against a pass that skips its work and returns
            // the input.
            changed += fast[i] != img[i];
        }
        EXPECT_GT(changed, 0u);
    }
}

TEST(ClarityPass, NanInfinitiesAndHugeValuesReachOnlyTheirOwnWindows) {
    struct Shape {
        std::uint32_t w, h;
        float clarity;
    };
    // 1300 wide: radius 26, three column strips and two row blocks, so values sit in the reach of
    // several items.
    const Shape shapes[] = {{13, 9, 60}, {40, 31, -80}, {1300, 80, 45}};
    struct Case {
        std::string name;
        std::size_t shape;
        std::vector<OddValue> odd;
    };
    std::vector<Case> cases;
    const std::pair<std::string, float> values[] = {{"NaN", kNan}, {"+inf", kInf}, {"-inf", -kInf},
                                                    {"1e30", 1e30f}, {"-2^21", -0x1p21f}};
    for (std::size_t k = 0; k < std::size(shapes); ++k) {
        // The radius differs by shape, 2 for the two small ones and 26 for the wide one, so the
        // positions are derived from it. The place (r - 1, r + 1) lies in the left margin, whose
        // pixels have no window of their own, yet interior windows reach it.
        const std::int64_t w = shapes[k].w, h = shapes[k].h, r = clarity_radius(shapes[k].w);
        const bool wide = w > 1000;
        std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> places = {
            {"centre", {w / 2, h / 2}}, {"corner", {w - 1, 0}}, {"inside the margin's reach", {r - 1, r + 1}}};
        if (wide) places.push_back({"on a strip and block boundary", {r + 512, 53}});
        else places.insert(places.end(), {{"left edge", {0, h / 2}}, {"bottom edge", {w / 3, h - 1}}});
        for (std::size_t i = 0; i < places.size(); ++i) {
            for (const auto& [vname, v] : values) {
                if (wide && (vname == "+inf" || vname == "-2^21")) continue;  // the small shapes have them
                const auto [x, y] = places[i].second;
                // The channel follows the index of the place, so red, green and blue all get their
                // turn without multiplying the number of cases.
                cases.push_back({vname + " at " + places[i].first, k, {{x, y, int(i % 3), v}}});
            }
        }
    }
    // Several in one window: opposite infinities make NaN, the largest floats (summed directly, as
    // their encodings are far beyond the running sums' range), a huge value beside an infinity is
    // summed in order.
    cases.push_back({"+inf and -inf", 1, {{18, 14, 1, kInf}, {21, 16, 1, -kInf}, {30, 3, 1, kInf}}});
    // Shape 1 has radius 2, so the window centred on (20, 15) spans columns 18 to 22 and rows 13
    // to 17 and holds all three values, while windows further out hold one or two of them.
    cases.push_back({"twice the largest float", 1, {{18, 14, 0, kMax}, {19, 15, 0, kMax}, {22, 17, 0, -kMax}}});
    cases.push_back({"huge beside an infinity and NaN", 1, {{18, 14, 2, -1e35f}, {20, 14, 2, kInf}, {25, 14, 2, kNan}}});
    cases.push_back({"all channels of one pixel", 2, {{700, 40, 0, kNan}, {700, 40, 1, kInf}, {700, 40, 2, 1e20f}}});
    // Alpha enters neither the window sums nor the weight, so the colours must match the render
    // without these values bit for bit, even beside a NaN.
    cases.push_back({"alpha only", 1, {{18, 14, 3, kNan}, {5, 5, 3, -kInf}, {0, 30, 3, 1e30f}}});

    tbb::task_arena one(1);
    for (const Case& c : cases) {
        const Shape& sh = shapes[c.shape];
        const std::int64_t w = sh.w, h = sh.h, r = clarity_radius(sh.w);
        auto clean = random_image(sh.w, sh.h, 40 + std::uint32_t(c.shape));
        // The comparison image has 0 in these places because an odd value counts as 0 in the
        // running sums. Both renders then carry the same sums wherever the value is out of reach.
        for (const OddValue& o : c.odd) clean[std::size_t((o.y * w + o.x) * 4 + o.ch)] = 0.0f;
        auto img = clean;
        for (const OddValue& o : c.odd) img[std::size_t((o.y * w + o.x) * 4 + o.ch)] = o.v;
        NodeParams p;
        p.clarity = sh.clarity;
        std::vector<float> serial;
        // In an arena with one slot the pass works on a single thread, which gives a fixed result
        // to hold the parallel run against.
        one.execute([&] { serial = clarity_pass(img, sh.w, sh.h, p); });
        const auto out = clarity_pass(img, sh.w, sh.h, p);
        ASSERT_EQ(std::memcmp(serial.data(), out.data(), out.size() * sizeof(float)), 0) << c.name;
        const auto without = clarity_pass(clean, sh.w, sh.h, p);
        const auto img_encoded = encoded(img);
        // A value's own pixel (its weight, or its copy in the margin) and, in its channel, the windows
        // that hold it follow the formula exactly; everything else is untouched by it, so it is the
        // render of the image with 0 in its place, bit for bit.
        auto reached = [&](std::int64_t x, std::int64_t y, int ch) {
            // Margin pixels have no window, so an odd value nearby can't change them; just one on
            // the pixel itself does.
            const bool inner = x >= r && x < w - r && y >= r && y < h - r;
            for (const OddValue& o : c.odd) {
                // An odd colour value marks all channels of its own pixel, since it changes the
                // shared weight. An odd alpha marks alpha alone.
                if (o.x == x && o.y == y && (o.ch < 3 || ch == 3)) return true;
                if (inner && o.ch == ch && std::abs(o.x - x) <= r && std::abs(o.y - y) <= r) return true;
            }
            return false;
        };
        std::size_t direct = 0;
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    const float got = out[std::size_t((y * w + x) * 4 + ch)];
                    if (reached(x, y, ch)) {
                        ++direct;
                        const float want = direct_clarity_at(img_encoded, w, h, r, sh.clarity, x, y, ch);
                        ASSERT_TRUE(same_bits(got, want))
                            << c.name << ": (" << x << ", " << y << ") channel " << ch << ": " << got << ", direct " << want;
                    } else {
                        const float want = without[std::size_t((y * w + x) * 4 + ch)];
                        ASSERT_TRUE(same_bits(got, want))
                            << c.name << ": (" << x << ", " << y << ") channel " << ch << ": " << got << ", without " << want;
                    }
                }
            }
        }
        // If `reached` matched nothing, the formula branch above would go untested without any
        // failure.
        EXPECT_GT(direct, 0u) << c.name;
    }
}

TEST(ClarityPass, SkippedOnImagesTooSmallForTheWindow) {
    // The radius is 2 at this width, and 4 - 2 * 2 leaves no interior column. The image must come
    // back exactly, without even the rounding of an encode and decode.
    const auto img = random_image(4, 40, 5);
    NodeParams p;
    p.clarity = 100;
    EXPECT_EQ(clarity_pass(img, 4, 40, p), img);
}

// Switches on every group of steps at once, with mixed signs. Red and blue curves stay empty so
// that channels with and without a curve of their own run together. Tests of the kernel alone have
// to set sharpening and clarity back to 0 before calling the full run.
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
    // The range goes beyond 0..1 on purpose: with default settings no step may clamp.
    const auto img = random_image(17, 5, 11, -0.5f, 1.5f);
    EXPECT_EQ(run_zone_a(img, 17, 5, NodeParams{}), img);
}

TEST(RunZoneA, KernelThenSharpeningThenClarity) {
    const std::uint32_t w = 40, h = 30;
    const auto img = random_image(w, h, 21);
    const NodeParams p = everything_on();
    std::vector<float> expected = img;
    // Builds the expected image stage by stage. The kernel has to finish the whole image first,
    // because both passes read neighbouring pixels, and clarity has to see the sharpened values.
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
    // The 14 extra pixels no longer fit rows of 37, so the data is treated as one row of 111 + 14
    // = 125 pixels. That is not a multiple of 4, 8 or 16, which leaves a remainder after full
    // blocks.
    const std::uint32_t w = static_cast<std::uint32_t>(img.size() / 4);
    // The first set clears sharpening and clarity after everything_on, and the others leave them
    // at their defaults, because the expected image is made by the kernel alone. The sets also
    // include a hue beyond a full turn, a saturation above 100 and unsorted curve knots.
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

// One test per vector width.
using testing::LaneWidth;
CORLITH_LANE_WIDTHS(LaneWidth);

TEST_P(LaneWidth, KernelBlocksGiveTheOnePixelKernelsBits) {
    const int lanes = GetParam();
    const std::uint32_t w = 203, h = 7;  // not a multiple of four, eight or sixteen
    auto img = random_image(w, h, 23, -0.2f, 1.3f);
    // These indices fall on green of pixel 3, blue of pixel 10 and green of pixel 15. Ordinary
    // pixels share their blocks, so an odd value that leaks into another lane shows up.
    img[13] = std::numeric_limits<float>::quiet_NaN();
    img[42] = std::numeric_limits<float>::infinity();
    img[61] = -0.0f;
    NodeParams p = everything_on();
    // More than two full turns below zero: -725 + 3 * 360 = 355. Adding 360 just once would not
    // bring it into range.
    p.cg_global_hue = -725;
    const detail::KernelPlan plan(p);
    auto one = img;
    for (std::size_t i = 0; i < one.size(); i += 4) zone_a_pixel(p, &one[i]);
    auto blocks = img;
    detail::apply_kernel_range_lanes(plan, blocks.data(), std::size_t{w} * h, lanes);
    EXPECT_EQ(std::memcmp(blocks.data(), one.data(), one.size() * sizeof(float)), 0) << "in place";
    // The fill value marks floats that were never written. Alpha must be carried across here too,
    // whereas the in-place call simply finds it already there.
    std::vector<float> apart(img.size(), -7.0f);  // read from one buffer, written to another
    detail::apply_kernel_range_lanes(plan, img.data(), apart.data(), std::size_t{w} * h, lanes);
    EXPECT_EQ(std::memcmp(apart.data(), one.data(), one.size() * sizeof(float)), 0) << "apart";
}

TEST_P(LaneWidth, CurvesOnBlocksAreTheOnePixelCurvesBitForBit) {
    const int lanes = GetParam();
    // Knots hit exactly, values either side of the ends, duplicate and unsorted knots, NaN and
    // infinities: every branch of the one-pixel curve against the branch-free block version.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.25f, 0.5f, 0.75f, 0.3f, 0.7f, 0.1f, 0.9f,
                                 -0.2f, 1.4f, inf, -inf, nan, 1e-30f, 0.999999f, 0.6f};
    for (int i = 0; i <= 200; ++i) values.push_back(-0.1f + 0.006f * float(i));
    std::vector<float> img;
    // Steps of 7 and 13 share no factor with the 219 values, so each colour channel meets each
    // value once, in a different mix per pixel.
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
    // Offsets 1, 3 and 5 pair each master curve with different channel curves, so set 0 uses
    // curves 0, 1, 3 and 5. Odd sets leave blue empty to cover a channel without its own curve.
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
        auto blocks = img;
        detail::apply_kernel_range_lanes(plan, blocks.data(), img.size() / 4, lanes);
        ASSERT_EQ(std::memcmp(blocks.data(), one.data(), one.size() * sizeof(float)), 0) << "curve set " << a;
    }
}

TEST_P(LaneWidth, ClarityColumnSumsLeaveOutValuesThatAreNotOrdinary) {
    const int lanes = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::size_t n = 37 * 4;  // a tail after the last full vector at every width
    // What the sums take in: a value when it is ordinary, else 0.
    auto ordinary = [](float v) { return std::fabs(v) <= detail::kClarityOrdinaryLimit ? v : 0.0f; };
    struct Case {
        std::string name;
        std::vector<std::pair<std::size_t, float>> add, sub;  // (float index, value)
        bool add_odd, sub_odd;
    };
    // The first case uses 2^20 with both signs and expects no odd report; the second includes the
    // next float above it. Alpha positions such as 3 and 147 count as well, although the picture
    // never uses their sums.
    const Case cases[] = {
        {"ordinary values only", {{5, -3.0f}, {6, 0x1p20f}, {7, -0x1p20f}}, {{4, 0x1p20f}}, false, false},
        {"NaN, infinities and huge values in R, G, B", {{0, nan}, {17, inf}, {42, -inf}, {146, 0x1.000002p20f}},
         {{1, nan}, {18, -1e30f}, {144, inf}}, true, true},
        {"in the tail only", {{145, nan}}, {{146, -inf}}, true, true},
        {"in alpha", {{3, nan}, {147, inf}}, {{11, inf}, {143, nan}}, true, true},
    };
    for (const Case& c : cases) {
        auto add = random_image(37, 1, 3, -2.0f, 2.0f);
        auto sub = random_image(37, 1, 4, -2.0f, 2.0f);
        for (auto [i, v] : c.add) add[i] = v;
        for (auto [i, v] : c.sub) sub[i] = v;
        // Nothing taken off; a row taken off as reported when it was added; a clean row taken off
        // through the path for odd rows, which must agree.
        for (int mode : {0, 1, 2}) {
            // With `sub_odd` set, mode 1 already passes true for the flag, so mode 2 would repeat
            // the same call.
            if (mode == 2 && c.sub_odd) continue;
            std::vector<double> col(n), expected(n);
            // Starting from values other than zero shows that the function adds to the columns and
            // does not overwrite them.
            for (std::size_t i = 0; i < n; ++i) col[i] = expected[i] = 0.25 * double(i);
            for (std::size_t i = 0; i < n; ++i) {
                // A value left out when its row was added must also be left out when the row is
                // taken off. Subtracting an infinity that never went in would spoil the column for
                // all later windows.
                if (mode == 0) expected[i] += double(ordinary(add[i]));
                else expected[i] += double(ordinary(add[i])) - double(ordinary(sub[i]));
            }
            // In mode 0 there is no row to take off, so the pointer is null even where the flag is
            // true; the flag must not cause a read. The return value reports on the added row
            // alone, which is why it is the same in all modes.
            const bool odd = detail::clarity_columns_add_lanes(col.data(), add.data(), mode == 0 ? nullptr : sub.data(),
                                                               mode == 2 || c.sub_odd, n, lanes);
            EXPECT_EQ(odd, c.add_odd) << c.name << ", mode " << mode;
            EXPECT_EQ(std::memcmp(col.data(), expected.data(), n * sizeof(double)), 0) << c.name << ", mode " << mode;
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
        // Splitting the work among threads must not change the order in which any sum is formed.
        // If a chunk's starting sums depended on the scheduling, the bytes would differ from this
        // run.
        one.execute([&] { serial = run_zone_a(img, c.w, c.h, p); });
        const auto parallel = run_zone_a(img, c.w, c.h, p);
        ASSERT_EQ(serial.size(), parallel.size());
        EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0) << c.w;
    }
}

}  // namespace
}  // namespace corlith::dag
