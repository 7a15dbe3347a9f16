#include "domain/json/value.hpp"

#include "domain/json/text_writer.hpp"

#include <charconv>

namespace corlith::json {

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
            char* p = out.room(24);
            out.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, *v.if_uint()).ptr - p));
            return;
        }
        case Kind::Int: {
            char* p = out.room(24);
            out.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, *v.if_int()).ptr - p));
            return;
        }
        case Kind::Float: out.commit(format_f64(out.room(64), *v.if_float())); return;
        case Kind::String: put_string(out, *v.if_string()); return;
        case Kind::Array: {
            out.put('[');
            bool first = true;
            for (const Value& e : *v.if_array()) {
                if (!first) out.put(',');
                first = false;
                put_value(out, e);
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

}  // namespace

void write_value(std::string& out, const Value& v) {
    Sink sink(out);
    put_value(sink, v);
}

std::string to_text(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace corlith::json
