/*
 * Checks how an export profile, with its resize rule and watermark layers, is read from JSON,
 * refused with exact messages and written back. Almost every input is derived from one valid
 * profile text: one helper appends members to it, another appends a single watermark layer with
 * one part replaced. Expected columns are counted in these derived texts, so editing either base
 * text shifts the numbers in the error table. Most inputs go through both the text reader and the
 * tree reader; the array forms of alternatives with fields are read from text only, because the
 * tree reader refuses them.
 */
#include "application/ports/export_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace corlith::ports {
namespace {

using testing::Case;
using testing::check_cases;
using testing::kOk;
using testing::read_both;
using testing::with;

// What the export dialog sends: the five required members and nothing else.
const std::string kProfile =
    R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite"})";

// Replaces the closing policy value and brace by the same value, a comma, the new members and the
// brace. This needs "Overwrite" to stay the last member of the base text, and members must come
// without a comma at either end. The base text is 111 characters long, so the comma takes column
// 111 and the first added member starts at column 112: a second "name" there ends at column 117,
// where its duplicate error is reported.
std::string profile_with(std::string_view members) {
    return with(kProfile, R"("Overwrite"})", std::string(R"("Overwrite",)") + std::string(members) + "}");
}

// The opacity 0.5 and scale 0.25 are exact in binary, so the tests can compare them as floats
// without a tolerance. The text "0.5" occurs only once, which lets the error rows replace the
// opacity by that text alone.
const std::string kLayer =
    R"({"source":{"Text":{"text":"(c) {image_name}","font_size":24}},"opacity":0.5,"scale":0.25,)"
    R"("position":"BottomRight","offset":{"x":-12,"y":12},"tiling":"Single"})";

// The profile with one layer, `from` in the layer replaced by `to`.
std::string layer_with(std::string_view from, std::string_view to) {
    // The layer starts at column 132, after the member name, colon and opening bracket. A column
    // in an error row is therefore 131 plus the place within the layer: the opacity value begins
    // at place 73, so it begins at column 204, and the quoted "0.5" put there ends at column 208.
    return profile_with(R"("watermark_layers":[)" + with(kLayer, from, to) + "]");
}

TEST(ExportProfileJson, DefaultsAndTheForms) {
    // Both optional members are missing here, so the resize rule must come out as Original and the
    // layer list as empty.
    ExportProfile p = read_both<ExportProfile>(kProfile);
    EXPECT_EQ(p.name, "Export");
    EXPECT_EQ(p.format, ExportFormat::Png);
    EXPECT_EQ(p.quality, 95);
    EXPECT_EQ(p.filename_template, "{image_name}");
    EXPECT_EQ(p.collision_policy, CollisionPolicy::Overwrite);
    EXPECT_EQ(p.resize, ProfileResize{ResizeOriginal{}});
    EXPECT_TRUE(p.watermark_layers.empty());

    // The array form with the five required values alone takes the same defaults.
    EXPECT_EQ(read_both<ExportProfile>(R"(["Export","Png",95,"{image_name}","Overwrite"])"), p);
    // Unknown members are skipped whatever they hold; blanks and line ends may follow the value.
    EXPECT_EQ(read_both<ExportProfile>(profile_with(R"("dpi":{"a":[1,{"b":null}],"c":"d"})")), p);
    // Blanks and line ends after the value are accepted; other trailing text is an error, as the
    // table below shows.
    EXPECT_EQ(read_both<ExportProfile>(kProfile + " \n\r\t"), p);

    EXPECT_EQ(read_both<ExportProfile>(profile_with(R"("resize":{"ByLongEdge":{"pixels":2048}})")).resize,
              ProfileResize{ResizeByLongEdge{2048}});
    // Read from text only: the tree reader takes an object, not an array, for the fields of an
    // alternative.
    EXPECT_EQ(json::read_text<ExportProfile>(profile_with(R"("resize":{"ByLongEdge":[2048]})"))->resize,
              ProfileResize{ResizeByLongEdge{2048}});
    // The round brackets around the inner value are needed, because the preprocessor splits macro
    // arguments at a comma that stands only inside braces.
    EXPECT_EQ(read_both<ExportProfile>(profile_with(R"("resize":{"ByPixels":{"width":800,"height":600}})")).resize,
              ProfileResize(ResizeByPixels{800, 600}));
    // A percentage of 0 is accepted at this stage; reading checks the type of the number, not
    // whether the size makes sense.
    EXPECT_EQ(read_both<ExportProfile>(profile_with(R"("resize":{"ByPercentage":{"percent":0}})")).resize,
              ProfileResize(ResizeByPercentage{0}));
    EXPECT_EQ(read_both<ExportProfile>(profile_with(R"("resize":"Original")")).resize, ProfileResize{ResizeOriginal{}});
    // An alternative without fields may also be written as an object with its name as the key, but
    // the value must then be null; the error table tries 0 there.
    EXPECT_EQ(read_both<ExportProfile>(profile_with(R"("resize":{"Original":null})")).resize,
              ProfileResize{ResizeOriginal{}});

    // Values the batch checks later are read as given.
    EXPECT_EQ(read_both<ExportProfile>(with(kProfile, R"("quality":95)", R"("quality":255)")).quality, 255);
    // An empty template is kept as it is and does not count as missing.
    EXPECT_EQ(read_both<ExportProfile>(with(kProfile, R"("{image_name}")", R"("")")).filename_template, "");
}

TEST(ExportProfileJson, Layers) {
    // Replacing an empty text by an empty text leaves the layer unchanged, so this reads the base
    // layer itself.
    ExportProfile p = read_both<ExportProfile>(layer_with("", ""));
    // Ends the test when the count is wrong, because the next line takes a reference to the first
    // element.
    ASSERT_EQ(p.watermark_layers.size(), 1u);
    const WatermarkLayer& l = p.watermark_layers[0];
    EXPECT_EQ(l.source, WatermarkSource(WatermarkText{"(c) {image_name}", 24}));
    EXPECT_EQ(l.opacity, 0.5f);
    EXPECT_EQ(l.scale, 0.25f);
    EXPECT_EQ(l.position, WatermarkAnchor::BottomRight);
    // The outer round brackets keep the comma inside the braces from splitting the macro
    // arguments.
    EXPECT_EQ(l.offset, (WatermarkOffset{-12, 12}));
    EXPECT_EQ(l.tiling, WatermarkTiling{WatermarkSingle{}});

    // An opacity above 1 is read as given; the reader applies no range of its own beyond what a
    // float can hold.
    EXPECT_EQ(read_both<ExportProfile>(layer_with(R"("opacity":0.5)", R"("opacity":1.5)")).watermark_layers[0].opacity,
              1.5f);
    // A whole number is accepted for a float field. The reverse does not hold: the error table
    // refuses 1.0 for an integer offset.
    EXPECT_EQ(read_both<ExportProfile>(layer_with(R"("opacity":0.5)", R"("opacity":0)")).watermark_layers[0].opacity, 0);
    EXPECT_EQ(read_both<ExportProfile>(layer_with(R"("scale":0.25)", R"("scale":-1)")).watermark_layers[0].scale, -1);
    // Gaps go by position in the array form, horizontal first. This too is read from text only,
    // since the tree reader refuses an array for the fields of Tile.
    EXPECT_EQ(json::read_text<ExportProfile>(layer_with(R"("tiling":"Single")", R"("tiling":{"Tile":[8,16]})"))
                  ->watermark_layers[0]
                  .tiling,
              WatermarkTiling(WatermarkTile{8, 16}));
    // Replaces the whole source object, so the layer changes from a text to an Svg source while
    // its other members stay the same.
    EXPECT_EQ(read_both<ExportProfile>(
                  layer_with(R"({"Text":{"text":"(c) {image_name}","font_size":24}})", R"({"Svg":{"path":"/wm/a.svg"}})"))
                  .watermark_layers[0]
                  .source,
              WatermarkSource(WatermarkSvg{"/wm/a.svg"}));
    // A layer in the array form.
    EXPECT_EQ(json::read_text<ExportProfile>(
                  profile_with(R"("watermark_layers":[[{"Raster":["/wm/a.png"]},1,0.5,"Center",[0,0],"Single"]])"))
                  ->watermark_layers[0],
              (WatermarkLayer{WatermarkRaster{"/wm/a.png"}, 1, 0.5f, WatermarkAnchor::Center, {0, 0}, WatermarkSingle{}}));
}

// Each row holds an input, the text reader's message and the tree reader's message. The third
// entry is nullptr where the input is not valid JSON, so there is no tree to read. It is kOk for
// repeated members, which the text reader sees one after the other but a tree holds only once.
TEST(ExportProfileJson, ReadingErrors) {
    // The tree reader's message when an alternative that has fields is given as a bare name, such
    // as "ByLongEdge" without its pixels. The text reader adds the position of the closing quote,
    // column 132 for that input.
    const char* unit = "invalid type: unit variant, expected struct variant";
    // The tree reader's message when the fields of an alternative come as an array. It refuses the
    // array before counting, while the text reader accepts the form and then checks the length:
    // one value for ByPixels gives "invalid length 1", with 2 elements expected.
    const char* as_sequence = "invalid type: sequence, expected struct variant";
    // Numbers are chosen just outside their type: 2147483648 is one above the largest signed
    // 32-bit value, and 1e39 exceeds the largest float, about 3.4e38. The single -2147483648 in an
    // offset array is in range, so only the length is at fault there. An alternative given as an
    // object must have exactly one key: after ByLongEdge the text reader stops at the comma in
    // column 147, while the tree reader names the rule. A missing field is reported at the closing
    // brace of its own object, so a missing offset y points into the layer, column 262.
    check_cases<ExportProfile>({
        {"", "EOF while parsing a value at line 1 column 0", nullptr},
        {"null", "invalid type: null, expected struct ExportProfile at line 1 column 4",
         "invalid type: null, expected struct ExportProfile"},
        {"{}", "missing field `name` at line 1 column 2", "missing field `name`"},
        {R"({"name":"Export","format":"Png","filename_template":"x","collision_policy":"Skip"})",
         "missing field `quality` at line 1 column 82", "missing field `quality`"},
        {profile_with(R"("name":"Export")"), "duplicate field `name` at line 1 column 117", kOk},
        {profile_with(R"("dpi":[1,})"), "expected value at line 1 column 121", nullptr},
        {kProfile + " x", "trailing characters at line 1 column 113", nullptr},
        {R"(["Export","Png",95,"{image_name}"])",
         "invalid length 4, expected struct ExportProfile with 7 elements at line 1 column 34",
         "invalid length 4, expected struct ExportProfile with 7 elements"},
        {R"(["Export","Png",95,"{image_name}","Overwrite","Original",[],1])", "trailing characters at line 1 column 61",
         "invalid length 8, expected fewer elements in array"},

        // format, quality and collision policy
        {with(kProfile, R"("Png")", R"("jpeg")"),
         "unknown variant `jpeg`, expected one of `Jpeg`, `Png`, `Tiff`, `Webp` at line 1 column 32",
         "unknown variant `jpeg`, expected one of `Jpeg`, `Png`, `Tiff`, `Webp`"},
        {with(kProfile, R"("Png")", "1"), "expected value at line 1 column 27",
         "invalid type: integer `1`, expected string or map"},
        {with(kProfile, R"("Png")", R"({"Png":false})"), "invalid type: boolean `false`, expected unit at line 1 column 38",
         "invalid type: boolean `false`, expected unit"},
        {with(kProfile, "95", "300"), "invalid value: integer `300`, expected u8 at line 1 column 45",
         "invalid value: integer `300`, expected u8"},
        {with(kProfile, "95", "-1"), "invalid value: integer `-1`, expected u8 at line 1 column 44",
         "invalid value: integer `-1`, expected u8"},
        {with(kProfile, "95", "95.5"), "invalid type: floating point `95.5`, expected u8 at line 1 column 46",
         "invalid type: floating point `95.5`, expected u8"},
        {with(kProfile, R"("Overwrite")", R"("overwrite")"),
         "unknown variant `overwrite`, expected one of `Overwrite`, `Skip`, `AutoRename` at line 1 column 110",
         "unknown variant `overwrite`, expected one of `Overwrite`, `Skip`, `AutoRename`"},

        // resize
        {profile_with(R"("resize":"ByLongEdge")"), "invalid type: unit variant, expected struct variant at line 1 column 132",
         unit},
        {profile_with(R"("resize":{"ByPixels":{"width":800}})"), "missing field `height` at line 1 column 145",
         "missing field `height`"},
        {profile_with(R"("resize":{"ByPixels":{"width":1,"height":2,"width":3}})"),
         "duplicate field `width` at line 1 column 161", kOk},
        {profile_with(R"("resize":{"ByPixels":[800]})"),
         "invalid length 1, expected struct variant ProfileResize::ByPixels with 2 elements at line 1 column 137",
         as_sequence},
        {profile_with(R"("resize":{"ByPercentage":[]})"),
         "invalid length 0, expected struct variant ProfileResize::ByPercentage with 1 element at line 1 column 138",
         as_sequence},
        {profile_with(R"("resize":{"Original":0})"), "invalid type: integer `0`, expected unit at line 1 column 133",
         "invalid type: integer `0`, expected unit"},
        {profile_with(R"("resize":{"Shrink":null})"),
         "unknown variant `Shrink`, expected one of `Original`, `ByPixels`, `ByPercentage`, `ByLongEdge` at line 1 "
         "column 129",
         "unknown variant `Shrink`, expected one of `Original`, `ByPixels`, `ByPercentage`, `ByLongEdge`"},
        {profile_with(R"("resize":{"ByLongEdge":{"pixels":1},"x":1})"), "expected value at line 1 column 147",
         "invalid value: map, expected map with a single key"},
        {profile_with(R"("resize":{})"), "expected value at line 1 column 122",
         "invalid value: map, expected map with a single key"},
        {profile_with(R"("resize":[])"), "expected value at line 1 column 121",
         "invalid type: sequence, expected string or map"},
        {profile_with(R"("resize":null)"), "expected value at line 1 column 121",
         "invalid type: null, expected string or map"},
        {profile_with(R"("watermark_layers":null)"), "invalid type: null, expected a sequence at line 1 column 134",
         "invalid type: null, expected a sequence"},

        // layers
        {layer_with(R"("tiling":"Single")", R"("tiling":"Tile")"),
         "invalid type: unit variant, expected struct variant at line 1 column 286", unit},
        {layer_with(R"("tiling":"Single")", R"("tiling":{"Tile":{"horizontal_gap":8,"vertical_gap":-1}})"),
         "invalid value: integer `-1`, expected u32 at line 1 column 325", "invalid value: integer `-1`, expected u32"},
        {layer_with(R"("tiling":"Single")", R"("tiling":"Wrap")"),
         "unknown variant `Wrap`, expected `Single` or `Tile` at line 1 column 286",
         "unknown variant `Wrap`, expected `Single` or `Tile`"},
        {layer_with(R"({"x":-12,"y":12})", R"({"x":12})"), "missing field `y` at line 1 column 262", "missing field `y`"},
        {layer_with(R"({"x":-12,"y":12})", R"({"x":2147483648,"y":0})"),
         "invalid value: integer `2147483648`, expected i32 at line 1 column 269",
         "invalid value: integer `2147483648`, expected i32"},
        {layer_with(R"({"x":-12,"y":12})", R"({"x":1.0,"y":0})"),
         "invalid type: floating point `1.0`, expected i32 at line 1 column 262",
         "invalid type: floating point `1.0`, expected i32"},
        {layer_with(R"({"x":-12,"y":12})", R"([-2147483648])"),
         "invalid length 1, expected struct WatermarkOffset with 2 elements at line 1 column 267",
         "invalid length 1, expected struct WatermarkOffset with 2 elements"},
        {layer_with(R"("BottomRight")", R"("Middle")"),
         "unknown variant `Middle`, expected one of `TopLeft`, `TopCenter`, `TopRight`, `Center`, `BottomLeft`, "
         "`BottomCenter`, `BottomRight` at line 1 column 239",
         "unknown variant `Middle`, expected one of `TopLeft`, `TopCenter`, `TopRight`, `Center`, `BottomLeft`, "
         "`BottomCenter`, `BottomRight`"},
        {layer_with("0.5", R"("0.5")"), "invalid type: string \"0.5\", expected f32 at line 1 column 208",
         "invalid type: string \"0.5\", expected f32"},
        {layer_with("0.5", "1e39"),
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 207",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
        {layer_with(R"({"Text":{"text":"(c) {image_name}","font_size":24}})", R"({"Raster":{"path":5}})"),
         "invalid type: integer `5`, expected path string at line 1 column 160",
         "invalid type: integer `5`, expected path string"},
        {layer_with(R"({"Text":{"text":"(c) {image_name}","font_size":24}})", R"({"Text":["x"]})"),
         "invalid length 1, expected struct variant WatermarkSource::Text with 2 elements at line 1 column 154",
         as_sequence},
        {layer_with(R"({"Text":{"text":"(c) {image_name}","font_size":24}})", R"("Raster")"),
         "invalid type: unit variant, expected struct variant at line 1 column 149", unit},
        {layer_with(R"(,"tiling":"Single")", ""), "missing field `tiling` at line 1 column 271", "missing field `tiling`"},
        {profile_with(R"("watermark_layers":[[{"Svg":{"path":"/a.svg"}},1]])"),
         "invalid length 2, expected struct WatermarkLayer with 6 elements at line 1 column 160",
         "invalid length 2, expected struct WatermarkLayer with 6 elements"},
        {profile_with(R"("watermark_layers":[7])"), "invalid type: integer `7`, expected struct WatermarkLayer at line 1 column 132",
         "invalid type: integer `7`, expected struct WatermarkLayer"},
        {profile_with(R"("watermark_layers":[)" + kLayer + ",]"), "trailing comma at line 1 column 291", nullptr},
    });
}

// Only the text reader is tested here. A skip that called itself once per level would need 100000
// nested calls for this input, so a rewrite of the skipping code must not use stack space for each
// bracket.
TEST(ExportProfileJson, SkippedMembersNestWithoutLimit) {
    // The brackets have to balance, because skipped members are still checked for syntax: the
    // error table refuses an unfinished array in an unknown member.
    std::string deep = profile_with(R"("skip":)" + std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(testing::text_result<ExportProfile>(deep), kOk);
}

// Combines limits and awkward values in one profile, so that a loss in writing or reading changes
// either the expected text or the value read back.
TEST(ExportProfileJson, RoundTrip) {
    ExportProfile p;
    p.name = "Web \"small\"";
    // The quotes have to be escaped in the written name.
    p.format = ExportFormat::Webp;
    p.quality = 255;
    p.filename_template = "{date}_{image_name}";
    p.collision_policy = CollisionPolicy::AutoRename;
    p.resize = ResizeByPixels{800, 600};
    // The smallest 32-bit integer is written as a subtraction because 2147483648 on its own does
    // not fit an int. The three layers use the three source kinds and both tilings, and the empty
    // braces give an offset of 0, 0.
    p.watermark_layers = {
        {WatermarkText{"© {image_name}", 12.5f}, 0.1f, 1e-7f, WatermarkAnchor::TopLeft, {-2147483647 - 1, 2147483647},
         WatermarkTile{0, 4294967295u}},
        {WatermarkRaster{"/wm/logo.png"}, 1, 0.25f, WatermarkAnchor::TopCenter, {}, WatermarkSingle{}},
        {WatermarkSvg{"/wm/mark.svg"}, 0, 3, WatermarkAnchor::BottomCenter, {1, -1}, WatermarkSingle{}},
    };
    // Floats are written with the digits a float needs: 0.1f appears as 0.1, not as the longer
    // decimal it would have as a double. Whole values keep a fraction, so 1 becomes 1.0 and 0
    // becomes 0.0. Integer fields such as the gaps have none, as the reader would refuse it there.
    EXPECT_EQ(testing::round_trip(p),
              R"({"name":"Web \"small\"","format":"Webp","quality":255,"filename_template":"{date}_{image_name}",)"
              R"("collision_policy":"AutoRename","resize":{"ByPixels":{"width":800,"height":600}},"watermark_layers":[)"
              R"({"source":{"Text":{"text":"© {image_name}","font_size":12.5}},"opacity":0.1,"scale":1e-7,)"
              R"("position":"TopLeft","offset":{"x":-2147483648,"y":2147483647},)"
              R"("tiling":{"Tile":{"horizontal_gap":0,"vertical_gap":4294967295}}},)"
              R"({"source":{"Raster":{"path":"/wm/logo.png"}},"opacity":1.0,"scale":0.25,"position":"TopCenter",)"
              R"("offset":{"x":0,"y":0},"tiling":"Single"},)"
              R"({"source":{"Svg":{"path":"/wm/mark.svg"}},"opacity":0.0,"scale":3.0,"position":"BottomCenter",)"
              R"("offset":{"x":1,"y":-1},"tiling":"Single"}]})");
    // ByPixels was covered by the exact text above; these are the remaining resize forms.
    for (ProfileResize r : {ProfileResize{ResizeOriginal{}}, ProfileResize{ResizeByPercentage{12.5f}},
                            ProfileResize{ResizeByLongEdge{2048}}}) {
        // Only the resize rule changes, so each pass writes and reads the layers again too.
        p.resize = r;
        testing::round_trip(p);
    }
}

TEST(ExportProfileJson, ArgumentPrefix) {
    // Removing the quality member with its comma takes 13 characters from the 111 of the base
    // text, so the closing brace, where the missing field is reported, is at column 98.
    EXPECT_EQ(read_export_profile_argument(with(kProfile, R"("quality":95,)", "")).error(),
              "Invalid export profile JSON: missing field `quality` at line 1 column 98");
    // The same input stands in the error table; the argument reader puts its prefix before that
    // message and keeps the position.
    EXPECT_EQ(read_export_profile_argument(profile_with(R"("resize":"ByLongEdge")")).error(),
              "Invalid export profile JSON: invalid type: unit variant, expected struct variant at line 1 column 132");
    // Ends the test on a failed read, since the next line uses the value directly.
    ASSERT_TRUE(read_export_profile_argument(kProfile));
    EXPECT_EQ(read_export_profile_argument(kProfile)->quality, 95);
}

}  // namespace
}  // namespace corlith::ports
