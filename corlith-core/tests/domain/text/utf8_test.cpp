/*
 * Pins down how bytes are read as UTF-8: one step at a time, as a yes or no for a whole text, and
 * as a repair that puts U+FFFD in place of ill-formed parts. The validity table runs each input
 * through both the check and the repair, so the two cannot drift apart unnoticed. Smaller tests
 * cover white space and the ASCII lower-casing helpers.
 */
#include "domain/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/text/ascii.hpp"

namespace corlith::text {
namespace {

// U+FFFD in UTF-8, as a macro so that it joins neighbouring literals. Keep a space between R and a
// following quote, or the compiler reads the start of a raw string.
#define R "\xEF\xBF\xBD"

// The texts are std::string because one row holds a NUL byte, where a C string would end.
struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string repaired;
};

// A lead byte that rules out its next byte stands alone: after E0 a second byte must be A0 to BF,
// so E0 80 AF gives three replacements, whereas the cut E2 82 is a valid beginning and gives one.
TEST(Utf8, ValidityAndRepairByMaximalSubparts) {
    const std::vector<Case> cases = {
        {"empty", "", true, ""},
        {"ASCII with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"bounds of each length", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                                  "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true,
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Unicode's own example: each maximal subpart is one replacement.
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
         "a" R R R "b" R "c" R R "d"},
        {"truncated two-byte at the end", "x\xC3", false, "x" R},
        {"truncated three-byte", "cut\xE2\x82", false, "cut" R},
        {"truncated three-byte before ASCII", "\xE2\x82x", false, R "x"},
        {"truncated four-byte", "\xF0\x9F\x93y", false, R "y"},
        {"truncated highest", "\xF4\x8F\xBF", false, R},
        {"overlong two-byte", "\xC0\xAF", false, R R},
        {"overlong three-byte", "\xE0\x80\xAF", false, R R R},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false, R R R R},
        {"high surrogate", "\xED\xA0\x80", false, R R R},
        {"low surrogate", "\xED\xBF\xBF", false, R R R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, R R R R},
        {"F5 lead", "\xF5\x80\x80\x80", false, R R R R},
        {"FF", "a\xFF" "b", false, "a" R "b"},
        {"stray continuation bytes", "\x80\xBFz", false, R R "z"},
        {"lead byte cut by another lead", "\xE2\xC3\xA9", false, R "\xC3\xA9"},
        {"bad byte inside a long ASCII run", "abcdefghijklmnop\xFFqrstuvwxyz0123456", false,
         "abcdefghijklmnop" R "qrstuvwxyz0123456"},
        {"long ASCII run then a sequence", "abcdefghijklmnop\xC3\xA9", true, "abcdefghijklmnop\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(repair_utf8(c.bytes), c.repaired) << c.name;
        EXPECT_TRUE(is_valid_utf8(repair_utf8(c.bytes))) << c.name;
    }
}

// For ill-formed input the length is how far a reader must skip: 2 for E2 82, but 1 for ED A0,
// since A0 may not follow ED.
TEST(Utf8, StepsAreSequencesOrMaximalSubparts) {
    const struct {
        std::string bytes;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"a", 1, true},          {"\xC3\xA9", 2, true},     {"\xE2\x82\xAC", 3, true}, {"\xF0\x9F\x93\xB7", 4, true},
        {"\xE2\x82", 2, false},  {"\xF0\x9F\x93", 3, false}, {"\xED\xA0", 1, false},    {"\x80", 1, false},
        {"\xC1\xBF", 1, false},  {"\xF4\x90", 1, false},
    };
    for (const auto& c : cases) {
        // Plain char may be signed, which would turn bytes from 0x80 up into negative numbers.
        const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
        const Utf8Step step = utf8_step(p, p + c.bytes.size());
        EXPECT_EQ(step.length, c.length) << c.bytes;
        EXPECT_EQ(step.valid, c.valid) << c.bytes;
        // The sequence length reports ill-formed input as 0, not as the length to skip.
        EXPECT_EQ(utf8_sequence_length(p, p + c.bytes.size()), c.valid ? c.length : 0) << c.bytes;
    }
}

// Empty text counts as blank; an ill-formed byte does not.
TEST(Utf8, BlankMeansWhiteSpaceCodePointsOnly) {
    EXPECT_TRUE(is_blank_utf8(""));
    EXPECT_TRUE(is_blank_utf8(" \t\r\n\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));
    EXPECT_FALSE(is_blank_utf8(" x "));
    EXPECT_FALSE(is_blank_utf8(" \xFF"));
    EXPECT_FALSE(is_blank_utf8("\xE2\x80\x8B"));  // zero width space is no white space
}

TEST(Ascii, OnlyLettersAToZChange) {
    // The signs @ [ ` { are the direct neighbours of A to Z and a to z, so a range that is off by
    // one would change them.
    EXPECT_EQ(ascii_lower("IMG_01.CR2 \xC3\x89@[`{"), "img_01.cr2 \xC3\x89@[`{");
    EXPECT_TRUE(ascii_lower_equals("TrUe", "true"));
    // The second argument is compared as it stands and must already be in lower case.
    EXPECT_FALSE(ascii_lower_equals("true", "TRUE"));
    EXPECT_FALSE(ascii_lower_equals("tru", "true"));
}

#undef R

}  // namespace
}  // namespace corlith::text
