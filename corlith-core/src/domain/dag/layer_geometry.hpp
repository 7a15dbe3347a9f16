// Where the brush, linear and radial layers act: stroke paths and gradient shapes, in normalised
// image coordinates (x from 0 at the left to 1 at the right, y from 0 at the top to 1 at the bottom).
#pragma once

#include <vector>

#include "domain/edit/local_adjustment_params.hpp"

namespace corlith::dag {

struct StrokePoint {
    float x = 0.0f;
    float y = 0.0f;
    float pressure = 0.0f;

    bool operator==(const StrokePoint&) const = default;
};

struct BrushStroke {
    std::vector<StrokePoint> points;
    float size = 0.0f;
    float flow = 0.0f;
    float density = 0.0f;
    float feather = 0.0f;
    edit::LocalAdjustmentParams adjustment_params;

    bool operator==(const BrushStroke&) const = default;
};

struct GradientDef {
    float start_x = 0.0f;
    float start_y = 0.0f;
    float end_x = 0.0f;
    float end_y = 0.0f;
    float feather = 0.0f;
    edit::LocalAdjustmentParams adjustment_params;

    bool operator==(const GradientDef&) const = default;
};

struct RadialGradientDef {
    float center_x = 0.0f;
    float center_y = 0.0f;
    float radius_x = 0.0f;
    float radius_y = 0.0f;
    float feather = 0.0f;
    bool invert = false;
    edit::LocalAdjustmentParams adjustment_params;

    bool operator==(const RadialGradientDef&) const = default;
};

}  // namespace corlith::dag
