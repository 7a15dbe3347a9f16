/*
 * Checks the exact text the JSON writers produce for floats, doubles and strings. Small helpers
 * wrap the appending writers so that each call yields a fresh string, and tables of cases pin down
 * layouts, thresholds and escapes. The last test then generates many values of five shapes and
 * demands two things of each nonzero one: its text reads back to the same value, and it equals a
 * reference laid out by expected_text from the digits of std::to_chars. The float and double
 * limits are arguments there, so one rule serves both widths.
 */
#include "domain/json/text_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace corlith::json {
namespace {

std::string f32(float v) { std::string s; write_f32(s, v); return s; }
std::string f64(double v) { std::string s; write_f64(s, v); return s; }
std::string str(std::string_view v) { std::string s; write_string(s, v); return s; }

// The pairs around the limits matter most: 1e12 is still written out while 1e13 takes an exponent,
// and 1e-6 is plain while 1e-7 is not. Negative zero keeps its sign, and infinity and NaN become
// null because JSON has no number for them.
TEST(FloatText, F32Layout) {
    struct Case { float v; const char* text; } cases[] = {
        {0.1f, "0.1"}, {1.0f, "1.0"}, {1e-7f, "1e-7"}, {0.0f, "0.0"}, {-0.0f, "-0.0"},
        {50.0f, "50.0"}, {-2.5f, "-2.5"}, {1e-6f, "0.000001"}, {1.5e-6f, "0.0000015"},
        {123456.0f, "123456.0"}, {1e12f, "1000000000000.0"}, {1e13f, "1e13"},
        {1.5e14f, "1.5e14"}, {3.4028235e38f, "3.4028235e38"}, {12.25f, "12.25"},
        {1e-45f, "1e-45"}, {0.3f, "0.3"}, {16777216.0f, "16777216.0"}, {0.001f, "0.001"},
        {0.0001f, "0.0001"}, {1234567.0f, "1234567.0"},
        {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
}

// The limits differ from those for float: 1e15 is plain and 1e16 is not, 1e-5 is plain and 1e-6 is
// not. Widening 0.1f to double shows why the two widths need separate writers, as the shortest
// double digits are then 0.10000000149011612.
TEST(FloatText, F64Layout) {
    struct Case { double v; const char* text; } cases[] = {
        {0.1, "0.1"}, {1.0, "1.0"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
        {static_cast<double>(0.1f), "0.10000000149011612"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
        {-1.5, "-1.5"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
        // Where the shortest plain form switches between fixed and exponent notation.
        {1234567890123456.0, "1234567890123456.0"}, {12345678901234567.0, "1.2345678901234568e16"},
        {123456789012345678.0, "1.2345678901234568e17"}, {0.0001, "0.0001"}, {0.001, "0.001"},
        {-65.4321, "-65.4321"}, {0.000012345678, "0.000012345678"}, {1.5e-5, "0.000015"},
    };
    for (const Case& c : cases) EXPECT_EQ(f64(c.v), c.text) << c.text;
}

// The value 1e39 has no exact double, so the expected zeros are padding after the shortest digits,
// not the digits of the stored number.
TEST(FloatText, MessageFormNeverUsesAnExponent) {
    EXPECT_EQ(float_for_message(3.0), "3.0");
    EXPECT_EQ(float_for_message(1.5), "1.5");
    EXPECT_EQ(float_for_message(1e39), "1000000000000000000000000000000000000000.0");
    EXPECT_EQ(float_for_message(1e-7), "0.0000001");
    EXPECT_EQ(float_for_message(-0.25), "-0.25");
}

// Strings with control bytes are built with an explicit length, since a plain literal would end at
// the embedded NUL. Literals are split before the letter b because a hex escape would otherwise
// take it in as another digit. Slash and 0x7f pass through unescaped. An encoded surrogate yields
// one replacement character for each of its three bytes.
TEST(StringText, Escapes) {
    struct Case { std::string in; const char* text; } cases[] = {
        {"plain", "\"plain\""},
        {"line\nbreak\ttab\"quote\\ slash/", "\"line\\nbreak\\ttab\\\"quote\\\\ slash/\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {std::string("\b\f\r\x1f\x01", 5), "\"\\b\\f\\r\\u001f\\u0001\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\x7f", "\"\x7f\""},
        // Invalid UTF-8 never reaches the output.
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(str(c.in), c.text);
}

}  // namespace
}  // namespace corlith::json

namespace corlith::json {
namespace {

// The text the rule gives for a value whose shortest digits to_chars wrote in scientific form
// ("-d.ddde-XX"): digits d1..dn with value 0.d1..dn x 10^kk are laid out plainly for kk up to
// `max_kk` (an integer with ".0"), as "0.000ddd" above `min_kk`, and as "d.ddde<kk-1>" otherwise.
std::string expected_text(std::string_view scientific, int max_kk, int min_kk) {
    std::string out;
    if (scientific.front() == '-') {
        out = "-";
        scientific.remove_prefix(1);
    }
    // The input must contain an 'e', which the scientific format of to_chars always writes.
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    std::string_view exponent = scientific.substr(e + 1);
    // std::from_chars accepts a leading minus but not a plus, so "+16" would otherwise fail and
    // leave exp10 at 0.
    if (exponent.front() == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
    const int n = static_cast<int>(digits.size());
    // Moves the point in front of the first digit: "1.5e-06" gives the digits 15 and kk = -5.
    const int kk = exp10 + 1;
    // Whole numbers: 1e12 has n = 1 and kk = 13, so twelve zeros are appended before ".0".
    if (n <= kk && kk <= max_kk) return out + digits + std::string(kk - n, '0') + ".0";
    // The point falls inside the digits: 1225 with kk = 2 becomes 12.25.
    if (0 < kk && kk <= max_kk) return out + digits.substr(0, kk) + "." + digits.substr(kk);
    // For 1.5e-06 with min_kk = -6, five zeros go between "0." and 15, giving 0.0000015. At 1e-07
    // kk is -6, which fails the strict comparison and falls through to the exponent form.
    if (min_kk < kk && kk <= 0) return out + "0." + std::string(-kk, '0') + digits;
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    // std::to_string adds neither a plus sign nor padding, so the exponent reads e16 or e-7,
    // unlike the e+16 and e-07 of to_chars.
    return out + "e" + std::to_string(kk - 1);
}

// Every path of the writers gives the rule's text of the shortest round trip, whatever the value's
// shape; to_chars' shortest digits are the reference.
TEST(FloatText, ShortestDigitsOverManyValues) {
    // The fixed seed makes the generator give the same sequence on each run, so a failure can be
    // repeated with the same standard library.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> decimals(0, 7), exponent(-12, 20);
    std::uniform_int_distribution<std::uint64_t> significand(0, (std::uint64_t{1} << 52) - 1);
    std::uniform_int_distribution<int> binary_exponent(1023 - 20, 1023 + 55), power(-8, 17);
    for (int i = 0; i < 250000; ++i) {
        double v;
        switch (i % 5) {
            case 3:  // any significand, around the range where most measured values lie
                // The biased exponents 1003 to 1078 give positive values from 2^-20 to just below
                // 2^56, which reaches past both the lower and the upper limit of the plain layout.
                v = std::bit_cast<double>(static_cast<std::uint64_t>(binary_exponent(rng)) << 52 | significand(rng));
                break;
            case 4: {  // next to a power of ten or a short decimal, where the candidates are closest
                double base = std::pow(10.0, power(rng)) * (1 + static_cast<int>(unit(rng) * 9));
                // Odd i steps one double down and even i one up, so both neighbours of a base get
                // covered; every seventh i then keeps the base itself.
                v = std::nextafter(base, i % 2 ? 0.0 : 1e300);
                if (i % 7 == 0) v = base;
                break;
            }
            case 0: {  // a short decimal, as typed by a person
                char buf[64];
                int n = std::snprintf(buf, sizeof buf, "%.*f", decimals(rng), (unit(rng) - 0.5) * 2000);
                // Parsing the printed text makes v the double nearest to that short decimal, not
                // the random number it was printed from.
                std::from_chars(buf, buf + n, v);
                break;
            }
            case 1: v = (unit(rng) - 0.5) * std::pow(10.0, exponent(rng)); break;
            // A float widened to double usually needs many more digits than the float did.
            default: v = static_cast<double>(static_cast<float>(unit(rng) * 100)); break;
        }
        // Case 0 can round to zero; the layout tables already cover both signs of it.
        if (v == 0) continue;
        char ref[64];
        std::string ours = f64(v);
        double back = 0;
        std::from_chars(ours.data(), ours.data() + ours.size(), back);
        // ASSERT ends the test at the first mismatch instead of reporting thousands of them.
        ASSERT_EQ(back, v) << ours;
        // This view points into ref, which the float half below overwrites, so it must not be used
        // after that.
        std::string_view shortest(ref, std::to_chars(ref, ref + 64, v, std::chars_format::scientific).ptr - ref);
        ASSERT_EQ(ours, expected_text(shortest, 16, -5)) << shortest;

        float f = static_cast<float>(v);
        // A non-finite float would be written as null, which has no digits to compare.
        if (!std::isfinite(f) || f == 0) continue;
        std::string ours32 = f32(f);
        std::from_chars(ours32.data(), ours32.data() + ours32.size(), back);
        ASSERT_EQ(static_cast<float>(back), f) << ours32;
        // Passing f as a float selects the overload that finds the shortest digits for that width;
        // as a double, 0.1f would give seventeen digits.
        std::string_view shortest32(ref, std::to_chars(ref, ref + 64, f, std::chars_format::scientific).ptr - ref);
        ASSERT_EQ(ours32, expected_text(shortest32, 13, -6)) << shortest32;
    }
}

}  // namespace
}  // namespace corlith::json
