// The preset package: golden compact text, strict reading with exact messages and positions, and
// the settings' kept unknown members.
#include <gtest/gtest.h>

#include <string>

#include "error_positions.hpp"
#include "presets/preset_package.hpp"

namespace corlith::presets {
namespace {

// These tests pin the JSON form of a preset package from both sides: the writer against one fixed
// text, the reader against accepted forms, error messages and exact positions. The golden default
// settings text is spliced into the expected package, and the text helpers wrap smaller fragments
// in a valid package, so a test spells out just the part it is about. Writer tests feed their
// output back to the reader and compare the packages with ==, which ties both directions together.
// Error positions count from the start of the whole text, so lengthening a wrapper shifts the
// expected columns.
const std::string kDefaultSettingsText =
    "{\"schema_version\":1,"
    "\"basic_tone\":{\"exposure\":0.0,\"contrast\":0.0,\"highlights\":0.0,\"shadows\":0.0,\"whites\":0.0,"
    "\"blacks\":0.0,\"clarity\":0.0,\"dehaze\":0.0,\"vibrance\":0.0,\"saturation\":0.0},"
    "\"white_balance\":{\"temperature\":0.0,\"tint\":0.0},"
    "\"tone_curve\":{\"highlights\":0.0,\"lights\":0.0,\"darks\":0.0,\"shadows\":0.0,\"points\":[],\"points_r\":[],"
    "\"points_g\":[],\"points_b\":[]},"
    "\"hsl\":{\"hue\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],\"saturation\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"
    "\"luminance\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},"
    "\"color_grading\":{\"shadows_hue\":0.0,\"shadows_saturation\":0.0,\"midtones_hue\":0.0,\"midtones_saturation\":0.0,"
    "\"highlights_hue\":0.0,\"highlights_saturation\":0.0,\"global_hue\":0.0,\"global_saturation\":0.0,\"balance\":0.0,"
    "\"blending\":50.0},"
    "\"detail\":{\"sharpening\":0.0,\"sharpening_radius\":0.0,\"sharpening_detail\":0.0,"
    "\"noise_reduction_luminance\":0.0,\"noise_reduction_color\":0.0},"
    "\"lens_correction\":{\"profile_enabled\":false,\"distortion\":0.0,\"vignetting\":0.0,"
    "\"chromatic_aberration_red\":0.0,\"chromatic_aberration_blue\":0.0},"
    "\"crop_rotation\":{\"crop\":{\"x\":0.0,\"y\":0.0,\"width\":1.0,\"height\":1.0},\"rotation_degrees\":0.0,"
    "\"flip_horizontal\":false,\"flip_vertical\":false,\"aspect_ratio\":null},"
    "\"metadata\":{\"rating\":null,\"color_label\":null,\"flag\":null,\"keywords\":[],\"copyright\":null,\"caption\":null},"
    "\"local_adjustments\":{\"brush_strokes\":[],\"linear_gradients\":[],\"radial_gradients\":[],\"ai_masks\":[]}}";

// The name and the two times are the members set here; the rest keep their defaults, including
// preset_id 0. The fixed times keep the golden text the same on each run.
PresetPackage saved_package(std::string name = "Warm") {
    PresetPackage p;
    p.preset.name = std::move(name);
    p.preset.created_at = 1700000000;
    p.preset.updated_at = 1700000000;
    return p;
}

// A package text around a preset object text.
std::string with_preset(const std::string& preset) { return "{\"schema_version\":1,\"preset\":" + preset + "}"; }
// The settings text starts at column 67: with_preset puts 29 characters before the preset, and the
// preset has 37 more before its settings value. The columns expected for settings errors rest on
// this, so a longer name or id here would move them.
std::string with_settings(const std::string& settings) {
    return with_preset("{\"preset_id\":3,\"name\":\"a\",\"settings\":" + settings + ",\"created_at\":1,\"updated_at\":2}");
}

// Member order, the absence of blanks, and floats written as 0.0 are part of the expected text.
// Unset xmp and preview are written as null, not left out, while an empty migration log is written
// as an empty string.
TEST(PresetPackageWriter, SavedPackageGivesTheGoldenText) {
    const std::string expected = "{\"schema_version\":1,\"preset\":{\"preset_id\":0,\"name\":\"Warm\",\"settings\":" +
                                 kDefaultSettingsText +
                                 ",\"created_at\":1700000000,\"updated_at\":1700000000},"
                                 "\"migration_log\":\"\",\"xmp\":null,\"preview\":null}";
    auto text = serialize_preset_package(saved_package());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);

    auto back = parse_preset_package_json(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, saved_package());
    // Writing the package that was read back must give the same bytes, which also catches a
    // difference that package equality might not show.
    EXPECT_EQ(serialize_preset_package(*back), text);
}

TEST(PresetPackageWriter, EveryMemberAndEscape) {
    PresetPackage p = saved_package("q\"b\\t\tn\u00e9\x01");
    // This is the largest unsigned 64-bit value, so it would come out wrong if the id passed
    // through a signed integer or a double. The negative time below shows that times are signed.
    p.preset.preset_id = 18446744073709551615u;
    p.preset.created_at = -5;
    p.migration_log = "log";
    p.xmp = "<x/>";
    p.preview = std::vector<std::uint8_t>{0, 7, 255};
    auto text = serialize_preset_package(p);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"preset_id\":18446744073709551615,\"name\":\"q\\\"b\\\\t\\tn\u00e9\\u0001\""), std::string::npos);
    EXPECT_NE(text->find("\"created_at\":-5,\"updated_at\":1700000000},\"migration_log\":\"log\",\"xmp\":\"<x/>\","
                         "\"preview\":[0,7,255]}"),
              std::string::npos);
    auto back = parse_preset_package_json(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
}

TEST(PresetPackageReader, AcceptedForms) {
    const std::string preset = "{\"preset_id\":3,\"name\":\"a\",\"settings\":{\"schema_version\":1},\"created_at\":1,\"updated_at\":2}";
    const std::string reversed = "{\"updated_at\":2,\"created_at\":1,\"settings\":{\"schema_version\":1},\"name\":\"a\",\"preset_id\":3}";
    PresetPackage expected;
    expected.preset.preset_id = 3;
    expected.preset.name = "a";
    expected.preset.created_at = 1;
    expected.preset.updated_at = 2;
    // Members may come in any order, and an object may also be given as an array of its values in
    // declaration order. The short arrays stop after the preset or after xmp, so the package's
    // trailing members are optional. Unknown members of the package and of the preset are dropped,
    // or the result would not equal the expected package. Settings holding just a version read as
    // the defaults.
    const std::string accepted[] = {
        with_preset(preset),
        "{\"preview\":null,\"xmp\":null,\"migration_log\":\"\",\"preset\":" + reversed + ",\"schema_version\":1}",
        " \t\r\n[1," + preset + "]\n ",
        "[1,[3,\"a\",{\"schema_version\":1},1,2],\"\",null]",
        "{\"schema_version\":1,\"extra\":[{\"x\":1}],\"preset\":{\"preset_id\":3,\"other\":{},\"name\":\"a\","
        "\"settings\":{\"schema_version\":1},\"created_at\":1,\"updated_at\":2}}",
    };
    for (const std::string& text : accepted) {
        auto r = parse_preset_package_json(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(*r, expected) << text;
    }
    // Upper limits are accepted: 4294967295 is the largest u32 and 255 the largest byte. The
    // reader keeps a schema version other than 1 instead of refusing it.
    auto bytes = parse_preset_package_json("{\"schema_version\":4294967295,\"preset\":" + preset + ",\"preview\":[0,255]}");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->schema_version, 4294967295u);
    EXPECT_EQ(bytes->preview, (std::vector<std::uint8_t>{0, 255}));
}

TEST(PresetPackageReader, FailuresWithExactMessagesAndPositions) {
    const std::string ok_preset = "{\"preset_id\":3,\"name\":\"a\",\"settings\":{\"schema_version\":1},\"created_at\":1,\"updated_at\":2}";
    // The position is where the reader stood when it gave up, not where the value began. For 1.0
    // as the version, 18 characters come before the number and its last digit is at column 21. A
    // missing field is reported at the closing brace, so {} gives column 2, and a duplicate at the
    // closing quote of the second key. A value of the wrong shape, such as the array given as
    // settings, is reported at its opening bracket, column 67.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "missing field `schema_version` at line 1 column 2"},
        {"{\"schema_version\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
        {"{\"schema_version\":1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 21"},
        {"{\"schema_version\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {"{\"schema_version\":1,\"preview\":[-1]}", "invalid value: integer `-1`, expected u8 at line 1 column 33"},
        {"{\"schema_version\":1,\"xmp\":5}", "invalid type: integer `5`, expected a string at line 1 column 27"},
        {"[1," + ok_preset + ",\"\",null,null,5]", "trailing characters at line 1 column 106"},
        {with_preset(ok_preset) + " x", "trailing characters at line 1 column 120"},
        {with_preset(ok_preset) + with_preset(ok_preset), "trailing characters at line 1 column 119"},
        {with_preset("{\"preset_id\":-1}"), "invalid value: integer `-1`, expected u64 at line 1 column 44"},
        {with_preset("{\"preset_id\":1,\"preset_id\":1}"), "duplicate field `preset_id` at line 1 column 55"},
        {with_preset("{}"), "missing field `preset_id` at line 1 column 31"},
        {with_preset("{\"updated_at\":1,\"preset_id\":1}"), "missing field `name` at line 1 column 59"},
        {with_preset("[1,\"a\",{\"schema_version\":1},3]"), "invalid length 4, expected struct InternalPreset with 5 elements at line 1 column 59"},
        {with_preset("{\"preset_id\":1,\"name\":null}"), "invalid type: null, expected a string at line 1 column 55"},
        {with_settings("{\"exposure\":1}"), "missing field `schema_version` at line 1 column 80"},
        {with_settings("[1]"), "invalid type: sequence, expected struct EditSettings at line 1 column 67"},
        {with_settings("{\"schema_version\":1,\"basic_tone\":null}"), "invalid type: null, expected struct BasicTone at line 1 column 103"},
        {with_settings("{\"schema_version\":1,\"basic_tone\":{},\"basic_tone\":{}}"), "duplicate field `basic_tone` at line 1 column 114"},
        {with_settings("{\"schema_version\":1,\"hsl\":{\"hue\":[1,2]}}"), "invalid length 2, expected an array of length 8 at line 1 column 104"},
        {"{\"schema_version\":1,\n\"preset\":\n  {\"preset_id\":\"7\"}}", "invalid type: string \"7\", expected u64 at line 3 column 18"},
        {"{\"schema_version\":1,\"preset\":{\"preset_id\":1,\"name\":\"a\x01\"}}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 54"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, message] : cases) {
        auto r = parse_preset_package_json(text);
        // This must stop the test on an unexpected success, because the next line reads the error,
        // which exists only after a failure.
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

// A text that parses unexpectedly shows up as <ok> in the comparison, so the loops can carry on
// with the next case without touching an error that is not there.
std::string error_of(const std::expected<PresetPackage, std::string>& r) { return r ? "<ok>" : r.error(); }

// Positions with blanks and line feeds around colons and commas, at every level of the package.
TEST(PresetPackageReader, PositionsAroundBlanksAndLineFeeds) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\n}", "missing field `schema_version` at line 2 column 1"},
        {"{\"schema_version\" : 1\n}", "missing field `preset` at line 2 column 1"},
        {"{\"schema_version\" : 1 ,\n \"schema_version\" : 1}", "duplicate field `schema_version` at line 2 column 17"},
        {"{\"schema_version\" : 1 , \"migration_log\" : null\n}", "invalid type: null, expected a string at line 1 column 46"},
        {"{\"schema_version\" : 1 ,\n \"preview\" : [ 0 ,\n 256 ]}", "invalid value: integer `256`, expected u8 at line 3 column 4"},
        {"[ 1\n]", "invalid length 1, expected struct PresetPackage with 5 elements at line 2 column 1"},
        {"{\"schema_version\":1,\"preset\":{\"preset_id\" :\n -1 }}", "invalid value: integer `-1`, expected u64 at line 2 column 3"},
        {"{\"schema_version\" : 1 , \"preset\" : { \"preset_id\" : 1 ,\n \"preset_id\" : 1}}", "duplicate field `preset_id` at line 2 column 12"},
        {"{\"schema_version\":1,\"preset\":[0,\"a\",{\"schema_version\":1},1,2,3]}", "trailing characters at line 1 column 62"},
        {"{\"schema_version\":1,\"preset\":[0,\"a\",{\"schema_version\":1},1,2]} x", "trailing characters at line 1 column 64"},
        {"{\"schema_version\":1,\"preset\":{\"preset_id\":0,\"name\":\"a\",\"settings\":{\"schema_version\":1},\"created_at\":1.5}}", "invalid type: floating point `1.5`, expected i64 at line 1 column 103"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(error_of(parse_preset_package_json(text)), message) << text;
    }
    // Every positioned message of the settings, read as a package's settings starting on line 2.
    const std::string prefix = R"({"schema_version":1,"preset":{"preset_id":0,"name":"p","settings":)" "\n";
    for (const auto& c : edit::testing::kSettingsPositionCases) {
        if (c.flags & edit::testing::kWholeText) continue;
        EXPECT_EQ(error_of(parse_preset_package_json(prefix + c.text)), edit::testing::moved_down(c.message, 1))
            << c.text;
    }
}

TEST(PresetPackageReader, NestingLimitAppliesToKeptMembers) {
    // Each level is one open and one closed bracket, so the depth given is exactly the number of
    // nested arrays.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The package, the preset and the settings objects take three levels.
    auto ok = parse_preset_package_json(with_settings("{\"schema_version\":1,\"deep\":" + nested(124) + "}"));
    // Three enclosing objects and 124 arrays make 127 levels, the deepest accepted here; one more
    // array makes 128 and is refused. Unknown settings members are kept, so their content has to
    // be read in full and counts towards the limit.
    ASSERT_TRUE(ok) << ok.error();
    auto too_deep = parse_preset_package_json(with_settings("{\"schema_version\":1,\"deep\":" + nested(125) + "}"));
    ASSERT_FALSE(too_deep);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the column open.
    EXPECT_EQ(too_deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << too_deep.error();
}

TEST(PresetPackageReader, SettingsKeepUnknownTopLevelMembersAndAnyVersion) {
    // The repeated zeta is deliberate: for an unknown member the later value replaces the earlier
    // one, while a repeated known member such as basic_tone is an error. The unknown odd sits
    // inside basic_tone, not at the top level, and is therefore not kept.
    const std::string settings =
        "{\"schema_version\":7,\"zeta\":{\"b\":1,\"a\":[true,null,-2,1.5,\"s\"]},\"basic_tone\":{\"exposure\":0.5,\"odd\":1},"
        "\"crs:LookName\":\"Film\",\"zeta\":\"later\",\"alpha\":-3}";
    auto r = parse_preset_package_json(with_settings(settings));
    ASSERT_TRUE(r) << r.error();
    const edit::EditSettings& s = r->preset.settings;
    EXPECT_EQ(s.schema_version, 7u);
    EXPECT_EQ(s.basic_tone.exposure, 0.5f);
    ASSERT_EQ(s.extra_members.size(), 3u);
    EXPECT_EQ(s.extra_members.at("zeta"), json::Value("later"));
    EXPECT_EQ(s.extra_members.at("alpha"), json::Value(std::int64_t{-3}));
    EXPECT_EQ(s.extra_members.at("crs:LookName"), json::Value("Film"));

    auto text = serialize_preset_package(*r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"settings\":{\"schema_version\":7,"), std::string::npos);
    // Kept members are written after the known ones, sorted by name and not in the order they were
    // read: alpha, crs:LookName, zeta.
    EXPECT_NE(text->find("\"local_adjustments\":{\"brush_strokes\":[],\"linear_gradients\":[],\"radial_gradients\":[],"
                         "\"ai_masks\":[]},\"alpha\":-3,\"crs:LookName\":\"Film\",\"zeta\":\"later\"},"),
              std::string::npos)
        << *text;
    EXPECT_EQ(text->find("odd"), std::string::npos);
    auto again = parse_preset_package_json(*text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r);
}

}  // namespace
}  // namespace corlith::presets
