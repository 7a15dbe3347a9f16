#include "domain/dag/zone_a.hpp"

#include "domain/dag/neighbourhood.hpp"
#include "domain/dag/zone_a_kernel4.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "domain/dag/composite.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/dag/pixel_math.hpp"

namespace corlith::dag {
namespace {

using detail::apply_kernel;
using detail::KernelPlan;
using detail::PreparedCurve;
using detail::secant;

}  // namespace

float curve_tangents(const CurvePoints& points, std::size_t i) {
    const std::size_t n = points.size();
    if (n < 2) return 0.0f;
    if (i == 0) return secant(points, 0);
    if (i >= n - 1) return secant(points, n - 2);
    const float d0 = secant(points, i - 1);
    const float d1 = secant(points, i);
    if (d0 * d1 <= 0.0f) return 0.0f;
    return (d0 + d1) * 0.5f;
}

float eval_curve(float x, const CurvePoints& points) {
    if (points.empty()) return clamp01(x);
    return PreparedCurve(points)(x);
}

void zone_a_pixel(const NodeParams& params, float* rgb) {
    const KernelPlan plan(params);
    apply_kernel(plan, rgb);
}

std::vector<float> sharpen_pass(std::span<const float> src, std::uint32_t width, std::uint32_t height,
                                const NodeParams& params) {
    std::vector<float> out(src.size());
    if (out.empty()) return out;
    detail::sharpen_rows(src.data(), out.data(), width, height, params, [](std::size_t, float*, std::size_t) {});
    return out;
}

std::int64_t clarity_radius(std::uint32_t width) {
    std::int64_t r = saturating_i32(static_cast<float>(width) * 0.02f);
    if (r < 3) r = 2;
    return r;
}

std::vector<float> clarity_pass(std::span<const float> src, std::uint32_t width, std::uint32_t height,
                                const NodeParams& params) {
    std::vector<float> out(src.size());
    if (out.empty()) return out;
    detail::clarity_rows(src.data(), out.data(), width, height, params, [](std::size_t, float*, std::size_t) {});
    return out;
}

std::vector<float> run_zone_a(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                              const NodeParams& params) {
    const std::size_t n = std::size_t{width} * height;
    std::vector<float> out(n * 4);
    const KernelPlan plan(params);
    const float* in = source.data();
    float* o = out.data();
    // The copy and the kernel in one pass: each item reads its source pixel and writes its own.
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) {
        std::memcpy(o + b * 4, in + b * 4, (e - b) * 4 * sizeof(float));
        detail::apply_kernel_range(plan, o + b * 4, e - b);
    });
    if (params.sharpening_amount > 0.0f) out = sharpen_pass(out, width, height, params);
    if (params.clarity != 0.0f) out = clarity_pass(out, width, height, params);
    return out;
}

}  // namespace corlith::dag
