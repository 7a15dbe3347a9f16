#include "domain/json/value.hpp"

#include "domain/json/text_writer.hpp"

namespace corlith::json {

bool Value::as_f64(double& out) const {
    switch (kind()) {
        case Kind::UInt: out = static_cast<double>(*if_uint()); return true;
        case Kind::Int: out = static_cast<double>(*if_int()); return true;
        case Kind::Float: out = *if_float(); return true;
        default: return false;
    }
}

void write_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: write_null(out); return;
        case Kind::Bool: write_bool(out, *v.if_bool()); return;
        case Kind::UInt: write_u64(out, *v.if_uint()); return;
        case Kind::Int: write_i64(out, *v.if_int()); return;
        case Kind::Float: write_f64(out, *v.if_float()); return;
        case Kind::String: write_string(out, *v.if_string()); return;
        case Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& e : *v.if_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, e);
            }
            out.push_back(']');
            return;
        }
        case Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : *v.if_object()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, k);
                out.push_back(':');
                write_value(out, e);
            }
            out.push_back('}');
            return;
        }
    }
}

std::string to_text(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace corlith::json
