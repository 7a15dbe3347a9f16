// Zone A: the global adjustments. A per-pixel kernel on the data-parallel pool, then the
// sharpening and clarity neighbourhood passes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "domain/dag/node_params.hpp"

namespace corlith::dag {

std::vector<float> run_zone_a(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                              const NodeParams& params);

// One pixel's R, G, B (the first three of `rgb`), changed in place.
void zone_a_pixel(const NodeParams& params, float* rgb);

// Monotone cubic Hermite through the points, clamped to [0, 1]. The list is never empty.
float eval_curve(float x, const CurvePoints& points);
float curve_tangents(const CurvePoints& points, std::size_t i);

// The two neighbourhood passes on their own, each from one buffer into a new one.
std::vector<float> sharpen_pass(std::span<const float> src, std::uint32_t width, std::uint32_t height,
                                const NodeParams& params);
std::vector<float> clarity_pass(std::span<const float> src, std::uint32_t width, std::uint32_t height,
                                const NodeParams& params);

// The window radius of the clarity pass for an image width.
std::int64_t clarity_radius(std::uint32_t width);

}  // namespace corlith::dag
