// The reading error texts shared by the text reader and the tree reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corlith::json {

class Value;

// What a reader found where it expected something else.
struct Found {
    enum Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Seq, Map, UnitVariant };
    Kind kind = Null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view s;
};

Found found_of(const Value& v);
inline Found found_kind(Found::Kind k) {
    Found f;
    f.kind = k;
    return f;
}
// "null", "boolean `true`", "integer `5`", "floating point `1.0`", "string \"a\"", "sequence", "map".
std::string found_text(const Found& f);

std::string invalid_type(const Found& f, std::string_view expected);
std::string invalid_value(const Found& f, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "struct X with N elements" (" element" for one).
std::string with_elements(std::string_view expected, std::size_t n);

}  // namespace corlith::json
