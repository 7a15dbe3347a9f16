// The flat parameter form: flat names applied to an edit record, and the render engine's parameters
// written as one flat object.
#pragma once

#include <string>
#include <string_view>

#include "domain/edit/edit_settings.hpp"
#include "domain/model/render_params.hpp"

namespace corlith::edit {

// Sets the field that one of the 25 flat names addresses (exact, case-sensitive) and returns true;
// any other name changes nothing and returns false. The value is stored as given.
bool apply_flat_param(EditSettings& settings, std::string_view name, float value);

// The field of the edit record that the flat name of `id` sets: the one that holds the same setting
// in the same unit. Null for the ids the flat form does not read (curves, HSL).
float* flat_field(EditSettings& settings, model::ParamId id);
const float* flat_field(const EditSettings& settings, model::ParamId id);

// The 76 members of NodeParams in their order: compact text, f32 in the shortest form, curves as
// [[x,y],...], output profile and rendering intent by name. It cannot fail.
std::string serialize_flat_param_map(const model::NodeParams& params);

}  // namespace corlith::edit
