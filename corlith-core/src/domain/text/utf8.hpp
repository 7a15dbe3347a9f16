// UTF-8 as every component checks and repairs it. Well-formed means what Unicode's table of
// well-formed byte sequences allows: no overlong forms, no surrogates, nothing above U+10FFFF.
// Repair replaces each maximal subpart of an ill-formed sequence with one U+FFFD, Unicode's
// recommended practice, so that two readers of the same bytes agree on the repaired text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corlith::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One step through UTF-8 text: a well-formed sequence of 1 to 4 bytes (`valid`), or else the
// maximal subpart of an ill-formed one, the longest start of a well-formed sequence there (at
// least one byte, at most three).
struct Utf8Step {
    std::size_t length;
    bool valid;
};

// The step at p; p < end.
inline Utf8Step utf8_step(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    if (c < 0x80) return {1, true};
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;       // below is overlong
        else if (c == 0xED) hi = 0x9F;  // above are the surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;       // below is overlong
        else if (c == 0xF4) hi = 0x8F;  // above is beyond U+10FFFF
    } else {
        return {1, false};  // a continuation byte, C0, C1 or F5 to FF: never the start of a sequence
    }
    const auto left = static_cast<std::size_t>(end - p);
    for (std::size_t k = 1; k < n; ++k) {
        if (k >= left || p[k] < lo || p[k] > hi) return {k, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {n, true};
}

// Length of the well-formed sequence at p (1 to 4), or 0 when it is ill-formed; p < end.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const Utf8Step s = utf8_step(p, end);
    return s.valid ? s.length : 0;
}

// The code point of the well-formed sequence of `length` bytes at p (a `valid` step's).
inline char32_t utf8_code_point(const unsigned char* p, std::size_t length) {
    if (length == 1) return p[0];
    char32_t cp = p[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return cp;
}

// The 25 code points with Unicode's White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_valid_utf8(std::string_view bytes);

// The bytes with each maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// True when the text is well-formed and every code point in it is Unicode white space (the empty
// text included).
bool is_blank_utf8(std::string_view text);

}  // namespace corlith::text
