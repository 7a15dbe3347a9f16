// A point of a tone curve, as the edit record stores it and the render engine reads it.
#pragma once

#include <vector>

namespace corlith::model {

// (x, y): input and output level, both on a 0 to 1 scale.
struct CurvePoint {
    float x = 0.0f;
    float y = 0.0f;

    bool operator==(const CurvePoint&) const = default;
};

// In the order given: no sorting, no range check.
using CurvePoints = std::vector<CurvePoint>;

}  // namespace corlith::model
