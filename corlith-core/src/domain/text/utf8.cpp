/*
 * Walks a string with utf8_step, which judges one sequence at a time and advances by at least one
 * byte, so the loops end on malformed input too. Validation and repair first jump over ASCII runs
 * and step only at the bytes that stop them; the blank test steps through the text from its first
 * byte.
 */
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
        // Copying through memcpy allows p to have any alignment.
        std::memcpy(&word, p, 8);
        // A non-ASCII byte has its top bit set, so this test works in either byte order; the byte
        // loop below then finds the exact position.
        if (word & 0x8080808080808080u) break;
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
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
        // A bad step's length covers the whole subpart: E2 82 41 gives one U+FFFD for the first
        // two bytes, and 41 is then copied as ASCII.
        p += step.length;
    }
    return out;
}

bool is_blank_utf8(std::string_view s) {
    const unsigned char* p = bytes_of(s);
    const unsigned char* const end = p + s.size();
    while (p < end) {
        const Utf8Step step = utf8_step(p, end);
        if (!step.valid || !is_white_space(utf8_code_point(p, step.length))) return false;
        p += step.length;
    }
    return true;
}

}  // namespace corlith::text
