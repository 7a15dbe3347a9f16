// The sRGB curve in double precision, for the expected values of the steps that work on
// display-encoded values: their formulas are applied to to_display of the input, and the result is
// taken back with to_linear.
#pragma once

#include <cmath>

namespace corlith::dag::testing {

inline double to_display(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }
inline double to_linear(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

}  // namespace corlith::dag::testing
