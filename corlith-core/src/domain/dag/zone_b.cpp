#include "domain/dag/zone_b.hpp"

#include "domain/dag/lanes_target.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "domain/dag/lanes.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/dag/pixel_math.hpp"

namespace corlith::dag {
namespace {

constexpr float kMaskEps = 1.1920929e-7f;

float clamp_feather(float f) {
    f = f > 0.0f ? f : 0.0f;
    return f < 0.5f ? f : 0.5f;
}

// The cell of a mask side of `cells` cells at normalised position x: floor(x × cells) as an unsigned
// 32-bit index (negative and NaN give 0, too large saturates), limited to the last cell.
std::uint32_t mask_cell(float x, std::uint32_t cells) {
    const float f = std::floor(x * static_cast<float>(cells));
    std::uint32_t i = 0;
    if (f >= 4294967296.0f) i = 0xFFFFFFFFu;
    else if (f > 0.0f) i = static_cast<std::uint32_t>(f);
    return i < cells - 1 ? i : cells - 1;
}

// A mask shorter than its declared size reads 0 past its end.
float mask_value(const AiMask& layer, std::uint64_t index) {
    return index < layer.mask.size() ? layer.mask[index] : 0.0f;
}

}  // namespace

namespace detail {

LayerAdjust::LayerAdjust(const LocalAdjustmentParams& p)
    : exposure(p.exposure != 0.0f),
      temperature(p.temperature != 0.0f),
      tint(p.tint != 0.0f),
      saturation(p.saturation != 0.0f),
      clarity(p.clarity != 0.0f),
      exposure_stops(p.exposure),
      temperature_k(p.temperature * 0.01f),
      tint_k(p.tint * (-0.01f)),
      saturation_k(p.saturation * 0.01f),
      clarity_k((p.clarity * 0.01f) * 0.5f) {}

// The default instruction set: the one-pixel lane and blocks of four.
namespace zb {
#include "domain/dag/planes_lanes.inc"
#ifdef CORLITH_VECTOR_LANES
template <typename V>
CORLITH_LANES_INLINE V vexp2(V x) {
    return map_lanes(x, [](float a) { return std::exp2(a); });
}
#endif
#include "domain/dag/zone_b_lanes.inc"
}  // namespace zb

#if defined(__x86_64__) && defined(CORLITH_VECTOR_LANES)
#define CORLITH_ZONE_B_WIDE 1
CORLITH_TARGET_BEGIN(CORLITH_AVX2_TARGET)
namespace zb8 {
[[gnu::always_inline]] inline bool any(M8 m) { return _mm256_movemask_ps((__m256)m) != 0; }
#include "domain/dag/lane_ops.inc"
#include "domain/dag/planes_lanes.inc"
#include "domain/dag/doubles_avx2.inc"
#include "domain/dag/power_lanes.inc"
#include "domain/dag/exp2_lanes.inc"
#include "domain/dag/zone_b_lanes.inc"
void apply_range(const ZoneBPlan& plan, std::size_t first, float* px, std::size_t count) {
    layers_range<V8, float>(plan, first, px, count);
}
}  // namespace zb8
CORLITH_TARGET_END

CORLITH_TARGET_BEGIN(CORLITH_AVX512_TARGET)
namespace zb16 {
[[gnu::always_inline]] inline bool any(M16 m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
#include "domain/dag/lane_ops.inc"
#include "domain/dag/planes_lanes.inc"
#include "domain/dag/doubles_avx512.inc"
#include "domain/dag/power_lanes.inc"
#include "domain/dag/exp2_lanes.inc"
#include "domain/dag/zone_b_lanes.inc"
void apply_range(const ZoneBPlan& plan, std::size_t first, float* px, std::size_t count) {
    layers_range<V16, float>(plan, first, px, count);
}
}  // namespace zb16
CORLITH_TARGET_END
#endif

}  // namespace detail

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

namespace {
float ai_mask_weight(const AiMask& layer, float u, float v) {
    if (layer.mask.empty() || layer.mask_width == 0 || layer.mask_height == 0) return 0.0f;
    const std::uint64_t index =
        std::uint64_t{mask_cell(v, layer.mask_height)} * layer.mask_width + mask_cell(u, layer.mask_width);
    return detail::zb::ai_value_weight(layer, mask_value(layer, index));
}
}  // namespace

MaskSample mask_weight(const LocalAdjustmentLayer& layer, float u, float v) {
    const LocalAdjustmentParams* params = &layer_params(layer);
    if (!layer_enabled(layer)) return {params, 0.0f};
    if (const AiMask* a = std::get_if<AiMask>(&layer)) return {params, ai_mask_weight(*a, u, v)};
    return {params, detail::zb::shape_weight(layer, u, v)};
}

void zone_b_pixel(std::size_t index, float* rgb, std::span<const LocalAdjustmentLayer> layers,
                  std::uint32_t width, std::uint32_t height) {
    const float u = static_cast<float>(index % width) / static_cast<float>(width);
    const float v = static_cast<float>(index / width) / static_cast<float>(height);
    float r = rgb[0];
    float g = rgb[1];
    float b = rgb[2];
    for (const LocalAdjustmentLayer& layer : layers) {
        const MaskSample m = mask_weight(layer, u, v);
        detail::zb::adjust_lanes(detail::LayerAdjust(*m.params), m.weight, r, g, b);
    }
    rgb[0] = clamp01(r);
    rgb[1] = clamp01(g);
    rgb[2] = clamp01(b);
}

ZoneBPlan::ZoneBPlan(std::span<const LocalAdjustmentLayer> all, std::uint32_t w, std::uint32_t h)
    : width(w), height(h), empty_(all.empty()) {
    for (const LocalAdjustmentLayer& layer : all) {
        if (!layer_enabled(layer)) continue;
        detail::PlannedLayer planned{&layer, detail::LayerAdjust(layer_params(layer)), {}};
        if (!planned.adjust.changes_anything()) continue;
        if (const AiMask* a = std::get_if<AiMask>(&layer)) {
            if (a->mask.empty() || a->mask_width == 0 || a->mask_height == 0) continue;
            planned.mask_column.resize(width);
            for (std::uint32_t x = 0; x < width; ++x) {
                planned.mask_column[x] = mask_cell(static_cast<float>(x) / static_cast<float>(width), a->mask_width);
            }
        }
        layers.push_back(std::move(planned));
    }
}

void ZoneBPlan::apply(std::size_t first, float* px, std::size_t count, int lanes) const {
#ifdef CORLITH_ZONE_B_WIDE
    if (lanes == 16 && detail::cpu_has_avx512()) return detail::zb16::apply_range(*this, first, px, count);
    if (lanes >= 8 && detail::cpu_has_avx2()) return detail::zb8::apply_range(*this, first, px, count);
#endif
    (void)lanes;
#ifdef CORLITH_VECTOR_LANES
    detail::zb::layers_range<detail::V4, float>(*this, first, px, count);
#else
    detail::zb::layers_range<float>(*this, first, px, count);
#endif
}

std::vector<float> run_zone_b(std::span<const LocalAdjustmentLayer> layers, std::span<const float> input,
                              std::uint32_t width, std::uint32_t height) {
    std::vector<float> out(input.begin(), input.end());
    if (layers.empty()) return out;
    const ZoneBPlan plan(layers, width, height);
    const std::size_t n = std::size_t{width} * height;
    float* o = out.data();
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) { plan.apply(b, o + b * 4, e - b); });
    return out;
}

}  // namespace corlith::dag
