#include "domain/dag/zone_b.hpp"

#include <cmath>
#include <cstring>

#include "domain/dag/composite.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/dag/pixel_math.hpp"
#include "domain/dag/zone_a_lanes.hpp"

namespace corlith::dag {
namespace {

constexpr float kEps = 1.1920929e-7f;

float clamp_feather(float f) {
    f = f > 0.0f ? f : 0.0f;
    return f < 0.5f ? f : 0.5f;
}

// floor(x) as an unsigned 32-bit index: negative and NaN give 0, too large saturates.
std::uint32_t floor_to_u32(float x) {
    const float f = std::floor(x);
    if (!(f > 0.0f)) return 0;
    if (f >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(f);
}

float brush_weight(const Brush& layer, float u, float v) {
    if (layer.strokes.empty()) return 0.0f;
    float sum = 0.0f;
    for (const BrushStroke& stroke : layer.strokes) {
        const std::size_t n = stroke.points.size();
        if (n < 2) continue;
        const float radius = stroke.size * 0.5f;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const StrokePoint& p0 = stroke.points[i];
            const StrokePoint& p1 = stroke.points[i + 1];
            const float x0 = point_x(p0), y0 = point_y(p0);
            const float gx = point_x(p1) - x0;
            const float gy = point_y(p1) - y0;
            const float l2 = gy * gy + gx * gx;
            float t;
            float dist;
            if (l2 < kEps) {
                t = 0.0f;
                const float dx = u - x0;
                const float dy = v - y0;
                dist = std::sqrt(dy * dy + dx * dx);
            } else {
                t = ((u - x0) * gx + (v - y0) * gy) / l2;
                const float tc = clamp01(t);
                const float dx = u - (x0 + tc * gx);
                const float dy = v - (y0 + tc * gy);
                dist = std::sqrt(dy * dy + dx * dx);
            }
            if (radius > dist) {
                // The unclamped t: beyond a segment's ends the pressure is extrapolated.
                const float pressure = (point_pressure(p1) - point_pressure(p0)) * t + point_pressure(p0);
                const float inner = stroke.feather * (-0.5f) + radius;
                const float contribution =
                    inner > dist ? pressure : pressure * (1.0f - (dist - inner) / (radius - inner));
                sum += (contribution * stroke.flow) * stroke.density;
            }
        }
    }
    return sum < 1.0f ? sum : 1.0f;
}

float linear_weight(const GradientDef& g, float u, float v) {
    const float dx = g.end_x - g.start_x;
    const float dy = g.end_y - g.start_y;
    const float l2 = dy * dy + dx * dx;
    if (l2 < kEps) return 1.0f;
    const float t = ((u - g.start_x) * dx + (v - g.start_y) * dy) / l2;
    const float f = clamp_feather(g.feather);
    float w;
    if (f > t) w = t / f;
    else if (t > 1.0f - f) w = (1.0f - t) / f;
    else w = 1.0f;
    return clamp01(w);
}

float radial_weight(const RadialGradientDef& g, float u, float v) {
    if (!(std::isfinite(g.radius_x) && g.radius_x > 0.0f && std::isfinite(g.radius_y) && g.radius_y > 0.0f)) {
        return 0.0f;
    }
    const float dx = (u - g.center_x) / g.radius_x;
    const float dy = (v - g.center_y) / g.radius_y;
    const float d = std::sqrt(dy * dy + dx * dx);
    const float f = clamp_feather(g.feather);
    float w;
    if (!g.invert) {
        if (1.0f - f > d) w = 1.0f;
        else if (d < 1.0f) w = (1.0f - d) / f;
        else w = 0.0f;
    } else if (d > 1.0f) {
        w = (d - 1.0f) / f;
        w = w < 1.0f ? w : 1.0f;
    } else {
        w = 0.0f;
    }
    return clamp01(w);
}

float ai_mask_weight(const AiMask& layer, float u, float v) {
    if (layer.mask.empty() || layer.mask_width == 0 || layer.mask_height == 0) return 0.0f;
    std::uint32_t ix = floor_to_u32(u * static_cast<float>(layer.mask_width));
    std::uint32_t iy = floor_to_u32(v * static_cast<float>(layer.mask_height));
    if (ix > layer.mask_width - 1) ix = layer.mask_width - 1;
    if (iy > layer.mask_height - 1) iy = layer.mask_height - 1;
    const std::uint64_t index = std::uint64_t{iy} * layer.mask_width + ix;
    const float m = index < layer.mask.size() ? layer.mask[index] : 0.0f;
    return layer.invert ? clamp01(1.0f - m) : clamp01(m);
}

inline void apply_layers(std::size_t index, float* px, std::span<const LocalAdjustmentLayer> layers,
                         std::uint32_t width, std::uint32_t height) {
    const std::size_t x = index % width;
    const std::size_t y = index / width;
    const float u = static_cast<float>(x) / static_cast<float>(width);
    const float v = static_cast<float>(y) / static_cast<float>(height);
    float r = px[0];
    float g = px[1];
    float b = px[2];
    for (const LocalAdjustmentLayer& layer : layers) {
        const MaskSample m = mask_weight(layer, u, v);
        const float w = m.weight;
        if (!(w > 0.001f)) continue;
        const LocalAdjustmentParams& p = *m.params;
        if (p.exposure != 0.0f) {
            const float f = std::exp2(p.exposure * w);
            r = r * f;
            g = g * f;
            b = b * f;
        }
        if (p.temperature != 0.0f) {
            const float k = ((p.temperature * 0.01f) * w) * 0.5f;
            r = (k + 1.0f) * r;
            b = b * (1.0f - k);
        }
        if (p.tint != 0.0f) {
            g = g * (((p.tint * (-0.01f)) * w) * 0.5f + 1.0f);
        }
        if (p.saturation != 0.0f) {
            Hsl c = rgb_to_hsl(r, g, b);
            c.s = clamp01(((p.saturation * 0.01f) * w + 1.0f) * c.s);
            const Rgb o = hsl_to_rgb(c.h, c.s, c.l);
            r = o.r;
            g = o.g;
            b = o.b;
        }
        if (p.clarity != 0.0f) {
            const float k = w * ((p.clarity * 0.01f) * 0.5f) + 1.0f;
            r = clamp01((r - 0.5f) * k + 0.5f);
            g = clamp01((g - 0.5f) * k + 0.5f);
            b = clamp01((b - 0.5f) * k + 0.5f);
        }
    }
    px[0] = clamp01(r);
    px[1] = clamp01(g);
    px[2] = clamp01(b);
}

#ifdef CORLITH_VECTOR_LANES
// Four consecutive pixels: the weights are taken per pixel, the adjustments on all four at once,
// each lane keeping its old value where its weight is at or below the threshold. Every lane gets
// exactly the operations of apply_layers.
inline void apply_layers4(std::size_t index, float* px, std::span<const LocalAdjustmentLayer> layers,
                          std::uint32_t width, std::uint32_t height) {
    using detail::M4;
    using detail::sel;
    using detail::V4;
    V4 r = {px[0], px[4], px[8], px[12]};
    V4 g = {px[1], px[5], px[9], px[13]};
    V4 b = {px[2], px[6], px[10], px[14]};
    float u[4];
    float v[4];
    for (int k = 0; k < 4; ++k) {
        const std::size_t i = index + std::size_t(k);
        u[k] = static_cast<float>(i % width) / static_cast<float>(width);
        v[k] = static_cast<float>(i / width) / static_cast<float>(height);
    }
    for (const LocalAdjustmentLayer& layer : layers) {
        V4 w;
        const LocalAdjustmentParams* params = nullptr;
        for (int k = 0; k < 4; ++k) {
            const MaskSample m = mask_weight(layer, u[k], v[k]);
            w[k] = m.weight;
            params = m.params;
        }
        const M4 on = w > 0.001f;
        if (!detail::any(on)) continue;
        const LocalAdjustmentParams& p = *params;
        V4 nr = r;
        V4 ng = g;
        V4 nb = b;
        if (p.exposure != 0.0f) {
            const V4 e = p.exposure * w;
            V4 f;
            for (int k = 0; k < 4; ++k) f[k] = std::exp2(e[k]);
            nr = nr * f;
            ng = ng * f;
            nb = nb * f;
        }
        if (p.temperature != 0.0f) {
            const V4 k = ((p.temperature * 0.01f) * w) * 0.5f;
            nr = (k + 1.0f) * nr;
            nb = nb * (1.0f - k);
        }
        if (p.tint != 0.0f) {
            ng = ng * (((p.tint * (-0.01f)) * w) * 0.5f + 1.0f);
        }
        if (p.saturation != 0.0f) {
            detail::HslV<V4> c = detail::vrgb_to_hsl(nr, ng, nb);
            c.s = detail::vclamp01(((p.saturation * 0.01f) * w + 1.0f) * c.s);
            const detail::RgbV<V4> o = detail::vhsl_to_rgb(c.h, c.s, c.l);
            nr = o.r;
            ng = o.g;
            nb = o.b;
        }
        if (p.clarity != 0.0f) {
            const V4 k = w * ((p.clarity * 0.01f) * 0.5f) + 1.0f;
            nr = detail::vclamp01((nr - 0.5f) * k + 0.5f);
            ng = detail::vclamp01((ng - 0.5f) * k + 0.5f);
            nb = detail::vclamp01((nb - 0.5f) * k + 0.5f);
        }
        r = sel(on, nr, r);
        g = sel(on, ng, g);
        b = sel(on, nb, b);
    }
    r = detail::vclamp01(r);
    g = detail::vclamp01(g);
    b = detail::vclamp01(b);
    for (int k = 0; k < 4; ++k) {
        px[k * 4] = r[k];
        px[k * 4 + 1] = g[k];
        px[k * 4 + 2] = b[k];
    }
}
#endif

}  // namespace

const std::string& layer_id(const LocalAdjustmentLayer& layer) {
    return std::visit([](const auto& l) -> const std::string& { return l.id; }, layer);
}

bool layer_enabled(const LocalAdjustmentLayer& layer) {
    return std::visit([](const auto& l) { return l.enabled; }, layer);
}

const LocalAdjustmentParams& layer_params(const LocalAdjustmentLayer& layer) {
    struct Visitor {
        const LocalAdjustmentParams& operator()(const Brush& l) const { return l.params; }
        const LocalAdjustmentParams& operator()(const LinearGradient& l) const {
            return l.gradient.adjustment_params;
        }
        const LocalAdjustmentParams& operator()(const RadialGradient& l) const {
            return l.gradient.adjustment_params;
        }
        const LocalAdjustmentParams& operator()(const AiMask& l) const { return l.params; }
    };
    return std::visit(Visitor{}, layer);
}

MaskSample mask_weight(const LocalAdjustmentLayer& layer, float u, float v) {
    const LocalAdjustmentParams* params = &layer_params(layer);
    if (!layer_enabled(layer)) return {params, 0.0f};
    struct Visitor {
        float u;
        float v;
        float operator()(const Brush& l) const { return brush_weight(l, u, v); }
        float operator()(const LinearGradient& l) const { return linear_weight(l.gradient, u, v); }
        float operator()(const RadialGradient& l) const { return radial_weight(l.gradient, u, v); }
        float operator()(const AiMask& l) const { return ai_mask_weight(l, u, v); }
    };
    return {params, std::visit(Visitor{u, v}, layer)};
}

void zone_b_pixel(std::size_t index, float* rgb, std::span<const LocalAdjustmentLayer> layers,
                  std::uint32_t width, std::uint32_t height) {
    apply_layers(index, rgb, layers, width, height);
}

void zone_b_range(std::size_t first, float* px, std::size_t count, std::span<const LocalAdjustmentLayer> layers,
                  std::uint32_t width, std::uint32_t height) {
    std::size_t k = 0;
#ifdef CORLITH_VECTOR_LANES
    for (; k + 4 <= count; k += 4) apply_layers4(first + k, px + k * 4, layers, width, height);
#endif
    for (; k < count; ++k) apply_layers(first + k, px + k * 4, layers, width, height);
}

std::vector<float> run_zone_b(std::span<const LocalAdjustmentLayer> layers, std::span<const float> input,
                              std::uint32_t width, std::uint32_t height) {
    std::vector<float> out(input.begin(), input.end());
    if (layers.empty()) return out;
    const std::size_t n = std::size_t{width} * height;
    float* o = out.data();
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) { zone_b_range(b, o + b * 4, e - b, layers, width, height); });
    return out;
}

}  // namespace corlith::dag
