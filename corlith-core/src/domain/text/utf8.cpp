#include "domain/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace corlith::text {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Skips the ASCII run at p eight bytes at a time: most texts are mostly ASCII.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080u) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

// The code point of the well-formed sequence of n bytes at p.
char32_t decode(const unsigned char* p, std::size_t n) {
    if (n == 1) return p[0];
    char32_t cp = p[0] & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    const unsigned char* p = bytes_of(s);
    const unsigned char* const end = p + s.size();
    while ((p = skip_ascii(p, end)) < end) {
        const Utf8Step step = utf8_step(p, end);
        if (!step.valid) return false;
        p += step.length;
    }
    return true;
}

std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const unsigned char* p = bytes_of(s);
    const unsigned char* const end = p + s.size();
    while (p < end) {
        const unsigned char* run = skip_ascii(p, end);
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
        if ((p = run) == end) break;
        const Utf8Step step = utf8_step(p, end);
        if (step.valid) {
            out.append(reinterpret_cast<const char*>(p), step.length);
        } else {
            out.append(kReplacementCharacter);
        }
        p += step.length;
    }
    return out;
}

bool is_blank_utf8(std::string_view s) {
    const unsigned char* p = bytes_of(s);
    const unsigned char* const end = p + s.size();
    while (p < end) {
        const Utf8Step step = utf8_step(p, end);
        if (!step.valid || !is_white_space(decode(p, step.length))) return false;
        p += step.length;
    }
    return true;
}

}  // namespace corlith::text
