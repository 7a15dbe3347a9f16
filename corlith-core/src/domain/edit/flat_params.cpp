/*
 * Connects flat parameter names with the edit record and writes engine parameters as one flat
 * object. The table kFlatFields is expanded from the shared parameter list, one accessor or null
 * per row. A name is matched to a ParamId, the id to its row and the row to an accessor that
 * returns the field's address; the writer instead walks every parameter and picks a write_value
 * overload by member type.
 */
#include "domain/edit/flat_params.hpp"

#include <array>

#include "domain/json/text_writer.hpp"
#include "domain/model/render_param_rows.hpp"

namespace corlith::edit {
namespace {

using model::kParamCount;
using model::ParamId;

using FlatField = float* (*)(EditSettings&);

// By row of the parameter table; null where the row has no field.
constexpr std::array<FlatField, kParamCount> kFlatFields = {
#define FLAT(path) [](EditSettings& s) -> float* { return &s.path; }
#define NO_FLAT nullptr
#define CORLITH_FIELD(member, type, value, group, key, id, flat, range) flat,
    CORLITH_RENDER_PARAMS(CORLITH_FIELD)
#undef CORLITH_FIELD
#undef NO_FLAT
#undef FLAT
};

// Runs at compile time. Fields are looked up by id, so a row with a field but no id could never be
// reached; the count catches entries added or lost.
constexpr bool flat_fields_have_ids() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kParamCount; ++i) {
        if (kFlatFields[i] == nullptr) continue;
        if (!model::kParamRows[i].id) return false;
        ++n;
    }
    return n == 25;
}
static_assert(flat_fields_have_ids(), "the 25 flat names are ParamId names");

void write_value(std::string& out, float v) { json::write_f32(out, v); }
void write_value(std::string& out, bool v) { json::write_bool(out, v); }
void write_value(std::string& out, model::OutputProfile v) {
    const auto i = static_cast<std::size_t>(v);
    // A value outside 0 to 3 is written as the first name, which keeps the index inside the table.
    json::write_string(out, model::kOutputProfileNames[i < 4 ? i : 0]);
}
void write_value(std::string& out, model::RenderingIntent v) {
    const auto i = static_cast<std::size_t>(v);
    json::write_string(out, model::kRenderingIntentNames[i < 4 ? i : 0]);
}
void write_value(std::string& out, const model::OptionalText& v) {
    if (v) json::write_string(out, *v);
    else json::write_null(out);
}
// The tone-curve section's point form: [[x,y],...].
void write_value(std::string& out, const model::CurvePoints& points) {
    json::TextOut o{out};
    json::Codec<model::CurvePoints>::write(o, points);
}

}  // namespace

float* flat_field(EditSettings& settings, ParamId id) {
    const auto i = static_cast<std::size_t>(id);
    if (i >= model::kParamIdCount) return nullptr;
    // Ids and rows are numbered separately, so the id must go through kParamNames to find its row.
    const FlatField f = kFlatFields[model::kParamNames[i].row];
    return f != nullptr ? f(settings) : nullptr;
}

const float* flat_field(const EditSettings& settings, ParamId id) {
    // The accessors only take an address, and the result becomes const again on return.
    return flat_field(const_cast<EditSettings&>(settings), id);
}

bool apply_flat_param(EditSettings& settings, std::string_view name, float value) {
    for (std::size_t i = 0; i < model::kParamIdCount; ++i) {
        if (model::kParamNames[i].name != name) continue;
        float* field = flat_field(settings, static_cast<ParamId>(i));
        // A known name without a field, such as a curve, ends here with nothing changed.
        if (field == nullptr) return false;
        *field = value;
        return true;
    }
    return false;
}

std::string serialize_flat_param_map(const model::NodeParams& params) {
    std::string out;
    out.reserve(2048);
    out.push_back('{');
    model::for_each_param([&](const model::ParamRow& row, auto member) {
        // Size 1 means that only the opening brace is there, so the first member gets no comma.
        if (out.size() > 1) out.push_back(',');
        // Member names are plain identifiers: no escaping needed.
        out.push_back('"');
        out.append(row.member);
        out.append("\":");
        write_value(out, params.*member);
    });
    out.push_back('}');
    return out;
}

}  // namespace corlith::edit
