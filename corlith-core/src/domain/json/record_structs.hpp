// JSON records, part three: declared records (structs) as a table of fields, read as an object or
// a list and written as an object. Included through domain/json/record.hpp.
#pragma once

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/json/record_codecs.hpp"

namespace corlith::json {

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

}  // namespace corlith::json
