#include "domain/json/text_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace corlith::json {
namespace {

std::string f32(float v) { std::string s; write_f32(s, v); return s; }
std::string f64(double v) { std::string s; write_f64(s, v); return s; }
std::string str(std::string_view v) { std::string s; write_string(s, v); return s; }

TEST(FloatText, F32Layout) {
    struct Case { float v; const char* text; } cases[] = {
        {0.1f, "0.1"}, {1.0f, "1.0"}, {1e-7f, "1e-7"}, {0.0f, "0.0"}, {-0.0f, "-0.0"},
        {50.0f, "50.0"}, {-2.5f, "-2.5"}, {1e-6f, "0.000001"}, {1.5e-6f, "0.0000015"},
        {123456.0f, "123456.0"}, {1e12f, "1000000000000.0"}, {1e13f, "1e13"},
        {1.5e14f, "1.5e14"}, {3.4028235e38f, "3.4028235e38"}, {12.25f, "12.25"},
        {1e-45f, "1e-45"}, {0.3f, "0.3"}, {16777216.0f, "16777216.0"},
        {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
}

TEST(FloatText, F64Layout) {
    struct Case { double v; const char* text; } cases[] = {
        {0.1, "0.1"}, {1.0, "1.0"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
        {static_cast<double>(0.1f), "0.10000000149011612"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
        {-1.5, "-1.5"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(f64(c.v), c.text) << c.text;
}

TEST(FloatText, MessageFormNeverUsesAnExponent) {
    EXPECT_EQ(float_for_message(3.0), "3.0");
    EXPECT_EQ(float_for_message(1.5), "1.5");
    EXPECT_EQ(float_for_message(1e39), "1000000000000000000000000000000000000000.0");
    EXPECT_EQ(float_for_message(1e-7), "0.0000001");
    EXPECT_EQ(float_for_message(-0.25), "-0.25");
}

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
