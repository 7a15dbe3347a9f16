// JSON records, part one: the declarations every codec shares and the codecs of scalar members
// (numbers, booleans, texts, paths, any value). Included through domain/json/record.hpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "domain/json/errors.hpp"
#include "domain/json/reader.hpp"
#include "domain/json/text_writer.hpp"
#include "domain/json/value.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::json {

template <class T> struct Record;
template <class T> struct Enum;
template <class T> struct Variant;

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// Text output with the one writer failure (a path that is not UTF-8).
struct TextOut {
    std::string& s;
    std::string error = {};
    bool ok() const { return error.empty(); }
};

template <class T, class = void> struct Codec;

namespace detail {

template <class M> struct member_traits;
template <class C, class T> struct member_traits<T C::*> {
    using cls = C;
    using type = T;
};

template <class T> concept Declared = requires { Record<T>::fields; };
template <class T> concept Enumerated = requires { Enum<T>::names; };
template <class T> concept Tagged = requires { Variant<T>::names; };
template <class T> concept KeepsUnknown = requires(T& t) { Record<T>::extra(t); };

template <class T> constexpr bool object_only() {
    if constexpr (requires { Record<T>::object_only; }) return Record<T>::object_only;
    else return false;
}

template <class T> bool keep_unknown(std::string_view name) {
    if constexpr (requires { Record<T>::keep_unknown(name); }) return Record<T>::keep_unknown(name);
    else return true;
}

// A number as f32: integers round straight to the nearest float; a float text was read as f64
// first. Magnitudes that round to infinity are refused so no stored record can turn unreadable.
inline bool f32_of(const Number& n, float& out) {
    switch (n.kind) {
        case Number::UInt: out = static_cast<float>(n.u); return true;
        case Number::Int: out = static_cast<float>(n.i); return true;
        case Number::Float:
            // Halfway between the largest float and 2^128 rounds to infinity.
            if (std::fabs(n.f) >= 0x1.ffffffp127) return false;
            out = static_cast<float>(n.f);
            return true;
    }
    return false;
}

inline Number number_of(const Value& v) {
    Number n;
    if (auto u = v.if_uint()) {
        n.kind = Number::UInt;
        n.u = *u;
    } else if (auto i = v.if_int()) {
        n.kind = Number::Int;
        n.i = *i;
    } else {
        n.kind = Number::Float;
        n.f = *v.if_float();
    }
    return n;
}

inline Found found_of(const Number& n) {
    Found f;
    if (n.kind == Number::UInt) {
        f.kind = Found::UInt;
        f.u = n.u;
    } else if (n.kind == Number::Int) {
        f.kind = Found::Int;
        f.i = n.i;
    } else {
        f.kind = Found::Float;
        f.f = n.f;
    }
    return f;
}

// Reads the value here to name it in an invalid-type error.
inline bool wrong_kind(Reader& r, std::string_view expected) {
    Found f;
    if (!r.describe(f)) return false;
    return r.fail_found(f, invalid_type(f, expected));
}

inline bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace detail

template <> struct Codec<float> {
    static std::string expected() { return "f32"; }
    static bool read(Reader& r, float& out) {
        if (!detail::is_number_start(r.peek_ws())) return detail::wrong_kind(r, "f32");
        Number n;
        if (!r.parse_number(n)) return false;
        if (!detail::f32_of(n, out)) return r.fail_after(invalid_value(detail::found_of(n), "f32"));
        return true;
    }
    static bool read_tree(Value&& v, float& out, std::string& err) {
        if (!v.is_number()) {
            err = invalid_type(found_of(v), "f32");
            return false;
        }
        Number n = detail::number_of(v);
        if (!detail::f32_of(n, out)) {
            err = invalid_value(detail::found_of(n), "f32");
            return false;
        }
        return true;
    }
    static void write(TextOut& o, float v) { write_f32(o.s, v); }
    static Value to_value(float v) { return Value(static_cast<double>(v)); }
};

template <> struct Codec<double> {
    static std::string expected() { return "f64"; }
    static bool read(Reader& r, double& out) {
        if (!detail::is_number_start(r.peek_ws())) return detail::wrong_kind(r, "f64");
        Number n;
        if (!r.parse_number(n)) return false;
        out = n.kind == Number::UInt ? static_cast<double>(n.u)
              : n.kind == Number::Int ? static_cast<double>(n.i) : n.f;
        return true;
    }
    static bool read_tree(Value&& v, double& out, std::string& err) {
        if (!v.as_f64(out)) {
            err = invalid_type(found_of(v), "f64");
            return false;
        }
        return true;
    }
    static void write(TextOut& o, double v) { write_f64(o.s, v); }
    static Value to_value(double v) { return Value(v); }
};

namespace detail {

template <class I> constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else return "i64";
}

// Integer members take integers only; a float (even 3.0) is the wrong kind, and an integer outside
// the member's range is an invalid value.
template <class I> bool int_of(const Number& n, I& out, std::string_view name, std::string& err) {
    if (n.kind == Number::Float) {
        err = invalid_type(found_of(n), name);
        return false;
    }
    if (n.kind == Number::UInt) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            err = invalid_value(found_of(n), name);
            return false;
        }
        out = static_cast<I>(n.u);
        return true;
    }
    if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            out = static_cast<I>(n.i);
            return true;
        }
    }
    err = invalid_value(found_of(n), name);
    return false;
}

template <class I, class Name> struct IntCodec {
    static std::string expected() { return std::string(Name::value); }
    static bool read(Reader& r, I& out) {
        if (!is_number_start(r.peek_ws())) return wrong_kind(r, Name::value);
        Number n;
        if (!r.parse_number(n)) return false;
        std::string err;
        if (!int_of(n, out, Name::value, err)) return r.fail_after(err);
        return true;
    }
    static bool read_tree(Value&& v, I& out, std::string& err) {
        if (!v.is_number()) {
            err = invalid_type(found_of(v), Name::value);
            return false;
        }
        return int_of(number_of(v), out, Name::value, err);
    }
    static void write(TextOut& o, I v) {
        if constexpr (std::is_signed_v<I>) write_i64(o.s, v);
        else write_u64(o.s, v);
    }
    static Value to_value(I v) {
        if constexpr (std::is_signed_v<I>) return Value(static_cast<std::int64_t>(v));
        else return Value(static_cast<std::uint64_t>(v));
    }
};

template <class I> struct IntName { static constexpr std::string_view value = int_name<I>(); };
struct UsizeName { static constexpr std::string_view value = "usize"; };

}  // namespace detail

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> : detail::IntCodec<I, detail::IntName<I>> {};

// A size member: u64 read and written, named "usize" in messages.
struct Usize : detail::IntCodec<std::uint64_t, detail::UsizeName> {};

template <> struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    static bool read(Reader& r, bool& out) {
        int c = r.peek_ws();
        if (c == 't' || c == 'f') {
            Value v;
            if (!r.parse_literal(v)) return false;
            out = *v.if_bool();
            return true;
        }
        return detail::wrong_kind(r, "a boolean");
    }
    static bool read_tree(Value&& v, bool& out, std::string& err) {
        if (auto b = v.if_bool()) {
            out = *b;
            return true;
        }
        err = invalid_type(found_of(v), "a boolean");
        return false;
    }
    static void write(TextOut& o, bool v) { write_bool(o.s, v); }
    static Value to_value(bool v) { return Value(v); }
};

template <> struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    static bool read(Reader& r, std::string& out) {
        if (r.peek_ws() != '"') return detail::wrong_kind(r, "a string");
        std::string_view s;
        if (!r.parse_string(s)) return false;
        out.assign(s);
        return true;
    }
    static bool read_tree(Value&& v, std::string& out, std::string& err) {
        if (auto s = v.if_string()) {
            out = std::move(*s);
            return true;
        }
        err = invalid_type(found_of(v), "a string");
        return false;
    }
    static void write(TextOut& o, const std::string& v) { write_string(o.s, v); }
    static Value to_value(const std::string& v) { return Value(v); }
};

// A file path held as bytes: read like a text, and a path that is not UTF-8 fails the whole write.
struct PathText : Codec<std::string> {
    static std::string expected() { return "path string"; }
    static bool read(Reader& r, std::string& out) {
        if (r.peek_ws() != '"') return detail::wrong_kind(r, "path string");
        return Codec<std::string>::read(r, out);
    }
    static bool read_tree(Value&& v, std::string& out, std::string& err) {
        if (!v.is_string()) {
            err = invalid_type(found_of(v), "path string");
            return false;
        }
        return Codec<std::string>::read_tree(std::move(v), out, err);
    }
    static void write(TextOut& o, const std::string& v) {
        if (!text::is_valid_utf8(v)) {
            if (o.ok()) o.error = "path contains invalid UTF-8 characters";
            return;
        }
        write_string(o.s, v);
    }
};

template <> struct Codec<Value> {
    static std::string expected() { return "any valid JSON value"; }
    static bool read(Reader& r, Value& out) { return r.parse_value(out); }
    static bool read_tree(Value&& v, Value& out, std::string&) {
        out = std::move(v);
        return true;
    }
    static void write(TextOut& o, const Value& v) { write_value(o.s, v); }
    static Value to_value(const Value& v) { return v; }
};

}  // namespace corlith::json
