/*
 * Builds the message texts for JSON reading errors. A tree value is first reduced to a small
 * Found, found_text() puts that into words, and invalid_type() and invalid_value() join those
 * words to a description of what was expected. The functions keep no state and add no position;
 * Reader appends line and column when it records a message.
 */
#include "domain/json/errors.hpp"

#include "domain/json/text_writer.hpp"
#include "domain/json/value.hpp"

namespace corlith::json {

// Scalars are copied, but f.s is a view, so the result is usable only while the string it came
// from lives unchanged. Lists and objects give just their kind, since no message shows their
// contents.
Found found_of(const Value& v) {
    Found f;
    switch (v.kind()) {
        case Kind::Null: f.kind = Found::Null; break;
        case Kind::Bool: f.kind = Found::Bool; f.b = *v.if_bool(); break;
        case Kind::UInt: f.kind = Found::UInt; f.u = *v.if_uint(); break;
        case Kind::Int: f.kind = Found::Int; f.i = *v.if_int(); break;
        case Kind::Float: f.kind = Found::Float; f.f = *v.if_float(); break;
        case Kind::String: f.kind = Found::String; f.s = *v.if_string(); break;
        case Kind::Array: f.kind = Found::Seq; break;
        case Kind::Object: f.kind = Found::Map; break;
    }
    return f;
}

std::string found_text(const Found& f) {
    std::string out;
    switch (f.kind) {
        case Found::Null: return "null";
        case Found::Bool: return f.b ? "boolean `true`" : "boolean `false`";
        case Found::UInt: out = "integer `"; write_u64(out, f.u); out += '`'; return out;
        case Found::Int: out = "integer `"; write_i64(out, f.i); out += '`'; return out;
        case Found::Float: return "floating point `" + float_for_message(f.f) + "`";
        case Found::String: out = "string "; write_string(out, f.s); return out;
        case Found::Seq: return "sequence";
        case Found::Map: return "map";
        case Found::UnitVariant: return "unit variant";
    }
    // Reached only when kind holds none of the listed enumerators; the text is then empty.
    return out;
}

std::string invalid_type(const Found& f, std::string_view expected) {
    std::string out = "invalid type: ";
    out += found_text(f);
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(const Found& f, std::string_view expected) {
    std::string out = "invalid value: ";
    out += found_text(f);
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string out = "invalid length ";
    write_u64(out, n);
    out += ", expected ";
    out += expected;
    return out;
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    out += key;
    out += '`';
    return out;
}

std::string duplicate_field(std::string_view key) {
    std::string out = "duplicate field `";
    out += key;
    out += '`';
    return out;
}

// The wording follows the number of names: one stands alone, two are joined by "or", and longer
// lists are separated by commas after "one of".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string out = "unknown variant `";
    out += name;
    out += "`, expected ";
    if (variants.size() == 1) {
        out += '`';
        out += variants[0];
        out += '`';
    } else if (variants.size() == 2) {
        out += '`';
        out += variants[0];
        out += "` or `";
        out += variants[1];
        out += '`';
    } else {
        out += "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) out += ", ";
            out += '`';
            out += variants[i];
            out += '`';
        }
    }
    return out;
}

std::string with_elements(std::string_view expected, std::size_t n) {
    std::string out(expected);
    out += " with ";
    write_u64(out, n);
    // Only 1 takes the singular, so 0 gives " with 0 elements".
    out += n == 1 ? " element" : " elements";
    return out;
}

}  // namespace corlith::json
