// CurveSpline: the monotone cubic curve through a tone curve's control points, as the curve editor
// draws it. Tangents are the mean of the two secants (flat where the curve turns) and are limited
// so that each segment stays monotone; the core's render evaluates the same curve on its own.
#pragma once

#include <vector>

#include "models/params.hpp"

namespace corlith::ui {

struct CurveSpline {
    static constexpr int kSamples = 101;

    // The output level in [0, 1] of the input x, for points sorted by ascending x.
    static double evaluate(const models::CurvePoints& points, double x);
    // The drawn polyline: the diagonal's two ends for no points, else kSamples evenly spaced
    // inputs from 0 to 1 with their outputs.
    static models::CurvePoints computeSplinePoints(const models::CurvePoints& points);
};

}  // namespace corlith::ui
