// Zone B: local-adjustment layers applied through their mask weights.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/dag/layer_geometry.hpp"
#include "domain/model/local_adjustments.hpp"
#include "domain/model/mask_values.hpp"

namespace corlith::dag {

using model::LocalAdjustmentParams;

// The four kinds of local-adjustment layer, in this order.
struct Brush {
    std::string id;
    std::vector<BrushStroke> strokes;
    // The strokes' own adjustment values are not used: the layer's are.
    LocalAdjustmentParams params;
    bool enabled = true;

    bool operator==(const Brush&) const = default;
};

struct LinearGradient {
    std::string id;
    GradientDef gradient;
    bool enabled = true;

    bool operator==(const LinearGradient&) const = default;
};

struct RadialGradient {
    std::string id;
    RadialGradientDef gradient;
    bool enabled = true;

    bool operator==(const RadialGradient&) const = default;
};

struct AiMask {
    std::string id;
    std::string label;
    // Row-major, one value per mask pixel.
    model::MaskValues mask;
    std::uint32_t mask_width = 0;
    std::uint32_t mask_height = 0;
    LocalAdjustmentParams params;
    bool invert = false;
    bool enabled = true;
    // What was asked for ("subject", "hair", "custom" ...) and whether a model made the values
    // (else a simple mask stood in): kept with the layer so the screens can say so after a restart.
    std::string target = {};
    bool made_by_model = false;

    bool operator==(const AiMask&) const = default;
};

using LocalAdjustmentLayer = std::variant<Brush, LinearGradient, RadialGradient, AiMask>;

const std::string& layer_id(const LocalAdjustmentLayer& layer);
bool layer_enabled(const LocalAdjustmentLayer& layer);
// The adjustment values the layer applies.
const LocalAdjustmentParams& layer_params(const LocalAdjustmentLayer& layer);

struct MaskSample {
    const LocalAdjustmentParams* params;
    float weight;
};

// The layer's parameters and its weight at normalised position (u, v). An AI mask is sampled
// bilinearly at the point (u, v), its values standing at the centres of its cells; a render
// samples it at each pixel's centre, so a mask of the render's own size gives its values unchanged.
MaskSample mask_weight(const LocalAdjustmentLayer& layer, float u, float v);

namespace detail {
// What a layer's parameters change, with the factors that do not depend on the pixel worked out
// once (each the same single operation the per-pixel formula starts with).
struct LayerAdjust {
    bool exposure, temperature, tint, saturation, clarity;
    float exposure_stops, temperature_k, tint_k, saturation_k, clarity_k;
    explicit LayerAdjust(const LocalAdjustmentParams& p);
    bool changes_anything() const { return exposure || temperature || tint || saturation || clarity; }
};

// Where a pixel centre falls between two mask cells along one side: cells i0 and i1 (the same one at
// the edges), and the fraction f of the way from i0 to i1.
struct MaskTap {
    std::uint32_t i0 = 0, i1 = 0;
    float f = 0.0f;
};
// Pixel `index` of a side of `size` pixels over a mask side of `cells` cells, the pixel's centre
// taken to the mask's cell centres: (index + 0.5) × cells / size − 0.5, limited to the mask.
MaskTap mask_tap(std::uint32_t index, std::uint32_t size, std::uint32_t cells);

// One segment of a brush stroke as the weight formula reads it, with the constants of its stroke.
// Where everything is finite (`shortcuts`), a squared distance d² to the first point at or beyond
// far2 is certainly beyond the radius, and one below core2 certainly inside the hard core and the
// radius, margins included.
struct BrushSegment {
    float x0, y0, gx, gy, l2;
    float radius, inner, ramp;        // ramp: radius − inner
    float pressure0, pressure_step;   // the first point's pressure, and the second's minus it
    float flow, density;
    float far2, core2;
    bool shortcuts;
};
// Where a segment can reach, in pixels: its bounding box widened by the radius and a margin well
// beyond float rounding (the whole image when a coordinate is not finite); for a segment longer
// than its radius, also what a row's columns need to narrow the box down to that row.
struct SegmentBox {
    std::uint32_t x_lo, x_hi, y_lo, y_hi;
    bool per_row;
    double x0, y0, gx, gy, reach;  // reach: the radius with the margin
};
struct SegmentRun {
    std::uint32_t first, end;
};
// A brush layer's segments prepared for one render size: every segment that can reach a pixel, in
// the order the weight formula sums them, and for each band of kBandRows rows the runs of those
// that may reach into it. A row takes its band's segments one after another, each over the columns
// it can reach: every pixel sums the segments it can be near in the formula's order, so the sum is
// the formula's, at a cost that follows the area the stroke covers.
struct BrushIndex {
    static constexpr std::uint32_t kBandRows = 8;
    BrushIndex(const Brush& layer, std::uint32_t width, std::uint32_t height);

    // The columns of row y that segment i can reach: first > last when none.
    std::pair<std::uint32_t, std::uint32_t> columns(std::uint32_t i, std::uint32_t y) const;

    std::uint32_t width = 0, height = 0;
    std::vector<BrushSegment> segments;
    std::vector<SegmentBox> boxes;          // one per segment
    std::vector<std::uint32_t> band_start;  // the runs of band b: runs[band_start[b] .. band_start[b + 1])
    std::vector<SegmentRun> runs;
};

struct PlannedLayer {
    const LocalAdjustmentLayer* layer;
    LayerAdjust adjust;
    // AI masks: the taps of every image column and row, and whether every column falls on a cell.
    std::vector<MaskTap> mask_columns, mask_rows;
    bool columns_on_cells = false;
    // Brush layers: the segment index, and the layer's place among the plan's brush layers.
    std::optional<BrushIndex> brush;
    std::size_t brush_slot = 0;
};
}  // namespace detail

// The layers of one render prepared once: only those that can change a pixel are kept (a disabled
// layer, an empty mask or a layer whose parameters are all 0 changes none), with their constants,
// for AI masks the taps of every image column and row, and for brushes their segment index. Refers
// to the list it is made from, which must outlive it.
class ZoneBPlan {
public:
    ZoneBPlan(std::span<const LocalAdjustmentLayer> layers, std::uint32_t width, std::uint32_t height);
    // No layers at all: the stage is a copy (with layers, every pixel is at least clamped).
    bool empty() const { return empty_; }
    // Pixels first .. first + count - 1 (row-major), stored contiguously at `px`, changed in place,
    // with blocks of `lanes` pixels (4, 8 where the processor has AVX2, 16 where it has AVX-512; the
    // widest it has by default) and the rest one by one. The lane count never changes a result.
    void apply(std::size_t first, float* px, std::size_t count, int lanes = 16) const;

    std::vector<detail::PlannedLayer> layers;
    std::uint32_t width, height;
    std::size_t brush_layers = 0;

private:
    bool empty_;
};

// Pixel `index` (row-major) of a width × height image, R, G, B changed in place.
void zone_b_pixel(std::size_t index, float* rgb, std::span<const LocalAdjustmentLayer> layers,
                  std::uint32_t width, std::uint32_t height);

std::vector<float> run_zone_b(std::span<const LocalAdjustmentLayer> layers, std::span<const float> input,
                              std::uint32_t width, std::uint32_t height);

}  // namespace corlith::dag
