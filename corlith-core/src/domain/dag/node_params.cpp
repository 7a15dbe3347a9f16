#include "domain/dag/node_params.hpp"

#include <array>

#include "domain/dag/pixel_math.hpp"
#include "domain/json/value.hpp"

namespace corlith::dag {
namespace {

constexpr std::array<std::string_view, kParamIdCount> kNames = {
    "exposure",
    "contrast",
    "highlights",
    "shadows",
    "whites",
    "blacks",
    "temperature",
    "tint",
    "vibrance",
    "saturation",
    "clarity",
    "dehaze",
    "sharpening",
    "noise_reduction_luminance",
    "noise_reduction_color",
    "cg_shadows_hue",
    "cg_shadows_saturation",
    "cg_midtones_hue",
    "cg_midtones_saturation",
    "cg_highlights_hue",
    "cg_highlights_saturation",
    "cg_global_hue",
    "cg_global_saturation",
    "cg_balance",
    "cg_blending",
    "tone_curve_points",
    "tone_curve_r",
    "tone_curve_g",
    "tone_curve_b",
    "hsl_red_hue",
    "hsl_red_saturation",
    "hsl_red_luminance",
    "hsl_orange_hue",
    "hsl_orange_saturation",
    "hsl_orange_luminance",
    "hsl_yellow_hue",
    "hsl_yellow_saturation",
    "hsl_yellow_luminance",
    "hsl_green_hue",
    "hsl_green_saturation",
    "hsl_green_luminance",
    "hsl_aqua_hue",
    "hsl_aqua_saturation",
    "hsl_aqua_luminance",
    "hsl_blue_hue",
    "hsl_blue_saturation",
    "hsl_blue_luminance",
    "hsl_purple_hue",
    "hsl_purple_saturation",
    "hsl_purple_luminance",
    "hsl_magenta_hue",
    "hsl_magenta_saturation",
    "hsl_magenta_luminance",
};

// Second names of ids 25 to 28.
constexpr std::array<std::string_view, 4> kCurveAliases = {
    "tone_curve_rgb", "tone_curve_red", "tone_curve_green", "tone_curve_blue"};

constexpr std::size_t kFirstCurve = static_cast<std::size_t>(ParamId::ToneCurvePoints);

using FloatMember = float NodeParams::*;

// Indexed by id; the curve slots are null.
constexpr std::array<FloatMember, kParamIdCount> kFloatMembers = {
    &NodeParams::exposure,
    &NodeParams::contrast,
    &NodeParams::highlights,
    &NodeParams::shadows,
    &NodeParams::whites,
    &NodeParams::blacks,
    &NodeParams::temperature,
    &NodeParams::tint,
    &NodeParams::vibrance,
    &NodeParams::saturation,
    &NodeParams::clarity,
    &NodeParams::dehaze,
    &NodeParams::sharpening_amount,
    &NodeParams::noise_reduction_luminance,
    &NodeParams::noise_reduction_color,
    &NodeParams::cg_shadow_hue,
    &NodeParams::cg_shadow_saturation,
    &NodeParams::cg_midtone_hue,
    &NodeParams::cg_midtone_saturation,
    &NodeParams::cg_highlight_hue,
    &NodeParams::cg_highlight_saturation,
    &NodeParams::cg_global_hue,
    &NodeParams::cg_global_saturation,
    &NodeParams::cg_balance,
    &NodeParams::cg_blending,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &NodeParams::hsl_red_hue,
    &NodeParams::hsl_red_saturation,
    &NodeParams::hsl_red_luminance,
    &NodeParams::hsl_orange_hue,
    &NodeParams::hsl_orange_saturation,
    &NodeParams::hsl_orange_luminance,
    &NodeParams::hsl_yellow_hue,
    &NodeParams::hsl_yellow_saturation,
    &NodeParams::hsl_yellow_luminance,
    &NodeParams::hsl_green_hue,
    &NodeParams::hsl_green_saturation,
    &NodeParams::hsl_green_luminance,
    &NodeParams::hsl_aqua_hue,
    &NodeParams::hsl_aqua_saturation,
    &NodeParams::hsl_aqua_luminance,
    &NodeParams::hsl_blue_hue,
    &NodeParams::hsl_blue_saturation,
    &NodeParams::hsl_blue_luminance,
    &NodeParams::hsl_purple_hue,
    &NodeParams::hsl_purple_saturation,
    &NodeParams::hsl_purple_luminance,
    &NodeParams::hsl_magenta_hue,
    &NodeParams::hsl_magenta_saturation,
    &NodeParams::hsl_magenta_luminance,
};

constexpr std::array<CurvePoints NodeParams::*, 4> kCurveMembers = {
    &NodeParams::tone_curve_points, &NodeParams::tone_curve_r, &NodeParams::tone_curve_g,
    &NodeParams::tone_curve_b};

// Integers go to the nearest double first, then that double to the nearest f32.
bool number_to_f32(const json::Value& v, float& out) {
    double d = 0.0;
    if (!v.as_f64(d)) return false;
    out = nearest_f32(d);
    return true;
}

}  // namespace

std::optional<ParamId> parse_param_id(std::string_view text) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == text) return static_cast<ParamId>(i);
    }
    for (std::size_t i = 0; i < kCurveAliases.size(); ++i) {
        if (kCurveAliases[i] == text) return static_cast<ParamId>(kFirstCurve + i);
    }
    return std::nullopt;
}

std::string_view param_id_name(ParamId id) {
    const auto i = static_cast<std::size_t>(id);
    return i < kNames.size() ? kNames[i] : std::string_view{};
}

bool is_curve_param(ParamId id) {
    const auto i = static_cast<std::size_t>(id);
    return i >= kFirstCurve && i < kFirstCurve + kCurveMembers.size();
}

float* numeric_member(NodeParams& params, ParamId id) {
    const auto i = static_cast<std::size_t>(id);
    if (i >= kFloatMembers.size() || kFloatMembers[i] == nullptr) return nullptr;
    return &(params.*kFloatMembers[i]);
}

const float* numeric_member(const NodeParams& params, ParamId id) {
    return numeric_member(const_cast<NodeParams&>(params), id);
}

CurvePoints* curve_member(NodeParams& params, ParamId id) {
    if (!is_curve_param(id)) return nullptr;
    return &(params.*kCurveMembers[static_cast<std::size_t>(id) - kFirstCurve]);
}

std::expected<CurvePoints, ParamError> parse_curve_points(const json::Value& value, ParamId id) {
    const json::Array* items = value.if_array();
    if (items == nullptr) {
        return std::unexpected(ParamError{std::string(param_id_name(id)),
                                          "expected array of points, got " + json::to_text(value)});
    }
    CurvePoints points;
    points.reserve(items->size());
    for (const json::Value& item : *items) {
        const json::Array* pair = item.if_array();
        CurvePoint p;
        if (pair == nullptr || pair->size() != 2 || !number_to_f32((*pair)[0], p.x) ||
            !number_to_f32((*pair)[1], p.y)) {
            return std::unexpected(ParamError{std::string(param_id_name(id)),
                                              "expected [[x, y], ...], got item " + json::to_text(item)});
        }
        points.push_back(p);
    }
    return points;
}

}  // namespace corlith::dag
