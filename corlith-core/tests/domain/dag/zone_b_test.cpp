#include "domain/dag/zone_b.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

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

TEST(MaskWeight, AiMaskSamplesNearestAndInverts) {
    AiMask l = ai_layer({0.1f, 0.2f, 0.3f, 0.4f}, 2, 2);
    // A 2 x 2 mask on a 4 x 4 render: x = 0, 1 read column 0, x = 2, 3 column 1.
    const float expected[4][4] = {{0.1f, 0.1f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.2f, 0.2f},
                                  {0.3f, 0.3f, 0.4f, 0.4f}, {0.3f, 0.3f, 0.4f, 0.4f}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(weight(l, x / 4.0f, y / 4.0f), expected[y][x]) << x << "," << y;
    }
    EXPECT_EQ(weight(l, -3.0f, 7.0f), 0.3f);  // outside: clamped to the edge cells
    EXPECT_EQ(weight(l, std::numeric_limits<float>::quiet_NaN(), 0.0f), 0.1f);
    l.mask = {1.0f, 0.0f, 2.0f, -1.0f};
    l.invert = true;
    EXPECT_EQ(weight(l, 0.0f, 0.0f), 0.0f);
    EXPECT_EQ(weight(l, 0.5f, 0.0f), 1.0f);
    EXPECT_EQ(weight(l, 0.0f, 0.5f), 0.0f);
    l.invert = false;
    EXPECT_EQ(weight(l, 0.0f, 0.5f), 1.0f);
    EXPECT_EQ(weight(l, 0.5f, 0.5f), 0.0f);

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
    struct Case {
        std::string name;
        LocalAdjustmentParams params;
        std::array<float, 3> in;
        std::array<float, 3> out;
    };
    const Case cases[] = {
        {"exposure", {.exposure = 1.0f}, {0.3f, 0.2f, 0.6f}, {0.6f, 0.4f, 1.0f}},
        {"temperature", {.temperature = 100.0f}, {0.4f, 0.4f, 0.4f}, {0.6f, 0.4f, 0.2f}},
        {"tint lowers green", {.tint = 100.0f}, {0.4f, 0.4f, 0.4f}, {0.4f, 0.2f, 0.4f}},
        {"saturation", {.saturation = -100.0f}, {0.8f, 0.4f, 0.2f}, {0.5f, 0.5f, 0.5f}},
        {"clarity is contrast about mid-grey", {.clarity = 100.0f}, {0.7f, 0.5f, 0.1f}, {0.8f, 0.5f, 0.0f}},
        {"unused members", {.sharpness = 50, .noise_reduction = 50, .highlights = 50, .shadows = 50},
         {0.3f, 0.2f, 0.6f}, {0.3f, 0.2f, 0.6f}},
    };
    for (const Case& c : cases) {
        AiMask l = ai_layer({1.0f}, 1, 1);
        l.params = c.params;
        const auto out = apply({l}, {c.in[0], c.in[1], c.in[2], 0.25f}, 1, 1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6f) << c.name << " " << i;
        EXPECT_EQ(out[3], 0.25f) << c.name;
    }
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

TEST(RunZoneB, PixelCornersSetTheMaskPosition) {
    // Left half of a 4 x 2 render under a 2 x 1 mask gets the exposure.
    AiMask l = ai_layer({1.0f, 0.0f}, 2, 1);
    l.params.exposure = 1.0f;
    const std::vector<float> img(4 * 2 * 4, 0.25f);
    const auto out = apply({l}, img, 4, 2);
    for (std::size_t y = 0; y < 2; ++y) {
        for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(out[(y * 4 + x) * 4], x < 2 ? 0.5f : 0.25f) << x << "," << y;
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
