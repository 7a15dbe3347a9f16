/*
 * Checks how an edit settings record and its sections are read from JSON, written as text or as a
 * value tree, and compared. Tables pair an input with the result expected from the text reader,
 * which names a position, and from the tree reader, which does not. Sections with defaults accept
 * partial input, while shapes such as crops, strokes and gradients need their members complete.
 * Values are kept as given, without clamping or wrapping. At the end, generated records are sent
 * through the writers and readers and must come back equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "domain/edit/edit_settings.hpp"
#include "reading_cases.hpp"

namespace corlith::edit {
namespace {

using namespace testing;

// Full default record in declaration order, the order the text writer uses. Numbers carry a
// decimal point even when whole. Most values are zero, but blending is 50 and the crop has width
// and height 1; changing a default, a member name or the member order breaks this text.
constexpr const char* kDefaultText =
    R"({"schema_version":1,)"
    R"("basic_tone":{"exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,)"
    R"("blacks":0.0,"clarity":0.0,"dehaze":0.0,"vibrance":0.0,"saturation":0.0},)"
    R"("white_balance":{"temperature":0.0,"tint":0.0},)"
    R"("tone_curve":{"highlights":0.0,"lights":0.0,"darks":0.0,"shadows":0.0,"points":[],)"
    R"("points_r":[],"points_g":[],"points_b":[]},)"
    R"("hsl":{"hue":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"saturation":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
    R"("luminance":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},)"
    R"("color_grading":{"shadows_hue":0.0,"shadows_saturation":0.0,"midtones_hue":0.0,)"
    R"("midtones_saturation":0.0,"highlights_hue":0.0,"highlights_saturation":0.0,"global_hue":0.0,)"
    R"("global_saturation":0.0,"balance":0.0,"blending":50.0},)"
    R"("detail":{"sharpening":0.0,"sharpening_radius":0.0,"sharpening_detail":0.0,)"
    R"("noise_reduction_luminance":0.0,"noise_reduction_color":0.0},)"
    R"("lens_correction":{"profile_enabled":false,"distortion":0.0,"vignetting":0.0,)"
    R"("chromatic_aberration_red":0.0,"chromatic_aberration_blue":0.0},)"
    R"("crop_rotation":{"crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"rotation_degrees":0.0,)"
    R"("flip_horizontal":false,"flip_vertical":false,"aspect_ratio":null},)"
    R"("metadata":{"rating":null,"color_label":null,"flag":null,"keywords":[],"copyright":null,"caption":null},)"
    R"("local_adjustments":{"brush_strokes":[],"linear_gradients":[],"radial_gradients":[],"ai_masks":[]}})";

// The same record printed from its value tree: every object in name order.
constexpr const char* kDefaultTreeText =
    R"({"basic_tone":{"blacks":0.0,"clarity":0.0,"contrast":0.0,"dehaze":0.0,"exposure":0.0,)"
    R"("highlights":0.0,"saturation":0.0,"shadows":0.0,"vibrance":0.0,"whites":0.0},)"
    R"("color_grading":{"balance":0.0,"blending":50.0,"global_hue":0.0,"global_saturation":0.0,)"
    R"("highlights_hue":0.0,"highlights_saturation":0.0,"midtones_hue":0.0,"midtones_saturation":0.0,)"
    R"("shadows_hue":0.0,"shadows_saturation":0.0},)"
    R"("crop_rotation":{"aspect_ratio":null,"crop":{"height":1.0,"width":1.0,"x":0.0,"y":0.0},)"
    R"("flip_horizontal":false,"flip_vertical":false,"rotation_degrees":0.0},)"
    R"("detail":{"noise_reduction_color":0.0,"noise_reduction_luminance":0.0,"sharpening":0.0,)"
    R"("sharpening_detail":0.0,"sharpening_radius":0.0},)"
    R"("hsl":{"hue":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"luminance":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
    R"("saturation":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},)"
    R"("lens_correction":{"chromatic_aberration_blue":0.0,"chromatic_aberration_red":0.0,)"
    R"("distortion":0.0,"profile_enabled":false,"vignetting":0.0},)"
    R"("local_adjustments":{"ai_masks":[],"brush_strokes":[],"linear_gradients":[],"radial_gradients":[]},)"
    R"("metadata":{"caption":null,"color_label":null,"copyright":null,"flag":null,"keywords":[],"rating":null},)"
    R"("schema_version":1,)"
    R"("tone_curve":{"darks":0.0,"highlights":0.0,"lights":0.0,"points":[],"points_b":[],"points_g":[],)"
    R"("points_r":[],"shadows":0.0},)"
    R"("white_balance":{"temperature":0.0,"tint":0.0}})";

TEST(EditSettingsGolden, DefaultRecordThroughTextWriterAndTree) {
    EditSettings d = default_edit_settings();
    // Compared as exact text, so member order and number format are part of the contract, not just
    // the content.
    EXPECT_EQ(*serialize_edit_settings_json(d), kDefaultText);
    EXPECT_EQ(json::to_text(edit_settings_to_value(d)), kDefaultTreeText);
    // A section can be written by itself, appended to a string, and gives the same text as it has
    // inside the whole record.
    std::string metadata;
    ASSERT_TRUE(json::append_text(metadata, d.metadata));
    EXPECT_EQ(metadata,
              R"({"rating":null,"color_label":null,"flag":null,"keywords":[],"copyright":null,"caption":null})");
}

// The text writer prints the shortest digits that give back the same f32, so 0.1f is `0.1`. The
// tree holds a double, and widening 0.1f shows the f32's real value, 0.10000000149011612. A value
// such as 1.5, exact in both formats, prints alike on either path.
TEST(EditSettingsGolden, TextWriterKeepsDigitsTheTreeWidens) {
    BasicTone t;
    t.exposure = 0.1f;
    t.blacks = 1.5f;
    std::string text = *json::write_text(t);
    EXPECT_EQ(text.substr(0, 16), R"({"exposure":0.1,)");
    std::string tree = json::to_text(json::write_tree(t));
    // The tree prints in name order, so blacks comes first here, where the text starts with
    // exposure.
    EXPECT_EQ(tree.substr(0, 30), R"({"blacks":1.5,"clarity":0.0,"c)");
    EXPECT_NE(tree.find(R"("exposure":0.10000000149011612)"), std::string::npos);
}

TEST(SectionReading, BasicToneAndWhiteBalance) {
    // An empty object or array is a valid section, since each member has a default. Null is not a
    // way to ask for that default: it is refused for the section and for a member. Names match by
    // case, so the string under Exposure is skipped as unknown rather than refused as an f32. In
    // the array of eleven, column 23 is the first digit of the surplus entry.
    const Case tone[] = {
        {"{}", kOk, kOk},
        {"[]", kOk, kOk},
        {R"({"exposure":1,"Exposure":"x","other":{"a":[null]}})", kOk, kOk},
        {R"({"exposure":null})", "invalid type: null, expected f32 at line 1 column 16",
         "invalid type: null, expected f32"},
        {R"({"exposure":true})", "invalid type: boolean `true`, expected f32 at line 1 column 16",
         "invalid type: boolean `true`, expected f32"},
        {"[1,2,3,4,5,6,7,8,9,10,11]", "trailing characters at line 1 column 23",
         "invalid length 11, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct BasicTone at line 1 column 4",
         "invalid type: null, expected struct BasicTone"},
        {R"("x")", "invalid type: string \"x\", expected struct BasicTone at line 1 column 3",
         "invalid type: string \"x\", expected struct BasicTone"},
        {R"({"exposure":1,"exposure":2})", "duplicate field `exposure` at line 1 column 24", kOk},
    };
    check_both<BasicTone>(tone);
    // The unknown Exposure must not overwrite exposure either.
    EXPECT_EQ(read_both<BasicTone>(R"({"exposure":1,"Exposure":5})").exposure, 1.0f);

    const Case wb[] = {
        {"[1,2,3]", "trailing characters at line 1 column 6", "invalid length 3, expected fewer elements in array"},
        {"5", "invalid type: integer `5`, expected struct WhiteBalance at line 1 column 1",
         "invalid type: integer `5`, expected struct WhiteBalance"},
    };
    check_both<WhiteBalance>(wb);
    // A short array fills members from the front; the missing tint keeps its default.
    WhiteBalance w = read_both<WhiteBalance>("[12.5]");
    EXPECT_EQ(w.temperature, 12.5f);
    EXPECT_EQ(w.tint, 0.0f);
}

TEST(SectionReading, ToneCurvePointsAndAlias) {
    // points_rgb is a second name for points, and giving both is an error in either order. The
    // tree reader catches this too, because the two names are different keys and both survive
    // parsing, whereas a key repeated under the same name does not. A point is an array of exactly
    // two numbers: too few is reported at the closing bracket, as in column 14 for `[[1]]`, and
    // too many at the surplus entry.
    const Case cases[] = {
        {R"({"points":[[0,0]],"points_rgb":[]})", "duplicate field `points` at line 1 column 30",
         "duplicate field `points`"},
        {R"({"points_rgb":[],"points":[]})", "duplicate field `points` at line 1 column 25", "duplicate field `points`"},
        {R"({"points":[[1]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 14",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"points":[[]]})", "invalid length 0, expected a tuple of size 2 at line 1 column 13",
         "invalid length 0, expected a tuple of size 2"},
        {R"({"points":[[1,2,3]]})", "trailing characters at line 1 column 17",
         "invalid length 3, expected fewer elements in array"},
        {R"({"points":[{"x":1,"y":2}]})", "invalid type: map, expected a tuple of size 2 at line 1 column 12",
         "invalid type: map, expected a tuple of size 2"},
        {R"({"points":null})", "invalid type: null, expected a sequence at line 1 column 14",
         "invalid type: null, expected a sequence"},
        {R"({"points":{}})", "invalid type: map, expected a sequence at line 1 column 11",
         "invalid type: map, expected a sequence"},
        // The first entry's kind is judged before the missing second one.
        {R"({"points":[["a"]]})", "invalid type: string \"a\", expected f32 at line 1 column 15",
         "invalid type: string \"a\", expected f32"},
        {"[0,0,0,0,[],[],[],[],[]]", "trailing characters at line 1 column 22",
         "invalid length 9, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct ToneCurve at line 1 column 4",
         "invalid type: null, expected struct ToneCurve"},
    };
    check_both<ToneCurve>(cases);

    // The second name is accepted when reading, but the writers use points, so a record read from
    // the old form is written in the other.
    ToneCurve c = read_both<ToneCurve>(R"({"points_rgb":[[0,0],[1,1]]})");
    EXPECT_EQ(c.points, (std::vector<CurvePoint>{{0, 0}, {1, 1}}));
    EXPECT_EQ(json::write_text(c)->find("points_rgb"), std::string::npos);
    EXPECT_NE(json::to_text(json::write_tree(c)).find(R"("points":[[0.0,0.0],[1.0,1.0]])"), std::string::npos);

    // Out of order, repeated and out-of-range points stay as given.
    ToneCurve odd = read_both<ToneCurve>(R"({"points":[[1,2],[0.5,-1],[0.5,-1]]})");
    // Reading neither sorts, merges nor clamps points, so code that draws the curve has to cope
    // with such lists.
    EXPECT_EQ(odd.points, (std::vector<CurvePoint>{{1, 2}, {0.5f, -1}, {0.5f, -1}}));

    // The array order is highlights, lights, darks, shadows, then the point lists, so 3 lands in
    // darks and the fifth entry in points. The three channel lists stay empty.
    ToneCurve five = read_both<ToneCurve>("[1,2,3,4,[[0.25,0.75]]]");
    EXPECT_EQ(five.darks, 3.0f);
    EXPECT_EQ(five.points.size(), 1u);
    EXPECT_TRUE(five.points_r.empty() && five.points_g.empty() && five.points_b.empty());
}

TEST(SectionReading, HslBands) {
    // The section may be partial, but a band list must have exactly eight numbers, whether it
    // stands under its name or inside the array form. That is why `[[],[],[],[]]` fails on the
    // first empty list, at column 3, before the surplus fourth entry is reached. With three good
    // lists the fourth one is the error, at column 56.
    const Case cases[] = {
        {R"({"hue":[1,2,3,4,5,6,7]})", "invalid length 7, expected an array of length 8 at line 1 column 22",
         "invalid length 7, expected an array of length 8"},
        {R"({"hue":[1,2,3,4,5,6,7,8,9]})", "trailing characters at line 1 column 25",
         "invalid length 9, expected fewer elements in array"},
        {R"({"hue":[]})", "invalid length 0, expected an array of length 8 at line 1 column 9",
         "invalid length 0, expected an array of length 8"},
        {R"({"hue":[1,2,3,"4",5,6,7,8]})", "invalid type: string \"4\", expected f32 at line 1 column 17",
         "invalid type: string \"4\", expected f32"},
        {R"({"saturation":null})", "invalid type: null, expected an array of length 8 at line 1 column 18",
         "invalid type: null, expected an array of length 8"},
        {R"({"saturation":{}})", "invalid type: map, expected an array of length 8 at line 1 column 15",
         "invalid type: map, expected an array of length 8"},
        {"[[],[],[],[]]", "invalid length 0, expected an array of length 8 at line 1 column 3",
         "invalid length 0, expected an array of length 8"},
        {"[[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],[]]", "trailing characters at line 1 column 56",
         "invalid length 4, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct Hsl at line 1 column 1",
         "invalid type: integer `7`, expected struct Hsl"},
    };
    check_both<Hsl>(cases);
    // One inner list fills hue and leaves the other two at zero.
    Hsl h = read_both<Hsl>(R"([[0,1,2,3,4,5,6,7]])");
    EXPECT_EQ(h.hue[4], 4.0f);  // aqua
    EXPECT_EQ(h.hue[7], 7.0f);  // magenta
    EXPECT_EQ(h.saturation, (std::array<float, 8>{}));
    // Hue is unknown because of its capital, so its one-entry list is skipped and its wrong length
    // is not reported.
    EXPECT_EQ(read_both<Hsl>(R"({"Hue":[1]})").hue, (std::array<float, 8>{}));
}

TEST(SectionReading, ColorGradingAndDetail) {
    // The default for blending is 50, not zero, so a reader that zeroed absent members would fail
    // here.
    EXPECT_EQ(read_both<ColorGrading>("{}").blending, 50.0f);
    ColorGrading b = read_both<ColorGrading>(R"({"balance":10,"Blending":3})");
    EXPECT_EQ(b.balance, 10.0f);
    EXPECT_EQ(b.blending, 50.0f);
    // The values go to the first two members; blending comes last in the array order and keeps its
    // 50.
    ColorGrading a = read_both<ColorGrading>("[10,20]");
    EXPECT_EQ(a.shadows_hue, 10.0f);
    EXPECT_EQ(a.shadows_saturation, 20.0f);
    EXPECT_EQ(a.blending, 50.0f);
    // Ten members, so the eleventh single-digit entry, at column 22, is the surplus one.
    const Case cg[] = {
        {"[0,0,0,0,0,0,0,0,0,0,0]", "trailing characters at line 1 column 22",
         "invalid length 11, expected fewer elements in array"},
        {R"({"blending":"50"})", "invalid type: string \"50\", expected f32 at line 1 column 16",
         "invalid type: string \"50\", expected f32"},
        {"null", "invalid type: null, expected struct ColorGrading at line 1 column 4",
         "invalid type: null, expected struct ColorGrading"},
    };
    check_both<ColorGrading>(cg);
    const Case detail[] = {
        {"[0,0,0,0,0,0]", "trailing characters at line 1 column 12", "invalid length 6, expected fewer elements in array"},
        {"\"d\"", "invalid type: string \"d\", expected struct Detail at line 1 column 3",
         "invalid type: string \"d\", expected struct Detail"},
    };
    check_both<Detail>(detail);
    // A hue beyond a full circle is written as it stands; nothing brings 370 back to 10.
    ColorGrading hue;
    hue.shadows_hue = 370;
    EXPECT_EQ(json::write_text(hue)->substr(0, 21), R"({"shadows_hue":370.0,)");
}

// CropRotation and LensCorrection have defaults for their members, while CropRect and Rotation
// must be complete. A crop_rotation section may therefore leave out its crop, but a crop that is
// given needs its four numbers.
TEST(SectionReading, LensCropAndRotation) {
    CropRotation r = read_both<CropRotation>(R"({"rotation_degrees":90})");
    EXPECT_EQ(r.crop, CropRect{});
    EXPECT_EQ(r.rotation_degrees, 90.0f);
    EXPECT_EQ(read_both<CropRotation>(R"({"crop":[0.1,0.2,0.5,0.5]})").crop, (CropRect{0.1f, 0.2f, 0.5f, 0.5f}));
    // The crop in this array equals the default one, full width and height at the origin, so the
    // whole section compares equal to a fresh one.
    EXPECT_EQ(read_both<CropRotation>("[[0,0,1,1],0,false,false,null]"), CropRotation{});
    EXPECT_EQ(read_both<CropRotation>(R"({"aspect_ratio":1.5})").aspect_ratio, 1.5f);
    EXPECT_EQ(read_both<LensCorrection>("[]"), LensCorrection{});
    EXPECT_EQ(read_both<Rotation>("[90,false,true]"), (Rotation{90, false, true}));

    // Three numbers are too few here, where a section with defaults would accept them. With
    // several members absent, the first in declaration order is named: `{"y":0,"height":1}` lacks
    // x and width and reports x.
    const Case crop[] = {
        {"[0.1,0.2,0.5]", "invalid length 3, expected struct CropRect with 4 elements at line 1 column 13",
         "invalid length 3, expected struct CropRect with 4 elements"},
        {"[0.1,0.2,0.5,0.5,1]", "trailing characters at line 1 column 18",
         "invalid length 5, expected fewer elements in array"},
        {R"({"x":0,"y":0,"width":1})", "missing field `height` at line 1 column 23", "missing field `height`"},
        {R"({"y":0,"height":1})", "missing field `x` at line 1 column 18", "missing field `x`"},
        // Document order against name order: the two readers report different members.
        {R"({"y":"a","x":"b"})", "invalid type: string \"a\", expected f32 at line 1 column 8",
         "invalid type: string \"b\", expected f32"},
        {"3", "invalid type: integer `3`, expected struct CropRect at line 1 column 1",
         "invalid type: integer `3`, expected struct CropRect"},
    };
    check_both<CropRect>(crop);
    // Both flips are required as real booleans, and a 1 is not taken for true.
    const Case rotation[] = {
        {"[90,true]", "invalid length 2, expected struct Rotation with 3 elements at line 1 column 9",
         "invalid length 2, expected struct Rotation with 3 elements"},
        {R"({"flip_horizontal":true,"flip_vertical":true})", "missing field `degrees` at line 1 column 45",
         "missing field `degrees`"},
        {R"({"degrees":1})", "missing field `flip_horizontal` at line 1 column 13", "missing field `flip_horizontal`"},
        {R"({"degrees":1,"flip_horizontal":1,"flip_vertical":true})",
         "invalid type: integer `1`, expected a boolean at line 1 column 32",
         "invalid type: integer `1`, expected a boolean"},
    };
    check_both<Rotation>(rotation);
    // aspect_ratio may be null or a number, and no other kind. The null in the array row is valid,
    // so the error falls on the sixth entry at column 31.
    const Case sections[] = {
        {R"({"aspect_ratio":"wide"})", "invalid type: string \"wide\", expected f32 at line 1 column 22",
         "invalid type: string \"wide\", expected f32"},
        {"[[0,0,1,1],0,false,false,null,1]", "trailing characters at line 1 column 31",
         "invalid length 6, expected fewer elements in array"},
        {R"({"crop":5})", "invalid type: integer `5`, expected struct CropRect at line 1 column 9",
         "invalid type: integer `5`, expected struct CropRect"},
        {"null", "invalid type: null, expected struct CropRotation at line 1 column 4",
         "invalid type: null, expected struct CropRotation"},
    };
    check_both<CropRotation>(sections);
    const Case lens[] = {
        {R"({"profile_enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 20",
         "invalid type: integer `1`, expected a boolean"},
        {"null", "invalid type: null, expected struct LensCorrection at line 1 column 4",
         "invalid type: null, expected struct LensCorrection"},
    };
    check_both<LensCorrection>(lens);

    // Out-of-frame crops and angles beyond a turn are kept as they are.
    CropRotation wild;
    wild.crop = {-0.25f, 0, 1.5f, 1};
    wild.rotation_degrees = 400;
    // Writes the odd values and sends the text through both readers, which catches clamping in the
    // writer as well as in the readers.
    EXPECT_EQ(read_both<CropRotation>(*json::write_text(wild)), wild);
    // An absent aspect ratio is written as null rather than left out, so the text has the same
    // members whatever their values.
    EXPECT_EQ(*json::write_text(CropRotation{}),
              R"({"crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"rotation_degrees":0.0,)"
              R"("flip_horizontal":false,"flip_vertical":false,"aspect_ratio":null})");
    EXPECT_EQ(*json::write_text(LensCorrection{}),
              R"({"profile_enabled":false,"distortion":0.0,"vignetting":0.0,)"
              R"("chromatic_aberration_red":0.0,"chromatic_aberration_blue":0.0})");

    // The two crop writers differ in more than their output type: the string one keeps x, y,
    // width, height and short digits, while the tree one ends up in name order with 0.1f widened
    // to a double.
    std::string rect;
    serialize_crop_rect(rect, {0.1f, 0.2f, 0.5f, 0.25f});
    EXPECT_EQ(rect, R"({"x":0.1,"y":0.2,"width":0.5,"height":0.25})");
    EXPECT_EQ(json::to_text(serialize_crop_rect_value({0.1f, 0, 1, 1})),
              R"({"height":1.0,"width":1.0,"x":0.10000000149011612,"y":0.0})");
}

TEST(SectionReading, Metadata) {
    // The first three places are rating, color_label and flag. A null there leaves the member
    // unset, and the places after them keep their defaults.
    EditMetadata m = read_both<EditMetadata>("[3,null,true]");
    EXPECT_EQ(m.rating, 3);
    EXPECT_FALSE(m.color_label);
    EXPECT_EQ(m.flag, true);
    EXPECT_TRUE(m.keywords.empty());
    // A label of 0 is a value in its own right and must not be confused with no label.
    EXPECT_EQ(read_both<EditMetadata>(R"({"color_label":0})").color_label, 0);
    // 255 is the largest value a u8 holds; the table below shows 256 refused instead of wrapped to
    // 0.
    EXPECT_EQ(read_both<EditMetadata>(R"({"rating":255,"Rating":9})").rating, 255);
    // Keywords are kept as a plain list: repeats and empty strings stay, in the order given.
    EXPECT_EQ(read_both<EditMetadata>(R"({"keywords":["a","a",""]})").keywords,
              (std::vector<std::string>{"a", "a", ""}));
    EXPECT_EQ(read_both<EditMetadata>("[]"), EditMetadata{});

    // The single values may be null, but keywords may not, since its empty state is an empty list.
    // A 5.0 is refused for rating although it is whole, because the kind of the number decides.
    const Case cases[] = {
        {"[null,null,null,[],null,null,null]", "trailing characters at line 1 column 30",
         "invalid length 7, expected fewer elements in array"},
        {R"({"rating":256})", "invalid value: integer `256`, expected u8 at line 1 column 13",
         "invalid value: integer `256`, expected u8"},
        {R"({"rating":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 12",
         "invalid value: integer `-1`, expected u8"},
        {R"({"rating":5.0})", "invalid type: floating point `5.0`, expected u8 at line 1 column 13",
         "invalid type: floating point `5.0`, expected u8"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"keywords":null})", "invalid type: null, expected a sequence at line 1 column 16",
         "invalid type: null, expected a sequence"},
        {R"({"keywords":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 18",
         "invalid type: integer `1`, expected a string"},
        // Name order: the tree reader meets caption before rating.
        {R"({"rating":-1,"caption":2})", "invalid value: integer `-1`, expected u8 at line 1 column 12",
         "invalid type: integer `2`, expected a string"},
        {"null", "invalid type: null, expected struct EditMetadata at line 1 column 4",
         "invalid type: null, expected struct EditMetadata"},
    };
    check_both<EditMetadata>(cases);

    EditMetadata texts;
    // Newline, tab and quotes have to be escaped in JSON, while é is written as it is. The
    // expected text is a raw literal, so its `\n` is a backslash followed by the letter n.
    texts.caption = "line\nbreak\ttab \"quoted\" é";
    texts.keywords = {"x"};
    std::string out = *json::write_text(texts);
    EXPECT_NE(out.find(R"("caption":"line\nbreak\ttab \"quoted\" é")"), std::string::npos);
    std::string tree = json::to_text(json::write_tree(texts));
    EXPECT_EQ(tree.substr(0, 10), R"({"caption")");
    // rating sorts last among the six names, so its null closes the object.
    EXPECT_EQ(tree.substr(tree.size() - 14), R"("rating":null})");
}

// Nine different values, so two members swapped by a reader would be noticed by a comparison.
constexpr const char* kParams =
    R"({"exposure":1,"temperature":2,"tint":3,"saturation":4,"sharpness":5,"clarity":6,)"
    R"("noise_reduction":7,"highlights":8,"shadows":9})";

TEST(LocalAdjustmentReading, ParamsStrokesGradientsAndMasks) {
    // The nine params are required in both layouts. A misspelled name counts as missing: Exposure
    // with a capital is skipped as unknown, and the error then names exposure. Eight array entries
    // are too few and are reported at the closing bracket, column 17.
    const Case params[] = {
        {kParams, kOk, kOk},
        {R"({"exposure":1,"temperature":2,"saturation":4,"sharpness":5,"clarity":6,"noise_reduction":7,"highlights":8})",
         "missing field `tint` at line 1 column 106", "missing field `tint`"},
        {"[1,2,3,4,5,6,7,8]", "invalid length 8, expected struct LocalAdjustmentParams with 9 elements at line 1 column 17",
         "invalid length 8, expected struct LocalAdjustmentParams with 9 elements"},
        {"[1,2,3,4,5,6,7,8,9,10]", "trailing characters at line 1 column 20",
         "invalid length 10, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct LocalAdjustmentParams at line 1 column 4",
         "invalid type: null, expected struct LocalAdjustmentParams"},
        {R"({"Exposure":1,"temperature":2,"tint":3,"saturation":4,"sharpness":5,"clarity":6,"noise_reduction":7,"highlights":8,"shadows":9})",
         "missing field `exposure` at line 1 column 127", "missing field `exposure`"},
    };
    check_both<LocalAdjustmentParams>(params);
    LocalAdjustmentParams p = read_both<LocalAdjustmentParams>(
        R"({"contrast":5,"exposure":1,"temperature":2,"tint":3,"saturation":4,"sharpness":5,"clarity":6,"noise_reduction":7,"highlights":8,"shadows":9})");
    // An unknown member inside a section is lost when the record is written again; keeping such
    // members is done for the top level of the settings record.
    EXPECT_EQ(json::write_text(p)->find("contrast"), std::string::npos);

    // Shared by the incomplete stroke below and by the complete one, which adds feather, so the
    // two differ where it matters.
    const std::string stroke_body = std::string(R"("size":1,"flow":1,"density":1,"adjustment_params":)") + kParams;
    const std::string no_feather = R"({"points":[[0,1,1]],)" + stroke_body + "}";
    // Five plain entries pass, and the sixth, the params, is missing.
    const std::string strokes_five = std::string("[[],1,1,1,1]");
    // The rows point into no_feather and strokes_five, so those strings must outlive the table.
    // The first row leaves its text expectation null, and that message is checked separately
    // afterwards. A stroke point is an array of exactly three numbers; an object with named
    // coordinates is refused.
    const Case stroke[] = {
        {no_feather.c_str(), nullptr, "missing field `feather`"},
        {strokes_five.c_str(), "invalid length 5, expected struct BrushStroke with 6 elements at line 1 column 12",
         "invalid length 5, expected struct BrushStroke with 6 elements"},
        {"5", "invalid type: integer `5`, expected struct BrushStroke at line 1 column 1",
         "invalid type: integer `5`, expected struct BrushStroke"},
        {R"([[[0,1]],1,1,1,1,[1,2,3,4,5,6,7,8,9]])", "invalid length 2, expected a tuple of size 3 at line 1 column 7",
         "invalid length 2, expected a tuple of size 3"},
        {R"([[[0,1,1,1]],1,1,1,1,[1,2,3,4,5,6,7,8,9]])", "trailing characters at line 1 column 10",
         "invalid length 4, expected fewer elements in array"},
        {R"([[{"x":0,"y":1,"pressure":1}],1,1,1,1,[1,2,3,4,5,6,7,8,9]])",
         "invalid type: map, expected a tuple of size 3 at line 1 column 3",
         "invalid type: map, expected a tuple of size 3"},
        {R"([[],"big",1,1,1,[1,2,3,4,5,6,7,8,9]])", "invalid type: string \"big\", expected f32 at line 1 column 9",
         "invalid type: string \"big\", expected f32"},
        {R"([[],null,1,1,1,[1,2,3,4,5,6,7,8,9]])", "invalid type: null, expected f32 at line 1 column 8",
         "invalid type: null, expected f32"},
    };
    check_both<BrushStroke>(stroke);
    // A missing member is discovered at the closing brace: 20 characters up to the end of points,
    // 50 for the shared members, 127 for the params and the brace itself make 198.
    EXPECT_EQ(text_result<BrushStroke>(no_feather), "missing field `feather` at line 1 column 198");
    // feather comes between other members and an unknown extra is present, so neither order nor
    // strangers disturb the read.
    BrushStroke s = read_both<BrushStroke>(R"({"points":[[0,1,1]],"extra":[1],"feather":2,)" + stroke_body + "}");
    EXPECT_EQ(s.points, (std::vector<StrokePoint>{{0.0f, 1.0f, 1.0f}}));
    EXPECT_EQ(json::write_text(s)->find("extra"), std::string::npos);
    // Picks values that are hard to print: a fraction that widens, a negative, a very small number
    // and an infinity. JSON has no infinity, so it is written as null. An f32 member does not
    // accept null, which is why this record is written but not read back.
    BrushStroke many{{{0.1f, -2.5f, 1e-7f}, {std::numeric_limits<float>::infinity(), 3, 0}}, 1, 1, 1, 1, {}};
    std::string many_text = *json::write_text(many);
    // Cuts at size, so the comparison covers the points alone and leaves the other members out.
    EXPECT_EQ(many_text.substr(0, many_text.find(",\"size\"")), R"({"points":[[0.1,-2.5,1e-7],[null,3.0,0.0]])");
    EXPECT_NE(json::to_text(json::write_tree(many)).find(R"("points":[[0.10000000149011612,-2.5,1.0000000116860974e-7],[null,3.0,0.0]])"),
              std::string::npos);
    BrushStroke empty = read_both<BrushStroke>(R"([[],1,1,1,1,[1,2,3,4,5,6,7,8,9]])");
    // A stroke without points is valid and still writes its empty list.
    EXPECT_EQ(json::write_text(empty)->substr(0, 12), R"({"points":[])");

    // Five entries are too few and seven too many, as exactly six are taken. In the seven-entry
    // row the params array is read whole, so the error falls on the 7 at column 34. An empty
    // object names start_x, the first member in order.
    const Case gradient[] = {
        {"[0,0,1,1,0.5]", "invalid length 5, expected struct GradientDef with 6 elements at line 1 column 13",
         "invalid length 5, expected struct GradientDef with 6 elements"},
        {"[0,0,1,1,0.5,[1,2,3,4,5,6,7,8,9],7]", "trailing characters at line 1 column 34",
         "invalid length 7, expected fewer elements in array"},
        {"{}", "missing field `start_x` at line 1 column 2", "missing field `start_x`"},
        {R"("g")", "invalid type: string \"g\", expected struct GradientDef at line 1 column 3",
         "invalid type: string \"g\", expected struct GradientDef"},
    };
    check_both<GradientDef>(gradient);
    // opacity is unknown here and holds a nested value, which has to be skipped as a whole for the
    // params after it to be read.
    GradientDef g = read_both<GradientDef>(std::string(R"({"start_x":0,"start_y":0,"end_x":1,"end_y":1,"feather":0,"opacity":[{}],"adjustment_params":)") + kParams + "}");
    EXPECT_EQ(g.end_x, 1.0f);
    EXPECT_EQ(json::to_text(json::write_tree(g)).substr(0, 21), R"({"adjustment_params":)");

    // invert must be a real boolean, so neither 1 nor null will do. In the object row feather and
    // invert are both absent, and feather is named because it comes first.
    const Case radial[] = {
        {"[0,0,1,1,0.5,1,[1,2,3,4,5,6,7,8,9]]", "invalid type: integer `1`, expected a boolean at line 1 column 14",
         "invalid type: integer `1`, expected a boolean"},
        {"[0,0,1,1,0.5,null,[1,2,3,4,5,6,7,8,9]]", "invalid type: null, expected a boolean at line 1 column 17",
         "invalid type: null, expected a boolean"},
        {R"({"center_x":0,"center_y":0,"radius_x":1,"radius_y":1,"adjustment_params":[1,2,3,4,5,6,7,8,9]})",
         "missing field `feather` at line 1 column 93", "missing field `feather`"},
        {"{}", "missing field `center_x` at line 1 column 2", "missing field `center_x`"},
    };
    check_both<RadialGradientDef>(radial);
    // Empty braces for the params zero all nine of them.
    RadialGradientDef rg{0.5f, 0.5f, 0.25f, 0.125f, 0.1f, true, {}};
    std::string rg_text = *json::write_text(rg);
    // Fixes the written order: feather comes before invert.
    EXPECT_LT(rg_text.find("feather"), rg_text.find("invert"));
    EXPECT_EQ(read_both<RadialGradientDef>(rg_text), rg);

    const Case mask[] = {
        {R"({"mask_id":1,"label":"x","adjustment_params":[1,2,3,4,5,6,7,8,9]})",
         "invalid type: integer `1`, expected a string at line 1 column 12",
         "invalid type: integer `1`, expected a string"},
        {"{}", "missing field `mask_id` at line 1 column 2", "missing field `mask_id`"},
        {R"(["a","b"])", "invalid length 2, expected struct AiMaskRef with 6 elements at line 1 column 9",
         "invalid length 2, expected struct AiMaskRef with 6 elements"},
    };
    check_both<AiMaskRef>(mask);
    // An empty id and an empty label are accepted; reading checks that they are strings, not that
    // they say anything. The params follow as the third entry.
    EXPECT_EQ(read_both<AiMaskRef>(R"(["","",[1,2,3,4,5,6,7,8,9]])").mask_id, "");

    // An absent list means an empty one, but null in its place is refused, as for keywords.
    const Case section[] = {
        {"{}", kOk, kOk},
        {"[]", kOk, kOk},
        {R"({"brush_strokes":null})", "invalid type: null, expected a sequence at line 1 column 21",
         "invalid type: null, expected a sequence"},
        {"[[],[],[],[],[]]", "trailing characters at line 1 column 14",
         "invalid length 5, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct LocalAdjustments at line 1 column 4",
         "invalid type: null, expected struct LocalAdjustments"},
    };
    check_both<LocalAdjustments>(section);
    // The second place holds linear gradients. The inner array is one gradient: five numbers and
    // then its nine params, so the list has size 1, and the lists after it stay empty.
    LocalAdjustments two = read_both<LocalAdjustments>(R"([[],[[0,0,1,1,0,[1,2,3,4,5,6,7,8,9]]]])");
    EXPECT_EQ(two.linear_gradients.size(), 1u);
    EXPECT_TRUE(two.radial_gradients.empty() && two.ai_masks.empty());
}

TEST(EditSettingsReading, SchemaVersionSectionsAndKeptMembers) {
    // schema_version is the one required member, and its number is not compared with a known
    // version, so 7 is accepted. It must fit 32 bits: 4294967296 is one too large. With two bad
    // members the readers name different ones, since text is read in document order, tone_curve
    // first, and the tree in name order, basic_tone first. The record as a whole has no array
    // form, though its sections have one.
    const Case cases[] = {
        {"{}", "missing field `schema_version` at line 1 column 2", "missing field `schema_version`"},
        {R"({"schema_version":7})", kOk, kOk},
        {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20",
         "invalid value: integer `-1`, expected u32"},
        {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"schema_version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 21",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"schema_version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 21",
         "invalid type: string \"1\", expected u32"},
        {R"({"schema_version":null})", "invalid type: null, expected u32 at line 1 column 22",
         "invalid type: null, expected u32"},
        {R"({"schema_version":1,"hsl":null})", "invalid type: null, expected struct Hsl at line 1 column 30",
         "invalid type: null, expected struct Hsl"},
        // Members are read before absent ones are looked for.
        {R"({"basic_tone":null})", "invalid type: null, expected struct BasicTone at line 1 column 18",
         "invalid type: null, expected struct BasicTone"},
        {R"({"tone_curve":1,"basic_tone":null,"schema_version":1})",
         "invalid type: integer `1`, expected struct ToneCurve at line 1 column 15",
         "invalid type: null, expected struct BasicTone"},
        {R"({"Schema_Version":1})", "missing field `schema_version` at line 1 column 20", "missing field `schema_version`"},
        {R"({"schema_version":1,"hsl":{},"hsl":{"hue":[1,1,1,1,1,1,1,1]}})", "duplicate field `hsl` at line 1 column 34", kOk},
        {R"([{"schema_version":1}])", "invalid type: sequence, expected struct EditSettings at line 1 column 1",
         "invalid type: sequence, expected struct EditSettings"},
    };
    check_both<EditSettings>(cases);

    // With the version given, the sections left out are filled in to match the default record
    // exactly.
    EXPECT_EQ(read_both<EditSettings>(R"({"schema_version":1})"), default_edit_settings());
    EXPECT_EQ(read_both<EditSettings>(R"({"schema_version":7})").schema_version, 7u);

    auto tree = json::parse(R"({"schema_version":1,"hsl":{},"hsl":{"hue":[1,1,1,1,1,1,1,1]}})");
    // The later of two equal keys is what the tree holds, so the hue is the list of ones, not the
    // default from the first, empty hsl.
    EXPECT_EQ(edit_settings_from_value(std::move(*tree))->hsl.hue[0], 1.0f);

    // Kept members travel with their kinds; command names are not kept.
    const std::string text =
        R"({"schema_version":1,"zeta":{"list":[3,-4,0.5,null]},"alpha":"a","Schema_Version":2,"AdjustTone":{"deltas":[]}})";
    EditSettings kept = read_both<EditSettings>(text);
    // zeta, alpha and Schema_Version are kept, the last because its capitals make it a different
    // name from schema_version. AdjustTone is the fourth stranger, and it is dropped as a command
    // name.
    ASSERT_EQ(kept.extra_members.size(), 3u);
    EXPECT_EQ(kept.extra_members.count("AdjustTone"), 0u);
    std::string out = *serialize_edit_settings_json(kept);
    // Kept members are written after the known sections, sorted by byte value, so the capital S
    // comes before the small a. The numbers inside keep their kinds: 3 and -4 stay integers.
    const std::string tail = R"("ai_masks":[]},"Schema_Version":2,"alpha":"a","zeta":{"list":[3,-4,0.5,null]}})";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // Reading the output again gives an equal record, so a load and save cycle does not lose the
    // kept members.
    EXPECT_EQ(read_both<EditSettings>(out), kept);
}

TEST(EditSettingsEquality, FieldByFieldWithF32AndKeptMembers) {
    EditSettings a = default_edit_settings();
    EditSettings b = a;
    EXPECT_EQ(a, b);
    b.hsl.luminance[7] = -0.0f;  // compares as f32: -0 equals 0
    EXPECT_EQ(a, b);
    // NaN is not equal to itself, so a record containing one is unequal even to its own copy. Code
    // that uses equality to detect changes would see such a record as changed.
    b.detail.sharpening = std::numeric_limits<float>::quiet_NaN();
    a.detail.sharpening = b.detail.sharpening;
    EXPECT_NE(a, b);
    // Resets both records, which removes the NaN; with it left in, the checks below could not
    // succeed.
    a = b = default_edit_settings();
    a.extra_members["x"] = json::Value(1);
    // Kept values compare by kind as well as by amount, so the integer 1 and the floating-point
    // 1.0 are different.
    b.extra_members["x"] = json::Value(1.0);
    EXPECT_NE(a, b);
    b.extra_members["x"] = json::Value(1);
    EXPECT_EQ(a, b);
    // A single added mask, even an empty one, makes the records differ.
    b.local_adjustments.ai_masks.push_back({});
    EXPECT_NE(a, b);
}

// Records made of random values: writing as text or as a tree and reading back gives an equal record.
class RecordGenerator {
public:
    // The seed fixes the sequence of draws, so a failing record can be produced again by the same
    // build.
    explicit RecordGenerator(unsigned seed) : rng_(seed) {}

    // Mixes zero, whole numbers from -100 to 100, large values, scaled values, subnormals and
    // fractions. None of the branches gives NaN or infinity, and it must stay that way: NaN would
    // break the equality check, and infinity is written as null, which cannot be read back.
    float f() {
        switch (pick(6)) {
            case 0: return 0.0f;
            case 1: return static_cast<float>(pick(201)) - 100.0f;
            case 2: return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng_);
            // A number of about 1 to 2 is scaled by a power from -125 to 124, which covers nearly
            // the full f32 range without overflowing or falling into the subnormals.
            case 3: return std::ldexp(std::uniform_real_distribution<float>(1.0f, 2.0f)(rng_), pick(250) - 125);
            // Between 1 and 1000 times the smallest positive f32, so these are subnormals, where
            // few digits are left and printing is most delicate.
            case 4: return std::numeric_limits<float>::denorm_min() * static_cast<float>(pick(1000) + 1);
            default: return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_);
        }
    }
    // Joins zero to three pieces, chosen for what a JSON writer must escape or pass through:
    // quotes, backslash, newline, a control character and multi-byte letters. The result may be
    // empty. The bound in pick(10) has to match the number of pieces.
    std::string text() {
        static constexpr const char* parts[] = {"a", "\"", "\\", "\n", "é", "\x01", "/", "key", "", "\u20ac"};
        std::string s;
        for (int i = pick(4); i > 0; --i) s += parts[pick(10)];
        return s;
    }
    LocalAdjustmentParams params() {
        return {f(), f(), f(), f(), f(), f(), f(), f(), f()};
    }
    // Builds any JSON value for the kept members. Beyond depth 2 the draw is from 6 cases instead
    // of 8, which leaves out arrays and objects, so nesting is sure to end.
    json::Value value(int depth) {
        switch (pick(depth > 2 ? 6 : 8)) {
            case 0: return json::Value();
            case 1: return json::Value(pick(2) == 1);
            case 2: return json::Value(static_cast<std::uint64_t>(rng_()));
            // The subtraction keeps the result below zero: a draw of 0 gives -1, and the range
            // goes down to -1000000.
            case 3: return json::Value(-static_cast<std::int64_t>(pick(1000000)) - 1);
            // Dividing by 3 as a double produces digits an f32 could not hold, so narrowing a kept
            // number would be noticed.
            case 4: return json::Value(static_cast<double>(f()) / 3.0);
            case 5: return json::Value(text());
            case 6: {
                json::Array a;
                for (int i = pick(3); i > 0; --i) a.push_back(value(depth + 1));
                return json::Value(std::move(a));
            }
            default: {
                json::Object o;
                // Keys may come out the same, as text() often gives short or empty strings; the
                // later value then replaces the earlier one.
                for (int i = pick(3); i > 0; --i) o.insert_or_assign(text(), value(depth + 1));
                return json::Value(std::move(o));
            }
        }
    }
    // Fills every section. Members that may be unset are given a value about half the time, so
    // both states turn up over many records.
    EditSettings settings() {
        EditSettings s;
        // Takes any 32-bit number, as readers accept versions they do not know.
        s.schema_version = static_cast<std::uint32_t>(rng_());
        s.basic_tone = {f(), f(), f(), f(), f(), f(), f(), f(), f(), f()};
        s.white_balance = {f(), f()};
        s.tone_curve = {f(), f(), f(), f(), curve(), curve(), curve(), curve()};
        for (auto* bands : {&s.hsl.hue, &s.hsl.saturation, &s.hsl.luminance})
            for (float& v : *bands) v = f();
        s.color_grading = {f(), f(), f(), f(), f(), f(), f(), f(), f(), f()};
        s.detail = {f(), f(), f(), f(), f()};
        s.lens_correction = {pick(2) == 1, f(), f(), f(), f()};
        // The aspect ratio starts unset and is filled in by the next line in about half the
        // records.
        s.crop_rotation = {{f(), f(), f(), f()}, f(), pick(2) == 1, pick(2) == 1, std::nullopt};
        if (pick(2)) s.crop_rotation.aspect_ratio = f();
        if (pick(2)) s.metadata.rating = static_cast<std::uint8_t>(pick(256));
        if (pick(2)) s.metadata.color_label = static_cast<std::uint8_t>(pick(256));
        if (pick(2)) s.metadata.flag = pick(2) == 1;
        for (int i = pick(3); i > 0; --i) s.metadata.keywords.push_back(text());
        if (pick(2)) s.metadata.copyright = text();
        if (pick(2)) s.metadata.caption = text();
        for (int i = pick(3); i > 0; --i) {
            // Starts with no points and then adds up to four, so strokes with an empty list occur
            // as well.
            BrushStroke b{{}, f(), f(), f(), f(), params()};
            for (int j = pick(5); j > 0; --j) b.points.emplace_back(f(), f(), f());
            s.local_adjustments.brush_strokes.push_back(b);
        }
        for (int i = pick(3); i > 0; --i) s.local_adjustments.linear_gradients.push_back({f(), f(), f(), f(), f(), params()});
        for (int i = pick(3); i > 0; --i)
            s.local_adjustments.radial_gradients.push_back({f(), f(), f(), f(), f(), pick(2) == 1, params()});
        for (int i = pick(3); i > 0; --i) s.local_adjustments.ai_masks.push_back({text(), text(), params()});
        for (int i = pick(3); i > 0; --i) {
            // The leading x keeps the name away from the section names and command names, none of
            // which starts with x. A known name would be read as a section or dropped, and the
            // record would not come back equal.
            std::string name = "x" + text();
            s.extra_members.insert_or_assign(name, value(0));
        }
        return s;
    }

private:
    // Gives a number from 0 to n - 1, so n must be at least 1. Loops that start at pick(3)
    // therefore run zero to two times.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::vector<CurvePoint> curve() {
        std::vector<CurvePoint> c;
        for (int i = pick(4); i > 0; --i) c.emplace_back(f(), f());
        return c;
    }
    // Shared by all the draws, so adding or reordering a draw changes every value after it.
    std::mt19937 rng_;
};

TEST(EditSettingsRoundTrip, GeneratedRecordsReadBackEqual) {
    // The number has no meaning to the checks; another seed just gives other records.
    RecordGenerator gen(20261215);
    for (int i = 0; i < 300; ++i) {
        EditSettings s = gen.settings();
        SCOPED_TRACE(i);
        // One written text feeds both readers, and a third route goes through the tree without any
        // text, so a mistake shows which path it belongs to.
        std::string text = *serialize_edit_settings_json(s);
        auto from_text = edit_settings_from_text(text);
        // A refused text ends the test here, since there would be no record to compare; a mere
        // difference is noted and the loop goes on.
        ASSERT_TRUE(from_text) << from_text.error();
        EXPECT_EQ(*from_text, s);
        auto from_tree = edit_settings_from_value(*json::parse(text));
        ASSERT_TRUE(from_tree) << from_tree.error();
        EXPECT_EQ(*from_tree, s);
        // The tree holds f32 members widened to double. Narrowing them again is exact, so equality
        // can be demanded here as well.
        auto via_tree = edit_settings_from_value(edit_settings_to_value(s));
        ASSERT_TRUE(via_tree) << via_tree.error();
        EXPECT_EQ(*via_tree, s);
        // Writing the record that was read must give the same text byte for byte, which also
        // covers differences that equality overlooks, such as the sign of a zero.
        EXPECT_EQ(*serialize_edit_settings_json(*from_text), text);
    }
}

}  // namespace
}  // namespace corlith::edit
