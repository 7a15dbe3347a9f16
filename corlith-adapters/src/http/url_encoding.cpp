/*
 * Encodes text for URLs and form bodies and decodes percent escapes. Both encoders work byte by
 * byte through the same escape helper and differ in the bytes they keep: a space is "%20" in one
 * and "+" in the other, while "~" and "*" swap roles.
 */
#include "http/url_encoding.hpp"

namespace corlith::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Plain ASCII ranges, so the locale has no influence.
bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Byte 0xE9 splits into 14 and 9 and gives "%E9"; the unsigned type keeps the table index within 0
// to 15.
void put_escaped(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void form_component(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out.push_back(static_cast<char>(c));
        else if (c == ' ') out.push_back('+');
        else put_escaped(out, c);
    }
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
        else put_escaped(out, c);
    }
    return out;
}

// The pair "a b", "c&d" becomes "a+b=c%26d"; an empty value still gets its "=".
std::string form_encode(std::span<const NameValue> pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out.push_back('&');
        form_component(out, pairs[i].name);
        out.push_back('=');
        form_component(out, pairs[i].value);
    }
    return out;
}

// Output is not scanned again: "%2541" becomes "%41", not "A".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace corlith::http
