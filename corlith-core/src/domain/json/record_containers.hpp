// JSON records, part two: the codecs of optional members, lists, fixed-length arrays, pairs and
// tuples. Included through domain/json/record.hpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/json/record_codecs.hpp"

namespace corlith::json {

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

}  // namespace corlith::json
