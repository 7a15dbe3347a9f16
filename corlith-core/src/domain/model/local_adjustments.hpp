// What a local adjustment applies and where: the nine adjustment values, and the brush strokes and
// gradients in normalised image coordinates (x from 0 at the left to 1 at the right, y from 0 at
// the top to 1 at the bottom). The edit record stores them; zone B reads them.
#pragma once

#include <tuple>
#include <vector>

namespace corlith::model {

struct LocalAdjustmentParams {
    float exposure = 0.0f;
    float temperature = 0.0f;
    float tint = 0.0f;
    float saturation = 0.0f;
    float sharpness = 0.0f;
    float clarity = 0.0f;
    float noise_reduction = 0.0f;
    float highlights = 0.0f;
    float shadows = 0.0f;

    bool operator==(const LocalAdjustmentParams&) const = default;
};

// (x, y, pressure).
using StrokePoint = std::tuple<float, float, float>;

struct BrushStroke {
    std::vector<StrokePoint> points;
    float size = 0;
    float flow = 0;
    float density = 0;
    float feather = 0;
    LocalAdjustmentParams adjustment_params;
    bool operator==(const BrushStroke&) const = default;
};

struct GradientDef {
    float start_x = 0;
    float start_y = 0;
    float end_x = 0;
    float end_y = 0;
    float feather = 0;
    LocalAdjustmentParams adjustment_params;
    bool operator==(const GradientDef&) const = default;
};

struct RadialGradientDef {
    float center_x = 0;
    float center_y = 0;
    float radius_x = 0;
    float radius_y = 0;
    float feather = 0;
    bool invert = false;
    LocalAdjustmentParams adjustment_params;
    bool operator==(const RadialGradientDef&) const = default;
};

}  // namespace corlith::model
