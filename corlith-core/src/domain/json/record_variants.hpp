// JSON records, part four: enumerations, with data (externally tagged std::variant types) or
// without. Included through domain/json/record.hpp.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "domain/json/record_containers.hpp"
#include "domain/json/record_structs.hpp"

namespace corlith::json {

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

}  // namespace corlith::json
