// Declarative JSON records: a record is declared once and gets its text reader, tree reader,
// text writer and tree writer from that declaration.
//
//   struct CropRect { float x = 0, y = 0, width = 1, height = 1; };
//   template <> struct corlith::json::Record<CropRect> {
//       static constexpr std::string_view name = "CropRect";
//       static constexpr auto fields = std::tuple{
//           field<&CropRect::x>("x"), field<&CropRect::y>("y"),
//           field<&CropRect::width>("width"), field<&CropRect::height>("height")};
//   };
//
// A field is Required (absence is an error), Optional (a std::optional member: absence and null are
// none) or Defaulted (absence keeps the value the default-constructed record holds). A field may
// have one alias. Optional members of a record:
//   static constexpr bool object_only = true;           // no list form
//   static Object& extra(T&); static const Object& extra(const T&);  // unknown members are kept
//   static bool keep_unknown(std::string_view name);    // which unknown members extra() keeps
//
// Enumerations without data declare their variant names in order (values 0..n-1):
//   template <> struct corlith::json::Enum<SyncPolicy> {
//       static constexpr std::array<std::string_view, 3> names{"overwrite", "merge", "skip"};
//   };
// Enumerations with data are std::variant types, externally tagged:
//   template <> struct corlith::json::Variant<GradientAction> {
//       static constexpr std::string_view name = "GradientAction";
//       static constexpr std::array<std::string_view, 3> names{"Add", "Remove", "Update"};
//   };
// where an alternative declared as a record without fields is a variant without data.
//
// Value kinds by member type: float (f32), double (f64), std::uint8_t/16/32/64 (u8 ... u64),
// std::int32_t/64 (i32, i64), bool, std::string (text), std::optional<X>, std::vector<X> (list),
// std::array<X, N> (fixed-length array), std::pair / std::tuple (tuple of N), Value (any JSON value),
// declared records, enumerations and variants. field_as<&T::m, Codec> picks another codec for a
// member (PathText for paths, Usize for sizes).
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "domain/json/errors.hpp"
#include "domain/json/reader.hpp"
#include "domain/json/text_writer.hpp"
#include "domain/json/value.hpp"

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

// ---- scalar codecs ---------------------------------------------------------------------------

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
        if (!is_valid_utf8(v)) {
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

// ---- containers ------------------------------------------------------------------------------

template <class T> struct Codec<std::optional<T>> {
    static std::string expected() { return Codec<T>::expected(); }
    static bool read(Reader& r, std::optional<T>& out) {
        if (r.peek_ws() == 'n') {
            Value v;
            if (!r.parse_literal(v)) return false;
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::read(r, *out);
    }
    static bool read_tree(Value&& v, std::optional<T>& out, std::string& err) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::read_tree(std::move(v), *out, err);
    }
    static void write(TextOut& o, const std::optional<T>& v) {
        if (v) Codec<T>::write(o, *v);
        else write_null(o.s);
    }
    static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

template <class T> struct Codec<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static bool read(Reader& r, std::vector<T>& out) {
        if (r.peek_ws() != '[') return detail::wrong_kind(r, "a sequence");
        if (!r.enter()) return false;
        r.bump();
        out.clear();
        bool first = true, has = true;
        for (;;) {
            if (!r.next_element(first, has)) return false;
            if (!has) break;
            out.emplace_back();
            if (!Codec<T>::read(r, out.back())) return false;
        }
        r.bump();
        r.leave();
        return true;
    }
    static bool read_tree(Value&& v, std::vector<T>& out, std::string& err) {
        Array* a = v.if_array();
        if (!a) {
            err = invalid_type(found_of(v), "a sequence");
            return false;
        }
        out.clear();
        out.reserve(a->size());
        for (Value& e : *a) {
            out.emplace_back();
            if (!Codec<T>::read_tree(std::move(e), out.back(), err)) return false;
        }
        return true;
    }
    static void write(TextOut& o, const std::vector<T>& v) {
        o.s.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o.s.push_back(',');
            Codec<T>::write(o, v[i]);
        }
        o.s.push_back(']');
    }
    static Value to_value(const std::vector<T>& v) {
        Array a;
        a.reserve(v.size());
        for (const T& e : v) a.push_back(Codec<T>::to_value(e));
        return Value(std::move(a));
    }
};

namespace detail {

// Lists of exactly N elements: fixed arrays and tuples share the reading and its messages.
template <class Seq> struct FixedSeq {
    // Seq provides: size, expected(), read_at(Reader&, Obj&, i), read_tree_at(Value&&, Obj&, i, err),
    // write_at(TextOut&, const Obj&, i), value_at(const Obj&, i).
    template <class Obj> static bool read(Reader& r, Obj& out) {
        if (r.peek_ws() != '[') return wrong_kind(r, Seq::expected());
        if (!r.enter()) return false;
        r.bump();
        bool first = true, has = true;
        for (std::size_t i = 0; i < Seq::size; ++i) {
            if (!r.next_element(first, has)) return false;
            if (!has) return r.fail(invalid_length(i, Seq::expected()));
            if (!Seq::read_at(r, out, i)) return false;
        }
        if (!r.end_fixed_list()) return false;
        r.leave();
        return true;
    }
    template <class Obj> static bool read_tree(Value&& v, Obj& out, std::string& err) {
        Array* a = v.if_array();
        if (!a) {
            err = invalid_type(found_of(v), Seq::expected());
            return false;
        }
        // Elements are judged in order, as the text reader meets them: a bad element before the
        // end is reported before the list's length.
        for (std::size_t i = 0; i < Seq::size; ++i) {
            if (i == a->size()) {
                err = invalid_length(a->size(), Seq::expected());
                return false;
            }
            if (!Seq::read_tree_at(std::move((*a)[i]), out, i, err)) return false;
        }
        if (a->size() > Seq::size) {
            err = invalid_length(a->size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    template <class Obj> static void write(TextOut& o, const Obj& v) {
        o.s.push_back('[');
        for (std::size_t i = 0; i < Seq::size; ++i) {
            if (i) o.s.push_back(',');
            Seq::write_at(o, v, i);
        }
        o.s.push_back(']');
    }
    template <class Obj> static Value to_value(const Obj& v) {
        Array a;
        a.reserve(Seq::size);
        for (std::size_t i = 0; i < Seq::size; ++i) a.push_back(Seq::value_at(v, i));
        return Value(std::move(a));
    }
};

template <class T, std::size_t N> struct ArraySeq {
    static constexpr std::size_t size = N;
    static std::string expected() {
        std::string s = "an array of length ";
        write_u64(s, N);
        return s;
    }
    static bool read_at(Reader& r, std::array<T, N>& a, std::size_t i) { return Codec<T>::read(r, a[i]); }
    static bool read_tree_at(Value&& v, std::array<T, N>& a, std::size_t i, std::string& err) {
        return Codec<T>::read_tree(std::move(v), a[i], err);
    }
    static void write_at(TextOut& o, const std::array<T, N>& a, std::size_t i) { Codec<T>::write(o, a[i]); }
    static Value value_at(const std::array<T, N>& a, std::size_t i) { return Codec<T>::to_value(a[i]); }
};

// Runs f(std::integral_constant<size_t, I>) for the I == i.
template <std::size_t N, class F> bool visit_index(std::size_t i, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool result = false;
        (void)((i == I && (result = f(std::integral_constant<std::size_t, I>{}), true)) || ...);
        return result;
    }(std::make_index_sequence<N>{});
}

template <class Tup> struct TupleSeq {
    static constexpr std::size_t size = std::tuple_size_v<Tup>;
    static std::string expected() {
        std::string s = "a tuple of size ";
        write_u64(s, size);
        return s;
    }
    static bool read_at(Reader& r, Tup& t, std::size_t i) {
        return visit_index<size>(i, [&](auto I) {
            return Codec<std::tuple_element_t<I, Tup>>::read(r, std::get<I>(t));
        });
    }
    static bool read_tree_at(Value&& v, Tup& t, std::size_t i, std::string& err) {
        return visit_index<size>(i, [&](auto I) {
            return Codec<std::tuple_element_t<I, Tup>>::read_tree(std::move(v), std::get<I>(t), err);
        });
    }
    static void write_at(TextOut& o, const Tup& t, std::size_t i) {
        visit_index<size>(i, [&](auto I) {
            Codec<std::tuple_element_t<I, Tup>>::write(o, std::get<I>(t));
            return true;
        });
    }
    static Value value_at(const Tup& t, std::size_t i) {
        Value out;
        visit_index<size>(i, [&](auto I) {
            out = Codec<std::tuple_element_t<I, Tup>>::to_value(std::get<I>(t));
            return true;
        });
        return out;
    }
};

}  // namespace detail

template <class T, std::size_t N> struct Codec<std::array<T, N>> : detail::FixedSeq<detail::ArraySeq<T, N>> {
    static std::string expected() { return detail::ArraySeq<T, N>::expected(); }
};
template <class A, class B> struct Codec<std::pair<A, B>> : detail::FixedSeq<detail::TupleSeq<std::pair<A, B>>> {
    static std::string expected() { return detail::TupleSeq<std::pair<A, B>>::expected(); }
};
template <class... Ts> struct Codec<std::tuple<Ts...>> : detail::FixedSeq<detail::TupleSeq<std::tuple<Ts...>>> {
    static std::string expected() { return detail::TupleSeq<std::tuple<Ts...>>::expected(); }
};

// ---- records ---------------------------------------------------------------------------------

template <auto Ptr, class C = Codec<typename detail::member_traits<decltype(Ptr)>::type>>
struct Field {
    using Class = typename detail::member_traits<decltype(Ptr)>::cls;
    using Type = typename detail::member_traits<decltype(Ptr)>::type;
    using FieldCodec = C;
    static constexpr auto ptr = Ptr;
    std::string_view key;
    Presence presence = Presence::Required;
    std::string_view alias = {};
};

template <auto Ptr>
constexpr Field<Ptr> field(std::string_view key, Presence presence = Presence::Required,
                           std::string_view alias = {}) {
    return {key, presence, alias};
}

template <auto Ptr, class C>
constexpr Field<Ptr, C> field_as(std::string_view key, Presence presence = Presence::Required,
                                 std::string_view alias = {}) {
    return {key, presence, alias};
}

// A record's name as messages give it ("struct CropRect", "struct variant Command::AdjustTone"),
// put together only when a message needs it.
struct RecordName {
    std::string_view kind;   // "struct" or "struct variant"
    std::string_view scope;  // the enumeration of a variant, else empty
    std::string_view name;
    std::string text() const {
        std::string s(kind);
        if (name.empty()) return s;
        s += ' ';
        if (!scope.empty()) {
            s += scope;
            s += "::";
        }
        s += name;
        return s;
    }
};

namespace detail {

template <class T> struct FieldOps {
    std::string_view key;
    std::string_view alias;
    Presence presence;
    bool (*read)(Reader&, T&);
    bool (*read_tree)(Value&&, T&, std::string&);
    void (*write)(TextOut&, const T&);
    Value (*to_value)(const T&);
};

template <class T, class F> constexpr FieldOps<T> ops_of(const F& f) {
    using C = typename F::FieldCodec;
    constexpr auto p = F::ptr;
    return FieldOps<T>{
        f.key, f.alias, f.presence,
        [](Reader& r, T& o) { return C::read(r, o.*p); },
        [](Value&& v, T& o, std::string& err) { return C::read_tree(std::move(v), o.*p, err); },
        [](TextOut& out, const T& o) { C::write(out, o.*p); },
        [](const T& o) { return C::to_value(o.*p); },
    };
}

template <class T> constexpr auto make_fields() {
    return std::apply(
        [](const auto&... f) { return std::array<FieldOps<T>, sizeof...(f)>{ops_of<T>(f)...}; },
        Record<T>::fields);
}

template <class T> inline constexpr auto fields_of = make_fields<T>();

template <class T> constexpr std::size_t field_count = std::tuple_size_v<decltype(Record<T>::fields)>;

template <class T> int match_field(std::string_view key) {
    const auto& fs = fields_of<T>;
    for (std::size_t i = 0; i < fs.size(); ++i)
        if (fs[i].key == key || (!fs[i].alias.empty() && fs[i].alias == key)) return static_cast<int>(i);
    return -1;
}

template <class T> bool read_record(Reader& r, T& out, const RecordName& expected) {
    constexpr std::size_t n = field_count<T>;
    const auto& fs = fields_of<T>;
    int c = r.peek_ws();
    if (c == '{') {
        if (!r.enter()) return false;
        r.bump();
        std::bitset<n + 1> seen;
        bool first = true, has = true;
        std::string_view key;
        for (;;) {
            if (!r.next_key(first, has, key)) return false;
            if (!has) break;
            int i = match_field<T>(key);
            // A repeated member is refused as soon as its key is read, before the colon.
            if (i >= 0 && seen[i]) return r.fail_after(duplicate_field(fs[i].key));
            if (!r.colon()) return false;
            if (i >= 0) {
                seen[i] = true;
                if (!fs[i].read(r, out)) return false;
            } else if constexpr (KeepsUnknown<T>) {
                if (keep_unknown<T>(key)) {
                    std::string name(key);
                    Value v;
                    if (!r.parse_value(v)) return false;
                    Record<T>::extra(out).insert_or_assign(std::move(name), std::move(v));
                } else if (!r.skip_value()) {
                    return false;
                }
            } else if (!r.skip_value()) {
                return false;
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!seen[i] && fs[i].presence == Presence::Required) return r.fail(missing_field(fs[i].key));
        r.bump();
        r.leave();
        return true;
    }
    if (c == '[' && !object_only<T>()) {
        if (!r.enter()) return false;
        r.bump();
        bool first = true, has = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (!r.next_element(first, has)) return false;
            if (!has) {
                for (std::size_t j = i; j < n; ++j)
                    if (fs[j].presence != Presence::Defaulted)
                        return r.fail(invalid_length(i, with_elements(expected.text(), n)));
                r.bump();
                r.leave();
                return true;
            }
            if (!fs[i].read(r, out)) return false;
        }
        if (!r.end_fixed_list()) return false;
        r.leave();
        return true;
    }
    return wrong_kind(r, expected.text());
}

template <class T>
bool read_record_tree(Value&& v, T& out, const RecordName& expected, std::string& err) {
    constexpr std::size_t n = field_count<T>;
    const auto& fs = fields_of<T>;
    if (Object* o = v.if_object()) {
        std::bitset<n + 1> seen;
        for (auto& [key, member] : *o) {
            int i = match_field<T>(key);
            if (i >= 0) {
                // A tree holds each name once, so only an alias can repeat a member.
                if (seen[i]) {
                    err = duplicate_field(fs[i].key);
                    return false;
                }
                seen[i] = true;
                if (!fs[i].read_tree(std::move(member), out, err)) return false;
            } else if constexpr (KeepsUnknown<T>) {
                if (keep_unknown<T>(key)) Record<T>::extra(out).insert_or_assign(key, std::move(member));
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!seen[i] && fs[i].presence == Presence::Required) {
                err = missing_field(fs[i].key);
                return false;
            }
        }
        return true;
    }
    if (Array* a = v.if_array(); a && !object_only<T>()) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i == a->size()) {
                for (std::size_t j = i; j < n; ++j) {
                    if (fs[j].presence != Presence::Defaulted) {
                        err = invalid_length(a->size(), with_elements(expected.text(), n));
                        return false;
                    }
                }
                return true;
            }
            if (!fs[i].read_tree(std::move((*a)[i]), out, err)) return false;
        }
        if (a->size() > n) {
            err = invalid_length(a->size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    err = invalid_type(found_of(v), expected.text());
    return false;
}

template <class T> void write_record(TextOut& o, const T& v) {
    const auto& fs = fields_of<T>;
    o.s.push_back('{');
    for (std::size_t i = 0; i < fs.size(); ++i) {
        if (i) o.s.push_back(',');
        // Declared keys are plain identifiers: no escaping needed.
        o.s.push_back('"');
        o.s.append(fs[i].key);
        o.s.append("\":");
        fs[i].write(o, v);
    }
    if constexpr (KeepsUnknown<T>) {
        bool first = fs.empty();
        for (const auto& [name, member] : Record<T>::extra(v)) {
            // A kept member under a declared key or alias would repeat that member: the declared one wins.
            if (match_field<T>(name) >= 0) continue;
            if (!first) o.s.push_back(',');
            first = false;
            write_string(o.s, name);
            o.s.push_back(':');
            write_value(o.s, member);
        }
    }
    o.s.push_back('}');
}

template <class T> Value record_to_value(const T& v) {
    Object o;
    for (const auto& f : fields_of<T>) o.insert_or_assign(std::string(f.key), f.to_value(v));
    if constexpr (KeepsUnknown<T>) {
        for (const auto& [name, member] : Record<T>::extra(v))
            if (match_field<T>(name) < 0) o.try_emplace(name, member);
    }
    return Value(std::move(o));
}

}  // namespace detail

template <detail::Declared T> struct Codec<T> {
    static constexpr RecordName record_name{"struct", {}, Record<T>::name};
    static std::string expected() { return record_name.text(); }
    static bool read(Reader& r, T& out) { return detail::read_record(r, out, record_name); }
    static bool read_tree(Value&& v, T& out, std::string& err) {
        return detail::read_record_tree(std::move(v), out, record_name, err);
    }
    static void write(TextOut& o, const T& v) { detail::write_record(o, v); }
    static Value to_value(const T& v) { return detail::record_to_value(v); }
};

// ---- enumerations ----------------------------------------------------------------------------

namespace detail {

// What a tagged reader needs to know of one enumeration.
struct TagSet {
    std::string_view enum_name;                // "Command"; empty for enumerations without data
    std::span<const std::string_view> names;   // in declaration order
    bool (*is_unit)(std::size_t);
};

inline int match_name(const TagSet& t, std::string_view name) {
    for (std::size_t i = 0; i < t.names.size(); ++i)
        if (t.names[i] == name) return static_cast<int>(i);
    return -1;
}

inline std::string variant_expected(const TagSet& t, std::size_t i) {
    std::string s = "struct variant ";
    s += t.enum_name;
    s += "::";
    s += t.names[i];
    return s;
}

// Text form: "Name" for a variant without data, {"Name": body} for any variant (null body for
// one without data). `body(i)` reads the data of variant i from the reader.
template <class Body> bool read_tagged(Reader& r, const TagSet& t, int& which, Body&& body) {
    int c = r.peek_ws();
    if (c < 0) return r.fail("EOF while parsing a value");
    if (c == '"') {
        std::string_view name;
        if (!r.parse_string(name)) return false;
        which = match_name(t, name);
        if (which < 0) return r.fail_after(unknown_variant(name, t.names));
        if (t.is_unit(which)) return true;
        std::string msg = invalid_type(found_kind(Found::UnitVariant), "struct variant");
        // A bare name that is the whole text is reported without a position.
        return r.at_top() ? r.fail_unpositioned(msg) : r.fail_after(msg);
    }
    if (c != '{') return r.fail("expected value");
    if (!r.enter()) return false;
    r.bump();
    int k = r.peek_ws();
    if (k < 0) return r.fail("EOF while parsing an object");
    if (k == '}') return r.fail("expected value");
    if (k != '"') return r.fail("key must be a string");
    std::string_view name;
    if (!r.parse_string(name)) return false;
    which = match_name(t, name);
    if (which < 0) return r.fail_after(unknown_variant(name, t.names));
    if (!r.colon()) return false;
    if (t.is_unit(which)) {
        if (r.peek_ws() == 'n') {
            Value v;
            if (!r.parse_literal(v)) return false;
        } else {
            Found f;
            if (!r.describe(f)) return false;
            return r.fail_found(f, invalid_type(f, "unit"));
        }
    } else {
        int b = r.peek_ws();
        if (b != '{' && b != '[') {
            if (b < 0) return r.fail("EOF while parsing a value");
            return wrong_kind(r, variant_expected(t, which));
        }
        if (!body(static_cast<std::size_t>(which))) return false;
    }
    int close = r.peek_ws();
    if (close < 0) return r.fail("EOF while parsing an object");
    if (close != '}') return r.fail("expected value");
    r.bump();
    r.leave();
    return true;
}

// Tree form: the same shapes, checked with the tree reader's messages.
template <class Body>
bool read_tagged_tree(Value&& v, const TagSet& t, int& which, std::string& err, Body&& body) {
    if (const std::string* s = v.if_string()) {
        which = match_name(t, *s);
        if (which < 0) {
            err = unknown_variant(*s, t.names);
            return false;
        }
        if (t.is_unit(which)) return true;
        err = invalid_type(found_kind(Found::UnitVariant), "struct variant");
        return false;
    }
    Object* o = v.if_object();
    if (!o) {
        err = invalid_type(found_of(v), "string or map");
        return false;
    }
    if (o->size() != 1) {
        err = invalid_value(found_kind(Found::Map), "map with a single key");
        return false;
    }
    auto& [name, payload] = *o->begin();
    which = match_name(t, name);
    if (which < 0) {
        err = unknown_variant(name, t.names);
        return false;
    }
    if (t.is_unit(which)) {
        if (!payload.is_null()) {
            err = invalid_type(found_of(payload), "unit");
            return false;
        }
        return true;
    }
    if (!payload.is_object()) {
        err = invalid_type(found_of(payload), "struct variant");
        return false;
    }
    return body(static_cast<std::size_t>(which), std::move(payload));
}

inline bool never_data(std::size_t) { return true; }

template <class T> constexpr bool is_unit_alternative() {
    if constexpr (Declared<T>) return field_count<T> == 0;
    else return false;
}

}  // namespace detail

template <detail::Enumerated E> struct Codec<E> {
    static constexpr detail::TagSet tags{{}, Enum<E>::names, detail::never_data};
    static std::string expected() { return "enum"; }
    static bool read(Reader& r, E& out) {
        int which = -1;
        if (!detail::read_tagged(r, tags, which, [](std::size_t) { return true; })) return false;
        out = static_cast<E>(which);
        return true;
    }
    static bool read_tree(Value&& v, E& out, std::string& err) {
        int which = -1;
        if (!detail::read_tagged_tree(std::move(v), tags, which, err,
                                      [](std::size_t, Value&&) { return true; }))
            return false;
        out = static_cast<E>(which);
        return true;
    }
    static std::string_view name_of(E v) { return Enum<E>::names[static_cast<std::size_t>(v)]; }
    static void write(TextOut& o, E v) { write_string(o.s, name_of(v)); }
    static Value to_value(E v) { return Value(name_of(v)); }
};

template <detail::Tagged V> struct Codec<V> {
    static constexpr std::size_t size = std::variant_size_v<V>;
    static bool is_unit(std::size_t i) {
        static constexpr auto units = []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<bool, size>{detail::is_unit_alternative<std::variant_alternative_t<I, V>>()...};
        }(std::make_index_sequence<size>{});
        return units[i];
    }
    static constexpr detail::TagSet tags{Variant<V>::name, Variant<V>::names, is_unit};

    static std::string expected() { return std::string(Variant<V>::name); }
    static bool read(Reader& r, V& out) {
        int which = -1;
        bool ok = detail::read_tagged(r, tags, which, [&](std::size_t i) {
            return detail::visit_index<size>(i, [&](auto I) {
                return detail::read_record(r, out.template emplace<I>(),
                                           RecordName{"struct variant", Variant<V>::name, tags.names[I]});
            });
        });
        if (!ok) return false;
        if (is_unit(static_cast<std::size_t>(which))) emplace_unit(out, static_cast<std::size_t>(which));
        return true;
    }
    static bool read_tree(Value&& v, V& out, std::string& err) {
        int which = -1;
        bool ok = detail::read_tagged_tree(std::move(v), tags, which, err, [&](std::size_t i, Value&& body) {
            return detail::visit_index<size>(i, [&](auto I) {
                return detail::read_record_tree(std::move(body), out.template emplace<I>(),
                                                RecordName{"struct variant", {}, {}}, err);
            });
        });
        if (!ok) return false;
        if (is_unit(static_cast<std::size_t>(which))) emplace_unit(out, static_cast<std::size_t>(which));
        return true;
    }
    static void write(TextOut& o, const V& v) {
        std::size_t i = v.index();
        if (is_unit(i)) {
            write_string(o.s, Variant<V>::names[i]);
            return;
        }
        o.s.push_back('{');
        write_string(o.s, Variant<V>::names[i]);
        o.s.push_back(':');
        std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write(o, alt); }, v);
        o.s.push_back('}');
    }
    static Value to_value(const V& v) {
        std::size_t i = v.index();
        if (is_unit(i)) return Value(Variant<V>::names[i]);
        Object o;
        o.emplace(std::string(Variant<V>::names[i]),
                  std::visit([](const auto& alt) { return Codec<std::decay_t<decltype(alt)>>::to_value(alt); }, v));
        return Value(std::move(o));
    }

private:
    static void emplace_unit(V& out, std::size_t i) {
        detail::visit_index<size>(i, [&](auto I) {
            out.template emplace<I>();
            return true;
        });
    }
};

// ---- entry points ----------------------------------------------------------------------------

// Reads one value of type T from the whole text (whitespace around it allowed).
template <class T> std::expected<T, std::string> read_text(std::string_view text) {
    Reader r(text);
    T out{};
    if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.take_error());
    return out;
}

// Reads a T out of a parsed tree, whose nodes it takes.
template <class T> std::expected<T, std::string> read_tree(Value&& v) {
    T out{};
    std::string err;
    if (!Codec<T>::read_tree(std::move(v), out, err)) return std::unexpected(std::move(err));
    return out;
}

// Appends compact JSON text; on failure `out` is left as it was.
template <class T> std::expected<void, std::string> append_text(std::string& out, const T& v) {
    std::size_t mark = out.size();
    TextOut o{out};
    Codec<T>::write(o, v);
    if (!o.ok()) {
        out.resize(mark);
        return std::unexpected(std::move(o.error));
    }
    return {};
}

template <class T> std::expected<std::string, std::string> write_text(const T& v) {
    std::string out;
    if (auto r = append_text(out, v); !r) return std::unexpected(std::move(r.error()));
    return out;
}

template <class T> Value write_tree(const T& v) { return Codec<T>::to_value(v); }

}  // namespace corlith::json
