// The XMP writer: packet layout, attribute order and conditions, notes, escaping, kept attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmp/xmp_adapter.hpp"

namespace corlith::xmp {
namespace {

using edit::EditSettings;

// The attribute lines of a packet (the lines after the three namespace declarations).
std::vector<std::string> attribute_lines(const std::string& doc) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Relies on a newline ending the text. On a last line without one, find gives npos, and npos +
    // 1 wraps start back to 0, so the loop would never finish.
    while (start < doc.size()) {
        std::size_t end = doc.find('\n', start);
        lines.push_back(doc.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> out;
    // Index 7 skips the packet header, x:xmpmeta, rdf:RDF, rdf:Description and three xmlns lines;
    // the last four lines close the packet. Writing i + 4 < size instead of subtracting from the
    // unsigned size keeps a short text from wrapping around. substr(4) drops the indentation, so
    // expected strings start at the attribute name. A line added to the layout shifts these
    // numbers for the tests that use the helper.
    for (std::size_t i = 7; i + 4 < lines.size(); ++i) out.push_back(lines[i].substr(4));
    return out;
}

// Compares whole lines, so a value with extra digits or a different prefix doesn't match. Order
// and duplicates go unnoticed here; tests that care about them compare line lists or counts.
bool has_line(const std::string& doc, const std::string& line) {
    for (const std::string& l : attribute_lines(doc))
        if (l == line) return true;
    return false;
}

// Pins the text byte for byte, including indentation and the final newline. It holds 28 attribute
// lines, the baseline for the counts in later tests. HSL shifts, a tone curve, rating, label,
// rights and description are absent because a default record doesn't trigger them, while the basic
// tone values are written even at 0.
TEST(XmpWriter, DefaultRecordGivesTheGoldenPacket) {
    const std::string expected =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        "    crs:Exposure=\"0\"\n"
        "    crs:Contrast=\"0\"\n"
        "    crs:Highlights=\"0\"\n"
        "    crs:Shadows=\"0\"\n"
        "    crs:Whites=\"0\"\n"
        "    crs:Blacks=\"0\"\n"
        "    crs:Clarity=\"0\"\n"
        "    crs:Dehaze=\"0\"\n"
        "    crs:Vibrance=\"0\"\n"
        "    crs:Saturation=\"0\"\n"
        "    crs:Temperature=\"0\"\n"
        "    crs:Tint=\"0\"\n"
        "    crs:ParametricHighlights=\"0\"\n"
        "    crs:ParametricLights=\"0\"\n"
        "    crs:ParametricDarks=\"0\"\n"
        "    crs:ParametricShadows=\"0\"\n"
        "    crs:ColorGradingBlending=\"50\"\n"
        "    crs:Sharpness=\"0\"\n"
        "    crs:SharpnessRadius=\"0\"\n"
        "    crs:SharpnessDetail=\"0\"\n"
        "    crs:NoiseReductionLuminance=\"0\"\n"
        "    crs:NoiseReductionColor=\"0\"\n"
        "    crs:LensProfileEnable=\"False\"\n"
        "    crs:CropTop=\"0\"\n"
        "    crs:CropLeft=\"0\"\n"
        "    crs:CropRight=\"1\"\n"
        "    crs:CropBottom=\"1\"\n"
        "    crs:StraightenAngle=\"0\"\n"
        "  />\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>\n";
    XmpDocument doc = settings_to_xmp(edit::default_edit_settings());
    EXPECT_EQ(doc.text, expected);
    // A default record must lose nothing and convert nothing, so the report has to equal an empty
    // one.
    EXPECT_EQ(doc.report, XmpReport{});
}

TEST(XmpWriter, ConditionalAttributesInVocabularyOrder) {
    EditSettings s = edit::default_edit_settings();
    // Luminance is set before hue on purpose: the output order must come from the vocabulary, not
    // from assignment. The expected lines group by colour, then hue, saturation, luminance, with
    // index 0 as Red and 4 as Aqua.
    s.hsl.luminance[0] = -5;
    s.hsl.hue[0] = 10;
    s.hsl.saturation[4] = 3.25f;
    s.hsl.hue[7] = -0.0f;  // negative zero is not written
    s.color_grading.midtones_saturation = 12;
    s.color_grading.blending = 0;  // still written: its default is 50
    s.lens_correction.profile_enabled = true;
    s.lens_correction.chromatic_aberration_blue = 1;
    // Points are scaled by 255 and rounded: 0.25 gives 63.75, written 64, and 0.3 gives 76.5,
    // written 77. The curve goes between the parametric values and the HSL block.
    s.tone_curve.points = {{0, 0}, {0.25f, 0.3f}, {1, 1}};
    s.tone_curve.points_r = {{0, 1}};  // per-channel curves have no attribute and no note
    // A set aspect ratio must not produce an unsupported note, which the empty check below
    // confirms.
    s.crop_rotation.aspect_ratio = 1.5f;
    XmpDocument doc = settings_to_xmp(s);
    std::vector<std::string> lines = attribute_lines(doc.text);
    const std::vector<std::string> expected_tail = {
        "crs:ParametricShadows=\"0\"",
        "crs:ToneCurve=\"0,0; 64,77; 255,255\"",
        "crs:HueAdjustmentRed=\"10\"",
        "crs:LuminanceAdjustmentRed=\"-5\"",
        "crs:SaturationAdjustmentAqua=\"3.25\"",
        "crs:ColorGradingMidtoneSat=\"12\"",
        "crs:ColorGradingBlending=\"0\"",
        "crs:Sharpness=\"0\"",
        "crs:SharpnessRadius=\"0\"",
        "crs:SharpnessDetail=\"0\"",
        "crs:NoiseReductionLuminance=\"0\"",
        "crs:NoiseReductionColor=\"0\"",
        "crs:LensProfileEnable=\"True\"",
        "crs:ChromaticAberrationB=\"1\"",
        "crs:CropTop=\"0\"",
    };
    // Guards the iterator arithmetic below. The record gives 34 lines: the 28 defaults plus the
    // curve, three HSL shifts, the midtone saturation and the blue aberration. The slice covers
    // indices 15 to 29, starting at ParametricShadows, the sixteenth default line.
    ASSERT_GT(lines.size(), 15u + expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 15, lines.begin() + 15 + expected_tail.size()), expected_tail);
    EXPECT_TRUE(doc.report.unsupported.empty());
    // The curve is written but rescaled, so it's reported under converted rather than unsupported.
    EXPECT_EQ(doc.report.converted,
              (std::vector<XmpNote>{{"crs:ToneCurve", "point curve converted from normalized 0\u20131 to 0\u2013255 RGB space"}}));
}

TEST(XmpWriter, CropEdgesKeepTwoDecimals) {
    EditSettings s = edit::default_edit_settings();
    // The crop is stored as left, top, width, height, but the attributes are edges. Right is
    // 0.1234 + 0.5 = 0.6234, written 0.62, and bottom is 0.25 + 0.5 = 0.75. Left and top differ so
    // that swapping them would fail.
    s.crop_rotation.crop = {0.1234f, 0.25f, 0.5f, 0.5f};
    s.crop_rotation.rotation_degrees = -3.5f;
    std::string doc = settings_to_xmp(s).text;
    EXPECT_TRUE(has_line(doc, "crs:CropTop=\"0.25\""));
    EXPECT_TRUE(has_line(doc, "crs:CropLeft=\"0.12\""));
    EXPECT_TRUE(has_line(doc, "crs:CropRight=\"0.62\""));
    EXPECT_TRUE(has_line(doc, "crs:CropBottom=\"0.75\""));
    EXPECT_TRUE(has_line(doc, "crs:StraightenAngle=\"-3.5\""));
}

TEST(XmpWriter, MetadataAttributes) {
    EditSettings s = edit::default_edit_settings();
    // The writer passes the rating through without limiting it, so 9 appears as it stands.
    s.metadata.rating = 9;
    s.metadata.color_label = 7;
    // Covers the five characters that need escaping here. The newline must become a character
    // reference, since an XML parser turns a raw line break inside an attribute value into a
    // space.
    s.metadata.copyright = "\"A\" & <B> 'C'\nline";
    // An empty caption still gives dc:description="", unlike the default record, which has no such
    // attribute.
    s.metadata.caption = "";
    const std::string doc = settings_to_xmp(s).text;
    // One contiguous search string proves the order of the metadata attributes and that nothing
    // stands between the straighten angle and the closing bracket.
    EXPECT_NE(doc.find("    crs:StraightenAngle=\"0\"\n"
                       "    xmp:Rating=\"9\"\n"
                       "    xmp:Label=\"Purple\"\n"
                       "    dc:rights=\"&quot;A&quot; &amp; &lt;B&gt; &apos;C&apos;&#10;line\"\n"
                       "    dc:description=\"\"\n"
                       "  />\n"),
              std::string::npos)
        << doc;
    // A rating of 0 is a set value and is written, whereas the default record has no xmp:Rating
    // line.
    s.metadata.rating = 0;
    EXPECT_TRUE(has_line(settings_to_xmp(s).text, "xmp:Rating=\"0\""));
}

TEST(XmpWriter, NotesForWhatThePacketCannotCarry) {
    const XmpNote flips{"crop_rotation.flip_horizontal|flip_vertical",
                        "flips have no faithful crs: attribute; preserved in the internal preset"};
    const XmpNote flag{"metadata.flag", "pick/reject flags have no standard XMP attribute; preserved in the internal preset"};
    const XmpNote keywords{"metadata.keywords",
                           "keywords require an rdf:Bag in XMP and are not written by the subset converter"};
    const XmpNote local{"local_adjustments",
                        "local masks use the application-specific representation and are preserved losslessly in the "
                        "internal preset"};
    // The change functions capture nothing, so the lambdas convert to plain function pointers.
    // Each case starts from a fresh default record, which keeps changes from leaking into the next
    // one.
    struct Case {
        const char* what;
        void (*change)(EditSettings&);
        std::vector<XmpNote> notes;
    };
    const Case cases[] = {
        {"horizontal flip", [](EditSettings& s) { s.crop_rotation.flip_horizontal = true; }, {flips}},
        {"both flips", [](EditSettings& s) { s.crop_rotation.flip_horizontal = s.crop_rotation.flip_vertical = true; }, {flips}},
        {"rejected", [](EditSettings& s) { s.metadata.flag = false; }, {flag}},
        {"empty keywords", [](EditSettings& s) { s.metadata.keywords.clear(); }, {}},
        {"one keyword", [](EditSettings& s) { s.metadata.keywords = {"sea"}; }, {keywords}},
        {"an AI mask", [](EditSettings& s) { s.local_adjustments.ai_masks.push_back({"m", "l", {}}); }, {local}},
        {"strokes and gradients",
         [](EditSettings& s) {
             // Default-constructed entries are enough: the note depends on the lists not being
             // empty. Two kinds of adjustment still give one note, just as two flips do.
             s.local_adjustments.brush_strokes.emplace_back();
             s.local_adjustments.radial_gradients.emplace_back();
         },
         {local}},
        {"all of them",
         [](EditSettings& s) {
             s.crop_rotation.flip_vertical = true;
             s.metadata.flag = true;
             s.metadata.keywords = {"a", "b"};
             s.local_adjustments.linear_gradients.emplace_back();
         },
         {flips, flag, keywords, local}},
    };
    for (const Case& c : cases) {
        EditSettings s = edit::default_edit_settings();
        c.change(s);
        XmpDocument doc = settings_to_xmp(s);
        EXPECT_EQ(doc.report.unsupported, c.notes) << c.what;
        EXPECT_TRUE(doc.report.converted.empty()) << c.what;
        // Still the 28 default lines, so a feature that gets a note must not also leave an
        // attribute behind.
        EXPECT_EQ(attribute_lines(doc.text).size(), 28u) << c.what;
    }
}

TEST(XmpWriter, KeptAttributesAreWrittenOnlyWhenTheyStayWellFormed) {
    EditSettings s = edit::default_edit_settings();
    // The hex escape ends at 01 because g is not a hex digit. XML 1.0 doesn't allow this control
    // character even as a reference, so it is dropped while the ampersand is escaped.
    s.extra_members["crs:LookName"] = json::Value("Film & \x01grain");
    s.extra_members["xmp:CreatorTool"] = json::Value("tool");
    s.extra_members["crs:Number"] = json::Value(std::uint64_t{5});  // not a text: left out
    s.extra_members["favourite"] = json::Value("yes");                // no XMP prefix: left out
    s.extra_members["crs:bad name"] = json::Value("x");
    s.extra_members["crs:Exposure"] = json::Value("3");              // would repeat an attribute
    XmpDocument doc = settings_to_xmp(s);
    std::vector<std::string> lines = attribute_lines(doc.text);
    const std::vector<std::string> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"crs:LookName=\"Film &amp; grain\"", "xmp:CreatorTool=\"tool\""}));
    // The 28 defaults plus the two accepted names. The number and the unprefixed name disappear
    // without a note; the invalid name and the repeated one are reported below.
    EXPECT_EQ(lines.size(), 30u);
    EXPECT_TRUE(has_line(doc.text, "crs:Exposure=\"0\""));
    // Notes follow the byte order of the names, not insertion order: uppercase E sorts before the
    // b of "bad name".
    EXPECT_EQ(doc.report.unsupported,
              (std::vector<XmpNote>{
                  {"crs:Exposure", "attribute already written from the settings; preserved in the internal preset"},
                  {"crs:bad name", "not a valid XML attribute name; preserved in the internal preset"},
              }));
    // What is written always reads back.
    auto back = xmp_to_settings(doc.text);
    ASSERT_TRUE(back) << back.error().text;
    // The value returns unescaped and without the control character, so the round trip gives the
    // cleaned text, not the original one.
    EXPECT_EQ(back->settings.extra_members.at("crs:LookName"), json::Value("Film & grain"));
}

// A record may keep another program's names from an import made before they were read. Those that
// are now read as a row would override the row's current value on the next import: left out.
// Those that are not applied are written back as they came.
TEST(XmpWriter, KeptNamesOfOtherProgramsNeverOverrideTheRecord) {
    EditSettings s = edit::default_edit_settings();
    s.basic_tone.exposure = 0.8f;
    s.extra_members["crs:Exposure2012"] = json::Value("0.5");
    // This record has no curve of its own, so crs:ToneCurve isn't written. The alias must be left
    // out all the same, or the next import would give the record a curve it doesn't have.
    s.extra_members["crs:ToneCurvePV2012"] = json::Value("0,0; 255,200");
    s.extra_members["crs:Highlights2012"] = json::Value("-35");
    s.extra_members["crs:IncrementalTint"] = json::Value("-4");
    XmpDocument doc = settings_to_xmp(s);
    EXPECT_EQ(attribute_lines(doc.text).back(), "crs:IncrementalTint=\"-4\"");
    // The 28 defaults plus the one name that isn't applied on import.
    EXPECT_EQ(attribute_lines(doc.text).size(), 29u);
    EXPECT_EQ(doc.report.unsupported,
              (std::vector<XmpNote>{
                  {"crs:Exposure2012", "alias of crs:Exposure; preserved in the internal preset"},
                  {"crs:Highlights2012", "alias of crs:Highlights; preserved in the internal preset"},
                  {"crs:ToneCurvePV2012", "alias of crs:ToneCurve; preserved in the internal preset"},
              }));
    auto back = xmp_to_settings(doc.text);
    ASSERT_TRUE(back) << back.error().text;
    // Exact equality holds only if the written text reads back to the same float. A kept 0.5
    // winning over the record's 0.8 would fail here, as -35 would for highlights below.
    EXPECT_EQ(back->settings.basic_tone.exposure, 0.8f);
    EXPECT_EQ(back->settings.basic_tone.highlights, 0.0f);
    EXPECT_TRUE(back->settings.tone_curve.points.empty());
    // The dropped aliases must not return as extra members either; the unapplied name survives
    // unchanged for the next export.
    EXPECT_EQ(back->settings.extra_members, (json::Object{{"crs:IncrementalTint", json::Value("-4")}}));
}

TEST(XmpWriter, NonFiniteNumbersAreWrittenAsWords) {
    EditSettings s = edit::default_edit_settings();
    s.basic_tone.exposure = std::numeric_limits<float>::quiet_NaN();
    s.basic_tone.contrast = -std::numeric_limits<float>::infinity();
    // The counterpart of negative zero, which equals 0 and is skipped. Index 1 is Orange.
    s.hsl.hue[1] = std::numeric_limits<float>::quiet_NaN();  // NaN is not equal to 0: written
    std::string doc = settings_to_xmp(s).text;
    EXPECT_TRUE(has_line(doc, "crs:Exposure=\"NaN\""));
    EXPECT_TRUE(has_line(doc, "crs:Contrast=\"-inf\""));
    EXPECT_TRUE(has_line(doc, "crs:HueAdjustmentOrange=\"NaN\""));
}

}  // namespace
}  // namespace corlith::xmp
