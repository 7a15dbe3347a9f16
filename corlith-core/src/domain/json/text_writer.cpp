#include "domain/json/text_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "domain/text/utf8.hpp"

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

using u128 = unsigned __int128;

// 10^i for i <= 21, each shifted left to 125 bits (exactly, for these are integers), with the
// bit length of 10^i: the scale factors of exact_f64.
struct ScaledPow10 {
    std::uint64_t hi, lo;
    int bits;
};

constexpr auto kScaledPow10 = [] {
    std::array<ScaledPow10, 22> t{};
    u128 p = 1;
    for (ScaledPow10& e : t) {
        int bits = 0;
        while (bits < 128 && (p >> bits) != 0) ++bits;
        const u128 g = p << (125 - bits);
        e = {static_cast<std::uint64_t>(g >> 64), static_cast<std::uint64_t>(g), bits};
        p *= 10;
    }
    return t;
}();

// floor(x * g / 2^128) for g = hi * 2^64 + lo, with its lowest bit set when the division leaves a
// remainder. Against an even integer m that rounded value compares exactly as the real quotient
// does (it is never m unless the quotient is), which is all the callers need of it.
inline std::uint64_t scaled_odd(std::uint64_t x, const ScaledPow10& g) {
    const u128 low = u128{x} * g.lo;
    const u128 high = u128{x} * g.hi + (low >> 64);
    const auto whole = static_cast<std::uint64_t>(high >> 64);
    const bool rest = (static_cast<std::uint64_t>(high) | static_cast<std::uint64_t>(low)) != 0;
    return whole | static_cast<std::uint64_t>(rest);
}

// Eight decimal digits of x (below 10^8), leading zeros included, as the bytes of one 64-bit word
// (the first digit in the lowest byte), worked out side by side in its lanes: the halves of
// x / 10^4, then of each half / 100, then / 10.
[[gnu::always_inline]] inline std::uint64_t digits8(std::uint64_t x) {
    std::uint64_t v = x / 10000 | (x % 10000) << 32;
    const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007Fu;
    v = hundreds | (v - hundreds * 100) << 16;
    const std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Fu;
    v = tens | (v - tens * 10) << 8;
    return v + 0x3030303030303030u;
}

// The shortest text of a double found with exact integer arithmetic, for the normal doubles from
// 2^-17 to 2^52 whose significand is not a bare power of two; 0 for every other value, which the
// general routine handles. Most values in JSON are in that range, and this takes less than half
// the time of to_chars there, with no branch that depends on the digits (large trees of stroke
// points are mostly such numbers). `buf` has room for 64 bytes; the copies below are of fixed length
// on purpose.
//
// The double is c * 2^q. The numbers that read back as it lie within half a spacing of it: between
// (4c - 2) and (4c + 2) times 2^(q - 2), ends included when c is even. With 10^k <= 2^q < 10^(k+1),
// that interval scaled by 10^-k is more than 1 and less than 10 wide: it holds at least one integer,
// and at most one multiple of 10. A multiple of 10 inside is the unique candidate with the fewest
// digits (its trailing zeros are dropped below); otherwise the shortest candidates are the integers
// next to the value, of which the nearer is taken, an even one on a tie. The ends and the value are
// scaled by 4 * 10^-k with scaled_odd(): for q >= -69, 10^-k is an integer below 2^70, so the scale
// factor is exact and so is every comparison.
std::size_t exact_f64(char* buf, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const int e = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (e == 0 || fraction == 0) return 0;
    const int q = e - 1075;
    if (q < -69 || q > -1) return 0;
    const std::uint64_t c = fraction | (std::uint64_t{1} << 52);
    // floor(q * log10(2)), exact far beyond this range.
    int k = (q * 78913) >> 18;
    const ScaledPow10& g = kScaledPow10[static_cast<std::size_t>(-k)];
    // 4 * x * 2^(q - 2) * 10^-k == (x << h) * g / 2^128, and h is 0 to 4.
    const int h = q + g.bits + 3;
    const std::uint64_t mid = scaled_odd(c << (h + 2), g);
    const std::uint64_t low = scaled_odd(((c << 2) - 2) << h, g);
    const std::uint64_t high = scaled_odd(((c << 2) + 2) << h, g);
    const std::uint64_t open = c & 1;  // the ends read back only when c is even
    const std::uint64_t s = mid >> 2;
    std::uint64_t d;
    const std::uint64_t down10 = s / 10 * 10;
    const bool down10_in = low + open <= down10 << 2;
    const bool up10_in = ((down10 + 10) << 2) + open <= high;
    if (down10_in != up10_in) {
        d = down10_in ? down10 : down10 + 10;
    } else {
        const bool s_in = low + open <= s << 2;
        const bool t_in = ((s + 1) << 2) + open <= high;
        if (s_in != t_in) {
            d = s_in ? s : s + 1;
        } else {
            const auto beyond_half = static_cast<std::int64_t>(mid - ((2 * s + 1) << 1));
            d = beyond_half < 0 || (beyond_half == 0 && (s & 1) == 0) ? s : s + 1;
        }
    }

    // d has 16 or 17 digits (it is at least c). Written as 17 with a leading zero, its trailing
    // zeros are counted on the digit bytes: a '0' byte is a zero byte of the word XOR "00000000".
    constexpr std::uint64_t kZeros = 0x3030303030303030u;
    const std::uint64_t upper = d / 100000000;
    const std::uint64_t head = digits8(upper % 100000000);
    const std::uint64_t tail = digits8(d % 100000000);
    char digits[48] = {};
    digits[0] = static_cast<char>('0' + upper / 100000000);
    std::memcpy(digits + 1, &head, 8);
    std::memcpy(digits + 9, &tail, 8);
    const int tail_zeros = std::countl_zero(tail ^ kZeros) >> 3;
    // Masks, not branches: the number of digits varies from one value to the next.
    const int head_zeros = (std::countl_zero(head ^ kZeros) >> 3) & -static_cast<int>(tail_zeros == 8);
    const int zeros = tail_zeros + head_zeros;  // at most 16: the leading digit is no zero
    // 17 digits when d - 10^16 does not wrap around (d is below 2^57).
    const int length = 17 - static_cast<int>((d - 10000000000000000u) >> 63);
    const int n = length - zeros;
    const int kk = length + k;
    const char* first = digits + 17 - length;

    char* p = buf;
    *p = '-';
    p += std::signbit(v) ? 1 : 0;
    if (n <= kk && kk <= 16) {
        std::memcpy(p, first, 17);
        std::memset(p + n, '0', 16);
        p += kk;
        std::memcpy(p, ".0", 2);
        p += 2;
    } else if (0 < kk && kk < n) {
        std::memcpy(p, first, 17);
        p[kk] = '.';
        std::memcpy(p + kk + 1, first + kk, 17);
        p += n + 1;
    } else if (-5 < kk && kk <= 0) {
        std::memcpy(p, "0.00000", 8);
        std::memcpy(p + 2 - kk, first, 17);
        p += 2 - kk + n;
    } else {
        return layout(buf, std::signbit(v), first, n, kk, 16, -5);
    }
    return static_cast<std::size_t>(p - buf);
}

template <class F> bool reads_back(double x, double a) {
    if constexpr (std::is_same_v<F, float>) return static_cast<float>(x) == static_cast<float>(a);
    else return x == a;
}

// Values with few decimals (most of what photographers set, and the doubles exact_f64 leaves, such
// as powers of two) skip the general algorithm: for
// m < 2^53 and k <= 10, m / 10^k in IEEE arithmetic is the correctly rounded value of the decimal
// m·10^-k, which is exactly what reading that text gives. The smallest k with a candidate that
// reads back has the fewest digits; when two candidates read back the general path decides.
template <class F> [[gnu::noinline]] std::size_t few_decimals_scan(char* buf, F v, double a);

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
    return few_decimals_scan(buf, v, a);
}

template <class F> std::size_t few_decimals_scan(char* buf, F v, double a) {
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

// Any finite value through to_chars; out of line, so that the fast paths above stay small.
template <class F> [[gnu::noinline]] std::size_t general_float(char* buf, F v, int max_kk, int min_kk) {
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

template <class F>
std::size_t format_float(char* buf, F v, int max_kk, int min_kk, double lower, double upper) {
    // lower = 10^min_kk and upper = 10^max_kk keep the fast path inside the fixed layout.
    if constexpr (std::is_same_v<F, double>) {
        if (std::size_t n = exact_f64(buf, v)) return n;
    }
    if (std::size_t n = few_decimals(buf, v, lower, upper)) return n;
    return general_float(buf, v, max_kk, min_kk);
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
