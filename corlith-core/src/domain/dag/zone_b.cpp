/*
 * Applies local adjustment layers (brushes, linear and radial gradients, AI masks) to an RGBA
 * float image, each layer weighted per pixel by its mask. run_zone_b builds one ZoneBPlan, which
 * prepares mask taps and a BrushIndex for the layers that matter, and then calls its const apply
 * on pixel ranges that share the plan. apply picks the widest lanes both asked for and present on
 * the processor; the same .inc templates are included into zb, zb8 and zb16 to give each width its
 * own code. zone_b_pixel does one pixel straight from the layers without a plan, using the helpers
 * in zb.
 */
#include "domain/dag/zone_b.hpp"

#include "domain/dag/lanes_target.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "domain/dag/lanes.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/dag/pixel_math.hpp"

namespace corlith::dag {
namespace {

constexpr float kMaskEps = 1.1920929e-7f;

// A NaN fails the first comparison and becomes 0, so the result is within [0, 0.5] for every
// input.
float clamp_feather(float f) {
    f = f > 0.0f ? f : 0.0f;
    return f < 0.5f ? f : 0.5f;
}

// Position s on a mask side of `cells` cells, in cell-centre units (cell i's centre at i): the two
// cells around it and the fraction between them. Before the first centre (NaN included) and past
// the last, the edge cell alone.
detail::MaskTap tap_at(double s, std::uint32_t cells) {
    if (!(s > 0.0)) return {0, 0, 0.0f};
    // cells must be at least 1, since 0 would wrap round here; the callers rule out empty masks
    // first.
    const std::uint32_t last = cells - 1;
    if (s >= static_cast<double>(last)) return {last, last, 0.0f};
    // s now lies strictly between 0 and last, so the cast rounds down and i0 + 1 is still a valid
    // cell.
    const auto i0 = static_cast<std::uint32_t>(s);
    return {i0, i0 + 1, static_cast<float>(s - static_cast<double>(i0))};
}

// A mask shorter than its declared size reads 0 past its end.
float mask_value(const AiMask& layer, std::uint64_t index) {
    return index < layer.mask.size() ? layer.mask[index] : 0.0f;
}

}  // namespace

namespace detail {

// For 4 pixels over 2 cells, pixel 0 gives s = -0.25 and takes cell 0 alone, while pixel 1 gives
// 0.25 and blends cells 0 and 1. With equal sizes s is the index itself and the fraction is 0.
MaskTap mask_tap(std::uint32_t index, std::uint32_t size, std::uint32_t cells) {
    // ((2 index + 1) × cells − size) / (2 size): exact integers over one division, so a mask of the
    // render's own size lands on its cells exactly.
    const double s = (static_cast<double>(2 * std::uint64_t{index} + 1) * cells - static_cast<double>(size)) /
                     (2.0 * static_cast<double>(size));
    return tap_at(s, cells);
}

namespace {

// How far beyond a segment's radius a pixel is still taken as within reach, for coordinates up to
// `magnitude`: orders of magnitude more than the float rounding of the distance the formula computes.
double reach_margin(double magnitude) { return 1e-4 * (1.0 + magnitude); }

// The nearest float at least (at most) d.
float float_at_least(double d) {
    // The cast rounds to the nearest float, which may fall just below d; one step up is then
    // enough.
    const auto f = static_cast<float>(d);
    return static_cast<double>(f) >= d ? f : std::nextafter(f, std::numeric_limits<float>::infinity());
}
float float_at_most(double d) {
    const auto f = static_cast<float>(d);
    return static_cast<double>(f) <= d ? f : std::nextafter(f, -std::numeric_limits<float>::infinity());
}

// The pixels of a side of `size` whose corner positions p / size may lie in [lo, hi], one more on
// each end; first > last when there are none.
std::pair<std::int64_t, std::int64_t> pixel_span(double lo, double hi, std::uint32_t size) {
    // For size 100, [0.253, 0.307] gives pixels 24 to 32: 25 and 31 after rounding outwards, then
    // one more on each side.
    const double last = static_cast<double>(size) - 1.0;
    const double a = std::max(std::floor(lo * size) - 1.0, 0.0);
    const double b = std::min(std::ceil(hi * size) + 1.0, last);
    // Negated so that NaN limits also give the empty span. Past this line both ends lie in [0,
    // last], so the casts can't overflow.
    if (!(a <= b)) return {1, 0};
    return {static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)};
}

}  // namespace

// Flattens the strokes into segments, each with a box of the pixels it may reach, and lists for
// every band of kBandRows rows the segments whose boxes touch it. segments and boxes share one
// index, and every band keeps the segments in stroke order.
BrushIndex::BrushIndex(const Brush& layer, std::uint32_t w, std::uint32_t h) : width(w), height(h) {
    // height - 1 and width - 1 below would wrap round for an empty render.
    if (width == 0 || height == 0) return;
    const std::uint32_t bands = (height + kBandRows - 1) / kBandRows;
    std::vector<std::vector<SegmentRun>> per_band(bands);
    for (const BrushStroke& stroke : layer.strokes) {
        const std::size_t n = stroke.points.size();
        if (n < 2) continue;
        const float radius = stroke.size * 0.5f;
        // The formula's distance is never below 0: a radius that is not above 0 reaches no pixel.
        if (!(radius > 0.0f)) continue;
        // Size 0.2 and feather 0.1 give radius 0.1, inner 0.05 and a ramp of 0.05.
        const float inner = stroke.feather * (-0.5f) + radius;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const StrokePoint& p0 = stroke.points[i];
            const StrokePoint& p1 = stroke.points[i + 1];
            BrushSegment s{};
            s.x0 = point_x(p0);
            s.y0 = point_y(p0);
            s.gx = point_x(p1) - s.x0;
            s.gy = point_y(p1) - s.y0;
            s.l2 = s.gy * s.gy + s.gx * s.gx;
            s.radius = radius;
            s.inner = inner;
            s.ramp = radius - inner;
            s.pressure0 = point_pressure(p0);
            s.pressure_step = point_pressure(p1) - point_pressure(p0);
            s.flow = stroke.flow;
            s.density = stroke.density;

            const double x0 = s.x0, y0 = s.y0, x1 = point_x(p1), y1 = point_y(p1), r = radius;
            const bool finite = std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
                                std::isfinite(r);
            // The box starts as the whole render. A segment with a coordinate or radius that is
            // not finite keeps it, so it is listed in every band and has no shortcuts.
            SegmentBox box{0, width - 1, 0, height - 1, false, x0, y0, x1 - x0, y1 - y0, 0.0};
            if (finite) {
                const double margin =
                    reach_margin(std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1), r}));
                box.reach = r + margin;
                const auto xs = pixel_span(std::min(x0, x1) - box.reach, std::max(x0, x1) + box.reach, width);
                const auto ys = pixel_span(std::min(y0, y1) - box.reach, std::max(y0, y1) + box.reach, height);
                // The skip comes before either push_back, so segments and boxes stay in step.
                if (xs.first > xs.second || ys.first > ys.second) continue;
                box.x_lo = static_cast<std::uint32_t>(xs.first);
                box.x_hi = static_cast<std::uint32_t>(xs.second);
                box.y_lo = static_cast<std::uint32_t>(ys.first);
                box.y_hi = static_cast<std::uint32_t>(ys.second);
                const double length = std::sqrt(box.gx * box.gx + box.gy * box.gy);
                // A segment no longer than its radius covers much the same columns in each row it
                // reaches, so its plain box is enough.
                box.per_row = length > r;
                s.shortcuts = std::isfinite(s.inner);
                if (s.shortcuts) {
                    // Squared distances to the first point: beyond the radius plus the segment's
                    // length, or inside the smaller of the core and the radius, each with the margin
                    // to spare.
                    const double far = (r + length) * (1.0 + 1e-4) + margin;
                    // A pixel farther from the first point than radius plus length can't be within
                    // the radius of any point on the segment. With radius 0.1 and length 0.3 this
                    // limit is a little above 0.16; rounding up keeps borderline pixels on the
                    // near side of it.
                    s.far2 = float_at_least(far * far);
                    const double core = std::min<double>(s.inner, r) * (1.0 - 1e-4) - margin;
                    // A squared distance is never negative, so -1 means that no pixel counts as
                    // inside the core.
                    s.core2 = core > 0.0 ? float_at_most(core * core) : -1.0f;
                }
            }
            const auto index = static_cast<std::uint32_t>(segments.size());
            segments.push_back(s);
            boxes.push_back(box);
            for (std::uint32_t b = box.y_lo / kBandRows; b <= box.y_hi / kBandRows; ++b) {
                std::vector<SegmentRun>& band = per_band[b];
                // Indices only rise, so looking at the last run is enough: segments 3, 4 and 6
                // become the runs [3, 5) and [6, 7).
                if (!band.empty() && band.back().end == index) ++band.back().end;
                else band.push_back({index, index + 1});
            }
        }
    }
    band_start.reserve(bands + 1);
    // The runs of band b are runs[band_start[b]] up to, but not including, runs[band_start[b +
    // 1]]; the leading 0 and one entry per band make that hold for the first and last band too.
    band_start.push_back(0);
    for (const std::vector<SegmentRun>& b : per_band) {
        runs.insert(runs.end(), b.begin(), b.end());
        band_start.push_back(static_cast<std::uint32_t>(runs.size()));
    }
}

// The columns of row y that segment i may reach, both ends included; {1, 0} stands for none. The
// range may be too wide but is meant to leave out no pixel within the radius, which is why it
// works with reach rather than the bare radius.
std::pair<std::uint32_t, std::uint32_t> BrushIndex::columns(std::uint32_t i, std::uint32_t y) const {
    const SegmentBox& b = boxes[i];
    if (y < b.y_lo || y > b.y_hi) return {1, 0};
    if (!b.per_row) return {b.x_lo, b.x_hi};
    // Within reach of row v only the part of the segment whose height lies within reach of v can
    // be, and only the columns within reach of that part's width.
    const double v = static_cast<double>(y) / height;
    // ta and tb bound the part of the segment that matters, as fractions of its length. A level
    // segment keeps the whole of it or is out of reach altogether.
    double ta = 0.0, tb = 1.0;
    if (b.gy != 0.0) {
        // With y0 = 0.2, gy = 0.4, reach 0.1 and v = 0.2 this gives -0.25 and 0.25, cut to [0,
        // 0.25] below. A segment that runs upwards has a negative gy and yields the two in
        // reverse, hence the swap.
        ta = (v - b.reach - b.y0) / b.gy;
        tb = (v + b.reach - b.y0) / b.gy;
        if (ta > tb) std::swap(ta, tb);
        ta = std::max(ta, 0.0);
        tb = std::min(tb, 1.0);
        if (ta > tb) return {1, 0};
    } else if (std::fabs(v - b.y0) > b.reach) {
        return {1, 0};
    }
    const double xa = b.x0 + ta * b.gx, xb = b.x0 + tb * b.gx;
    const auto xs = pixel_span(std::min(xa, xb) - b.reach, std::max(xa, xb) + b.reach, width);
    // The row's own span may stick out past the box, so the two are intersected.
    const auto lo = std::max<std::int64_t>(xs.first, b.x_lo), hi = std::min<std::int64_t>(xs.second, b.x_hi);
    if (lo > hi) return {1, 0};
    return {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
}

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
// Calls the library function lane by lane, so a block gets the same values as single pixels do.
template <typename V>
CORLITH_LANES_INLINE V vexp2(V x) {
    return map_lanes(x, [](float a) { return std::exp2(a); });
}
#if defined(__x86_64__)
// The processor's square root, correctly rounded as std::sqrt's: the same bits, four at once.
CORLITH_LANES_INLINE V4 vsqrt(V4 x) { return (V4)_mm_sqrt_ps((__m128)x); }
#endif
#endif
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/zone_b_lanes.inc"
}  // namespace zb

#if defined(__x86_64__) && defined(CORLITH_VECTOR_LANES)
// Tells ZoneBPlan::apply that zb8 and zb16 exist in this build.
#define CORLITH_ZONE_B_WIDE 1
// The code up to the matching end uses AVX2 instructions and may run only after cpu_has_avx2 has
// said yes, as apply checks; zb16 below depends on cpu_has_avx512 in the same way.
CORLITH_TARGET_BEGIN(CORLITH_AVX2_TARGET)
namespace zb8 {
// movemask gathers the sign bit of each lane, which is enough because a comparison sets a lane to
// all ones or all zeros.
[[gnu::always_inline]] inline bool any(M8 m) { return _mm256_movemask_ps((__m256)m) != 0; }
[[gnu::always_inline]] inline V8 vsqrt(V8 x) { return (V8)_mm256_sqrt_ps((__m256)x); }
#include "domain/dag/lane_ops.inc"
#include "domain/dag/planes_lanes.inc"
#include "domain/dag/doubles_avx2.inc"
#include "domain/dag/power_lanes.inc"
#include "domain/dag/exp2_lanes.inc"
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/zone_b_lanes.inc"
void apply_range(const ZoneBPlan& plan, std::size_t first, float* px, std::size_t count) {
    layers_range<V8, float>(plan, first, px, count);
}
}  // namespace zb8
CORLITH_TARGET_END

CORLITH_TARGET_BEGIN(CORLITH_AVX512_TARGET)
namespace zb16 {
// Sets one bit for each lane that is not zero.
[[gnu::always_inline]] inline bool any(M16 m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
[[gnu::always_inline]] inline V16 vsqrt(V16 x) { return (V16)_mm512_maskz_sqrt_ps(0xFFFF, (__m512)x); }
#include "domain/dag/lane_ops.inc"
#include "domain/dag/planes_lanes.inc"
#include "domain/dag/doubles_avx512.inc"
#include "domain/dag/power_lanes.inc"
#include "domain/dag/exp2_lanes.inc"
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/zone_b_lanes.inc"
void apply_range(const ZoneBPlan& plan, std::size_t first, float* px, std::size_t count) {
    layers_range<V16, float>(plan, first, px, count);
}
}  // namespace zb16
CORLITH_TARGET_END
#endif

}  // namespace detail

const std::string& layer_id(const LocalAdjustmentLayer& layer) {
    // The written return type matters: without it the lambda would return a copy, and the function
    // a reference to a string already destroyed.
    return std::visit([](const auto& l) -> const std::string& { return l.id; }, layer);
}

bool layer_enabled(const LocalAdjustmentLayer& layer) {
    return std::visit([](const auto& l) { return l.enabled; }, layer);
}

// Gradients keep their settings inside the gradient and the other layers hold them directly, so
// each type has its own overload. The reference points into the layer and lasts only as long as it
// does.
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
// Also guards the tap functions, which need at least one cell on each side.
bool mask_is_empty(const AiMask& layer) {
    return layer.mask.empty() || layer.mask_width == 0 || layer.mask_height == 0;
}

float ai_mask_weight(const AiMask& layer, const detail::MaskTap& column, const detail::MaskTap& row) {
    if (mask_is_empty(layer)) return 0.0f;
    return detail::zb::ai_value_weight(layer, detail::zb::ai_mask_value<float>(layer, &column, row, false));
}

// The tap of normalised position x on a mask side: x × cells in cell units, less the half cell to
// its centre.
detail::MaskTap tap_of_position(float x, std::uint32_t cells) {
    // Position 0.5 on 4 cells gives 1.5, halfway between cells 1 and 2.
    return tap_at(static_cast<double>(x) * cells - 0.5, cells);
}
}  // namespace

// The settings come back even when the weight is 0, as a pointer into the layer, which must
// outlive the sample.
MaskSample mask_weight(const LocalAdjustmentLayer& layer, float u, float v) {
    const LocalAdjustmentParams* params = &layer_params(layer);
    if (!layer_enabled(layer)) return {params, 0.0f};
    if (const AiMask* a = std::get_if<AiMask>(&layer)) {
        if (mask_is_empty(*a)) return {params, 0.0f};
        return {params, ai_mask_weight(*a, tap_of_position(u, a->mask_width), tap_of_position(v, a->mask_height))};
    }
    return {params, detail::zb::shape_weight(layer, u, v)};
}

// Runs every layer in list order on one pixel, each on the colours the one before left. width and
// height must not be 0, and index counts pixels, not floats.
void zone_b_pixel(std::size_t index, float* rgb, std::span<const LocalAdjustmentLayer> layers,
                  std::uint32_t width, std::uint32_t height) {
    const auto x = static_cast<std::uint32_t>(index % width);
    const auto y = static_cast<std::uint32_t>(index / width);
    const float u = static_cast<float>(x) / static_cast<float>(width);
    const float v = static_cast<float>(y) / static_cast<float>(height);
    float r = rgb[0];
    float g = rgb[1];
    float b = rgb[2];
    for (const LocalAdjustmentLayer& layer : layers) {
        MaskSample m = mask_weight(layer, u, v);
        // An AI mask at this pixel's centre.
        const AiMask* a = std::get_if<AiMask>(&layer);
        // mask_weight took the pixel's corner, which suits the shapes; an AI mask is sampled again
        // at the centre. For pixel 1 of 4 on 4 cells the corner gives 0.5, between two cells, and
        // the centre exactly cell 1.
        if (a != nullptr && layer_enabled(layer) && !mask_is_empty(*a)) {
            m.weight = ai_mask_weight(*a, detail::mask_tap(x, width, a->mask_width),
                                      detail::mask_tap(y, height, a->mask_height));
        }
        detail::zb::adjust_lanes(detail::LayerAdjust(*m.params), m.weight, r, g, b);
    }
    // This runs for an empty layer list too, whereas run_zone_b then returns its input as it came.
    rgb[0] = clamp01(r);
    rgb[1] = clamp01(g);
    rgb[2] = clamp01(b);
}

// Keeps only layers that are enabled, change something and, for AI masks, have cells. The plan
// stores pointers to them, so the layers must outlive it. empty_ tells whether the given list was
// empty, not whether any layer was kept.
ZoneBPlan::ZoneBPlan(std::span<const LocalAdjustmentLayer> all, std::uint32_t w, std::uint32_t h)
    : width(w), height(h), empty_(all.empty()) {
    for (const LocalAdjustmentLayer& layer : all) {
        if (!layer_enabled(layer)) continue;
        detail::PlannedLayer planned{&layer, detail::LayerAdjust(layer_params(layer)), {}, {}, false, std::nullopt, 0};
        if (!planned.adjust.changes_anything()) continue;
        if (const AiMask* a = std::get_if<AiMask>(&layer)) {
            if (mask_is_empty(*a)) continue;
            planned.mask_columns.resize(width);
            planned.columns_on_cells = true;
            for (std::uint32_t x = 0; x < width; ++x) {
                planned.mask_columns[x] = detail::mask_tap(x, width, a->mask_width);
                // Stays true only if every column falls on a single cell, as with a mask as wide
                // as the render.
                planned.columns_on_cells = planned.columns_on_cells && planned.mask_columns[x].f == 0.0f;
            }
            planned.mask_rows.resize(height);
            for (std::uint32_t y = 0; y < height; ++y) planned.mask_rows[y] = detail::mask_tap(y, height, a->mask_height);
        } else if (const Brush* brush = std::get_if<Brush>(&layer)) {
            planned.brush.emplace(*brush, width, height);
            // Numbers the kept brush layers 0, 1, 2 and so on; brush_layers ends up as their
            // count.
            planned.brush_slot = brush_layers++;
        }
        layers.push_back(std::move(planned));
    }
}

// px points at pixel number `first`, not at the start of the image; the plan needs that number to
// find the pixel's row and column.
void ZoneBPlan::apply(std::size_t first, float* px, std::size_t count, int lanes) const {
#ifdef CORLITH_ZONE_B_WIDE
    // lanes is an upper limit: 16 without AVX-512 falls through to eight lanes, and without AVX2
    // to the default code.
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

// input must hold four floats for each of the width × height pixels. The work is done in place on
// a copy.
std::vector<float> run_zone_b(std::span<const LocalAdjustmentLayer> layers, std::span<const float> input,
                              std::uint32_t width, std::uint32_t height) {
    std::vector<float> out(input.begin(), input.end());
    if (layers.empty()) return out;
    const ZoneBPlan plan(layers, width, height);
    const std::size_t n = std::size_t{width} * height;
    float* o = out.data();
    // Each range writes only its own pixels, and the plan is only read, so ranges don't depend on
    // one another.
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) { plan.apply(b, o + b * 4, e - b); });
    return out;
}

}  // namespace corlith::dag
