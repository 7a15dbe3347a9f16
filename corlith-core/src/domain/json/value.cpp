/*
 * Copies, compares, frees and serialises the tree of JSON values. A value owns its text, list or
 * object through a pointer, so copying, comparing and deleting a container reach its children
 * through the container's own operations, and recursion goes as deep as the tree. For text,
 * to_text() reserves an estimated size, write_value() opens a Sink on the string, and put_value()
 * walks the tree appending to that one Sink.
 */
#include "domain/json/value.hpp"

#include "domain/json/text_writer.hpp"

#include <charconv>
#include <cstring>

namespace corlith::json {

// Strings, lists and objects get a fresh heap copy, so no two values share a pointer that both
// would delete. The other kinds copy the whole eight-byte union, whichever scalar it holds.
Value::Value(const Value& other) {
    switch (other.kind_) {
        case Kind::String: s_ = new std::string(*other.s_); break;
        case Kind::Array: a_ = new Array(*other.a_); break;
        case Kind::Object: o_ = new Object(*other.o_); break;
        default: std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof u_);
    }
    kind_ = other.kind_;
}

// Leaves kind_ and the pointer as they were, so the caller must overwrite them with take() or be
// ending the value's life; a second call would delete twice.
void Value::release_payload() noexcept {
    switch (kind_) {
        case Kind::String: delete s_; break;
        case Kind::Array: delete a_; break;
        case Kind::Object: delete o_; break;
        default: break;
    }
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Kind::Null: return true;
        case Kind::Bool: return a.b_ == b.b_;
        case Kind::UInt: return a.u_ == b.u_;
        case Kind::Int: return a.i_ == b.i_;
        // 0.0 equals -0.0 here, although they are written as "0.0" and "-0.0".
        case Kind::Float: return a.f_ == b.f_;
        case Kind::String: return *a.s_ == *b.s_;
        case Kind::Array: return *a.a_ == *b.a_;
        case Kind::Object: return *a.o_ == *b.o_;
    }
    return false;
}

// Leaves `out` untouched when it returns false. Integers above 2^53 may round: 9007199254740993
// gives 9007199254740992.
bool Value::as_f64(double& out) const {
    switch (kind()) {
        case Kind::UInt: out = static_cast<double>(*if_uint()); return true;
        case Kind::Int: out = static_cast<double>(*if_int()); return true;
        case Kind::Float: out = *if_float(); return true;
        default: return false;
    }
}

namespace {

void put_value(Sink& out, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: out.put("null"); return;
        case Kind::Bool: out.put(*v.if_bool() ? std::string_view("true") : std::string_view("false")); return;
        case Kind::UInt: {
            // Twenty characters is the longest 64-bit integer, sign included. The pointer holds
            // only until the next room() or put(), which may reallocate.
            char* p = out.room(24);
            out.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, *v.if_uint()).ptr - p));
            return;
        }
        case Kind::Int: {
            char* p = out.room(24);
            out.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, *v.if_int()).ptr - p));
            return;
        }
        // format_f64() needs all 64 bytes, since its fixed-length copies can run past the length
        // it returns; only that length is committed.
        case Kind::Float: out.commit(format_f64(out.room(64), *v.if_float())); return;
        case Kind::String: put_string(out, *v.if_string()); return;
        case Kind::Array: {
            out.put('[');
            bool first = true;
            for (const Value& e : *v.if_array()) {
                if (!first) out.put(',');
                first = false;
                // Lists of numbers (points, coordinates) are most of a large tree: no call per element.
                if (e.kind() == Kind::Float) out.commit(format_f64(out.room(64), *e.if_float()));
                else put_value(out, e);
            }
            out.put(']');
            return;
        }
        case Kind::Object: {
            out.put('{');
            bool first = true;
            for (const auto& [k, e] : *v.if_object()) {
                if (!first) out.put(',');
                first = false;
                put_string(out, k);
                out.put(':');
                put_value(out, e);
            }
            out.put('}');
            return;
        }
    }
}

// A close upper guess of a value's text size (numbers at their longest, texts without escapes), so
// that a large tree is written into one allocation: a buffer that doubles is copied each time, and
// each larger copy is fresh memory the system has to map in.
std::size_t size_guess(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return 4;
        case Kind::Bool: return 5;
        case Kind::UInt:
        case Kind::Int: return 20;
        case Kind::Float: return 24;
        case Kind::String: return v.if_string()->size() + 2;
        case Kind::Array: {
            std::size_t n = 2;
            for (const Value& e : *v.if_array()) n += (e.kind() == Kind::Float ? 24 : size_guess(e)) + 1;
            return n;
        }
        case Kind::Object: {
            std::size_t n = 2;
            // The 4 covers two quotes, a colon and a comma: {"a":true} is guessed as 2 + 1 + 4 + 5
            // = 12 for 10 characters.
            for (const auto& [k, e] : *v.if_object()) n += k.size() + 4 + size_guess(e);
            return n;
        }
    }
    return 0;
}

}  // namespace

void write_value(std::string& out, const Value& v) {
    // Appends after what `out` already holds; its size is right only once the sink is destroyed on
    // return.
    Sink sink(out);
    put_value(sink, v);
}

std::string to_text(const Value& v) {
    std::string out;
    out.reserve(size_guess(v));
    write_value(out, v);
    return out;
}

}  // namespace corlith::json
