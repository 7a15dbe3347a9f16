// Out-of-line JSON codecs for the edit records.
//
// A record's declaration (its Record<T>, Enum<T> or Variant<T>) and the template code it generates
// live in one .cpp; headers only declare the codec's four functions, so any other record may hold an
// edit record as a member without compiling the edit records' readers again.
#pragma once

#include <string>

#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"
#include "domain/json/value.hpp"

#define CORLITH_EDIT_JSON_CODEC(T)                                                              \
    template <> struct corlith::json::Codec<T> {                                                \
        static std::string expected();                                                          \
        static bool read(::corlith::json::Reader& r, T& out);                                   \
        static bool read_tree(::corlith::json::Value&& v, T& out, std::string& err);            \
        static void write(::corlith::json::TextOut& o, const T& v);                             \
        static ::corlith::json::Value to_value(const T& v);                                     \
    }

// Defines the declared functions from the record's Record<T> declaration (visible in the .cpp).
#define CORLITH_EDIT_JSON_DEFINE_RECORD(T)                                                      \
    std::string corlith::json::Codec<T>::expected() {                                           \
        return ::corlith::json::RecordName{"struct", {}, ::corlith::json::Record<T>::name}.text(); \
    }                                                                                           \
    bool corlith::json::Codec<T>::read(::corlith::json::Reader& r, T& out) {                    \
        return ::corlith::json::detail::read_record(                                            \
            r, out, ::corlith::json::RecordName{"struct", {}, ::corlith::json::Record<T>::name}); \
    }                                                                                           \
    bool corlith::json::Codec<T>::read_tree(::corlith::json::Value&& v, T& out, std::string& err) { \
        return ::corlith::json::detail::read_record_tree(                                       \
            std::move(v), out,                                                                  \
            ::corlith::json::RecordName{"struct", {}, ::corlith::json::Record<T>::name}, err);  \
    }                                                                                           \
    void corlith::json::Codec<T>::write(::corlith::json::TextOut& o, const T& v) {              \
        ::corlith::json::detail::write_record(o, v);                                            \
    }                                                                                           \
    ::corlith::json::Value corlith::json::Codec<T>::to_value(const T& v) {                      \
        return ::corlith::json::detail::record_to_value(v);                                     \
    }
