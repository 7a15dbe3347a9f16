// Where the brush, linear and radial layers act: the stroke and gradient records of the edit
// settings, in normalised image coordinates (x from 0 at the left to 1 at the right, y from 0 at
// the top to 1 at the bottom).
#pragma once

#include "domain/edit/edit_settings.hpp"

namespace corlith::dag {

using edit::BrushStroke;
using edit::GradientDef;
using edit::RadialGradientDef;
using edit::StrokePoint;

inline float point_x(const StrokePoint& p) { return std::get<0>(p); }
inline float point_y(const StrokePoint& p) { return std::get<1>(p); }
inline float point_pressure(const StrokePoint& p) { return std::get<2>(p); }

}  // namespace corlith::dag
