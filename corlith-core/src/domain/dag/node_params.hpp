// The render engine's parameter record and the names by which commands and previews address it
// (both generated from the parameter table of domain/model), and the reading of curve values.
#pragma once

#include <expected>
#include <string>

#include "domain/model/render_params.hpp"

namespace corlith::json {
class Value;
}

namespace corlith::dag {

using model::CurvePoint;
using model::CurvePoints;
using model::curve_member;
using model::is_curve_param;
using model::kParamIdCount;
using model::NodeParams;
using model::numeric_member;
using model::OutputProfile;
using model::param_id_name;
using model::parse_param_id;
using model::ParamId;
using model::RenderingIntent;

// A rejected parameter value: the parameter's name and what was wrong with the value.
struct ParamError {
    std::string param;
    std::string message;

    bool operator==(const ParamError&) const = default;
};

// A list of [x, y] pairs, in the given order, each number rounded to the nearest f32.
[[nodiscard]] std::expected<CurvePoints, ParamError> parse_curve_points(const json::Value& value, ParamId id);

}  // namespace corlith::dag
