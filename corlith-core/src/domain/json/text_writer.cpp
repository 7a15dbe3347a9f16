#include "domain/json/text_writer.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <type_traits>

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

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

template <class F> bool reads_back(double x, double a) {
    if constexpr (std::is_same_v<F, float>) return static_cast<float>(x) == static_cast<float>(a);
    else return x == a;
}

// Values with few decimals (most of what photographers set) skip the general algorithm: for
// m < 2^53 and k <= 10, m / 10^k in IEEE arithmetic is the correctly rounded value of the decimal
// m·10^-k, which is exactly what reading that text gives. The smallest k with a candidate that
// reads back has the fewest digits; when two candidates read back the general path decides.
template <class F> std::size_t few_decimals(char* buf, F v, double lower, double upper) {
    double a = std::fabs(static_cast<double>(v));
    if (!(a >= lower && a < upper)) return 0;
    // A value written with at most four decimals lies within a few ulps of an integer once scaled by
    // 10^4; anything else (measured coordinates, most quotients) goes to the general path at once,
    // since scanning every k would cost more than that path. Only the speed depends on this test:
    // both paths give the same shortest digits.
    constexpr double kRelUlp = std::is_same_v<F, float> ? 0x1p-22 : 0x1p-51;
    double scaled4 = a * 1e4;
    if (scaled4 < 0x1p52) {
        // Adding and taking away 2^52 rounds to an integer without a library call.
        double nearest = (scaled4 + 0x1p52) - 0x1p52;
        if (std::fabs(scaled4 - nearest) > scaled4 * kRelUlp + 1e-12) return 0;
    }
    for (int k = 0; k <= 10; ++k) {
        double scaled = a * kPow10[k];
        if (scaled >= 9007199254740992.0) return 0;
        double m0 = std::floor(scaled);
        bool low = reads_back<F>(m0 / kPow10[k], a);
        bool high = reads_back<F>((m0 + 1) / kPow10[k], a);
        if (!low && !high) continue;
        if (low && high) return 0;
        auto m = static_cast<std::uint64_t>(low ? m0 : m0 + 1);
        char digits[24];
        int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
        char* p = buf;
        if (std::signbit(v)) *p++ = '-';
        if (k == 0) {
            std::memcpy(p, digits, n);
            p += n;
            *p++ = '.';
            *p++ = '0';
        } else if (n > k) {
            std::memcpy(p, digits, n - k);
            p += n - k;
            *p++ = '.';
            std::memcpy(p, digits + n - k, k);
            p += k;
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = n; i < k; ++i) *p++ = '0';
            std::memcpy(p, digits, n);
            p += n;
        }
        return static_cast<std::size_t>(p - buf);
    }
    return 0;
}

template <class F>
std::size_t format_float(char* buf, F v, int max_kk, int min_kk, double lower, double upper) {
    // lower = 10^min_kk and upper = 10^max_kk keep the fast path inside the fixed layout.
    if (std::size_t n = few_decimals(buf, v, lower, upper)) return n;
    // The shortest plain form already has our layout whenever it holds a point and no
    // exponent (it only picks fixed notation for exponents well inside our fixed range), or is an
    // integer of few enough digits to be written with ".0".
    auto res = std::to_chars(buf, buf + 48, v);
    std::size_t len = static_cast<std::size_t>(res.ptr - buf);
    // to_chars writes an exponent as "e", a sign and two or three digits: only two places can hold it.
    bool exponent = (len >= 4 && buf[len - 4] == 'e') || (len >= 5 && buf[len - 5] == 'e');
    bool point = std::memchr(buf, '.', len) != nullptr;
    if (point && !exponent) return len;
    // An integer form holds the value's exact digits, which are its shortest digits only while
    // every integer of that size is representable.
    constexpr double exact_integers = std::is_same_v<F, float> ? 16777216.0 : 9007199254740992.0;
    if (!point && !exponent && std::fabs(static_cast<double>(v)) < exact_integers) {
        buf[len++] = '.';
        buf[len++] = '0';
        return len;
    }
    Digits d = shortest_digits(v);
    return layout(buf, d.negative, d.d, d.n, d.kk, max_kk, min_kk);
}

}  // namespace

std::size_t format_f32(char* buf, float v) { return format_float(buf, v, 13, -6, 1e-6, 1e13); }
std::size_t format_f64(char* buf, double v) { return format_float(buf, v, 16, -5, 1e-5, 1e16); }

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

void Sink::grow(std::size_t n) {
    // Take all the capacity there is, doubling it when short, without filling the new bytes: the
    // sink writes them before they count, and its destructor cuts the string back to what it wrote.
    std::size_t want = used_ + n;
    std::size_t size = s_.capacity();
    if (size < want) size = std::max(want, 2 * size);
    s_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
}

void Sink::put(std::string_view t) {
    std::memcpy(room(t.size()), t.data(), t.size());
    used_ += t.size();
}

void put_string(Sink& out, std::string_view s) {
    // Room for the worst case, every byte escaped as \u00XX, so the loop writes without checks.
    char* const start = out.room(s.size() * 6 + 2);
    char* w = start;
    *w++ = '"';
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    auto end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        unsigned char cls = kByteClass.v[c];
        if (cls == 0) {
            *w++ = static_cast<char>(c);
            ++p;
            continue;
        }
        if (cls == 2) {
            const text::Utf8Step step = text::utf8_step(p, end);
            if (step.valid) {
                std::memcpy(w, p, step.length);
                w += step.length;
            } else {
                std::memcpy(w, text::kReplacementCharacter.data(), 3);
                w += 3;
            }
            p += step.length;
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        *w++ = '\\';
        switch (c) {
            case '"': *w++ = '"'; break;
            case '\\': *w++ = '\\'; break;
            case '\b': *w++ = 'b'; break;
            case '\t': *w++ = 't'; break;
            case '\n': *w++ = 'n'; break;
            case '\f': *w++ = 'f'; break;
            case '\r': *w++ = 'r'; break;
            default:
                *w++ = 'u';
                *w++ = '0';
                *w++ = '0';
                *w++ = hex[c >> 4];
                *w++ = hex[c & 15];
        }
        ++p;
    }
    *w++ = '"';
    out.commit(static_cast<std::size_t>(w - start));
}

void write_string(std::string& out, std::string_view s) {
    Sink sink(out);
    put_string(sink, s);
}

}  // namespace corlith::json
