// The single-precision power x^y for the output transfers, evaluated in double precision on whole
// vectors of values. The logarithm and the exponential are carried with about 2^-50 relative error
// before the one rounding to f32, so the result is the correctly rounded power except when the
// exact value lies within that distance of a rounding boundary (then it may be one unit off).
// Special operands follow the C power function for a positive, non-integer exponent below 1:
// NaN and negatives give NaN, except -0 gives +0 and -infinity gives +infinity; 0 gives 0,
// +infinity gives +infinity, 1 gives exactly 1.
//
// Every function is a template over the lane type: `double` for one value, or a GCC/clang vector of
// doubles. Each lane goes through the same IEEE operations in the same order (fused multiply-adds
// where the code says so, and only there), so a value gives the same bits whatever the lane count.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corlith::dag::detail::power {
#include "domain/dag/power_lanes.inc"
}  // namespace corlith::dag::detail::power
