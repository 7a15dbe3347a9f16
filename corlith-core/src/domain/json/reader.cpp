/*
 * Moves one cursor, p_, over the text and turns JSON into numbers, string views, Found
 * descriptions or a Value tree. Callers look at the next byte with peek_ws(), and the function for
 * that kind of value checks and consumes it. parse_value() recurses under the depth budget to
 * build a tree, while skip_value() checks form with its own stack and builds none. Strings with
 * escapes are decoded into the shared scratch_, so a string view must be used or copied before the
 * next string is read. A failure stores its message once, and the false result is passed up
 * through the callers.
 */
#include "domain/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "domain/json/text_writer.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::json {

namespace {

// 0: plain ASCII inside a string; 1: quote; 2: backslash; 3: control character; 4: non-ASCII.
constexpr auto kStringClass = [] {
    // The array sits in a struct because a function cannot return a bare array. Zero
    // initialization makes every byte plain until the lines below reclassify it.
    struct Table { unsigned char v[256]; } t{};
    for (int c = 0; c < 0x20; ++c) t.v[c] = 3;
    t.v[static_cast<unsigned char>('"')] = 1;
    t.v[static_cast<unsigned char>('\\')] = 2;
    for (int c = 0x80; c < 0x100; ++c) t.v[c] = 4;
    return t;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hex digit, which lets the caller test a digit and convert
// it in one step.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point that is no surrogate and at most 0x10FFFF; parse_escape() rejects unpaired
// surrogates before calling. For example 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29
// give the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// With a byte in view the count includes that byte, so an error at offset 3 of a one-line text is
// reported at column 4. At the end of the text there is no such byte, and the count stops at the
// last one.
bool Reader::fail(std::string_view message) {
    std::size_t idx = static_cast<std::size_t>(p_ - begin_);
    std::size_t len = static_cast<std::size_t>(end_ - begin_);
    if (idx < len) return fail_upto(message, idx + 1, true);
    return fail_upto(message, len, false);
}

// p_ already stands past the token, so the number of bytes consumed is also the position of the
// token's last byte.
bool Reader::fail_after(std::string_view message) {
    return fail_upto(message, static_cast<std::size_t>(p_ - begin_), false);
}

// Counts the bytes before `upto`. With `in_view` the last of them is the byte in error and stays on
// its line even when it is a line feed; otherwise a line feed at the end starts the next line.
bool Reader::fail_upto(std::string_view message, std::size_t upto, bool in_view) {
    // The first error wins: later failures, such as those raised while callers unwind, must not
    // replace the message nearest to the cause.
    if (failed_) return false;
    failed_ = true;
    std::size_t newlines_before = in_view ? upto - 1 : upto;
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < newlines_before; ++i) {
        if (begin_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    error_.assign(message);
    error_ += " at line ";
    write_u64(error_, line);
    error_ += " column ";
    write_u64(error_, upto - line_start);
    return false;
}

// Obeys the same first-error rule as the positioned forms, so an error already recorded is kept.
bool Reader::fail_unpositioned(std::string_view message) {
    if (failed_) return false;
    failed_ = true;
    error_.assign(message);
    return false;
}

// Appends the decoded character to scratch_ and leaves p_ after the whole escape. parse_string()
// must have appended the plain bytes before the backslash already, or the output would be out of
// order.
bool Reader::parse_escape() {
    // p_ is just past the backslash.
    if (p_ >= end_) return fail("EOF while parsing a string");
    char c = *p_;
    switch (c) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
            // Reads exactly four hex digits and leaves p_ after them. On a bad digit p_ stays on
            // it, so the error points at that byte.
            auto hex4 = [&](std::uint32_t& out) {
                out = 0;
                for (int k = 0; k < 4; ++k) {
                    if (p_ >= end_) return fail("EOF while parsing a string");
                    int h = hex_value(static_cast<unsigned char>(*p_));
                    if (h < 0) return fail("invalid escape");
                    out = out * 16 + static_cast<std::uint32_t>(h);
                    ++p_;
                }
                return true;
            };
            ++p_;
            std::uint32_t n1;
            if (!hex4(n1)) return false;
            if (n1 >= 0xDC00 && n1 <= 0xDFFF) {
                // hex4() has moved past the fourth digit; stepping back puts the error on the
                // escape's last digit instead of on the byte that follows.
                --p_;
                return fail("lone leading surrogate in hex escape");
            }
            if (n1 >= 0xD800 && n1 <= 0xDBFF) {
                if (p_ >= end_) return fail("EOF while parsing a string");
                if (*p_ != '\\') return fail("unexpected end of hex escape");
                ++p_;
                if (p_ >= end_) return fail("EOF while parsing a string");
                if (*p_ != 'u') return fail("unexpected end of hex escape");
                ++p_;
                std::uint32_t n2;
                if (!hex4(n2)) return false;
                if (n2 < 0xDC00 || n2 > 0xDFFF) {
                    --p_;
                    return fail("lone leading surrogate in hex escape");
                }
                // Each half carries ten bits. For D83D DE00 the offsets are 0x3D and 0x200, which
                // combine to 0xF600, and adding 0x10000 gives 0x1F600.
                append_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
            } else {
                append_utf8(scratch_, n1);
            }
            // The digits are consumed by now, so this returns past the final increment, which
            // serves the one-letter escapes.
            return true;
        }
        default: return fail("invalid escape");
    }
    ++p_;
    return true;
}

// Copies only when it must: a string without escapes is returned as a view into the text. After
// the first escape, `start` marks the beginning of the plain run not yet copied to scratch_, and
// each further escape or the closing quote appends that run.
bool Reader::parse_string(std::string_view& out) {
    ++p_;  // opening quote
    const char* start = p_;
    bool copied = false;
    for (;;) {
        // Plain bytes are the common case: scan them without branching on their kind.
        while (p_ < end_ && kStringClass.v[static_cast<unsigned char>(*p_)] == 0) ++p_;
        if (p_ >= end_) return fail("EOF while parsing a string");
        switch (kStringClass.v[static_cast<unsigned char>(*p_)]) {
            case 1:
                if (copied) {
                    scratch_.append(start, p_);
                    out = scratch_;
                } else {
                    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                }
                ++p_;
                return true;
            case 2:
                if (!copied) {
                    // Cleared at the first escape only, so pieces decoded earlier in this string
                    // survive later escapes. From here on a view of a previous string held in
                    // scratch_ is no longer usable.
                    scratch_.clear();
                    copied = true;
                }
                scratch_.append(start, p_);
                ++p_;
                if (!parse_escape()) return false;
                // The next plain run begins after the escape; keeping the old start would copy the
                // raw escape too.
                start = p_;
                break;
            case 3:
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            default: {
                // The sequence is checked and stepped over whole, but stays in the current run, so
                // its bytes are copied or viewed unchanged. A length of 0 leaves p_ on the first
                // byte of the bad sequence for the error.
                std::size_t n = text::utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                           reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) return fail("invalid unicode code point");
                p_ += n;
            }
        }
    }
}

// Checks the JSON number form by hand while adding up the integer part, then picks the narrowest
// fitting kind in the order UInt, Int, Float. A byte must be in view on entry, because the first
// test reads *p_ without a bounds check.
bool Reader::parse_number(Number& out, bool convert) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        ++p_;
    }
    if (p_ >= end_) return fail("EOF while parsing a value");
    if (!is_digit(*p_)) return fail("invalid number");
    std::uint64_t mag = 0;
    bool overflow = false;
    const char* int_start = p_;
    if (*p_ == '0') {
        ++p_;
        // JSON allows no leading zeros: "01" fails at the 1, while "0", "0.5" and "0e1" go on.
        if (p_ < end_ && is_digit(*p_)) return fail("invalid number");
    } else {
        while (p_ < end_ && is_digit(*p_)) {
            unsigned d = static_cast<unsigned>(*p_ - '0');
            // After an overflow mag holds a wrapped value, but the flag keeps it from being used.
            // Digits are still consumed, so 18446744073709551616 ends up as a Float.
            if (__builtin_mul_overflow(mag, 10u, &mag) || __builtin_add_overflow(mag, d, &mag)) overflow = true;
            ++p_;
        }
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        if (p_ >= end_) return fail("EOF while parsing a value");
        if (!is_digit(*p_)) return fail("invalid number");
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ >= end_) return fail("EOF while parsing a value");
        if (!is_digit(*p_)) return fail("invalid number");
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    // Stopping before conversion means a well-formed number such as 1e999 passes here, though
    // converting it would fail as out of range.
    if (!convert) return true;
    if (!is_float && !overflow) {
        if (!negative) {
            out.kind = Number::UInt;
            out.u = mag;
            return true;
        }
        // The bound is 2^63, one more than the largest positive int64, because the smallest int64
        // has that magnitude. Zero is excluded so that "-0" keeps its sign as a float.
        if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
            out.kind = Number::Int;
            // Subtracting in unsigned arithmetic wraps instead of overflowing, so even the
            // magnitude 2^63 can be negated before the cast.
            out.i = static_cast<std::int64_t>(0 - mag);
            return true;
        }
        // "-0" is the float negative zero; larger magnitudes fall through to the float path.
    }
    double d = 0;
    // Starts from the sign, so d comes out negative where needed. The form has been checked up to
    // p_, so a full conversion must end exactly there.
    auto res = std::from_chars(start, p_, d, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: tell them apart by the decimal magnitude.
        long magnitude = 0;
        // The magnitude estimates where the first nonzero digit lies relative to the decimal
        // point. Only its sign matters, since results too large for a double lie far above 1 and
        // those too small far below.
        const char* q = int_start;
        while (q < int_end && *q == '0') ++q;
        long exp10 = 0;
        const char* e = int_end;
        while (e < p_ && *e != 'e' && *e != 'E') ++e;
        if (e < p_) {
            // Saturated, so that an exponent too long for a long still has its sign: 1e-99999999999999999999 is 0.
            const char* x = e + 1;
            bool negative_exp = *x == '-';
            if (*x == '+' || *x == '-') ++x;
            for (; x < p_; ++x) exp10 = std::min(exp10 * 10 + (*x - '0'), 1000000000L);
            if (negative_exp) exp10 = -exp10;
        }
        if (q < int_end) {
            // With a nonzero integer part its digit count sets the scale: 1e400 gives 1 + 400 =
            // 401, too large, and 1e-400 gives 1 - 400 = -399, too small.
            magnitude = (int_end - q) + exp10;
        } else {
            // The integer part is zero, and only a nonzero number can be out of range, so a
            // fraction must follow and int_end is at its point. For 0.001e-400 two zeros are
            // skipped, giving -400 - 2 = -402.
            const char* f = int_end + 1;
            while (f < e && *f == '0') ++f;
            magnitude = exp10 - (f - int_end - 1);
        }
        if (magnitude > 0) return fail_after("number out of range");
        // A number too small for a double is accepted as zero with its sign kept.
        d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != p_) {
        return fail_after("invalid number");
    }
    out.kind = Number::Float;
    out.f = d;
    return true;
}

// Checks the letters of the word but not what follows it: "nulls" reads as null and leaves the s
// for the caller's next check, such as finish(). Whitespace must have been skipped before the
// call.
bool Reader::parse_literal(Value& out) {
    auto ident = [&](std::string_view word) {
        ++p_;  // first letter, already matched
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (p_ >= end_) return fail("EOF while parsing a value");
            if (*p_ != word[k]) return fail("expected ident");
            ++p_;
        }
        return true;
    };
    switch (peek()) {
        case 't': if (!ident("true")) return false; out = Value(true); return true;
        case 'f': if (!ident("false")) return false; out = Value(false); return true;
        case 'n': if (!ident("null")) return false; out = Value(); return true;
        default: return fail("expected value");
    }
}

// Skips whitespace before the colon only; whitespace after it is left to the read of the value.
bool Reader::colon() {
    int c = peek_ws();
    if (c == ':') {
        ++p_;
        return true;
    }
    if (c < 0) return fail("EOF while parsing an object");
    return fail("expected `:`");
}

// Moves to the next member or element: past the comma, or to the closing bracket (not consumed).
// Returns the byte where the item starts, kClose at the close, -1 after a failure.
int Reader::next_item(bool& first, char close, std::string_view eof_message, std::string_view sep_message) {
    int c = peek_ws();
    if (c == close) return kClose;
    if (!first) {
        if (c == ',') {
            // Once a comma is consumed an item has to follow, so the closing bracket is now an
            // error instead of an end.
            ++p_;
            c = peek_ws();
            if (c < 0) return fail("EOF while parsing a value"), -1;
            if (c == close) return fail("trailing comma"), -1;
        } else {
            // The comma operator records the failure and then yields -1, because fail() returns
            // false, which would read as byte 0 here.
            return fail(c < 0 ? eof_message : sep_message), -1;
        }
    } else if (c < 0) {
        return fail(eof_message), -1;
    }
    first = false;
    return c;
}

// `has` and `key` mean something only when this returns true. The name may lie in scratch_, so a
// caller that needs it after reading the value has to copy it first.
bool Reader::next_key(bool& first, bool& has, std::string_view& key) {
    int c = next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`");
    if (c < 0) return false;
    has = c != kClose;
    if (!has) return true;
    if (c != '"') return fail("key must be a string");
    return parse_string(key);
}

bool Reader::next_element(bool& first, bool& has) {
    int c = next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`");
    // A failure gives -1 and so sets `has` to true as well; callers must test the return value
    // first.
    has = c != kClose;
    return c >= 0;
}

// Call after the last wanted element was read. A comma is consumed before looking further, so the
// error lands on the surplus element: where two are wanted, "[1,2,3]" fails at column 6, on the 3.
bool Reader::end_fixed_list() {
    int c = peek_ws();
    if (c == ']') {
        ++p_;
        return true;
    }
    if (c == ',') {
        ++p_;
        if (peek_ws() == ']') return fail("trailing comma");
        return fail("trailing characters");
    }
    if (c < 0) return fail("EOF while parsing a list");
    return fail("trailing characters");
}

bool Reader::finish() {
    if (peek_ws() >= 0) return fail("trailing characters");
    return true;
}

// Scalars are consumed so that fail_found() can point at their last byte, while a bracket stays in
// view for fail(). A malformed scalar fails with its own error instead of being described.
bool Reader::describe(Found& out) {
    int c = peek_ws();
    switch (c) {
        case -1: return fail("EOF while parsing a value");
        case '"': {
            std::string_view s;
            if (!parse_string(s)) return false;
            out.kind = Found::String;
            // The view may refer to scratch_, so the error text has to be built before another
            // string is read.
            out.s = s;
            return true;
        }
        case '[': out.kind = Found::Seq; return true;
        case '{': out.kind = Found::Map; return true;
        case 't': case 'f': case 'n': {
            Value v;
            if (!parse_literal(v)) return false;
            // A literal gives just Null or Bool, so the result holds no view into the local v.
            out = found_of(v);
            return true;
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!parse_number(n)) return false;
                if (n.kind == Number::UInt) {
                    out.kind = Found::UInt;
                    out.u = n.u;
                } else if (n.kind == Number::Int) {
                    out.kind = Found::Int;
                    out.i = n.i;
                } else {
                    out.kind = Found::Float;
                    out.f = n.f;
                }
                return true;
            }
            return fail("expected value");
    }
}

// Assigns `out` only once a value is complete. Each list or object reads its items through a
// recursive call, so nesting uses the call stack and is bounded by enter().
bool Reader::parse_value(Value& out) {
    int c = peek_ws();
    switch (c) {
        case -1: return fail("EOF while parsing a value");
        case '"': {
            std::string_view s;
            if (!parse_string(s)) return false;
            // The tree needs its own copy, because the view may point into scratch_ or into the
            // caller's text.
            out = Value(std::string(s));
            return true;
        }
        case '[': {
            // Claims a level before the bracket is consumed, so a depth error points at the
            // bracket. With a budget of 128, 127 containers can be open at once and the next one
            // fails.
            if (!enter()) return false;
            ++p_;
            Array items;
            bool first = true, has = true;
            for (;;) {
                if (!next_element(first, has)) return false;
                if (!has) break;
                // The element is created first and filled in place. The nested call does not touch
                // this list, so the reference to its back stays valid throughout.
                items.emplace_back();
                if (!parse_value(items.back())) return false;
            }
            ++p_;
            leave();
            out = Value(std::move(items));
            return true;
        }
        case '{': {
            if (!enter()) return false;
            ++p_;
            Object members;
            bool first = true, has = true;
            std::string_view key;
            for (;;) {
                if (!next_key(first, has, key)) return false;
                if (!has) break;
                // A repeated name keeps its last value.
                auto [it, inserted] = members.try_emplace(std::string(key));
                // The name was copied into the map above, so strings inside the value can reuse
                // scratch_ without harming it.
                if (!colon() || !parse_value(it->second)) return false;
            }
            ++p_;
            leave();
            out = Value(std::move(members));
            return true;
        }
        case 't': case 'f': case 'n': return parse_literal(out);
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!parse_number(n)) return false;
                if (n.kind == Number::UInt) out = Value(n.u);
                else if (n.kind == Number::Int) out = Value(n.i);
                else out = Value(n.f);
                return true;
            }
            return fail("expected value");
    }
}

// Runs where a member must begin. After a comma, a "}" here is therefore a trailing comma; after
// "{" the caller has already made sure that a quote is in view.
bool Reader::skip_key_and_colon() {
    std::string_view key;
    int c = peek_ws();
    if (c < 0) return fail("EOF while parsing a value");
    if (c == '}') return fail("trailing comma");
    if (c != '"') return fail("key must be a string");
    if (!parse_string(key)) return false;
    return colon();
}

// The outer loop reads one value or enters a container, and the inner loop handles what may follow
// a finished value. For [1,{"a":2}] the stack grows to "[", then "[{" at the object, and after the
// 2 both brackets close in one run of the inner loop.
bool Reader::skip_value() {
    // Open containers are kept on an explicit stack so that no depth of input can exhaust the
    // call stack; it grows only with the brackets actually read.
    std::vector<char> open;
    for (;;) {
        // One value.
        int c = peek_ws();
        switch (c) {
            case -1: return fail("EOF while parsing a value");
            case '"': {
                std::string_view s;
                if (!parse_string(s)) return false;
                break;
            }
            case '[': {
                ++p_;
                int d = peek_ws();
                if (d == ']') {
                    ++p_;
                    // An empty container is already a finished value, so it skips the stack and
                    // goes straight to the inner loop.
                    break;
                }
                if (d < 0) return fail("EOF while parsing a list");
                open.push_back('[');
                // Goes back to the outer loop, which reads the first element as a value of its
                // own.
                continue;
            }
            case '{': {
                ++p_;
                int d = peek_ws();
                if (d == '}') {
                    ++p_;
                    break;
                }
                if (d < 0) return fail("EOF while parsing an object");
                if (d != '"') return fail("key must be a string");
                open.push_back('{');
                if (!skip_key_and_colon()) return false;
                continue;
            }
            case 't': case 'f': case 'n': {
                Value v;
                if (!parse_literal(v)) return false;
                break;
            }
            default:
                if (c == '-' || is_digit(c)) {
                    // Only the form is checked: a skipped number is never converted.
                    Number n;
                    if (!parse_number(n, false)) return false;
                    break;
                }
                return fail("expected value");
        }
        // After a value: close containers or move to the next element.
        for (;;) {
            // With nothing open the value asked for is complete; the text after it is left for the
            // caller.
            if (open.empty()) return true;
            int d = peek_ws();
            if (open.back() == '[') {
                if (d == ',') {
                    ++p_;
                    int e = peek_ws();
                    if (e == ']') return fail("trailing comma");
                    // Leaves the inner loop so that the outer one reads the next element. If the
                    // text ends after the comma, the error is raised there.
                    break;
                }
                if (d == ']') {
                    ++p_;
                    open.pop_back();
                    // A closed container is itself a value inside its parent, so the parent's
                    // separator or bracket is checked next.
                    continue;
                }
                if (d < 0) return fail("EOF while parsing a list");
                return fail("expected `,` or `]`");
            }
            if (d == ',') {
                ++p_;
                if (!skip_key_and_colon()) return false;
                break;
            }
            if (d == '}') {
                ++p_;
                open.pop_back();
                continue;
            }
            if (d < 0) return fail("EOF while parsing an object");
            return fail("expected `,` or `}`");
        }
    }
}

// finish() runs only after the value was read, and it turns leftover text into an error: "1 2"
// fails at the 2 instead of yielding 1.
std::expected<Value, std::string> parse(std::string_view text) {
    Reader r(text);
    Value v;
    if (!r.parse_value(v) || !r.finish()) return std::unexpected(r.take_error());
    return v;
}

}  // namespace corlith::json
