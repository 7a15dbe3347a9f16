#include "bridge/utf8.hpp"

#include <cstring>

namespace corlith::bridge::utf8 {

namespace {

// The length of the well-formed sequence at p (1 to 4), or 0 with `bad` set to the length of the
// maximal subpart of an ill-formed one (at least 1).
std::size_t sequence(const std::uint8_t* p, std::size_t left, std::size_t& bad) {
    const std::uint8_t b0 = p[0];
    std::size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
        else if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint8_t lo_i = i == 1 ? lo : 0x80, hi_i = i == 1 ? hi : 0xBF;
        if (i >= left || p[i] < lo_i || p[i] > hi_i) {
            bad = i;
            return 0;
        }
    }
    return n;
}

}  // namespace

bool is_valid(const std::uint8_t* p, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // ASCII eight bytes at a time: texts are mostly JSON and paths.
        while (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= size) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t n = sequence(p + i, size - i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repair(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        const std::size_t n = sequence(p + i, s.size() - i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace corlith::bridge::utf8
