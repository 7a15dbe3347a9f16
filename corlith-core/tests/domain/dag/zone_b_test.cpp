#include "domain/dag/zone_b.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "display_values.hpp"
#include "lane_widths.hpp"
#include "test_images.hpp"

namespace corlith::dag {
namespace {

using testing::random_image;

AiMask ai_layer(model::MaskValues mask, std::uint32_t w, std::uint32_t h) {
    AiMask l;
    l.id = "mask";
    l.mask = std::move(mask);
    l.mask_width = w;
    l.mask_height = h;
    return l;
}

model::MaskValues as_mask(const std::vector<float>& values) { return {values.begin(), values.end()}; }

float weight(const LocalAdjustmentLayer& layer, float u, float v) { return mask_weight(layer, u, v).weight; }

TEST(MaskWeight, AiMaskIsBilinearBetweenCellCentresAndInverts) {
    AiMask l = ai_layer({0.1f, 0.2f, 0.3f, 0.4f}, 2, 2);
    // Cell centres at 0.25 and 0.75; between them the values blend, beyond them the edge cell holds.
    struct Case {
        float u, v, w;
    };
    const Case cases[] = {
        {0.25f, 0.25f, 0.1f}, {0.75f, 0.25f, 0.2f}, {0.25f, 0.75f, 0.3f}, {0.75f, 0.75f, 0.4f},
        {0.5f, 0.25f, 0.15f}, {0.25f, 0.5f, 0.2f},  {0.5f, 0.5f, 0.25f},  {0.375f, 0.25f, 0.125f},
        {0.0f, 0.0f, 0.1f},   {-3.0f, 7.0f, 0.3f},  {1.0f, 1.0f, 0.4f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.1f},
    };
    for (const Case& c : cases) EXPECT_NEAR(weight(l, c.u, c.v), c.w, 1e-6f) << c.u << "," << c.v;
    l.mask = {1.0f, 0.0f, 2.0f, -1.0f};
    l.invert = true;
    EXPECT_EQ(weight(l, 0.25f, 0.25f), 0.0f);
    EXPECT_EQ(weight(l, 0.75f, 0.25f), 1.0f);
    EXPECT_EQ(weight(l, 0.25f, 0.75f), 0.0f);
    EXPECT_NEAR(weight(l, 0.5f, 0.25f), 0.5f, 1e-6f);
    l.invert = false;
    EXPECT_EQ(weight(l, 0.25f, 0.75f), 1.0f);  // values beyond 0..1 are clamped after blending
    EXPECT_EQ(weight(l, 0.75f, 0.75f), 0.0f);

    struct Empty {
        model::MaskValues mask;
        std::uint32_t w, h;
    };
    const Empty empties[] = {{{}, 2, 2}, {{1.0f}, 0, 1}, {{1.0f}, 1, 0}, {{1.0f}, 2, 2}};
    for (const Empty& e : empties) {
        // The last one is shorter than its declared size: cells past the end read 0.
        EXPECT_EQ(weight(ai_layer(e.mask, e.w, e.h), 0.9f, 0.9f), 0.0f);
    }
    l.enabled = false;
    l.mask = {1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(weight(l, 0.0f, 0.0f), 0.0f);
}

TEST(MaskWeight, LinearGradientBand) {
    LinearGradient l;
    l.gradient = {.start_x = 0.0f, .start_y = 0.25f, .end_x = 0.0f, .end_y = 0.75f, .feather = 0.0f, .adjustment_params = {}};
    struct Case {
        float feather;
        float v;
        float w;
    };
    const Case cases[] = {
        {0.0f, 0.2f, 0.0f},  {0.0f, 0.25f, 1.0f}, {0.0f, 0.5f, 1.0f}, {0.0f, 0.75f, 1.0f},
        {0.0f, 0.8f, 0.0f},  {0.25f, 0.3125f, 0.5f}, {0.25f, 0.6875f, 0.5f}, {0.25f, 0.5f, 1.0f},
        {0.9f, 0.3125f, 0.25f},  // feather limited to 0.5
        {-1.0f, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        l.gradient.feather = c.feather;
        EXPECT_NEAR(weight(l, 0.3f, c.v), c.w, 1e-6f) << c.feather << " " << c.v;
    }
    l.gradient.end_y = l.gradient.start_y;
    EXPECT_EQ(weight(l, 0.9f, 0.1f), 1.0f);
}

TEST(MaskWeight, RadialGradientInsideRampAndInvertedRamp) {
    RadialGradient l;
    l.gradient = {.center_x = 0.5f, .center_y = 0.5f, .radius_x = 0.25f, .radius_y = 0.5f, .feather = 0.0f,
                  .invert = false, .adjustment_params = {}};
    struct Case {
        float feather;
        bool invert;
        float u;  // on the horizontal axis: d = |u - 0.5| / 0.25
        float w;
    };
    const Case cases[] = {
        {0.0f, false, 0.5f, 1.0f},   {0.0f, false, 0.7f, 1.0f},  {0.0f, false, 0.75f, 0.0f},
        {0.0f, false, 0.9f, 0.0f},   {0.4f, false, 0.6f, 1.0f},  {0.4f, false, 0.7f, 0.5f},
        {0.2f, true, 0.5f, 0.0f},    {0.2f, true, 0.775f, 0.5f}, {0.2f, true, 1.0f, 1.0f},
        {0.0f, true, 0.76f, 1.0f},   {0.0f, true, 0.75f, 0.0f},
    };
    for (const Case& c : cases) {
        l.gradient.feather = c.feather;
        l.gradient.invert = c.invert;
        EXPECT_NEAR(weight(l, c.u, 0.5f), c.w, 1e-5f) << c.feather << " " << c.invert << " " << c.u;
    }
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        l.gradient.radius_x = bad;
        l.gradient.invert = true;
        EXPECT_EQ(weight(l, 0.0f, 0.0f), 0.0f) << bad;
    }
}

TEST(MaskWeight, BrushStrokesSumSegmentsWithFeatherAndPressure) {
    Brush l;
    EXPECT_EQ(weight(l, 0.5f, 0.5f), 0.0f);
    BrushStroke s;
    s.points = {{0.2f, 0.5f, 0.2f}, {0.8f, 0.5f, 0.4f}};
    s.size = 0.2f;
    s.flow = 1.0f;
    s.density = 1.0f;
    s.feather = 0.0f;
    l.strokes = {s};
    struct Case {
        float feather;
        float u, v;
        float w;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 0.5f, 0.3f},        // pressure halfway
        {0.0f, 0.5f, 0.65f, 0.0f},       // outside the radius
        {0.0f, 0.85f, 0.5f, 0.41667f},   // beyond the end: pressure extrapolated, distance to the end
        {0.1f, 0.5f, 0.575f, 0.15f},     // halfway down the feather ramp
        {0.1f, 0.5f, 0.52f, 0.3f},       // inside the hard core
    };
    for (const Case& c : cases) {
        l.strokes[0].feather = c.feather;
        EXPECT_NEAR(weight(l, c.u, c.v), c.w, 1e-5f) << c.u << "," << c.v;
    }
    // Flow and density scale, strokes add up and the sum is capped at 1.
    l.strokes[0].feather = 0.0f;
    l.strokes[0].flow = 0.5f;
    l.strokes[0].density = 0.5f;
    EXPECT_NEAR(weight(l, 0.5f, 0.5f), 0.075f, 1e-6f);
    BrushStroke strong = s;
    strong.points = {{0.5f, 0.5f, 5.0f}, {0.5f, 0.5f, 5.0f}};  // a dot: zero-length segment
    l.strokes.push_back(strong);
    EXPECT_EQ(weight(l, 0.5f, 0.5f), 1.0f);
    BrushStroke single = s;
    single.points = {{0.5f, 0.5f, 1.0f}};  // fewer than two points: no segment
    l.strokes = {single};
    EXPECT_EQ(weight(l, 0.5f, 0.5f), 0.0f);
    // Negative pressure is not clamped from below.
    BrushStroke negative = s;
    negative.points = {{0.2f, 0.5f, -1.0f}, {0.8f, 0.5f, -1.0f}};
    l.strokes = {negative};
    EXPECT_EQ(weight(l, 0.5f, 0.5f), -1.0f);
}

TEST(MaskWeight, ReturnsTheLayersOwnParameters) {
    Brush b;
    b.params.exposure = 1.0f;
    BrushStroke s;
    s.adjustment_params.exposure = 9.0f;
    b.strokes = {s};
    EXPECT_EQ(mask_weight(b, 0, 0).params->exposure, 1.0f);
    LinearGradient g;
    g.gradient.adjustment_params.tint = 3.0f;
    EXPECT_EQ(mask_weight(g, 0, 0).params->tint, 3.0f);
}

// Every kind of layer, with the values that take the rarer paths: an inverted mask shorter than its
// declared size, an inverted radial ramp, a brush with a repeated point, a disabled layer and one
// whose parameters are all 0 (both left out of the plan).
std::vector<LocalAdjustmentLayer> every_kind() {
    AiMask a = ai_layer(as_mask(random_image(7, 5, 2)), 14, 10);
    a.params = {.exposure = 0.7f, .temperature = -30, .tint = 20, .saturation = 40, .clarity = 25};
    AiMask shorter = ai_layer(as_mask(random_image(3, 2, 8)), 5, 7);
    shorter.invert = true;
    shorter.params = {.exposure = -1.3f, .saturation = 70};
    RadialGradient r;
    r.gradient = {.center_x = 0.4f, .center_y = 0.6f, .radius_x = 0.3f, .radius_y = 0.2f, .feather = 0.3f,
                  .invert = true, .adjustment_params = {.exposure = -0.5f, .saturation = -60}};
    Brush brush;
    brush.params = {.exposure = 0.3f, .saturation = -30};
    BrushStroke stroke;
    stroke.points = {{0.1f, 0.1f, 0.5f}, {0.6f, 0.4f, 1.0f}, {0.6f, 0.4f, 1.0f}, {0.9f, 0.9f, 0.2f}};
    stroke.size = 0.3f;
    stroke.flow = 0.8f;
    stroke.density = 0.9f;
    stroke.feather = 0.1f;
    brush.strokes = {stroke};
    LinearGradient linear;
    linear.gradient.start_x = 0.2f;
    linear.gradient.end_x = 0.7f;
    linear.gradient.end_y = 0.3f;
    linear.gradient.feather = 0.2f;
    linear.gradient.adjustment_params = {.temperature = 40, .tint = -25, .clarity = -50};
    AiMask disabled = ai_layer({1.0f}, 1, 1);
    disabled.params.exposure = 3.0f;
    disabled.enabled = false;
    const AiMask idle = ai_layer({1.0f}, 1, 1);
    return {a, disabled, r, brush, idle, shorter, linear};
}

std::vector<float> apply(const std::vector<LocalAdjustmentLayer>& layers, std::vector<float> img, std::uint32_t w,
                         std::uint32_t h) {
    return run_zone_b(layers, img, w, h);
}

TEST(RunZoneB, AdjustmentsUnderFullWeight) {
    // Saturation and clarity work on display-encoded values: their cases are written in them (the
    // layer gets to_linear of `in` and should give to_linear of `out`).
    struct Case {
        std::string name;
        LocalAdjustmentParams params;
        std::array<float, 3> in;
        std::array<float, 3> out;
        bool display = false;
    };
    const Case cases[] = {
        {"exposure", {.exposure = 1.0f}, {0.3f, 0.2f, 0.6f}, {0.6f, 0.4f, 1.0f}},
        {"temperature", {.temperature = 100.0f}, {0.4f, 0.4f, 0.4f}, {0.6f, 0.4f, 0.2f}},
        {"tint lowers green", {.tint = 100.0f}, {0.4f, 0.4f, 0.4f}, {0.4f, 0.2f, 0.4f}},
        {"saturation", {.saturation = -100.0f}, {0.8f, 0.4f, 0.2f}, {0.5f, 0.5f, 0.5f}, true},
        {"clarity is contrast about mid-grey", {.clarity = 100.0f}, {0.7f, 0.5f, 0.1f}, {0.8f, 0.5f, 0.0f}, true},
        {"unused members", {.sharpness = 50, .noise_reduction = 50, .highlights = 50, .shadows = 50},
         {0.3f, 0.2f, 0.6f}, {0.3f, 0.2f, 0.6f}},
    };
    for (const Case& c : cases) {
        AiMask l = ai_layer({1.0f}, 1, 1);
        l.params = c.params;
        auto space = [&](float v) { return c.display ? float(testing::to_linear(v)) : v; };
        const auto out = apply({l}, {space(c.in[0]), space(c.in[1]), space(c.in[2]), 0.25f}, 1, 1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], space(c.out[i]), c.display ? 4e-6f : 1e-6f) << c.name << " " << i;
        EXPECT_EQ(out[3], 0.25f) << c.name;
    }
}

// Exposure and white balance act on linear light, then saturation and clarity on the encoded
// result; a pixel below the weight threshold keeps its value exactly, only clamped.
TEST(RunZoneB, LinearStepsThenDisplayStepsAndUntouchedPixelsStayExact) {
    AiMask l = ai_layer({1.0f, 0.0005f}, 2, 1);
    l.params = {.exposure = 1.0f, .temperature = 20.0f, .clarity = 100.0f};
    const std::vector<float> px = {0.1f, 0.2f, 0.05f, 1.0f, 0.1f, 0.2f, 0.05f, 1.0f};
    const auto out = apply({l}, px, 2, 1);
    auto want = [](double v, double wb) {
        // clarity 100 at weight 1: k = 1.5 about mid-grey
        return testing::to_linear(std::clamp((testing::to_display(v * 2.0 * wb) - 0.5) * 1.5 + 0.5, 0.0, 1.0));
    };
    EXPECT_NEAR(out[0], want(0.1, 1.1), 4e-6);
    EXPECT_NEAR(out[1], want(0.2, 1.0), 4e-6);
    EXPECT_NEAR(out[2], want(0.05, 0.9), 4e-6);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out[std::size_t(i)], px[std::size_t(i)]) << i;
}

TEST(RunZoneB, WeightsThresholdAndClamping) {
    const std::vector<float> px = {0.3f, 1.5f, -0.5f, 0.5f};
    // No layers: an exact copy, out-of-range values kept.
    EXPECT_EQ(apply({}, px, 1, 1), px);
    AiMask l = ai_layer({1.0f}, 1, 1);
    l.params.exposure = 1.0f;
    l.enabled = false;
    EXPECT_EQ(apply({l}, px, 1, 1), (std::vector<float>{0.3f, 1.0f, 0.0f, 0.5f}));
    l.enabled = true;
    EXPECT_EQ(apply({l}, px, 1, 1), (std::vector<float>{0.6f, 1.0f, 0.0f, 0.5f}));
    l.mask = {0.0005f};
    EXPECT_EQ(apply({l}, px, 1, 1), (std::vector<float>{0.3f, 1.0f, 0.0f, 0.5f}));
    l.mask = {0.5f};
    const auto half = apply({l}, px, 1, 1);
    EXPECT_NEAR(half[0], 0.3f * std::sqrt(2.0f), 1e-6f);
    // Layers apply one after another; weights are not normalised.
    l.mask = {1.0f};
    EXPECT_NEAR(apply({l, l}, {0.2f, 0.1f, 0.05f, 1.0f}, 1, 1)[0], 0.8f, 1e-6f);
}

// The weights an AI mask gives a w x h render, read back through a temperature of 100 on grey
// (R = 0.5 (1 + w / 2), never clamped), with the one-pixel code and with the plan at every width.
std::vector<double> rendered_weights(const AiMask& mask, std::uint32_t w, std::uint32_t h, int lanes) {
    AiMask l = mask;
    l.params.temperature = 100.0f;
    const std::vector<LocalAdjustmentLayer> layers = {l};
    std::vector<float> img(std::size_t{w} * h * 4, 0.5f);
    if (lanes == 1) {
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) zone_b_pixel(i, &img[i * 4], layers, w, h);
    } else {
        ZoneBPlan(layers, w, h).apply(0, img.data(), std::size_t{w} * h, lanes);
    }
    std::vector<double> out(std::size_t{w} * h);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (double(img[i * 4]) - 0.5) * 4.0;
    return out;
}

// Textbook bilinear sampling at pixel centres, in double: the mask's values stand at its cell
// centres, the edge cells hold beyond them.
double bilinear(const AiMask& m, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    auto axis = [](std::uint32_t i, std::uint32_t size, std::uint32_t cells, std::uint32_t& i0, std::uint32_t& i1) {
        const double s = std::clamp((i + 0.5) * cells / size - 0.5, 0.0, double(cells - 1));
        i0 = static_cast<std::uint32_t>(std::floor(s));
        i1 = std::min(i0 + 1, cells - 1);
        return s - i0;
    };
    std::uint32_t x0, x1, y0, y1;
    const double fx = axis(x, w, m.mask_width, x0, x1);
    const double fy = axis(y, h, m.mask_height, y0, y1);
    auto at = [&](std::uint32_t cx, std::uint32_t cy) { return double(m.mask[std::size_t{cy} * m.mask_width + cx]); };
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// A mask applied at another size (the 720 preview, the full-size export) is sampled bilinearly:
// every pixel equals the bilinear reference, and a hard edge scaled up ramps through intermediate
// values, one step per pixel, instead of jumping in blocks of the scale factor.
TEST(RunZoneB, AiMasksAtOtherSizesAreSampledBilinearly) {
    struct Case {
        std::uint32_t mw, mh, w, h;
    };
    const Case cases[] = {
        {2, 2, 4, 4},       {8, 6, 64, 48},   {72, 54, 192, 144},  // up: the 1920 mask at 720 / 1920 ratios
        {64, 40, 200, 125}, {5, 3, 203, 13},  {1, 1, 7, 5},        // a 1920 mask at export size; odd sizes
        {30, 20, 12, 8},    {16, 16, 16, 16},                       // down; the render's own size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mw << "x" << c.mh << " -> " << c.w << "x" << c.h);
        // A random mask against the reference, and a hard edge between the left and the right half.
        AiMask random = ai_layer(as_mask(random_image(c.mw, c.mh, 5, 0.0f, 1.0f)), c.mw, c.mh);
        random.mask.resize(std::size_t{c.mw} * c.mh);
        AiMask edge = ai_layer(model::MaskValues(std::size_t{c.mw} * c.mh, 0.0f), c.mw, c.mh);
        for (std::size_t i = 0; i < edge.mask.size(); ++i) edge.mask[i] = i % c.mw < c.mw / 2 ? 1.0f : 0.0f;
        for (int lanes : {1, 4, 8, 16}) {
            const std::vector<double> got = rendered_weights(random, c.w, c.h, lanes);
            for (std::uint32_t y = 0; y < c.h; ++y) {
                for (std::uint32_t x = 0; x < c.w; ++x) {
                    const double expected = bilinear(random, x, y, c.w, c.h);
                    ASSERT_NEAR(got[std::size_t{y} * c.w + x], expected, 2e-6) << x << "," << y << " lanes " << lanes;
                    if (c.mw == c.w && c.mh == c.h) {
                        // At its own size the mask's values come through unchanged.
                        ASSERT_EQ(got[std::size_t{y} * c.w + x], (double(0.5f * (1.0f + random.mask[y * c.mw + x] * 0.5f)) - 0.5) * 4.0);
                    }
                }
            }
        }
        if (c.mw < 2 || c.w < 2 * c.mw) continue;
        const std::vector<double> row = rendered_weights(edge, c.w, c.h, 4);
        // The edge runs between the centres of cells mw/2 - 1 and mw/2; every pixel between them is a
        // new intermediate value, lower than the one before.
        std::size_t intermediate = 0;
        for (std::uint32_t x = 1; x < c.w; ++x) {
            const double a = row[x - 1], b = row[x];
            if (b > 1e-6 && b < 1 - 1e-6) {
                ++intermediate;
                EXPECT_LT(b, a) << x;
            }
        }
        const double scale = double(c.w) / c.mw;
        EXPECT_GE(double(intermediate), std::floor(scale) - 1) << "no ramp across the edge";
    }
}

TEST(RunZoneB, ParallelRunEqualsPerPixelRunBitForBit) {
    const std::uint32_t w = 120, h = 80;
    auto src = random_image(w, h, 9, -0.2f, 1.3f);
    // A few awkward values: out of range, infinite and not-a-number channels.
    src[0] = std::numeric_limits<float>::infinity();
    src[5] = std::numeric_limits<float>::quiet_NaN();
    src[10] = -3.0f;
    const std::vector<LocalAdjustmentLayer> layers = every_kind();
    const auto out = run_zone_b(layers, src, w, h);
    std::vector<float> expected = src;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) zone_b_pixel(i, &expected[i * 4], layers, w, h);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);
}

// One test per vector width.
using ZoneBLanes = testing::LaneWidth;
CORLITH_LANE_WIDTHS(ZoneBLanes);

TEST_P(ZoneBLanes, BlocksGiveTheOnePixelBits) {
    const std::uint32_t w = 203, h = 13;  // rows that end in a part block at every width
    auto img = random_image(w, h, 9, -0.2f, 1.3f);
    img[0] = std::numeric_limits<float>::infinity();
    img[5] = std::numeric_limits<float>::quiet_NaN();
    img[10] = -3.0f;
    img[4 * 250 + 1] = -0.0f;
    const std::vector<LocalAdjustmentLayer> layers = every_kind();
    std::vector<float> expected = img;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) zone_b_pixel(i, &expected[i * 4], layers, w, h);
    const ZoneBPlan plan(layers, w, h);
    EXPECT_EQ(plan.layers.size(), 5u);
    // The whole image at once, and pieces that start and end inside rows.
    const std::vector<std::pair<std::size_t, std::size_t>> splits = {{0, std::size_t{w} * h}, {37, 500}, {537, 1}, {538, 2101}};
    for (const auto& [first, count] : splits) {
        std::vector<float> out(img.begin() + std::ptrdiff_t(first * 4), img.begin() + std::ptrdiff_t((first + count) * 4));
        plan.apply(first, out.data(), count, GetParam());
        EXPECT_EQ(std::memcmp(out.data(), &expected[first * 4], out.size() * sizeof(float)), 0) << first << " + " << count;
    }
}

// Brush layers whose segments reach every kind of place: a long stroke of short segments, one that
// covers everything, one thinner than a pixel, repeated points, strokes from outside the image and
// far away, values that are not finite, huge coordinates, long diagonals and strokes that overlap
// past a sum of 1.
std::vector<std::pair<std::string, Brush>> brush_cases() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> step(-0.004f, 0.004f), unit(0.0f, 1.0f);
    auto stroke = [](std::vector<StrokePoint> points, float size, float feather, float flow = 0.8f, float density = 0.9f) {
        BrushStroke s;
        s.points = std::move(points);
        s.size = size;
        s.feather = feather;
        s.flow = flow;
        s.density = density;
        return s;
    };
    auto brush = [](std::vector<BrushStroke> strokes) {
        Brush b;
        b.params = {.exposure = 0.6f, .temperature = 20, .saturation = -40, .clarity = 15};
        b.strokes = std::move(strokes);
        return b;
    };
    std::vector<StrokePoint> walk;
    float x = 0.3f, y = 0.4f;
    for (int i = 0; i < 2000; ++i) {
        walk.emplace_back(x, y, unit(gen));
        x += step(gen);
        y += step(gen);
    }
    std::vector<StrokePoint> scattered;
    for (int i = 0; i < 40; ++i) scattered.emplace_back(unit(gen), unit(gen), 0.5f + unit(gen));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    return {
        {"long stroke of short segments", brush({stroke(walk, 0.08f, 0.03f)})},
        {"covers everything", brush({stroke({{0.2f, 0.2f, 1}, {0.8f, 0.7f, 0.4f}, {0.5f, 0.5f, 0.9f}}, 3.0f, 1.0f)})},
        {"thinner than a pixel", brush({stroke({{0.1f, 0.1f, 1}, {0.9f, 0.8f, 1}, {0.2f, 0.9f, 1}}, 0.002f, 0.0f)})},
        {"repeated points",
         brush({stroke({{0.5f, 0.5f, 1}, {0.5f, 0.5f, 1}, {0.5f, 0.5f + 1e-5f, 0.3f}, {0.6f, 0.5f, 2}, {0.6f, 0.5f, 2}}, 0.3f,
                       0.1f)})},
        {"from outside and far away",
         brush({stroke({{-0.4f, 0.5f, 1}, {-0.1f, 0.6f, 1}}, 0.5f, 0.2f), stroke({{5, 5, 1}, {6, 5, 1}}, 0.5f, 0.2f),
                stroke({{0.5f, -0.3f, 1}, {0.5f, 1.3f, 1}}, 0.01f, 0.0f)})},
        {"not finite",
         brush({stroke({{0.3f, 0.3f, 1}, {nan, 0.5f, 1}, {0.6f, 0.6f, 1}, {inf, 0.2f, 1}, {0.4f, -inf, 1}}, 0.2f, 0.05f),
                stroke({{0.3f, 0.3f, 1}, {0.7f, 0.3f, 1}}, inf, 0.1f), stroke({{0.3f, 0.3f, 1}, {0.7f, 0.3f, 1}}, nan, 0.1f),
                stroke({{0.3f, 0.6f, nan}, {0.7f, 0.6f, 1}}, 0.2f, nan),
                stroke({{0.3f, 0.3f, 1}, {0.7f, 0.3f, 1}}, -0.2f, 0.0f)})},
        {"feather beyond the size", brush({stroke({{0.2f, 0.5f, 1}, {0.8f, 0.5f, 0.5f}}, 0.3f, 2.0f),
                                           stroke({{0.2f, 0.3f, 1}, {0.8f, 0.3f, 0.5f}}, 0.3f, -0.5f)})},
        {"huge coordinates", brush({stroke({{1e6f, 0.5f, 1}, {-1e6f, 0.5f, 1}}, 0.2f, 0.1f),
                                    stroke({{1e7f, 1e7f, 1}, {1e7f, 1e7f, 1}}, 4e7f, 0.1f)})},
        {"long diagonals", brush({stroke(scattered, 0.05f, 0.02f)})},
        {"overlapping strokes past 1", brush({stroke(walk, 0.1f, 0.05f, 1.0f, 1.0f), stroke(scattered, 0.3f, 0.1f, 0.9f, 0.7f),
                                              stroke({{0.3f, 0.4f, 3}, {0.35f, 0.45f, -2}}, 0.2f, 0.05f)})},
    };
}

// The render visits only the segments that can reach each pixel; it gives the bits of the direct
// formula, which sums every segment for every pixel.
TEST_P(ZoneBLanes, BrushIndexGivesTheDirectFormulasBits) {
    const std::uint32_t w = 97, h = 61;  // several cells, rows that end in part blocks at every width
    const std::vector<float> img = random_image(w, h, 17, -0.1f, 1.1f);
    const std::vector<std::pair<std::size_t, std::size_t>> splits = {{0, std::size_t{w} * h}, {13, 700}, {31, 3}, {1000, 4917}};
    for (const auto& [name, layer] : brush_cases()) {
        const std::vector<LocalAdjustmentLayer> layers = {layer};
        std::vector<float> expected = img;
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) zone_b_pixel(i, &expected[i * 4], layers, w, h);
        const ZoneBPlan plan(layers, w, h);
        for (const auto& [first, count] : splits) {
            std::vector<float> out(img.begin() + std::ptrdiff_t(first * 4), img.begin() + std::ptrdiff_t((first + count) * 4));
            plan.apply(first, out.data(), count, GetParam());
            EXPECT_EQ(std::memcmp(out.data(), &expected[first * 4], out.size() * sizeof(float)), 0)
                << name << ": " << first << " + " << count;
        }
        // Every case paints somewhere: compared with the layer switched off, some pixel changed.
        Brush off = layer;
        off.enabled = false;
        const std::vector<LocalAdjustmentLayer> none = {off};
        std::vector<float> unpainted = img;
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) zone_b_pixel(i, &unpainted[i * 4], none, w, h);
        EXPECT_NE(std::memcmp(unpainted.data(), expected.data(), expected.size() * sizeof(float)), 0) << name;
    }
}

TEST_P(ZoneBLanes, ExposureFactorsAreTheLibrarysExp2) {
    // 2^(exposure × weight) for thousands of weights; 0.25 × factor is exact, so any bit of a factor
    // shows. Beyond the float range the factor is infinite or tiny and still the library's.
    const std::uint32_t w = 256, h = 64;
    std::vector<float> mask = random_image(w / 4, h, 31, 0.0f, 1.0f);  // one mask value per pixel
    for (float exposure : {1.9f, -7.3f, -20.0f, 0.001953125f, 150.0f, -150.0f}) {
        AiMask l = ai_layer(as_mask(mask), w, h);
        l.params.exposure = exposure;
        const std::vector<LocalAdjustmentLayer> layers = {l};
        std::vector<float> img(std::size_t{w} * h * 4, 0.25f);
        ZoneBPlan(layers, w, h).apply(0, img.data(), std::size_t{w} * h, GetParam());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
            const float m = mask[i];
            const float expected = m > 0.001f ? clamp01(0.25f * std::exp2(exposure * m)) : 0.25f;
            wrong += img[i * 4] != expected;
        }
        EXPECT_EQ(wrong, 0u) << "exposure " << exposure;
    }
}

}  // namespace
}  // namespace corlith::dag
