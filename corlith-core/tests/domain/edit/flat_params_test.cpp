/*
 * Checks two conversions around flat parameter names: writing a NodeParams as one flat JSON
 * object, and setting a single float of an EditSettings by name. The first is compared with a
 * complete expected text and then probed for single members. The second is run over every ParamId
 * name, with the whole settings compared after each call. The two sides spell some names
 * differently, such as `cg_shadow_hue` in the map and `cg_shadows_hue` for setting, so a key of
 * the map cannot simply be handed back.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "domain/edit/flat_params.hpp"

namespace corlith::edit {
namespace {

// The text is compared byte for byte, so the order of the keys and the form of the numbers (0.0,
// not 0) count. Not every default is zero: blending and noise detail are 50.0, sharpening has
// radius 1.0 and detail 25.0, the crop ends at 1.0, and the four lens corrections are on.
constexpr const char* kNewEngineMap =
    R"({"temperature":0.0,"tint":0.0,"exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,)"
    R"("whites":0.0,"blacks":0.0,"vibrance":0.0,"saturation":0.0,"clarity":0.0,"dehaze":0.0,)"
    R"("tone_curve_enabled":false,"tone_curve_points":[],"tone_curve_r":[],"tone_curve_g":[],"tone_curve_b":[],)"
    R"("hsl_enabled":false,)"
    R"("hsl_red_hue":0.0,"hsl_red_saturation":0.0,"hsl_red_luminance":0.0,)"
    R"("hsl_orange_hue":0.0,"hsl_orange_saturation":0.0,"hsl_orange_luminance":0.0,)"
    R"("hsl_yellow_hue":0.0,"hsl_yellow_saturation":0.0,"hsl_yellow_luminance":0.0,)"
    R"("hsl_green_hue":0.0,"hsl_green_saturation":0.0,"hsl_green_luminance":0.0,)"
    R"("hsl_aqua_hue":0.0,"hsl_aqua_saturation":0.0,"hsl_aqua_luminance":0.0,)"
    R"("hsl_blue_hue":0.0,"hsl_blue_saturation":0.0,"hsl_blue_luminance":0.0,)"
    R"("hsl_purple_hue":0.0,"hsl_purple_saturation":0.0,"hsl_purple_luminance":0.0,)"
    R"("hsl_magenta_hue":0.0,"hsl_magenta_saturation":0.0,"hsl_magenta_luminance":0.0,)"
    R"("color_grading_enabled":false,"cg_shadow_hue":0.0,"cg_shadow_saturation":0.0,"cg_midtone_hue":0.0,)"
    R"("cg_midtone_saturation":0.0,"cg_highlight_hue":0.0,"cg_highlight_saturation":0.0,"cg_global_hue":0.0,)"
    R"("cg_global_saturation":0.0,"cg_blending":50.0,"cg_balance":0.0,)"
    R"("sharpening_amount":0.0,"sharpening_radius":1.0,"sharpening_detail":25.0,"sharpening_masking":0.0,)"
    R"("noise_reduction_luminance":0.0,"noise_reduction_color":0.0,"noise_reduction_detail":50.0,)"
    R"("enable_lens_profile":true,"enable_distortion_correction":true,"enable_vignetting_correction":true,)"
    R"("enable_ca_correction":true,)"
    R"("crop_left":0.0,"crop_top":0.0,"crop_right":1.0,"crop_bottom":1.0,"rotation":0.0,)"
    R"("flip_horizontal":false,"flip_vertical":false,"output_profile":"SRgb","soft_proofing_enabled":false,)"
    R"("soft_proof_profile":null,"gamut_warning_enabled":false,"rendering_intent":"RelativeColorimetric"})";

// A new member or a changed default in NodeParams that reaches the map must be entered in the
// expected text too.
TEST(FlatParamMap, NewEngineGolden) { EXPECT_EQ(serialize_flat_param_map(model::NodeParams{}), kNewEngineMap); }

TEST(FlatParamMap, ValuesCurvesAndNames) {
    model::NodeParams p;
    p.tone_curve_points = {{0, 0}, {1, 1}};
    p.cg_shadow_hue = 30;
    p.crop_right = 0.1f + 0.5f;
    p.output_profile = model::OutputProfile::DisplayP3;
    p.rendering_intent = model::RenderingIntent::Saturation;
    // The quotes inside the name must come out escaped. The expected part is a raw literal, so its
    // backslashes are really in the map.
    p.soft_proof_profile = "Printer \"A\"";
    // JSON has no way to write infinity, so the member is kept with the value null.
    p.exposure = std::numeric_limits<float>::infinity();
    std::string map = serialize_flat_param_map(p);
    for (const char* part : {R"("tone_curve_points":[[0.0,0.0],[1.0,1.0]])", R"("cg_shadow_hue":30.0)",
                             R"("crop_right":0.6)", R"("output_profile":"DisplayP3")",
                             R"("rendering_intent":"Saturation")", R"("soft_proof_profile":"Printer \"A\"")",
                             R"("exposure":null)"}) {
        // Each part is searched for on its own, so the order of members plays no role here.
        EXPECT_NE(map.find(part), std::string::npos) << part;
    }
    // The map must not use the plural spelling, which belongs to the names that apply_flat_param
    // takes.
    EXPECT_EQ(map.find("cg_shadows_hue"), std::string::npos);
    // Both lists follow the numeric values of their enums, since the loop casts the index: 3 must
    // give DisplayP3 and Saturation. Reordering an enum breaks this.
    const char* profiles[] = {"SRgb", "AdobeRgb", "ProPhotoRgb", "DisplayP3"};
    const char* intents[] = {"Perceptual", "RelativeColorimetric", "AbsoluteColorimetric", "Saturation"};
    for (int i = 0; i < 4; ++i) {
        p.output_profile = static_cast<model::OutputProfile>(i);
        p.rendering_intent = static_cast<model::RenderingIntent>(i);
        map = serialize_flat_param_map(p);
        // Key and both quotes are part of the search, so neither a longer name nor the same word
        // under another key can match.
        EXPECT_NE(map.find(std::string("\"output_profile\":\"") + profiles[i] + "\""), std::string::npos);
        EXPECT_NE(map.find(std::string("\"rendering_intent\":\"") + intents[i] + "\""), std::string::npos);
    }
}

TEST(ApplyFlatParam, TheTwentyFiveNames) {
    // States the expected target of each name independently of the code under test. The pointer
    // refers into `s` and is valid only as long as `s` lives; null means the name must be refused.
    auto field = [](EditSettings& s, std::string_view name) -> float* {
        if (name == "temperature") return &s.white_balance.temperature;
        if (name == "tint") return &s.white_balance.tint;
        if (name == "exposure") return &s.basic_tone.exposure;
        if (name == "contrast") return &s.basic_tone.contrast;
        if (name == "highlights") return &s.basic_tone.highlights;
        if (name == "shadows") return &s.basic_tone.shadows;
        if (name == "whites") return &s.basic_tone.whites;
        if (name == "blacks") return &s.basic_tone.blacks;
        if (name == "vibrance") return &s.basic_tone.vibrance;
        if (name == "saturation") return &s.basic_tone.saturation;
        if (name == "clarity") return &s.basic_tone.clarity;
        if (name == "dehaze") return &s.basic_tone.dehaze;
        if (name == "cg_shadows_hue") return &s.color_grading.shadows_hue;
        if (name == "cg_shadows_saturation") return &s.color_grading.shadows_saturation;
        if (name == "cg_midtones_hue") return &s.color_grading.midtones_hue;
        if (name == "cg_midtones_saturation") return &s.color_grading.midtones_saturation;
        if (name == "cg_highlights_hue") return &s.color_grading.highlights_hue;
        if (name == "cg_highlights_saturation") return &s.color_grading.highlights_saturation;
        if (name == "cg_global_hue") return &s.color_grading.global_hue;
        if (name == "cg_global_saturation") return &s.color_grading.global_saturation;
        if (name == "cg_blending") return &s.color_grading.blending;
        if (name == "cg_balance") return &s.color_grading.balance;
        if (name == "sharpening") return &s.detail.sharpening;
        if (name == "noise_reduction_luminance") return &s.detail.noise_reduction_luminance;
        if (name == "noise_reduction_color") return &s.detail.noise_reduction_color;
        return nullptr;
    };
    // Every ParamId name: the 25 reach exactly their field, the others (curves, HSL) change nothing.
    int taken = 0;
    // Walks the ids by number, which needs them to run from 0 without gaps.
    for (std::size_t i = 0; i < model::kParamIdCount; ++i) {
        std::string_view name = model::param_id_name(static_cast<model::ParamId>(i));
        SCOPED_TRACE(std::string(name));
        // Fresh settings for each name keep an earlier write from hiding a wrong one.
        EditSettings s = default_edit_settings();
        // The value is out of the ordinary for a hue or for sharpening, yet it must be stored
        // exactly, without clamping.
        bool ok = apply_flat_param(s, name, -20.0f);
        EditSettings expected = default_edit_settings();
        if (float* f = field(expected, name)) {
            *f = -20.0f;
            ++taken;
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(ok);
        }
        // Comparing everything also catches a write to a second field, or any change made by a
        // refused name.
        EXPECT_EQ(s, expected);
    }
    // Without this count, a name that vanished from ParamId would go unnoticed, as the loop would
    // never ask for it.
    EXPECT_EQ(taken, 25);
    // Names must match exactly: a capital, a trailing blank, a group name, an empty name and keys
    // that occur only in the flat map are all refused.
    for (const char* other : {"Exposure", "sharpening_amount", "cg_shadow_hue", "hsl_red_hue", "tone_curve_points",
                              "sharpening_radius", "basic_tone", "exposure ", ""}) {
        EditSettings s = default_edit_settings();
        EXPECT_FALSE(apply_flat_param(s, other, 1.0f)) << other;
        EXPECT_EQ(s, default_edit_settings());
    }
}

}  // namespace
}  // namespace corlith::edit
