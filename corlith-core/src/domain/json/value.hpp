// The JSON value tree: null, boolean, three number kinds, text, list and name-ordered object.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corlith::json {

class Value;

// std::string compares through char_traits<char>, which orders bytes as unsigned char, so the map
// keeps members in the byte order of their UTF-8 names, a prefix before its extensions.
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Null {};

// Sixteen bytes: a kind and a scalar, or a pointer to the text, list or object, which the value owns.
// Lists of values stay compact that way, which matters for the large trees of stroke points (a
// value holding a list inline would be three times the size).
class Value {
public:
    Value() noexcept {}
    Value(std::nullptr_t) noexcept {}
    Value(Null) noexcept {}
    Value(bool b) noexcept : kind_(Kind::Bool) { b_ = b; }
    // Integers normalise to their kind: a non-negative number is always the unsigned kind.
    Value(std::uint64_t u) noexcept : kind_(Kind::UInt) { u_ = u; }
    Value(std::int64_t i) noexcept {
        if (i >= 0) {
            kind_ = Kind::UInt;
            u_ = static_cast<std::uint64_t>(i);
        } else {
            kind_ = Kind::Int;
            i_ = i;
        }
    }
    Value(int i) noexcept : Value(static_cast<std::int64_t>(i)) {}
    Value(unsigned u) noexcept : Value(static_cast<std::uint64_t>(u)) {}
    // A float is always finite; a non-finite one becomes null.
    Value(double d) noexcept {
        if (d - d == 0.0) {
            kind_ = Kind::Float;
            f_ = d;
        }
    }
    Value(std::string s) : kind_(Kind::String) { s_ = new std::string(std::move(s)); }
    Value(std::string_view s) : kind_(Kind::String) { s_ = new std::string(s); }
    Value(const char* s) : Value(std::string_view(s)) {}
    Value(Array a) : kind_(Kind::Array) { a_ = new Array(std::move(a)); }
    Value(Object o) : kind_(Kind::Object) { o_ = new Object(std::move(o)); }

    Value(const Value& other);
    Value(Value&& other) noexcept { take(other); }
    Value& operator=(const Value& other) {
        if (this != &other) *this = Value(other);
        return *this;
    }
    // `other` may be held inside this value (a member taken up into its object): it is taken first.
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            Value taken(std::move(other));
            release();
            take(taken);
        }
        return *this;
    }
    ~Value() { release(); }

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::UInt || kind_ == Kind::Int || kind_ == Kind::Float; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }

    // Pointer access: null when the value is of another kind.
    const bool* if_bool() const { return kind_ == Kind::Bool ? &b_ : nullptr; }
    const std::uint64_t* if_uint() const { return kind_ == Kind::UInt ? &u_ : nullptr; }
    const std::int64_t* if_int() const { return kind_ == Kind::Int ? &i_ : nullptr; }
    const double* if_float() const { return kind_ == Kind::Float ? &f_ : nullptr; }
    const std::string* if_string() const { return kind_ == Kind::String ? s_ : nullptr; }
    std::string* if_string() { return kind_ == Kind::String ? s_ : nullptr; }
    const Array* if_array() const { return kind_ == Kind::Array ? a_ : nullptr; }
    Array* if_array() { return kind_ == Kind::Array ? a_ : nullptr; }
    const Object* if_object() const { return kind_ == Kind::Object ? o_ : nullptr; }
    Object* if_object() { return kind_ == Kind::Object ? o_ : nullptr; }

    // Any number as a double (integers converted to the nearest double); null for other kinds.
    bool as_f64(double& out) const;

    // Equal when kind and value are equal: the integer 1 is not the float 1.0.
    friend bool operator==(const Value& a, const Value& b);

private:
    // Takes the payload of `other`, which is left null; this value holds nothing to release. The
    // eight bytes are copied whole, whichever member they hold: no branch on the kind.
    void take(Value& other) noexcept {
        kind_ = other.kind_;
        std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof u_);
        other.kind_ = Kind::Null;
    }
    void release() noexcept {
        if (kind_ >= Kind::String) release_payload();
    }
    // Out of line: inlined, the deletes make GCC warn about paths where the kind and the payload
    // disagree, which never happen.
    void release_payload() noexcept;

    Kind kind_ = Kind::Null;
    union {
        std::uint64_t u_ = 0;
        bool b_;
        std::int64_t i_;
        double f_;
        std::string* s_;
        Array* a_;
        Object* o_;
    };
};

// Compact JSON text of a value, objects in their name order (the tree-to-text writer).
std::string to_text(const Value& v);
void write_value(std::string& out, const Value& v);

}  // namespace corlith::json
