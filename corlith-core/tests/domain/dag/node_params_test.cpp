/*
 * Checks the defaults of NodeParams, the mapping between parameter ids, their text names and the
 * members they address, and the reading of curve points from JSON values. Ids split into two
 * kinds: numeric_member reaches the float members and curve_member the point lists, and each
 * returns null for an id of the other kind tried here. Loops over kParamIdCount cover the whole id
 * range, while tables pin chosen names, positions and error texts.
 */
#include "domain/dag/node_params.hpp"

#include <gtest/gtest.h>

#include "domain/json/value.hpp"

namespace corlith::dag {
namespace {

using json::Array;
using json::Value;

TEST(NodeParams, DefaultsAreTheNewEngineValues) {
    const NodeParams p;
    EXPECT_EQ(p.cg_blending, 50.0f);
    EXPECT_EQ(p.sharpening_radius, 1.0f);
    EXPECT_EQ(p.sharpening_detail, 25.0f);
    EXPECT_EQ(p.noise_reduction_detail, 50.0f);
    EXPECT_EQ(p.crop_right, 1.0f);
    EXPECT_EQ(p.crop_bottom, 1.0f);
    EXPECT_TRUE(p.enable_lens_profile && p.enable_distortion_correction && p.enable_vignetting_correction &&
                p.enable_ca_correction);
    EXPECT_EQ(p.output_profile, OutputProfile::SRgb);
    EXPECT_EQ(p.rendering_intent, RenderingIntent::RelativeColorimetric);
    EXPECT_FALSE(p.tone_curve_enabled || p.hsl_enabled || p.color_grading_enabled || p.flip_horizontal ||
                 p.flip_vertical || p.soft_proofing_enabled || p.gamut_warning_enabled);
    EXPECT_TRUE(p.tone_curve_points.empty() && p.tone_curve_r.empty() && p.tone_curve_g.empty() &&
                p.tone_curve_b.empty());
    EXPECT_FALSE(p.soft_proof_profile.has_value());
    // Every id-addressed number other than blending defaults to 0.
    for (std::size_t i = 0; i < kParamIdCount; ++i) {
        const auto id = static_cast<ParamId>(i);
        // Curve ids give a null pointer here and are passed over. A new id-addressed float with a
        // nonzero default needs its own exception beside CgBlending, which is 50.
        if (const float* m = numeric_member(p, id); m != nullptr && id != ParamId::CgBlending) {
            EXPECT_EQ(*m, 0.0f) << param_id_name(id);
        }
    }
}

TEST(ParamId, NamesRoundTripAndNumbersArePositions) {
    for (std::size_t i = 0; i < kParamIdCount; ++i) {
        const auto id = static_cast<ParamId>(i);
        const auto back = parse_param_id(param_id_name(id));
        // An assertion rather than an expectation, so the test stops before an empty optional is
        // dereferenced.
        ASSERT_TRUE(back.has_value()) << i;
        EXPECT_EQ(*back, id);
    }
    struct Case {
        const char* text;
        std::optional<int> number;
    };
    // A nullopt row must be refused: matching is case-sensitive, takes no bare prefix such as
    // tone_curve, and rejects the member spelling cg_shadow_hue where the id is cg_shadows_hue.
    // The numbers fix enum positions, so inserting an id before exposure's successors shifts the
    // later rows.
    const Case cases[] = {
        {"exposure", 0},           {"sharpening", 12},          {"cg_shadows_hue", 15},
        {"cg_balance", 23},        {"cg_blending", 24},         {"tone_curve_rgb", 25},
        {"tone_curve_red", 26},    {"tone_curve_green", 27},    {"tone_curve_blue", 28},
        {"hsl_red_hue", 29},       {"hsl_aqua_saturation", 42}, {"hsl_magenta_luminance", 52},
        {"Exposure", std::nullopt}, {"tone_curve", std::nullopt}, {"sharpening_radius", std::nullopt},
        {"cg_shadow_hue", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto id = parse_param_id(c.text);
        ASSERT_EQ(id.has_value(), c.number.has_value()) << c.text;
        if (id) {
            EXPECT_EQ(static_cast<int>(*id), *c.number) << c.text;
        }
    }
    // Names written out for curves differ from the tone_curve_rgb and tone_curve_blue spellings in
    // the table. The loop at the top parses the written names back, so the parser has to accept
    // both forms.
    EXPECT_EQ(param_id_name(ParamId::ToneCurvePoints), "tone_curve_points");
    EXPECT_EQ(param_id_name(ParamId::ToneCurveB), "tone_curve_b");
}

TEST(ParamId, IdsAddressTheirMembers) {
    NodeParams p;
    *numeric_member(p, ParamId::Sharpening) = 7.0f;
    *numeric_member(p, ParamId::CgShadowsHue) = 8.0f;
    *numeric_member(p, ParamId::CgBalance) = 9.0f;
    *numeric_member(p, ParamId::HslMagentaLuminance) = 10.0f;
    EXPECT_EQ(p.sharpening_amount, 7.0f);
    EXPECT_EQ(p.cg_shadow_hue, 8.0f);
    EXPECT_EQ(p.cg_balance, 9.0f);
    // Blending sits at 24, right after balance at 23, so its untouched default shows that the
    // write did not land one member off.
    EXPECT_EQ(p.cg_blending, 50.0f);
    EXPECT_EQ(p.hsl_magenta_luminance, 10.0f);
    EXPECT_EQ(numeric_member(p, ParamId::ToneCurveR), nullptr);
    EXPECT_EQ(curve_member(p, ParamId::ToneCurveG), &p.tone_curve_g);
    EXPECT_EQ(curve_member(p, ParamId::Exposure), nullptr);
}

TEST(ParseCurvePoints, ReadsPairsInOrderAndNamesTheFailingItem) {
    // The x values run from 1 down to 0.1 and one y is -2, so points are neither sorted nor
    // clamped; integers and fractions both count as numbers.
    const Value good{Array{Value{Array{Value{1}, Value{0.25}}}, Value{Array{Value{0.1}, Value{-2}}}}};
    const auto pts = parse_curve_points(good, ParamId::ToneCurveR);
    ASSERT_TRUE(pts.has_value());
    EXPECT_EQ(*pts, (CurvePoints{{1.0f, 0.25f}, {0.1f, -2.0f}}));

    EXPECT_EQ(parse_curve_points(Value{Array{}}, ParamId::ToneCurveR), CurvePoints{});

    struct Case {
        Value value;
        ParamId id;
        const char* param;
        const char* message;
    };
    // In the first row [0, 0] is valid and [0.5] is not, so one bad item fails the whole list and
    // the message quotes that item. The string "1" is not converted to a number.
    const Case cases[] = {
        {Value{Array{Value{Array{Value{0}, Value{0}}}, Value{Array{Value{0.5}}}}}, ParamId::ToneCurveR,
         "tone_curve_r", "expected [[x, y], ...], got item [0.5]"},
        {Value{3}, ParamId::ToneCurvePoints, "tone_curve_points", "expected array of points, got 3"},
        {Value{"x"}, ParamId::ToneCurveB, "tone_curve_b", "expected array of points, got \"x\""},
        {Value{Array{Value{Array{Value{0}, Value{"1"}}}}}, ParamId::ToneCurveG, "tone_curve_g",
         "expected [[x, y], ...], got item [0,\"1\"]"},
        {Value{Array{Value{Array{Value{0}, Value{1}, Value{2}}}}}, ParamId::ToneCurveG, "tone_curve_g",
         "expected [[x, y], ...], got item [0,1,2]"},
        {Value{Array{Value{nullptr}}}, ParamId::ToneCurveG, "tone_curve_g",
         "expected [[x, y], ...], got item null"},
    };
    for (const Case& c : cases) {
        const auto r = parse_curve_points(c.value, c.id);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error(), (ParamError{c.param, c.message}));
    }
}

TEST(ParseCurvePoints, RoundsThroughDoubleToNearestF32) {
    // 2^53 + 1 as an integer becomes the double 2^53 first, then the f32 2^53.
    const Value v{Array{Value{Array{Value{std::uint64_t{9007199254740993ULL}}, Value{0.1}}}}};
    const auto pts = parse_curve_points(v, ParamId::ToneCurvePoints);
    ASSERT_TRUE(pts.has_value());
    // A power of two is exact in f32, so plain equality is enough.
    EXPECT_EQ((*pts)[0].x, 9007199254740992.0f);
    EXPECT_EQ((*pts)[0].y, 0.1f);
}

}  // namespace
}  // namespace corlith::dag
