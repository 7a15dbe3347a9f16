// Number format, value parse rules, labels, colour names and escaping of the XMP converter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xmp/xmp_mapping.hpp"

namespace corlith::xmp {
namespace {

// Ties only arise where the float is exact: 0.125 and 0.375 lie midway and go to the even digit,
// 0.12 and 0.38. The float nearest 12.345 lies just above the middle and gives 12.35, the one
// nearest 1.005 just below and gives 1. Trimming takes the point along with the zeros, and a
// negative value that rounds to zero keeps its sign, as in -0.004 to "-0".
TEST(XmpNumberFormat, TwoDecimalsTiesToEvenTrimmed) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5"},       {25.0f, "25"},     {50.0f, "50"},    {100.0f, "100"},  {-1.0f, "-1"},
        {0.333f, "0.33"},    {0.125f, "0.12"},  {0.375f, "0.38"}, {12.345f, "12.35"}, {1.005f, "1"},
        {-0.004f, "-0"},     {-0.0f, "-0"},     {0.0f, "0"},      {1e10f, "10000000000"},
        {-12.5f, "-12.5"},   {0.995f, "1"},  {inf, "inf"},     {-inf, "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_xmp_number(value), text) << value;
}

// Underflow and overflow are treated differently: 1e-50 is accepted and becomes 0, while 1e39
// exceeds the largest float, 3.4028235e38, and is refused. Blanks around a number are refused too,
// so a caller that wants to allow them has to trim first.
TEST(XmpNumberParse, WholeValueMustBeADecimalLiteral) {
    const std::pair<const char*, float> good[] = {
        {"+1", 1.0f},     {"1e2", 100.0f},  {".5", 0.5f},    {"1.", 1.0f},  {"-0.25", -0.25f},
        {"2.5E-1", 0.25f}, {"0", 0.0f},     {"1e-50", 0.0f}, {"3.4028235e38", 3.4028235e38f},
        {"0.1", 0.1f},
    };
    for (const auto& [text, value] : good) {
        auto v = parse_xmp_number(text);
        ASSERT_TRUE(v.has_value()) << text;
        // Compared exactly, without a tolerance: "0.1" has to give the very float the compiler
        // makes of 0.1f.
        EXPECT_EQ(*v, value) << text;
    }
    // Non-finite values are refused as well, so that no such value can enter a record.
    const char* bad[] = {" 1", "1 ", "", "+", "-", ".", "1e", "1e+", "e5", "0x10", "1,5", "--1", "+-1",
                         "abc", "1.2.3", "INF", "-infinity", "nan", "NaN", "1e39", "-1e39"};
    for (const char* text : bad) EXPECT_FALSE(parse_xmp_number(text).has_value()) << text;
}

// 0 and -0 compare equal, so EXPECT_EQ would not notice a lost sign; signbit does.
TEST(XmpNumberParse, NegativeZeroKeepsItsSign) {
    auto v = parse_xmp_number("-0");
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::signbit(*v));
}

// A rating of -1 in the table marks text that must be refused. The range check comes before the
// cap: 255 is accepted and becomes 5, 256 is refused, and the long run of nines must be refused
// rather than wrap to a small number.
TEST(XmpRating, UnsignedUpTo255CappedAtFive) {
    const std::pair<const char*, int> cases[] = {
        {"7", 5}, {"+3", 3}, {"0", 0}, {"255", 5}, {"005", 5}, {"4", 4},
        {"-1", -1}, {"3.0", -1}, {" 3", -1}, {"3 ", -1}, {"256", -1}, {"", -1}, {"+", -1}, {"++3", -1},
        {"99999999999999999999999", -1},
    };
    for (const auto& [text, rating] : cases) {
        auto r = parse_xmp_rating(text);
        if (rating < 0) EXPECT_FALSE(r.has_value()) << text;
        else EXPECT_EQ(r, std::optional<std::uint8_t>(rating)) << text;
    }
}

// Coordinates are scaled by 255 and rounded: 0.25 gives 63.75 and so 64, 0.3 gives 76.5 and so 77.
// Values outside 0 to 1 are clamped and a NaN is written as 0, so the output holds whole numbers
// from 0 to 255 only.
TEST(XmpPointList, WriterRoundsAndClamps) {
    using P = std::vector<edit::CurvePoint>;
    const std::pair<P, const char*> cases[] = {
        {P{{0, 0}, {0.25f, 0.3f}, {1, 1}}, "0,0; 64,77; 255,255"},
        {P{{1.2f, -0.1f}}, "255,0"},
        {P{{std::nanf(""), 0.5f}}, "0,128"},
        {P{}, ""},
    };
    for (const auto& [points, text] : cases) EXPECT_EQ(format_point_list(points), text);
}

// The reader is more lenient than the writer: empty items are skipped, a third number in an item
// is ignored, and values above 255 are scaled without clamping, so 300 becomes about 1.18. One
// malformed item refuses the whole list, and so does a list without a single point.
TEST(XmpPointList, ReaderSplitsTrimsAndScales) {
    using P = std::vector<edit::CurvePoint>;
    const std::pair<const char*, std::optional<P>> cases[] = {
        {"0,0;;255,255", P{{0, 0}, {1, 1}}},
        {"0,0,9; 255,255", P{{0, 0}, {1, 1}}},
        {"0,0; 300,255", P{{0, 0}, {300 / 255.0f, 1}}},
        {" +51 , 102 ; ", P{{0.2f, 0.4f}}},
        {"4294967295,0", P{{static_cast<float>(4294967295.0 / 255.0), 0}}},
        {"0.5,0.5", std::nullopt},
        {"0;255", std::nullopt},
        {"", std::nullopt},
        {" ; ;", std::nullopt},
        {"1,", std::nullopt},
        {"-1,0", std::nullopt},
        {"4294967296,0", std::nullopt},
        {"0,0; x,1", std::nullopt},
    };
    for (const auto& [text, points] : cases) EXPECT_EQ(parse_point_list(text), points) << text;
}

TEST(XmpLabels, NamesBothWays) {
    EXPECT_EQ(label_name(0), "Red");
    EXPECT_EQ(label_name(1), "Yellow");
    EXPECT_EQ(label_name(2), "Green");
    EXPECT_EQ(label_name(3), "Blue");
    EXPECT_EQ(label_name(4), "Purple");
    // Label numbers past the last name are written as that name, so 7 comes back as 4 after a
    // round trip.
    EXPECT_EQ(label_name(7), "Purple");
    EXPECT_EQ(label_value("Blue"), 3);
    EXPECT_EQ(label_value("Purple"), 4);
    EXPECT_FALSE(label_value("red"));
    EXPECT_FALSE(label_value("Orange"));
    EXPECT_EQ(hsl_color_index("Magenta"), 7u);
    EXPECT_FALSE(hsl_color_index("red"));
    EXPECT_FALSE(hsl_color_index(""));
}

// Every alias names a row the reader applies (a misspelt row would quietly keep the value as an
// unknown attribute); every other name says why it is not applied and is no row itself.
TEST(XmpForeignNames, AliasesNameRowsOthersGiveACause) {
    for (const ForeignName& f : foreign_names()) {
        EXPECT_FALSE(find_number_attribute(f.local_name)) << f.local_name;
        // Comparing addresses rather than contents shows a double entry: the lookup can return
        // only one of the two, so the other fails here.
        EXPECT_EQ(find_foreign_name(f.local_name), &f) << f.local_name;  // listed once
        if (f.row.empty()) {
            EXPECT_FALSE(f.cause.empty()) << f.local_name;
        } else {
            EXPECT_TRUE(f.cause.empty()) << f.local_name;
            // The tone curve is a point list and not a number, so the number table cannot confirm
            // it and it is allowed by name.
            EXPECT_TRUE(find_number_attribute(f.row) || f.row == "ToneCurve") << f.local_name << " -> " << f.row;
        }
    }
}

TEST(XmlEscape, FiveSpecialCharactersAndForbiddenOnes) {
    // The plain form leaves the line break and the control character as they are; only the value
    // form below deals with them.
    EXPECT_EQ(xml_escape("a\"b&c<d>e'f\ng\x01"), "a&quot;b&amp;c&lt;d&gt;e&apos;f\ng\x01");
    // Values: line ends and tabs as character references, characters XML 1.0 forbids dropped,
    // malformed UTF-8 as U+FFFD.
    EXPECT_EQ(xml_escape_value("a\x01\x1F\tb\r\nc\x7F"), "a&#9;b&#13;&#10;c\x7F");
    // The first two sequences are U+FFFE and U+FFFF, well-formed UTF-8 that XML 1.0 still forbids,
    // so they vanish without a replacement. The accented letter after them passes unchanged.
    EXPECT_EQ(xml_escape_value("\xEF\xBF\xBE\xEF\xBF\xBFx\xC3\xA9"), "x\xC3\xA9");
    EXPECT_EQ(xml_escape_value("\xFFy"), "\xEF\xBF\xBDy");
}

// The name becomes markup and cannot be escaped, so anything doubtful is refused. The prefix must
// be crs, xmp or dc, and the local part starts with a letter or underscore. XML itself would allow
// the accented letter, but this rule does not.
TEST(XmlNames, OnlyPrefixedAsciiNamesAreWritten) {
    const std::pair<const char*, bool> cases[] = {
        {"crs:Foo", true},     {"xmp:Bar_2", true}, {"dc:x.y-z", true},   {"crs:_a", true},
        {"crs:", false},       {"crs:1a", false},   {"crs:a b", false},   {"crs:a=b", false},
        {"crs:a\"", false},    {"crs:a:b", false},  {"crs:a<", false},    {"crs:a&amp;", false},
        {"crs:\xC3\xA9", false}, {"other:Foo", false}, {"Foo", false},    {"crsFoo", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(is_writable_attribute_name(name), ok) << name;
}

}  // namespace
}  // namespace corlith::xmp
