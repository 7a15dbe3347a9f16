// The XMP reader: settings elements, attribute dispatch by the prefix as written, notes, crop slots,
// failures (ill-formed XML, unbound prefixes, document type declarations) and the round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "xmp/xmp_adapter.hpp"

namespace corlith::xmp {
namespace {

using edit::EditSettings;

}  // namespace
}  // namespace corlith::xmp

namespace corlith::ports {
// gtest finds a PrintTo through the namespace of its argument's type, so it stands in the ports
// namespace and not beside the tests. With it a failed comparison of two errors prints their
// message.
void PrintTo(const XmpError& e, std::ostream* os) { *os << e.display(); }
}  // namespace corlith::ports

namespace corlith::xmp {
namespace {

// Starts with a blank so that it can follow an element name or another attribute directly. Tests
// that use further prefixes have to declare them on their own, since an unbound prefix makes the
// whole document fail.
const std::string kDecls =
    " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// Wraps a test's attributes and property elements in one rdf:Description inside the usual
// envelope. Both arguments are inserted as raw XML, so the caller escapes special characters.
// Everything up to the attributes is on one line, which the column numbers expected for a
// truncated packet rely on.
std::string packet(const std::string& description_attrs, const std::string& body = "") {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\"" + kDecls + " " + description_attrs + ">" + body +
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A failure is recorded without ending the test, and the caller gets an empty result to go on
// with. An ASSERT could not be used here, as it returns without a value. The error is only looked
// at when there is one.
XmpSettings read_ok(const std::string& doc) {
    auto r = xmp_to_settings(doc);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? std::move(*r) : XmpSettings{};
}

// The field is the name as written in the file, so an alias appears in the note under the alias
// and not under the name of the row it stands for.
XmpNote number_note(const std::string& field, const std::string& value) {
    return {field, "value " + value + " is not a valid number"};
}

// Positions count from 1. The packet cut at 60 characters ends inside the rdf:RDF tag, which
// starts at column 37, right after the 36 characters of the outer tag. In the mismatched case
// column 9 is the name within the closing tag, and for the document type it is the bracket that
// ends the declaration.
TEST(XmpReader, FailuresCarryTheParserMessage) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "no element found at line 1 column 1"},
        {packet("crs:Exposure=\"1\"").substr(0, 60), "unclosed token at line 1 column 37"},
        {"<rdf:Description xmlns:rdf=\"r\" foo:Exposure=\"1\"/>", "unbound prefix at line 1 column 1"},
        {"<a><b></a>", "mismatched tag at line 1 column 9"},
        {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><x/></rdf:RDF>",
         "document is not an XMP document (no rdf:Description or crs: namespace found)"},
        {"<!DOCTYPE a><a/>", "document type declarations are not allowed at line 1 column 12"},
    };
    for (const auto& [doc, message] : cases) {
        auto r = xmp_to_settings(doc);
        ASSERT_FALSE(r) << doc;
        // Comparing whole errors also checks the kind, so a document that parses but holds no
        // settings counts as a parse failure like the ill-formed ones.
        EXPECT_EQ(r.error(), XmpError::parse(message)) << doc;
    }
    EXPECT_EQ(XmpError::parse("x").display(), "XMP parse error: x");
    EXPECT_EQ(XmpError::write("x").display(), "XMP write error: x");
}

// Each entity repeats the one before it ten times, so the ninth would expand to a billion copies
// of a three-letter word. The refusal has to come at the declaration, because by the time the
// attribute is reached the entities are already defined.
TEST(XmpReader, EntityExpansionIsRefusedBeforeAnyExpansion) {
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    // The first level is written out because the entity it repeats has no number in its name; the
    // loop builds the other eight.
    doc += " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int i = 2; i <= 9; ++i) {
        std::string prev = "&lol" + std::to_string(i - 1) + ";";
        std::string rep;
        for (int k = 0; k < 10; ++k) rep += prev;
        doc += " <!ENTITY lol" + std::to_string(i) + " \"" + rep + "\">\n";
    }
    doc += "]>\n" + packet("crs:Exposure=\"&lol9;\"");
    auto r = xmp_to_settings(doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), XmpError::parse("document type declarations are not allowed at line 2 column 16"));

    // An external entity is refused the same way; nothing is fetched.
    auto ext = xmp_to_settings("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + packet("dc:rights=\"&e;\""));
    ASSERT_FALSE(ext);
    EXPECT_EQ(ext.error().kind, XmpError::Kind::Parse);
}

// No preset comes near 8 MiB: a larger file is refused before any of it is parsed (it is not
// even looked at: what follows the limit could be anything).
TEST(XmpReader, DocumentsLargerThan8MiBAreRefusedBeforeTheyAreParsed) {
    const std::string base = packet("crs:Exposure=\"1\"");
    // The padding is line breaks after the root element, which XML allows there, so the document
    // stays well-formed at exactly the limit and has to be read.
    std::string at_limit = base + std::string(kMaxXmpDocumentBytes - base.size(), '\n');
    EXPECT_EQ(read_ok(at_limit).settings.basic_tone.exposure, 1.0f);
    at_limit += '\n';
    auto over = xmp_to_settings(at_limit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, "the document is 8388609 bytes, larger than the 8 MiB (8388608 bytes) an XMP file may have");
    // The replacement has the same length, so the size stays one byte over. Were any of the
    // document parsed before its size is checked, the message would now be about a syntax error.
    at_limit.replace(0, base.size(), std::string(base.size(), '<'));  // not even well-formed
    EXPECT_EQ(xmp_to_settings(at_limit).error().text, over.error().text);
}

// What a document's reading keeps is counted as it is made, expat's own memory included: a file of
// hundreds of thousands of tiny settings, which would take tens of times its size, is refused once
// the reading has taken twice its size (with a floor for files of a few thousand settings); large
// files of the shapes real ones have are read.
TEST(XmpReader, ReadingMayTakeASmallMultipleOfTheDocumentsSize) {
    // Appends numbered items until the head has reached the size and then closes the document, so
    // the result is slightly longer than asked for. The number makes each attribute name unique,
    // without which the document would fail as ill-formed and not for its memory use.
    auto grow = [](std::string head, const std::string& tail, std::size_t size, auto&& item) {
        for (int i = 0; head.size() < size; ++i) head += item(i);
        return head + tail;
    };
    const std::string start = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description rdf:about=\"\"" + kDecls;
    const std::string end = "</rdf:RDF></x:xmpmeta>";
    // At 3 MiB twice the size is 6 MiB, above the floor of 4 MiB, so the generated documents are
    // measured by the multiple and not by the floor.
    constexpr std::size_t kSize = 3u << 20;
    // A plausible sidecar: a few thousand settings, all unknown, each kept with a note.
    std::string sidecar = start;
    // A setting takes about 27 characters here, which makes some 135 KB in all. Twice that is far
    // below 4 MiB, so this is the case that depends on the floor.
    for (int i = 0; i < 5000; ++i) sidecar += "\n   crs:Setting" + std::to_string(i) + "=\"+" + std::to_string(i) + "\"";
    sidecar += "/>" + end;
    struct Case {
        const char* name;
        std::string doc;
        bool read;
    };
    // What separates the two groups is how much is kept for each byte read. Tiny settings each
    // leave a name, a value and a note, and each short curve item leaves a point. The corrections
    // and the keywords leave one note for the whole structure, however many items they hold, and
    // the caption is a single long text.
    const Case cases[] = {
        {"tiny unknown attributes", grow(start, "/>" + end, kSize, [](int i) { return " crs:a" + std::to_string(i) + "=\"1\""; }),
         false},
        {"tiny unknown property elements",
         grow(start + ">", "</rdf:Description>" + end, kSize,
              [](int i) { return "<crs:P" + std::to_string(i) + ">1</crs:P" + std::to_string(i) + ">"; }),
         false},
        {"a point curve of a hundred thousand points",
         grow(start + "><crs:ToneCurvePV2012><rdf:Seq>", "</rdf:Seq></crs:ToneCurvePV2012></rdf:Description>" + end, kSize,
              [](int i) { return "<rdf:li>" + std::to_string(i % 256) + ", " + std::to_string(i % 256) + "</rdf:li>"; }),
         false},
        {"masks and corrections, structured",
         grow(start + "><crs:MaskGroupBasedCorrections><rdf:Seq>",
              "</rdf:Seq></crs:MaskGroupBasedCorrections></rdf:Description>" + end, kSize,
              [](int i) {
                  return "<rdf:li><rdf:Description crs:What=\"Correction\" crs:CorrectionAmount=\"1\" crs:X=\"" +
                         std::to_string(i) + "\"/></rdf:li>";
              }),
         true},
        {"a long list of keywords",
         grow(start + "><dc:subject><rdf:Bag>", "</rdf:Bag></dc:subject></rdf:Description>" + end, kSize,
              [](int i) { return "<rdf:li>keyword " + std::to_string(i) + "</rdf:li>"; }),
         true},
        {"a long caption",
         start + "><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + std::string(kSize, 'c') +
             "</rdf:li></rdf:Alt></dc:description></rdf:Description>" + end,
         true},
        // A plausible sidecar: a few thousand settings of every kind, many of them unknown.
        {"five thousand settings", sidecar, true},
    };
    for (const Case& c : cases) {
        auto r = xmp_to_settings(c.doc);
        EXPECT_EQ(r.has_value(), c.read) << c.name << ": " << (r ? "read" : r.error().text);
        if (!r && !c.read) {
            // Only the start of the message is compared: the position at its end depends on how
            // much had been allocated by then, which differs between versions of the libraries.
            // The first condition above limits this to the cases where a refusal is expected.
            EXPECT_TRUE(r.error().text.starts_with(
                "reading the document would take more memory than twice its size (at least 4 MiB); a file with "
                "that many settings is not read at line "))
                << c.name << ": " << r.error().text;
        }
    }
}

// A caption and a copyright longer than the pieces the document is parsed in, with entities,
// character references and line ends that reading shortens, and a section read as it stands after
// them, read back whole.
TEST(XmpReader, LongTextsReadBackWhole) {
    std::string written, want;
    for (int i = 0; written.size() < (3u << 20); ++i) {
        written += "line " + std::to_string(i) + " &amp; &#xE9;\r\n";
        want += "line " + std::to_string(i) + " & \xC3\xA9\n";
    }
    // Inside a CDATA section nothing is decoded, so the entity and the angle brackets must come
    // back as typed, together with the final blank.
    written += "<![CDATA[<kept> &amp; ]]>";
    want += "<kept> &amp; ";
    const std::string item = "<rdf:li xml:lang=\"x-default\">" + written + "</rdf:li>";
    const std::string forms[] = {
        packet("", "<dc:description><rdf:Alt>" + item + "</rdf:Alt></dc:description><dc:rights>" + written + "</dc:rights>"),
        packet("", "<dc:description>" + written + "</dc:description><dc:rights><rdf:Alt>" + item + "</rdf:Alt></dc:rights>"),
    };
    for (const std::string& doc : forms) {
        XmpSettings r = read_ok(doc);
        EXPECT_EQ(r.settings.metadata.caption, want);
        EXPECT_EQ(r.settings.metadata.copyright, want);
        EXPECT_EQ(r.report, XmpReport{});
    }
}

TEST(XmpReader, EmptyDescriptionGivesTheDefaultRecord) {
    XmpSettings r = read_ok(packet(""));
    // The record is compared with the default settings and not with an empty one, so a default
    // that is not zero has to be in place before any attribute is applied.
    EXPECT_EQ(r.settings, edit::default_edit_settings());
    EXPECT_EQ(r.report, XmpReport{});
    // A bare Description in no namespace counts as well.
    EXPECT_TRUE(xmp_to_settings("<Description/>"));
}

TEST(XmpReader, SettingsElementsByLocalNameOrCrsDeclaration) {
    // An element that declares a prefix for a URI holding the crs URI is a settings element.
    XmpSettings a = read_ok("<p:Other xmlns:p=\"x\" xmlns:c=\"urn:a:http://ns.adobe.com/camera-raw-settings/1.0/#\""
                            " crs:Exposure=\"1\" xmlns:crs=\"u\"/>");
    // The element's own name means nothing to the reader; the declaration of c qualifies it, since
    // its URI contains the crs URI. The setting is then applied by its written prefix, although
    // crs itself is bound to an unrelated URI here.
    EXPECT_EQ(a.settings.basic_tone.exposure, 1.0f);
    // A default-namespace declaration does not count.
    auto b = xmp_to_settings("<Other xmlns=\"http://ns.adobe.com/camera-raw-settings/1.0/\"/>");
    // With only a default namespace nothing in the document qualifies, so it is refused as a whole
    // instead of giving a default record.
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text, "document is not an XMP document (no rdf:Description or crs: namespace found)");
    // A declaration belongs to its own element only, not to the children.
    auto c = xmp_to_settings("<a xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"><b crs:Exposure=\"2\"/></a>");
    ASSERT_TRUE(c);
    // The outer element qualifies through its declaration and makes the document acceptable, but
    // it carries no settings. The inner one carries a setting but declares nothing, so its value
    // of 2 is not read.
    EXPECT_EQ(c->settings.basic_tone.exposure, 0.0f);
}

TEST(XmpReader, OnlyThePrefixAsWrittenCounts) {
    // crs bound to another URI is still applied; another prefix bound to the crs URI is ignored.
    XmpSettings r = read_ok(
        "<rdf:Description xmlns:rdf=\"r\" xmlns:crs=\"urn:other\" xmlns:cr=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
        " crs:Exposure=\"1.5\" cr:Contrast=\"20\" Shadows=\"5\" crs:about=\"x\" rdf:about=\"y\"/>");
    EXPECT_EQ(r.settings.basic_tone.exposure, 1.5f);
    EXPECT_EQ(r.settings.basic_tone.contrast, 0.0f);
    EXPECT_EQ(r.settings.basic_tone.shadows, 0.0f);
    // Neither of the two about attributes is kept as an unknown setting, although one of them has
    // the crs prefix and would otherwise qualify. The attributes with another prefix or none leave
    // no member either.
    EXPECT_TRUE(r.settings.extra_members.empty());
    EXPECT_EQ(r.report, XmpReport{});
}

TEST(XmpReader, AttributeRules) {
    // A case without a check function stands for a document that must be refused. The checks
    // capture nothing, which lets them be stored as plain function pointers.
    struct Case {
        std::string attrs;
        void (*check)(const EditSettings&);
        XmpReport report;
    };
    const Case cases[] = {
        {"dc:rights=\"A &amp; B\" dc:description=\"x&#10;y\"",
         [](const EditSettings& s) {
             // The line break is written as a character reference because an XML parser turns a
             // raw one in an attribute value into a blank.
             EXPECT_EQ(s.metadata.copyright, "A & B");
             EXPECT_EQ(s.metadata.caption, "x\ny");
         },
         {}},
        {"crs:Exposure=\"abc\"", [](const EditSettings& s) { EXPECT_EQ(s.basic_tone.exposure, 0.0f); },
         {{number_note("crs:Exposure", "abc")}, {}}},
        {"crs:Exposure=\"2\" crs:Temperature=\"INF\"",
         [](const EditSettings& s) {
             // A bad value costs only its own setting: the exposure beside it is applied and the
             // temperature keeps its default.
             EXPECT_EQ(s.basic_tone.exposure, 2.0f);
             EXPECT_EQ(s.white_balance.temperature, 0.0f);
         },
         {{number_note("crs:Temperature", "INF")}, {}}},
        {"crs:HueAdjustmentred=\"10\" crs:HueAdjustment=\"3\" crs:HueAdjustmentPink=\"3\" crs:HueAdjustmentRed=\"10\""
         " crs:LuminanceAdjustmentMagenta=\"-7.5\"",
         [](const EditSettings& s) {
             // Only the colour names spelt exactly as in the table count. The lower-case red, the
             // missing colour and the unknown Pink are passed over without a note and are not kept
             // as unknown attributes, while Red fills index 0 and Magenta index 7.
             EXPECT_EQ(s.hsl.hue[0], 10.0f);
             EXPECT_EQ(s.hsl.luminance[7], -7.5f);
             EXPECT_TRUE(s.extra_members.empty());
         },
         {}},
        // Another program's name for a row: notes name the attribute as written.
        {"crs:Exposure2012=\"abc\" crs:SplitToningBalance=\"\" crs:ColorGradeBlending=\"0\"",
         [](const EditSettings& s) { EXPECT_EQ(s.color_grading.blending, 0.0f); },
         {{number_note("crs:Exposure2012", "abc"), number_note("crs:SplitToningBalance", "")}, {}}},
        {"crs:SaturationAdjustmentBlue=\"x\"", [](const EditSettings&) {},
         {{number_note("crs:SaturationAdjustmentBlue", "x")}, {}}},
        {"xmp:Rating=\"7\" xmp:Label=\"Green\"",
         [](const EditSettings& s) {
             // A rating above five is capped without a note, unlike one that cannot be read at
             // all.
             EXPECT_EQ(s.metadata.rating, 5);
             EXPECT_EQ(s.metadata.color_label, 2);
         },
         {}},
        {"xmp:Rating=\"+3\"", [](const EditSettings& s) { EXPECT_EQ(s.metadata.rating, 3); }, {}},
        {"xmp:Rating=\"3.0\" xmp:Label=\"red\"",
         [](const EditSettings& s) {
             // Both stay unset rather than falling back to 0, which would be a real rating and the
             // label Red. The two notes quote the refused text as it was written.
             EXPECT_FALSE(s.metadata.rating);
             EXPECT_FALSE(s.metadata.color_label);
         },
         {{{"xmp:Rating", "value 3.0 is not a valid rating"}, {"xmp:Label", "unknown color label red"}}, {}}},
        {"xmp:Rating=\"-1\"", [](const EditSettings&) {}, {{{"xmp:Rating", "value -1 is not a valid rating"}}, {}}},
        {"xmp:Rating=\" 3\"", [](const EditSettings&) {}, {{{"xmp:Rating", "value  3 is not a valid rating"}}, {}}},
        {"crs:LensProfileEnable=\"TRUE\"", [](const EditSettings& s) { EXPECT_TRUE(s.lens_correction.profile_enabled); }, {}},
        {"crs:LensProfileEnable=\"1\"", [](const EditSettings& s) { EXPECT_FALSE(s.lens_correction.profile_enabled); }, {}},
        {"crs:ToneCurve=\"0,0; 128,140; 255,255\"",
         [](const EditSettings& s) {
             // The points are given as divisions by 255 because the comparison is exact: the
             // reader scales the same way and has to arrive at the same floats.
             EXPECT_EQ(s.tone_curve.points,
                       (std::vector<edit::CurvePoint>{{0, 0}, {128 / 255.0f, 140 / 255.0f}, {1, 1}}));
         },
         {{}, {{"crs:ToneCurve", "point curve converted from 0\u2013255 RGB space to normalized 0\u20131"}}}},
        {"crs:ToneCurve=\"0;255\"", [](const EditSettings& s) { EXPECT_TRUE(s.tone_curve.points.empty()); },
         {{{"crs:ToneCurve", "unrecognized point-curve format 0;255"}}, {}}},
        {"crs:LookName=\"Warm\" xmp:CreatorTool=\"t\" dc:format=\"f\" crs:LookName=\"x\"", nullptr, {}},
        {"crs:LookName=\"Warm\" xmp:CreatorTool=\"t\" dc:format=\"f\"",
         [](const EditSettings& s) {
             // Members are stored under the name with its prefix and as text, whatever the value
             // looks like. Each also leaves a note among the converted ones, since nothing was
             // lost.
             EXPECT_EQ(s.extra_members.size(), 3u);
             EXPECT_EQ(s.extra_members.at("crs:LookName"), json::Value("Warm"));
             EXPECT_EQ(s.extra_members.at("dc:format"), json::Value("f"));
         },
         {{},
          {{"crs:LookName", "unknown attribute preserved verbatim as Warm"},
           {"xmp:CreatorTool", "unknown attribute preserved verbatim as t"},
           {"dc:format", "unknown attribute preserved verbatim as f"}}}},
    };
    for (const Case& c : cases) {
        auto r = xmp_to_settings(packet(c.attrs));
        if (!c.check) {  // a repeated attribute is ill-formed XML
            // ASSERT ends the test if such a document is accepted after all; reading the error of
            // a successful result would not be valid.
            ASSERT_FALSE(r) << c.attrs;
            EXPECT_EQ(r.error().text.rfind("duplicate attribute", 0), 0u) << r.error().text;
            continue;
        }
        ASSERT_TRUE(r) << c.attrs << ": " << r.error().text;
        c.check(r->settings);
        // The whole report is compared, so the order of the notes counts, and so does an extra
        // note that a case did not ask for.
        EXPECT_EQ(r->report, c.report) << c.attrs;
    }
}

// A file as other programs write it: process-version names, settings as attributes and as
// property elements, curves as rdf:Seq, texts as rdf:Alt, structures this converter does not read.
TEST(XmpReader, AnotherProgramsFile) {
    // Several traps sit in this document. The Look and the History hold exposures of their own, 2
    // and 3, which must not replace the 0.35 of the outer element. The caption has a German item
    // before the default one, and the process version and the curve name have no row to go to.
    const std::string doc =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"t\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"\n"
        "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
        "    xmp:Rating=\"3\" xmpMM:DocumentID=\"d\" crs:ProcessVersion=\"11.0\"\n"
        "    crs:IncrementalTemperature=\"+12\" crs:IncrementalTint=\"-4\"\n"
        "    crs:Exposure2012=\"+0.35\" crs:Contrast2012=\"+12\" crs:Highlights2012=\"-40\" crs:Shadows2012=\"+25\"\n"
        "    crs:Whites2012=\"+8\" crs:Blacks2012=\"-6\" crs:Clarity2012=\"+15\" crs:Dehaze=\"+5\"\n"
        "    crs:SplitToningShadowHue=\"200\" crs:SplitToningShadowSaturation=\"10\" crs:SplitToningBalance=\"+20\"\n"
        "    crs:ColorGradeMidtoneHue=\"30\" crs:ColorGradeMidtoneSat=\"12\" crs:ColorGradeShadowLum=\"-5\"\n"
        "    crs:ColorGradeHighlightHue=\"50\" crs:ColorGradeHighlightSat=\"8\" crs:ColorGradeGlobalHue=\"220\"\n"
        "    crs:ColorGradeGlobalSat=\"14\" crs:ColorGradeBlending=\"60\" crs:SharpenRadius=\"+1.2\"\n"
        "    crs:SharpenDetail=\"30\" crs:SharpenEdgeMasking=\"20\" crs:LuminanceSmoothing=\"10\"\n"
        "    crs:ColorNoiseReduction=\"25\" crs:ToneCurveName2012=\"Custom\">\n"
        "   <crs:Sharpness>40</crs:Sharpness>\n"
        "   <crs:ToneCurvePV2012>\n"
        "    <rdf:Seq>\n"
        "     <rdf:li>0, 0</rdf:li>\n"
        "     <rdf:li>64, 60</rdf:li>\n"
        "     <rdf:li>255, 255</rdf:li>\n"
        "    </rdf:Seq>\n"
        "   </crs:ToneCurvePV2012>\n"
        "   <crs:ToneCurvePV2012Red>\n"
        "    <rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 240</rdf:li></rdf:Seq>\n"
        "   </crs:ToneCurvePV2012Red>\n"
        "   <crs:Look>\n"
        "    <rdf:Description crs:Name=\"Vivid\" crs:Amount=\"1\">\n"
        "     <crs:Parameters><rdf:Description crs:Exposure2012=\"+2\" crs:Version=\"15\"/></crs:Parameters>\n"
        "    </rdf:Description>\n"
        "   </crs:Look>\n"
        "   <dc:description><rdf:Alt><rdf:li xml:lang=\"de\">Am Meer</rdf:li>"
        "<rdf:li xml:lang=\"x-default\">By the sea&#10;at dusk</rdf:li></rdf:Alt></dc:description>\n"
        "   <dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>dusk</rdf:li></rdf:Bag></dc:subject>\n"
        "   <xmpMM:History><rdf:Seq><rdf:li><rdf:Description stEvt:action=\"saved\" crs:Exposure=\"3\"/></rdf:li>"
        "</rdf:Seq></xmpMM:History>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>\n";
    XmpSettings r = read_ok(doc);

    // Built on the defaults, so whatever is not set below must have stayed untouched, such as the
    // white balance tint, for which the file has a value that is not applied.
    EditSettings expected = edit::default_edit_settings();
    expected.metadata.rating = 3;
    // The incremental temperature is an alias of the plain row, but the incremental tint beside it
    // is not, because its sign means the opposite colour.
    expected.white_balance.temperature = 12;
    expected.basic_tone.exposure = 0.35f;
    expected.basic_tone.contrast = 12;
    expected.basic_tone.highlights = 40;  // their -40 recovers highlights, as our +40 does
    expected.basic_tone.shadows = 25;
    expected.basic_tone.whites = 8;
    expected.basic_tone.blacks = -6;
    expected.basic_tone.clarity = 15;
    expected.basic_tone.dehaze = 5;
    // The older split-toning names and the newer colour-grading names end up in the same record:
    // shadows and balance come from the former, midtones, highlights and blending from the latter.
    expected.color_grading.shadows_hue = 200;
    expected.color_grading.shadows_saturation = 10;
    expected.color_grading.balance = 20;
    expected.color_grading.midtones_hue = 30;
    expected.color_grading.midtones_saturation = 12;
    expected.color_grading.highlights_hue = 50;
    expected.color_grading.highlights_saturation = 8;
    expected.color_grading.blending = 60;
    // In order: sharpening amount, radius and detail, then luminance and colour noise reduction.
    // The amount comes from a property element, the others from attributes, so both ways fill one
    // group.
    expected.detail = {40, 1.2f, 30, 10, 25};
    expected.tone_curve.points = {{0, 0}, {64 / 255.0f, 60 / 255.0f}, {1, 1}};
    // The item marked x-default wins although the German one comes first, and its character
    // reference is decoded to a line break.
    expected.metadata.caption = "By the sea\nat dusk";
    // Attributes that are not applied are kept as text under their own names, whether they have a
    // listed cause or are simply unknown. The elements that are not read, such as the red curve
    // and the Look, leave notes but no members.
    const std::pair<const char*, const char*> kept[] = {
        {"crs:ProcessVersion", "11.0"},       {"crs:IncrementalTint", "-4"},
        {"crs:ColorGradeShadowLum", "-5"},    {"crs:ColorGradeGlobalHue", "220"}, {"crs:ColorGradeGlobalSat", "14"},
        {"crs:SharpenEdgeMasking", "20"},     {"crs:ToneCurveName2012", "Custom"},
    };
    for (const auto& [name, value] : kept) expected.extra_members[name] = json::Value(value);
    EXPECT_EQ(r.settings, expected);

    const std::string not_applied = "; not applied, preserved verbatim as ";
    // Notes follow the document: first those of the attributes in their written order, then those
    // of the property elements. The red curve's note holds its points joined by a semicolon,
    // because a curve that is not applied is not kept anywhere else.
    EXPECT_EQ(r.report.unsupported,
              (std::vector<XmpNote>{
                  {"crs:IncrementalTint", "positive values shift toward magenta, crs:Tint toward green" + not_applied + "-4"},
                  {"crs:ColorGradeShadowLum", "no color grading luminance setting" + not_applied + "-5"},
                  {"crs:ColorGradeGlobalHue",
                   "hue of a global tint, crs:ColorGradingGlobalHue turns every hue" + not_applied + "220"},
                  {"crs:ColorGradeGlobalSat",
                   "strength of a global tint, crs:ColorGradingGlobalSat scales saturation" + not_applied + "14"},
                  {"crs:SharpenEdgeMasking", "no sharpening edge masking setting" + not_applied + "20"},
                  {"crs:ToneCurvePV2012Red",
                   "per-channel point curves are not read by the subset converter; not applied: 0, 0; 255, 240"},
                  {"crs:Look", "structured values are not read by the subset converter"},
                  {"dc:subject", "rdf:Bag values are not read by the subset converter"},
              }));
    // The main curve appears here because it was applied after scaling. Applied numbers such as
    // the exposure leave no note at all, even when they came in under an alias.
    EXPECT_EQ(r.report.converted,
              (std::vector<XmpNote>{
                  {"crs:ProcessVersion", "unknown attribute preserved verbatim as 11.0"},
                  {"crs:ToneCurveName2012", "unknown attribute preserved verbatim as Custom"},
                  {"crs:ToneCurvePV2012", "point curve converted from 0\u2013255 RGB space to normalized 0\u20131"},
              }));
}

// The other programs' highlights amount runs the other way round: their -100 recovers the
// highlights as far as our +100 does. Read with its sign turned, as attribute or property element.
TEST(XmpReader, Highlights2012IsReadWithItsSignTurned) {
    struct Case {
        const char* value;
        float highlights;
    };
    // Both zeros are expected back as positive zero. A bare negation would turn 0 into -0, which
    // the number format writes as "-0", so zero needs care of its own.
    const Case cases[] = {
        {"-100", 100}, {"+100", -100}, {"-35.5", 35.5f}, {"12", -12}, {"0", 0}, {"-0", 0}, {"1e2", -100},
    };
    for (const Case& c : cases) {
        for (bool element : {false, true}) {
            const std::string attr = std::string("crs:Highlights2012=\"") + c.value + "\"";
            const std::string elem = std::string("<crs:Highlights2012>") + c.value + "</crs:Highlights2012>";
            XmpSettings r = element ? read_ok(packet("", elem)) : read_ok(packet(attr));
            // Starting from the defaults also shows that turning the sign touches no other
            // setting.
            EditSettings expected = edit::default_edit_settings();
            expected.basic_tone.highlights = c.highlights;
            EXPECT_EQ(r.settings, expected) << c.value << (element ? " (element)" : "");
            // EXPECT_EQ takes 0 and -0 for equal: the sign of a zero is checked apart.
            EXPECT_EQ(std::signbit(r.settings.basic_tone.highlights), std::signbit(c.highlights)) << c.value;
            EXPECT_EQ(r.report, XmpReport{}) << c.value;
        }
    }
    // A value that is no number keeps the default and names the attribute as written.
    XmpSettings bad = read_ok(packet("crs:Highlights2012=\"abc\""));
    EXPECT_EQ(bad.settings.basic_tone.highlights, 0.0f);
    EXPECT_EQ(bad.report.unsupported, (std::vector<XmpNote>{{"crs:Highlights2012", "value abc is not a valid number"}}));
    // The later of the two names wins, like any alias and its row; writing keeps our own name.
    XmpSettings both = read_ok(packet("crs:Highlights=\"20\" crs:Highlights2012=\"-60\""));
    // Attributes are applied in written order, so the alias that comes second replaces the 20 and
    // its -60 is stored as 60.
    EXPECT_EQ(both.settings.basic_tone.highlights, 60.0f);
    const std::string written = settings_to_xmp(both.settings).text;
    // The writer uses the converter's own name and the record's own sign. Reading the result again
    // therefore turns nothing a second time.
    EXPECT_NE(written.find("crs:Highlights=\"60\""), std::string::npos) << written;
    EXPECT_EQ(written.find("Highlights2012"), std::string::npos) << written;
}

// A value written as a property element (plain text, an rdf:Alt of texts, an rdf:Seq curve) reads
// exactly like the attribute with that value: the same record and the same notes.
TEST(XmpReader, PropertyElementsReadLikeAttributes) {
    // The pairs cover the ways element text can differ from an attribute. Text split by an entity
    // and a CDATA section is joined, and an empty element equals an empty value. An rdf:Alt gives
    // its x-default item or, without one, its first. Items of an rdf:Seq are joined with a
    // semicolon and a blank, which shows in the note for the curve that cannot be read.
    const std::pair<std::string, std::string> cases[] = {
        {"crs:Exposure2012=\"+0.50\"", "<crs:Exposure2012>+0.50</crs:Exposure2012>"},
        {"crs:Exposure2012=\"abc\"", "<crs:Exposure2012>abc</crs:Exposure2012>"},
        {"crs:Exposure=\"1\" crs:HueAdjustmentAqua=\"-7\" crs:LensProfileEnable=\"True\"",
         "<crs:Exposure>1</crs:Exposure><crs:HueAdjustmentAqua>-7</crs:HueAdjustmentAqua>"
         "<crs:LensProfileEnable>True</crs:LensProfileEnable>"},
        {"crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\" crs:CropRight=\"0.6\" crs:CropBottom=\"0.9\"",
         "<crs:CropLeft>0.1</crs:CropLeft><crs:CropTop>0.2</crs:CropTop>"
         "<crs:CropRight>0.6</crs:CropRight><crs:CropBottom>0.9</crs:CropBottom>"},
        {"crs:CropLeft=\"0.1\"", "<crs:CropLeft>0.1</crs:CropLeft>"},
        {"xmp:Rating=\"4\" xmp:Label=\"red\"", "<xmp:Rating>4</xmp:Rating><xmp:Label>red</xmp:Label>"},
        {"crs:LookName=\"Warm &amp; soft\" crs:Empty=\"\"",
         "<crs:LookName>Warm &amp; <![CDATA[soft]]></crs:LookName><crs:Empty/>"},
        {"crs:Highlights2012=\"-35\"", "<crs:Highlights2012>-35</crs:Highlights2012>"},
        {"dc:description=\"Line one&#10;line two\"",
         "<dc:description xml:lang=\"en\">Line one\nline two</dc:description>"},
        {"dc:description=\"Caption\" dc:rights=\"First\"",
         "<dc:description>\n <rdf:Alt>\n  <rdf:li xml:lang=\"fr\">L\xC3\xA9gende</rdf:li>\n"
         "  <rdf:li xml:lang=\"x-default\">Caption</rdf:li>\n </rdf:Alt>\n</dc:description>"
         "<dc:rights><rdf:Alt><rdf:li xml:lang=\"en\">First</rdf:li><rdf:li xml:lang=\"de\">Zweite</rdf:li>"
         "</rdf:Alt></dc:rights>"},
        {"crs:ToneCurvePV2012=\"0, 0; 128, 140; 255, 255\"",
         "<crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li> 128 , 140 </rdf:li>"
         "<rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>"},
        {"crs:ToneCurve=\"0, 0; x, 1\"",
         "<crs:ToneCurve><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>x, 1</rdf:li></rdf:Seq></crs:ToneCurve>"},
        {"tiff:Orientation=\"6\" Plain=\"1\"", "<tiff:Orientation>6</tiff:Orientation><Plain>1</Plain>"},
    };
    // Both forms of each case get this declaration, because the last pair uses the tiff prefix and
    // would fail as unbound without it.
    const std::string other = " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"";
    for (const auto& [attrs, elements] : cases) {
        XmpSettings a = read_ok(packet(other + " " + attrs));
        XmpSettings e = read_ok(packet(other, elements));
        EXPECT_EQ(e.settings, a.settings) << elements;
        EXPECT_EQ(e.report, a.report) << elements;
        // Every case but the one of other prefixes changes the record or the report.
        const bool silent = attrs.starts_with("tiff:");
        // Guards the comparison itself: if both forms were ignored they would also agree. So each
        // pair has to leave a trace in the record or the report, except the one whose names have a
        // foreign prefix or none.
        EXPECT_EQ(a.settings == edit::default_edit_settings() && a.report == XmpReport{}, silent) << attrs;
    }
}

// Settings elements this converter cannot read are reported, never dropped silently; what sits
// inside them is never applied, however deep. Elements of other prefixes pass silently, as their
// attributes do.
TEST(XmpReader, OtherPropertyElementsGetANote) {
    const auto note = [](std::string field, std::string reason) { return XmpNote{std::move(field), std::move(reason)}; };
    const std::string structured = "structured values are not read by the subset converter";
    std::string deep = "<crs:Deep>";
    // A hundred thousand levels would exhaust the stack of a reader that calls itself for each
    // one. The text comes to about 5.2 million bytes, which still fits under the size limit, so
    // the document is read and not turned away for its length.
    for (int i = 0; i < 100000; ++i) deep += "<rdf:Description crs:Exposure=\"3\">";
    for (int i = 0; i < 100000; ++i) deep += "</rdf:Description>";
    deep += "</crs:Deep>";
    // An rdf:Alt or rdf:Seq is read only in its simple form. Text beside or inside the container,
    // a second container, an item with an element in it or one declared as a resource all make the
    // value structured. A plain Bag, or a Seq where no curve is expected, is named by its
    // container instead, and an Alt without items has a note of its own.
    const std::pair<std::string, std::vector<XmpNote>> cases[] = {
        {"<dc:creator><rdf:Seq><rdf:li>Me</rdf:li></rdf:Seq></dc:creator>",
         {note("dc:creator", "rdf:Seq values are not read by the subset converter")}},
        {"<dc:subject><rdf:Bag/></dc:subject>", {note("dc:subject", "rdf:Bag values are not read by the subset converter")}},
        {"<dc:rights><rdf:Alt/></dc:rights>", {note("dc:rights", "rdf:Alt value without a text item; not applied")}},
        {"<crs:Look rdf:parseType=\"Resource\"><crs:Exposure>3</crs:Exposure></crs:Look>", {note("crs:Look", structured)}},
        {"<crs:Look crs:Exposure=\"3\"/>", {note("crs:Look", structured)}},
        {"<crs:Exposure2012 rdf:resource=\"urn:x\"/>", {note("crs:Exposure2012", structured)}},
        {"<crs:Exposure>1<crs:Exposure>3</crs:Exposure></crs:Exposure>", {note("crs:Exposure", structured)}},
        {"<dc:description>text<rdf:Alt><rdf:li>x</rdf:li></rdf:Alt></dc:description>", {note("dc:description", structured)}},
        {"<dc:description><rdf:Alt><rdf:li>x</rdf:li></rdf:Alt> text</dc:description>", {note("dc:description", structured)}},
        {"<dc:description><rdf:Alt><rdf:li>x</rdf:li></rdf:Alt><rdf:Alt/></dc:description>", {note("dc:description", structured)}},
        {"<dc:description><rdf:Alt>x<rdf:li>y</rdf:li></rdf:Alt></dc:description>", {note("dc:description", structured)}},
        {"<dc:description><rdf:Alt><rdf:li rdf:parseType=\"Resource\">x</rdf:li></rdf:Alt></dc:description>",
         {note("dc:description", structured)}},
        {"<crs:ToneCurvePV2012><rdf:Seq><rdf:li><rdf:Description crs:Exposure=\"3\"/></rdf:li></rdf:Seq>"
         "</crs:ToneCurvePV2012>",
         {note("crs:ToneCurvePV2012", structured)}},
        // One item is one point: two points in an item, or an empty item, leave the curve alone.
        {"<crs:ToneCurve><rdf:Seq><rdf:li>0,0; 255,255</rdf:li><rdf:li/></rdf:Seq></crs:ToneCurve>",
         {note("crs:ToneCurve", "unrecognized point-curve format 0,0; 255,255; ")}},
        {"<crs:ToneCurve><rdf:Seq/></crs:ToneCurve>", {note("crs:ToneCurve", "unrecognized point-curve format ")}},
        {"<crs:ToneCurvePV2012><rdf:Bag><rdf:li>0, 0</rdf:li></rdf:Bag></crs:ToneCurvePV2012>",
         {note("crs:ToneCurvePV2012", "rdf:Bag values are not read by the subset converter")}},
        {"<crs:MaskGroupBasedCorrections><rdf:Seq><rdf:li><rdf:Description crs:LocalExposure2012=\"1\" "
         "crs:Exposure2012=\"3\"><crs:CorrectionMasks><rdf:Seq><rdf:li crs:What=\"Mask/Image\"/></rdf:Seq>"
         "</crs:CorrectionMasks></rdf:Description></rdf:li></rdf:Seq></crs:MaskGroupBasedCorrections>",
         {note("crs:MaskGroupBasedCorrections", structured)}},
        {deep, {note("crs:Deep", structured)}},
        {"<xmpMM:History><rdf:Seq><rdf:li><rdf:Description crs:Exposure=\"3\"><crs:Contrast>5</crs:Contrast>"
         "</rdf:Description></rdf:li></rdf:Seq></xmpMM:History><exif:Flash><rdf:Description/></exif:Flash>",
         {}},
    };
    const std::string other =
        " xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
    for (const auto& [elements, notes] : cases) {
        XmpSettings r = read_ok(packet(other, elements));
        // The record must be the default one in every case, although many of the elements hold an
        // exposure of 3 further in. The message is cut to 200 characters because the deep case
        // would print megabytes.
        EXPECT_EQ(r.settings, edit::default_edit_settings()) << elements.substr(0, 200);
        EXPECT_EQ(r.report.unsupported, notes) << elements.substr(0, 200);
        // None of these counts as converted, so an element that could not be read has no second
        // note claiming that it was preserved.
        EXPECT_EQ(r.report.converted, std::vector<XmpNote>{}) << elements.substr(0, 200);
    }
}

// The property elements of a Description are its values, not further settings elements; the
// Descriptions beside it still are.
TEST(XmpReader, DescriptionsBesideOneAnotherStillCount) {
    const std::string doc = "<rdf:RDF xmlns:rdf=\"r\"" + kDecls + ">"
                            "<rdf:Description crs:Exposure=\"1\"><crs:Contrast>5</crs:Contrast></rdf:Description>"
                            "<rdf:Description><crs:Exposure>2</crs:Exposure></rdf:Description>"
                            "<crs:Clarity>7</crs:Clarity>"
                            "</rdf:RDF>";
    XmpSettings r = read_ok(doc);
    // Both Descriptions are read in document order, so the exposure of the second replaces that of
    // the first. The contrast, which only the first one has, stays.
    EXPECT_EQ(r.settings.basic_tone.exposure, 2.0f);
    EXPECT_EQ(r.settings.basic_tone.contrast, 5.0f);
    EXPECT_EQ(r.settings.basic_tone.clarity, 0.0f);  // a child of rdf:RDF is no property
    EXPECT_EQ(r.report, XmpReport{});
}

TEST(XmpReader, CropSlots) {
    // One note stands for all four edges, so its field is a pattern and not the name of an
    // attribute. It appears once, however many edges are absent or unreadable.
    const XmpNote incomplete{"crs:Crop*/", "incomplete crop edges (need left, top, right, bottom); crop not applied"};
    const edit::CropRect full{};
    struct Case {
        std::string attrs;
        edit::CropRect crop;
        std::vector<XmpNote> notes;
    };
    // The file holds edges and the record a corner with width and height, so expected sizes are
    // written as float subtractions to get the same rounding. Edges outside the frame are allowed:
    // -0.5 to 1.5 gives a width of 2. An empty or reversed crop leaves the full frame without a
    // note. An unreadable edge has no number note of its own and only makes the crop incomplete.
    const Case cases[] = {
        {"crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\" crs:CropRight=\"0.6\" crs:CropBottom=\"0.9\"",
         {0.1f, 0.2f, 0.6f - 0.1f, 0.9f - 0.2f}, {}},
        {"crs:CropLeft=\"-0.5\" crs:CropTop=\"0\" crs:CropRight=\"1.5\" crs:CropBottom=\"2\"", {-0.5f, 0, 2, 2}, {}},
        {"crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\"", full, {incomplete}},
        {"crs:CropLeft=\"0.5\" crs:CropTop=\"0\" crs:CropRight=\"0.5\" crs:CropBottom=\"1\"", full, {}},
        {"crs:CropLeft=\"0\" crs:CropTop=\"0.7\" crs:CropRight=\"1\" crs:CropBottom=\"0.2\"", full, {}},
        {"crs:CropLeft=\"0.1\" crs:CropTop=\"x\" crs:CropRight=\"0.6\" crs:CropBottom=\"0.9\"", full, {incomplete}},
        {"crs:CropLeft=\"0.1\" crs:Exposure=\"bad\"", full, {number_note("crs:Exposure", "bad"), incomplete}},
        // A width beyond the float range would be an infinity in the record: the crop stays.
        {"crs:CropLeft=\"-3e38\" crs:CropTop=\"0\" crs:CropRight=\"3e38\" crs:CropBottom=\"1\"", full, {}},
        {"crs:CropLeft=\"0\" crs:CropTop=\"0\" crs:CropRight=\"1e39\" crs:CropBottom=\"1\"", full, {incomplete}},
    };
    for (const Case& c : cases) {
        XmpSettings r = read_ok(packet(c.attrs));
        EXPECT_EQ(r.settings.crop_rotation.crop, c.crop) << c.attrs;
        // The crop can only be judged once all attributes are seen, so its note comes last, after
        // the one for the bad exposure.
        EXPECT_EQ(r.report.unsupported, c.notes) << c.attrs;
    }
}

TEST(XmpReader, LaterSettingsElementsOverrideEarlierOnes) {
    // The crop edges are gathered across elements: left comes from the first, right and bottom
    // from the second, and the top is given three times, as 0.2, as unreadable text and finally as
    // 0.3. No single element has all four.
    const std::string doc =
        "<rdf:RDF xmlns:rdf=\"r\"" + kDecls + ">"
        "<rdf:Description crs:Exposure=\"1\" crs:Contrast=\"5\" crs:CropLeft=\"0.1\" crs:CropTop=\"0.2\"/>"
        "<rdf:Description crs:Exposure=\"2\" crs:CropRight=\"0.6\" crs:CropBottom=\"0.9\" crs:CropTop=\"bad\"/>"
        "<rdf:Description crs:CropTop=\"0.3\"/>"
        "</rdf:RDF>";
    XmpSettings r = read_ok(doc);
    EXPECT_EQ(r.settings.basic_tone.exposure, 2.0f);
    EXPECT_EQ(r.settings.basic_tone.contrast, 5.0f);
    // The height is measured from the last top, 0.9 less 0.3. The crop is worked out after the
    // last element; done for each element on its own, it would be reported as incomplete.
    EXPECT_EQ(r.settings.crop_rotation.crop, (edit::CropRect{0.1f, 0.3f, 0.6f - 0.1f, 0.9f - 0.3f}));
    // The unreadable top in the second element leaves no note, as the crop is complete in the end.
    EXPECT_EQ(r.report, XmpReport{});
}

// Settings → XMP → settings keeps every value the mapping carries; the rest come back as defaults.
TEST(XmpRoundTrip, KeepsWhatTheMappingCarries) {
    EditSettings s = edit::default_edit_settings();
    // Within a group most values differ from one another, so two attributes that were swapped in
    // the mapping would show up as a difference. No number here has more than two decimals, since
    // the writer would round it.
    s.basic_tone = {0.35f, 12, -40, 25.5f, 3, -3, 10, 5, 20, -15};
    s.white_balance = {-12, 7};
    s.tone_curve.highlights = 10;
    s.tone_curve.lights = -10;
    s.tone_curve.darks = 4;
    s.tone_curve.shadows = -4;
    // This curve is meant to change on the way: 0.5 becomes 127.5 and is written as 128, 0.6
    // becomes 153 exactly, and 1.2 is clamped to the edge.
    s.tone_curve.points = {{0, 0}, {0.5f, 0.6f}, {1.2f, 1}};
    s.tone_curve.points_g = {{0, 0.1f}};
    // The three lists get different values for each colour, so neither a mix-up between lists nor
    // one between colours could pass.
    for (int i = 0; i < 8; ++i) {
        s.hsl.hue[i] = static_cast<float>(i);
        s.hsl.saturation[i] = static_cast<float>(-i);
        s.hsl.luminance[i] = 0.5f * static_cast<float>(i);
    }
    s.color_grading = {210, 45, 20, 10, 35, 45, 5, 6, -20, 0};
    s.detail = {40, 1.2f, 25, 10, 25};
    s.lens_correction = {true, -5, 12, 1, -1};
    // Written as edges, this is left 0.1, top 0.2, right 0.6 and bottom 0.45, all exact at two
    // decimals, so rounding does not shift the crop.
    s.crop_rotation.crop = {0.1f, 0.2f, 0.5f, 0.25f};
    s.crop_rotation.rotation_degrees = 2.25f;
    s.crop_rotation.flip_horizontal = true;
    s.crop_rotation.aspect_ratio = 1.5f;
    // Rating 9 and label 7 lie beyond what the file can express and come back as 5 and 4. The
    // texts contain characters that have to be escaped in an attribute.
    s.metadata = {9, 7, true, {"sea"}, "(c) Me & \"you\"", "A <caption>"};
    s.local_adjustments.ai_masks.push_back({"m1", "Subject", {}});
    s.extra_members["crs:LookName"] = json::Value("Film");
    // Has no prefix and so cannot be written as an attribute name, unlike the member before it.
    s.extra_members["note"] = json::Value(std::uint64_t{3});

    XmpDocument doc = settings_to_xmp(s);
    XmpSettings back = read_ok(doc.text);

    // Starts from the input and changes only what the format rounds, caps or cannot hold; all
    // other fields have to return exactly.
    EditSettings expected = s;
    expected.tone_curve.points = {{0, 0}, {128 / 255.0f, 153 / 255.0f}, {1, 1}};
    expected.tone_curve.points_g.clear();
    // Subtracting the edges again can differ from the original 0.5 and 0.25 in the last bit, and
    // the comparison is exact, so the same subtraction is written here.
    expected.crop_rotation.crop = {0.1f, 0.2f, 0.6f - 0.1f, 0.45f - 0.2f};
    expected.crop_rotation.flip_horizontal = false;
    expected.crop_rotation.aspect_ratio.reset();
    expected.metadata = {5, 4, std::nullopt, {}, "(c) Me & \"you\"", "A <caption>"};
    expected.local_adjustments = {};
    expected.extra_members.erase("note");
    EXPECT_EQ(back.settings, expected);

    // Only the field names are collected, so the wording of the reasons can change without
    // breaking this test. Their order is still checked.
    std::vector<std::string> dropped;
    for (const XmpNote& n : doc.report.unsupported) dropped.push_back(n.field);
    EXPECT_EQ(dropped, (std::vector<std::string>{"crop_rotation.flip_horizontal|flip_vertical", "metadata.flag",
                                                 "metadata.keywords", "local_adjustments"}));
    EXPECT_EQ(back.report.unsupported, std::vector<XmpNote>{});
    // The member returns as an unknown attribute because the reader has no row for it either. Its
    // note is repeated on each reading, while the value itself stays the same.
    EXPECT_EQ(back.report.converted,
              (std::vector<XmpNote>{
                  {"crs:ToneCurve", "point curve converted from 0\u2013255 RGB space to normalized 0\u20131"},
                  {"crs:LookName", "unknown attribute preserved verbatim as Film"},
              }));
}

// Attribute values lose raw line ends and tabs to blanks on reading: every text value (caption,
// copyright, kept attributes) must come back with them, next to escaped and dropped characters.
TEST(XmpRoundTrip, TextsKeepLineBreaksAndTabs) {
    // The right-hand texts differ from the left only where XML forbids a character: the controls
    // 01, 0B and 1F and the code point U+FFFE are dropped. An entity typed by the user as plain
    // text has to come back as those five characters and not be decoded to an ampersand.
    const std::pair<std::string, std::string> cases[] = {
        {"line one\nline two", "line one\nline two"},
        {"\ttabbed\t", "\ttabbed\t"},
        {"crlf\r\nend\r\n", "crlf\r\nend\r\n"},
        {"lone\rreturn", "lone\rreturn"},
        {"\n\n\n", "\n\n\n"},
        {"\"q\" & <t>\n'a'\t>\r&amp;", "\"q\" & <t>\n'a'\t>\r&amp;"},
        {"x\x01\ny\x0B\tz\x1F\r", "x\ny\tz\r"},
        {"\xC3\xA9\n\xEF\xBF\xBE\t\xE2\x80\x93", "\xC3\xA9\n\t\xE2\x80\x93"},
    };
    for (const auto& [text, expected] : cases) {
        EditSettings s = edit::default_edit_settings();
        s.metadata.caption = text;
        s.metadata.copyright = text;
        s.extra_members["crs:LookName"] = json::Value(text);
        XmpDocument doc = settings_to_xmp(s);
        XmpSettings back = read_ok(doc.text);
        EXPECT_EQ(back.settings.metadata.caption, expected) << doc.text;
        EXPECT_EQ(back.settings.metadata.copyright, expected) << doc.text;
        EXPECT_EQ(back.settings.extra_members.at("crs:LookName"), json::Value(expected)) << doc.text;
    }
}

// The edges 0.5 and 0.501 are both written as 0.5, which leaves a crop of no width. The reader
// treats that as no crop and adds no note, so a very narrow crop widens to the whole picture
// instead of becoming an empty one.
TEST(XmpRoundTrip, RoundedCropThatCollapsesComesBackAsTheFullFrame) {
    EditSettings s = edit::default_edit_settings();
    s.crop_rotation.crop = {0.5f, 0.5f, 0.001f, 0.3f};
    XmpSettings back = read_ok(settings_to_xmp(s).text);
    EXPECT_EQ(back.settings.crop_rotation.crop, edit::CropRect{});
    EXPECT_EQ(back.report, XmpReport{});
}

// Both lists are present even when empty, in a fixed order, so a consumer need not test for absent
// keys. Quotes inside a reason are escaped as JSON requires.
TEST(XmpReport, JsonForm) {
    XmpReport r{{{"metadata.flag", "a \"b\""}}, {}};
    EXPECT_EQ(xmp_report_json(r), "{\"unsupported\":[{\"field\":\"metadata.flag\",\"reason\":\"a \\\"b\\\"\"}],\"converted\":[]}");
}

TEST(XmpAdapterPort, ConvertsThroughThePort) {
    XmpAdapter adapter;
    // The calls go through a constant reference to the interface, which shows that both
    // conversions can be used without changing the adapter. Through the port writing gives a
    // result that has to be checked first, whereas the free function returns the document
    // directly.
    const ports::XmpConverterPort& port = adapter;
    auto doc = port.settings_to_xmp(edit::default_edit_settings());
    ASSERT_TRUE(doc);
    auto back = port.xmp_to_settings(doc->text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->settings, edit::default_edit_settings());
    // A failure is passed on through the port as a missing result and not as a default record.
    EXPECT_FALSE(port.xmp_to_settings("<a/>"));
}

}  // namespace
}  // namespace corlith::xmp
