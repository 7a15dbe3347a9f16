#include "domain/json/text_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace corlith::json {

namespace {

// 0: copy, 1: needs an escape, 2: start of a multi-byte sequence (validated).
constexpr auto kByteClass = [] {
    struct Table { unsigned char v[256]; } t{};
    for (int c = 0; c < 0x20; ++c) t.v[c] = 1;
    t.v[static_cast<unsigned char>('"')] = 1;
    t.v[static_cast<unsigned char>('\\')] = 1;
    for (int c = 0x80; c < 0x100; ++c) t.v[c] = 2;
    return t;
}();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out.append("\\\""); return;
        case '\\': out.append("\\\\"); return;
        case '\b': out.append("\\b"); return;
        case '\t': out.append("\\t"); return;
        case '\n': out.append("\\n"); return;
        case '\f': out.append("\\f"); return;
        case '\r': out.append("\\r"); return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        }
    }
}

// Lays out the shortest digits of a finite, non-zero magnitude. `digits` holds n significant
// digits d1..dn and the value is 0.d1..dn x 10^kk. `max_kk` is the largest kk written without
// exponent, `min_kk` the smallest exclusive lower bound for the "0.000ddd" form.
std::size_t layout(char* out, bool negative, const char* digits, int n, int kk, int max_kk, int min_kk) {
    char* p = out;
    if (negative) *p++ = '-';
    if (n <= kk && kk <= max_kk) {
        std::memcpy(p, digits, n);
        p += n;
        for (int i = n; i < kk; ++i) *p++ = '0';
        *p++ = '.';
        *p++ = '0';
    } else if (0 < kk && kk <= max_kk) {
        std::memcpy(p, digits, kk);
        p += kk;
        *p++ = '.';
        std::memcpy(p, digits + kk, n - kk);
        p += n - kk;
    } else if (min_kk < kk && kk <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -kk; ++i) *p++ = '0';
        std::memcpy(p, digits, n);
        p += n;
    } else {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, n - 1);
            p += n - 1;
        }
        *p++ = 'e';
        p = std::to_chars(p, p + 8, kk - 1).ptr;
    }
    return static_cast<std::size_t>(p - out);
}

// Shortest round-trip digits d1..dn of a finite, non-zero value and kk with value = 0.d1..dn x 10^kk,
// taken from to_chars' scientific form ("d.ddde-XX").
struct Digits {
    bool negative = false;
    char d[32];
    int n = 0;
    int kk = 0;
};

template <class F>
Digits shortest_digits(F v) {
    Digits out;
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    if (*p == '-') {
        out.negative = true;
        ++p;
    }
    while (p < end && *p != 'e') {
        if (*p != '.') out.d[out.n++] = *p;
        ++p;
    }
    int exp10 = 0;
    if (p < end) {
        ++p;  // 'e'
        if (*p == '+') ++p;
        std::from_chars(p, end, exp10);
    }
    out.kk = exp10 + 1;
    return out;
}

template <class F>
std::size_t format_float(char* buf, F v, int max_kk, int min_kk) {
    if (v == 0) {
        const char* z = std::signbit(v) ? "-0.0" : "0.0";
        std::size_t len = std::strlen(z);
        std::memcpy(buf, z, len);
        return len;
    }
    Digits d = shortest_digits(v);
    return layout(buf, d.negative, d.d, d.n, d.kk, max_kk, min_kk);
}

}  // namespace

std::size_t format_f32(char* buf, float v) { return format_float(buf, v, 13, -6); }
std::size_t format_f64(char* buf, double v) { return format_float(buf, v, 16, -5); }

void write_f32(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    char buf[64];
    out.append(buf, format_f32(buf, v));
}

void write_f64(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    char buf[64];
    out.append(buf, format_f64(buf, v));
}

void write_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void write_i64(std::string& out, std::int64_t v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string float_for_message(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
    if (v == 0) {
        char buf[64];
        return std::string(buf, format_f64(buf, v));
    }
    // The plain layout with bounds no double reaches, so no exponent is ever written.
    Digits d = shortest_digits(v);
    std::string s(d.n + (d.kk > 0 ? d.kk : -d.kk) + 8, '\0');
    s.resize(layout(s.data(), d.negative, d.d, d.n, d.kk, 1000, -1000));
    return s;
}

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
        if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

bool is_valid_utf8(std::string_view s) {
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    auto end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t n = utf8_sequence_length(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    auto end = p + s.size();
    const unsigned char* run = p;
    while (p < end) {
        unsigned char cls = kByteClass.v[*p];
        if (cls == 0) {
            ++p;
            continue;
        }
        if (cls == 2) {
            std::size_t n = utf8_sequence_length(p, end);
            if (n != 0) {
                p += n;
                continue;
            }
            out.append(reinterpret_cast<const char*>(run), p - run);
            out.append("\xEF\xBF\xBD");
            ++p;
            run = p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), p - run);
        append_escape(out, *p);
        ++p;
        run = p;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    out.push_back('"');
}

}  // namespace corlith::json
