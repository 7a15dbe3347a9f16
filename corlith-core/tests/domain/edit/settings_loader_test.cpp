/*
 * Checks how parse_edit_settings_json tells the stored forms of edit settings apart and what each
 * loads as. An object with schema_version is read as a sectioned record, a command object or an
 * array of commands is replayed over the defaults, and an object with neither is read as flat
 * members. Texts expected to load go through load, and refused texts go through load_error, which
 * compares the exact message. Some cases also write the record with serialize_edit_settings_json
 * and load it again, so reader and writer must change together.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/edit/settings_loader.hpp"

namespace corlith::edit {
namespace {

// Turns a successful parse into "<ok>", so a text that loads unexpectedly shows up as a plain
// string mismatch.
std::string load_error(std::string_view text) {
    auto r = parse_edit_settings_json(text);
    return r ? "<ok>" : r.error().message();
}

// A refused text records a failure with its message, then yields a default record so the remaining
// checks in the test still run.
EditSettings load(std::string_view text) {
    auto r = parse_edit_settings_json(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : EditSettings{};
}

TEST(SettingsLoader, ErrorTexts) {
    struct Row {
        const char* text;
        const char* message;
    };
    // The version is compared by its low 32 bits before the record is read in full. 4294967298 is
    // 2^32 + 2 and is reported as version 2, while 4294967297 is 2^32 + 1, passes the check as 1
    // and is then refused by the u32 read. An object holding AdjustTone is taken as a command even
    // with schema_version beside it, hence the complaint about a single key.
    const Row rows[] = {
        {R"({"schema_version":2})", "Unsupported schema version 2 (this build supports up to 1)"},
        {R"({"schema_version":4294967298})", "Unsupported schema version 2 (this build supports up to 1)"},
        {R"({"schema_version":4294967297})",
         "Invalid settings JSON: invalid value: integer `4294967297`, expected u32"},
        {R"({"schema_version":"2"})", "Invalid settings JSON: invalid type: string \"2\", expected u32"},
        {R"({"schema_version":-1})", "Invalid settings JSON: invalid value: integer `-1`, expected u32"},
        {R"({"schema_version":1.5})", "Invalid settings JSON: invalid type: floating point `1.5`, expected u32"},
        {"42", "Unexpected settings shape: expected a JSON object, got 42"},
        {"null", "Unexpected settings shape: expected a JSON object, got null"},
        {"true", "Unexpected settings shape: expected a JSON object, got true"},
        {R"("a\"b\n")", "Unexpected settings shape: expected a JSON object, got \"a\\\"b\\n\""},
        {"", "Invalid settings JSON: EOF while parsing a value at line 1 column 0"},
        {"{} x", "Invalid settings JSON: trailing characters at line 1 column 4"},
        {R"({"AdjustTone":{"deltas":[],"label":""},"schema_version":1})",
         "Invalid settings JSON: invalid value: map, expected map with a single key"},
        {R"([{"AdjustTone":{"deltas":[],"label":""}},{"Crop":{}}])",
         "Invalid settings JSON: unknown variant `Crop`, expected one of `AdjustTone`, `CropRotate`, `BrushStroke`, "
         "`LinearGradient`, `RadialGradient`, `AiMask`, `WhiteBalance`, `LensCorrection`, `SyncSettings`, "
         "`MetadataUpdate`"},
        {R"({"schema_version":1,"metadata":{"rating":300}})",
         "Invalid settings JSON: invalid value: integer `300`, expected u8"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(load_error(r.text), r.message);
    }
    // The rows compare only text; kind and version are separate fields and need their own check.
    auto e = parse_edit_settings_json(R"({"schema_version":2})").error();
    EXPECT_EQ(e.kind, SettingsLoadError::Kind::UnsupportedVersion);
    EXPECT_EQ(e.version, 2u);
}

TEST(SettingsLoader, SectionedRecord) {
    EXPECT_EQ(load(R"({"schema_version":1})"), default_edit_settings());
    // Version 0 is accepted and comes out as version 1, with its section values kept.
    EditSettings zero = load(R"({"schema_version":0,"basic_tone":{"exposure":0.5}})");
    EXPECT_EQ(zero.schema_version, 1u);
    EXPECT_EQ(zero.basic_tone.exposure, 0.5f);
    // The stored text writer's output loads as the same record.
    EditSettings s = default_edit_settings();
    // The curve points and the unknown member differ from the defaults, so a writer or reader that
    // dropped either would break the comparison.
    s.tone_curve.points = {{0, 0}, {1, 1}};
    s.extra_members["note"] = json::Value("kept");
    EXPECT_EQ(load(*serialize_edit_settings_json(s)), s);
    // The stored form keeps the last of a repeated member.
    EXPECT_EQ(load(R"({"schema_version":1,"white_balance":[1],"white_balance":[2]})").white_balance.temperature, 2.0f);
}

TEST(SettingsLoader, FlatObjects) {
    EXPECT_EQ(load("{}"), default_edit_settings());
    // Recognised flat names move into their sections, here exposure into basic_tone and tint into
    // white_balance. The other three members are kept under their own names.
    EditSettings s = load(R"({"exposure":0.5,"tint":3,"other":1,"label":"x","sharpening_amount":4})");
    EXPECT_EQ(s.basic_tone.exposure, 0.5f);
    EXPECT_EQ(s.white_balance.tint, 3.0f);
    // sharpening_amount is not a name the flat form recognises, so detail.sharpening keeps its
    // default and the member is kept as it was.
    EXPECT_EQ(s.detail.sharpening, 0.0f);
    ASSERT_EQ(s.extra_members.size(), 3u);
    EXPECT_EQ(s.extra_members.at("other"), json::Value(std::uint64_t{1}));
    EXPECT_EQ(s.extra_members.at("label"), json::Value("x"));
    EXPECT_EQ(s.extra_members.at("sharpening_amount"), json::Value(std::uint64_t{4}));
    EXPECT_EQ(s.schema_version, 1u);

    // A boolean counts as a number here, true giving 1. A string is not converted, even when it
    // spells a number, and is kept as an extra member instead.
    EXPECT_EQ(load(R"({"exposure":true})").basic_tone.exposure, 1.0f);
    EditSettings text_value = load(R"({"exposure":"0.5"})");
    EXPECT_EQ(text_value.basic_tone.exposure, 0.0f);
    EXPECT_EQ(text_value.extra_members.at("exposure"), json::Value("0.5"));

    // A number with no finite f32 is kept as it was rather than stored as an infinity.
    EditSettings huge = load(R"({"exposure":1e39})");
    // 1e39 lies above the largest finite f32, about 3.4e38, so the field stays at its default and
    // the f64 value survives in extra_members.
    EXPECT_EQ(huge.basic_tone.exposure, 0.0f);
    EXPECT_EQ(huge.extra_members.at("exposure"), json::Value(1e39));
}

TEST(SettingsLoader, FlatMembersNamedLikeSectionsNeverBecomeKeptMembers) {
    // Without schema_version this is a flat object, yet basic_tone is still read as a section. The
    // unusable hsl leaves its section at the default and is dropped, so only x is kept.
    EditSettings s = load(R"({"basic_tone":{"exposure":1},"hsl":"bad","x":2})");
    EXPECT_EQ(s.basic_tone.exposure, 1.0f);
    EXPECT_EQ(s.hsl, Hsl{});
    ASSERT_EQ(s.extra_members.size(), 1u);
    // Written and loaded again, the record is the same; before, the section name was written twice.
    std::string text = *serialize_edit_settings_json(s);
    // The second search starts one character past the first match, so it finds only a repeated
    // key.
    EXPECT_EQ(text.find("\"basic_tone\"", text.find("\"basic_tone\"") + 1), std::string::npos);
    EXPECT_EQ(load(text), s);
}

TEST(SettingsLoader, NestingAndNumbersBeyondF32) {
    // The surrounding object counts as one level. With 126 arrays the text is 127 levels deep and
    // loads; with 127 it reaches 128 and is refused. The prefix takes 8 characters, so the 127th
    // opening bracket stands at column 8 + 127 = 135.
    auto nested = [](int depth) { return R"({"keep":)" + std::string(depth, '[') + std::string(depth, ']') + "}"; };
    EXPECT_EQ(load(nested(126)).extra_members.count("keep"), 1u);
    EXPECT_EQ(load_error(nested(127)), "Invalid settings JSON: recursion limit exceeded at line 1 column 135");
    // A sectioned record never takes an infinity in: it would be written as null and never load again.
    EXPECT_EQ(load_error(R"({"schema_version":1,"detail":{"sharpening":-1e39}})"),
              "Invalid settings JSON: invalid value: floating point `-1000000000000000000000000000000000000000.0`, "
              "expected f32");
    // Replayed values with no finite f32 count as 0, like any value a replay cannot use.
    EXPECT_EQ(load(R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":1e39}],"label":""}})")
                  .basic_tone.exposure,
              0.0f);
}

TEST(SettingsLoader, ReplayedCommands) {
    // An empty command list is a valid history that changes nothing.
    EXPECT_EQ(load("[]"), default_edit_settings());
    // A single command need not be wrapped in an array.
    EXPECT_EQ(load(R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":0.7}],"label":"x"}})")
                  .basic_tone.exposure,
              0.7f);

    // Deltas for hsl_red_hue, tone_curve_points and an unknown id are passed over without failing
    // the load, and the remaining deltas in the same command still apply. Comparing the whole
    // record shows that the skipped ones leave no trace. The negative sharpening is stored as
    // given, without clamping.
    EditSettings ignored = load(
        R"([{"AdjustTone":{"deltas":[{"param_id":"hsl_red_hue","old_value":0,"new_value":5},)"
        R"({"param_id":"tone_curve_points","old_value":0,"new_value":[[0,0]]},)"
        R"({"param_id":"nonsense","old_value":0,"new_value":1},)"
        R"({"param_id":"cg_shadows_hue","old_value":0,"new_value":30},)"
        R"({"param_id":"sharpening","old_value":0,"new_value":-2}],"label":"x"}}])");
    EditSettings expected = default_edit_settings();
    expected.color_grading.shadows_hue = 30;
    expected.detail.sharpening = -2;
    EXPECT_EQ(ignored, expected);

    // For a parameter that replay does know, an unusable new value is written as 0 rather than
    // skipped. The null therefore replaces the earlier 2, and the array replaces the earlier 4.
    EditSettings zeroed = load(
        R"([{"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":2},)"
        R"({"param_id":"exposure","old_value":0,"new_value":null}],"label":""}},)"
        R"({"AdjustTone":{"deltas":[{"param_id":"tint","old_value":0,"new_value":4},)"
        R"({"param_id":"tint","old_value":0,"new_value":[1]}],"label":""}}])");
    EXPECT_EQ(zeroed.basic_tone.exposure, 0.0f);
    EXPECT_EQ(zeroed.white_balance.tint, 0.0f);

    const std::string gradient = R"({"start_x":0,"start_y":0,"end_x":1,"end_y":1,"feather":0,"adjustment_params":[1,2,3,4,5,6,7,8,9]})";
    // An action is either a bare name or an object with a single key. Remove with null takes
    // nothing away, so the added gradient remains.
    EditSettings g = load("[{\"LinearGradient\":{\"gradient\":" + gradient + ",\"action\":\"Add\"}}," +
                          "{\"LinearGradient\":{\"gradient\":" + gradient + ",\"action\":{\"Remove\":null}}}]");
    EXPECT_EQ(g.local_adjustments.linear_gradients.size(), 1u);

    EditSettings crop = load(
        R"({"CropRotate":{"old_crop":[0,0,1,1],"new_crop":[0.1,0.2,0.5,0.4],)"
        R"("old_rotation":[0,false,false],"new_rotation":[90,true,false]}})");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(crop.crop_rotation.crop, (CropRect{0.1f, 0.2f, 0.5f, 0.4f}));
    EXPECT_EQ(crop.crop_rotation.rotation_degrees, 90.0f);
    EXPECT_TRUE(crop.crop_rotation.flip_horizontal);
    EXPECT_FALSE(crop.crop_rotation.aspect_ratio);

    // Stored commands are read from a tree, which takes no array payload.
    EXPECT_EQ(load_error(R"({"WhiteBalance":[1,5500,2,-7]})"),
              "Invalid settings JSON: invalid type: sequence, expected struct variant");
    EXPECT_EQ(load(R"({"WhiteBalance":{"old_temperature":1,"new_temperature":5500,"old_tint":2,"new_tint":-7}})")
                  .white_balance,
              (WhiteBalance{5500, -7}));

    // params_json is a string that itself holds JSON, so it is parsed a second time. Text that
    // does not parse there gives the default correction instead of failing the load.
    EditSettings lens = load(R"({"LensCorrection":{"params_json":"{\"distortion\":5}"}})");
    LensCorrection expected_lens;
    expected_lens.distortion = 5;
    EXPECT_EQ(lens.lens_correction, expected_lens);
    EXPECT_EQ(load(R"({"LensCorrection":{"params_json":"not json"}})").lens_correction, LensCorrection{});
    // A repeated member makes the inner text unusable as a whole, unlike in a sectioned record,
    // where the last one wins.
    EXPECT_EQ(load(R"({"LensCorrection":{"params_json":"{\"distortion\":5,\"distortion\":6}"}})").lens_correction,
              LensCorrection{});

    // Each update replaces the metadata as a whole: the second one carries no flag, so the flag
    // set by the first is gone.
    EditSettings meta = load(
        R"([{"MetadataUpdate":{"flag":true}},{"MetadataUpdate":{"rating":3}}])");
    EXPECT_EQ(meta.metadata.rating, 3);
    EXPECT_FALSE(meta.metadata.flag);

    // Strokes and mask references are written as positional arrays. Removing mask n leaves mask m
    // in place, and SyncSettings adds nothing to the record.
    EditSettings strokes = load(
        R"([{"BrushStroke":{"strokes":[[[[0,0,1]],1,1,1,1,[1,2,3,4,5,6,7,8,9]]]}},)"
        R"({"AiMask":{"mask_ref":["m","Sky",[1,2,3,4,5,6,7,8,9]],"action":"Apply"}},)"
        R"({"AiMask":{"mask_ref":["n","Face",[1,2,3,4,5,6,7,8,9]],"action":"Remove"}},)"
        R"({"SyncSettings":{"source_image_id":3,"target_image_ids":[4]}}])");
    EXPECT_EQ(strokes.local_adjustments.brush_strokes.size(), 1u);
    // Stops the test here on a wrong count, since the next line indexes the first mask.
    ASSERT_EQ(strokes.local_adjustments.ai_masks.size(), 1u);
    EXPECT_EQ(strokes.local_adjustments.ai_masks[0].label, "Sky");
    EXPECT_TRUE(strokes.extra_members.empty());
}

}  // namespace
}  // namespace corlith::edit
