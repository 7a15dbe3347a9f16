// Where the brush, linear and radial layers act: the stroke and gradient records of the edit
// settings (domain/model), in normalised image coordinates.
#pragma once

#include <tuple>

#include "domain/model/local_adjustments.hpp"

namespace corlith::dag {

using model::BrushStroke;
using model::GradientDef;
using model::RadialGradientDef;
using model::StrokePoint;

inline float point_x(const StrokePoint& p) { return std::get<0>(p); }
inline float point_y(const StrokePoint& p) { return std::get<1>(p); }
inline float point_pressure(const StrokePoint& p) { return std::get<2>(p); }

}  // namespace corlith::dag
