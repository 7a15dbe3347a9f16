// Zone B: local-adjustment layers applied through their mask weights.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/dag/layer_geometry.hpp"
#include "domain/model/local_adjustments.hpp"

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
    std::vector<float> mask;
    std::uint32_t mask_width = 0;
    std::uint32_t mask_height = 0;
    LocalAdjustmentParams params;
    bool invert = false;
    bool enabled = true;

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

// The layer's parameters and its weight at normalised position (u, v).
MaskSample mask_weight(const LocalAdjustmentLayer& layer, float u, float v);

// Pixel `index` (row-major) of a width × height image, R, G, B changed in place.
void zone_b_pixel(std::size_t index, float* rgb, std::span<const LocalAdjustmentLayer> layers,
                  std::uint32_t width, std::uint32_t height);

// Pixels first .. first + count - 1 (row-major), stored contiguously at `px`, changed in place.
void zone_b_range(std::size_t first, float* px, std::size_t count, std::span<const LocalAdjustmentLayer> layers,
                  std::uint32_t width, std::uint32_t height);

std::vector<float> run_zone_b(std::span<const LocalAdjustmentLayer> layers, std::span<const float> input,
                              std::uint32_t width, std::uint32_t height);

}  // namespace corlith::dag
