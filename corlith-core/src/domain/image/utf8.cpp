/*
 * Checks, repairs and tests text for blankness, decoding one UTF-8 sequence at a time. All three
 * public functions walk the text through sequence(), which reports either a valid length to step
 * over or the size of the damage. Nothing is kept between calls.
 */
#include "domain/image/utf8.hpp"

#include <cstdint>

namespace corlith::image::utf8 {

namespace {

// Length of the valid sequence at p (1 to 4), or 0 with `bad` set to the bytes of its maximal
// invalid prefix.
std::size_t sequence(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    // These bounds apply to the second byte. The narrowed cases shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char d = b(i + k);
        if (d < lo || d > hi) return 0;
        // Bytes after the second have the full continuation range again.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (d & 0x3F);
        // For E2 82 41 this ends at 2, so repair writes one replacement character and resumes at
        // 41.
        bad = k + 1;
    }
    return n;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = sequence(s, i, cp, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repair(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = sequence(s, i, cp, bad);
        if (n == 0) {
            // U+FFFD takes three bytes, so the output can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = sequence(s, i, cp, bad);
        // Malformed bytes count as content, while an empty text is blank.
        if (n == 0 || !is_white_space(cp)) return false;
        i += n;
    }
    return true;
}

}  // namespace corlith::image::utf8
