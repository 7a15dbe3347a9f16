// The JSON value tree: null, boolean, three number kinds, text, list and name-ordered object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corlith::json {

class Value;

// std::string compares through char_traits<char>, which orders bytes as unsigned char, so the map
// keeps members in the byte order of their UTF-8 names, a prefix before its extensions.
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Null {};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(Null) {}
    Value(bool b) : v_(b) {}
    // Integers normalise to their kind: a non-negative number is always the unsigned kind.
    Value(std::uint64_t u) : v_(u) {}
    Value(std::int64_t i) {
        if (i >= 0) v_ = static_cast<std::uint64_t>(i); else v_ = i;
    }
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(unsigned u) : Value(static_cast<std::uint64_t>(u)) {}
    // A float is always finite; a non-finite one becomes null.
    Value(double d) {
        if (d - d == 0.0) v_ = d;
    }
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Pointer access: null when the value is of another kind.
    const bool* if_bool() const { return std::get_if<bool>(&v_); }
    const std::uint64_t* if_uint() const { return std::get_if<std::uint64_t>(&v_); }
    const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&v_); }
    const double* if_float() const { return std::get_if<double>(&v_); }
    const std::string* if_string() const { return std::get_if<std::string>(&v_); }
    std::string* if_string() { return std::get_if<std::string>(&v_); }
    const Array* if_array() const { return std::get_if<Array>(&v_); }
    Array* if_array() { return std::get_if<Array>(&v_); }
    const Object* if_object() const { return std::get_if<Object>(&v_); }
    Object* if_object() { return std::get_if<Object>(&v_); }

    // Any number as a double (integers converted to the nearest double); null for other kinds.
    bool as_f64(double& out) const;

    // Equal when kind and value are equal: the integer 1 is not the float 1.0.
    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Compact JSON text of a value, objects in their name order (the tree-to-text writer).
std::string to_text(const Value& v);
void write_value(std::string& out, const Value& v);

}  // namespace corlith::json
