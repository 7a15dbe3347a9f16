// The render engine's flat parameter record and the names by which commands and previews address it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corlith::json {
class Value;
}

namespace corlith::dag {

struct CurvePoint {
    float x = 0.0f;
    float y = 0.0f;

    bool operator==(const CurvePoint&) const = default;
};

using CurvePoints = std::vector<CurvePoint>;

enum class OutputProfile : std::uint8_t { SRgb = 0, AdobeRgb = 1, ProPhotoRgb = 2, DisplayP3 = 3 };

enum class RenderingIntent : std::uint8_t {
    Perceptual = 0,
    RelativeColorimetric = 1,
    AbsoluteColorimetric = 2,
    Saturation = 3,
};

// Member order is the order of the flat parameter map; slider values carry no range limits.
struct NodeParams {
    float temperature = 0.0f;
    float tint = 0.0f;
    float exposure = 0.0f;
    float contrast = 0.0f;
    float highlights = 0.0f;
    float shadows = 0.0f;
    float whites = 0.0f;
    float blacks = 0.0f;
    float vibrance = 0.0f;
    float saturation = 0.0f;
    float clarity = 0.0f;
    float dehaze = 0.0f;
    bool tone_curve_enabled = false;
    CurvePoints tone_curve_points;
    CurvePoints tone_curve_r;
    CurvePoints tone_curve_g;
    CurvePoints tone_curve_b;
    bool hsl_enabled = false;
    float hsl_red_hue = 0.0f;
    float hsl_red_saturation = 0.0f;
    float hsl_red_luminance = 0.0f;
    float hsl_orange_hue = 0.0f;
    float hsl_orange_saturation = 0.0f;
    float hsl_orange_luminance = 0.0f;
    float hsl_yellow_hue = 0.0f;
    float hsl_yellow_saturation = 0.0f;
    float hsl_yellow_luminance = 0.0f;
    float hsl_green_hue = 0.0f;
    float hsl_green_saturation = 0.0f;
    float hsl_green_luminance = 0.0f;
    float hsl_aqua_hue = 0.0f;
    float hsl_aqua_saturation = 0.0f;
    float hsl_aqua_luminance = 0.0f;
    float hsl_blue_hue = 0.0f;
    float hsl_blue_saturation = 0.0f;
    float hsl_blue_luminance = 0.0f;
    float hsl_purple_hue = 0.0f;
    float hsl_purple_saturation = 0.0f;
    float hsl_purple_luminance = 0.0f;
    float hsl_magenta_hue = 0.0f;
    float hsl_magenta_saturation = 0.0f;
    float hsl_magenta_luminance = 0.0f;
    bool color_grading_enabled = false;
    float cg_shadow_hue = 0.0f;
    float cg_shadow_saturation = 0.0f;
    float cg_midtone_hue = 0.0f;
    float cg_midtone_saturation = 0.0f;
    float cg_highlight_hue = 0.0f;
    float cg_highlight_saturation = 0.0f;
    float cg_global_hue = 0.0f;
    float cg_global_saturation = 0.0f;
    float cg_blending = 50.0f;
    float cg_balance = 0.0f;
    float sharpening_amount = 0.0f;
    float sharpening_radius = 1.0f;
    float sharpening_detail = 25.0f;
    float sharpening_masking = 0.0f;
    float noise_reduction_luminance = 0.0f;
    float noise_reduction_color = 0.0f;
    float noise_reduction_detail = 50.0f;
    bool enable_lens_profile = true;
    bool enable_distortion_correction = true;
    bool enable_vignetting_correction = true;
    bool enable_ca_correction = true;
    float crop_left = 0.0f;
    float crop_top = 0.0f;
    float crop_right = 1.0f;
    float crop_bottom = 1.0f;
    float rotation = 0.0f;
    bool flip_horizontal = false;
    bool flip_vertical = false;
    OutputProfile output_profile = OutputProfile::SRgb;
    bool soft_proofing_enabled = false;
    std::optional<std::string> soft_proof_profile;
    bool gamut_warning_enabled = false;
    RenderingIntent rendering_intent = RenderingIntent::RelativeColorimetric;

    bool operator==(const NodeParams&) const = default;
};

// The 53 parameter names; the number of each is its position.
enum class ParamId : std::uint8_t {
    Exposure,
    Contrast,
    Highlights,
    Shadows,
    Whites,
    Blacks,
    Temperature,
    Tint,
    Vibrance,
    Saturation,
    Clarity,
    Dehaze,
    Sharpening,
    NoiseReductionLuminance,
    NoiseReductionColor,
    CgShadowsHue,
    CgShadowsSaturation,
    CgMidtonesHue,
    CgMidtonesSaturation,
    CgHighlightsHue,
    CgHighlightsSaturation,
    CgGlobalHue,
    CgGlobalSaturation,
    CgBalance,
    CgBlending,
    ToneCurvePoints,
    ToneCurveR,
    ToneCurveG,
    ToneCurveB,
    HslRedHue,
    HslRedSaturation,
    HslRedLuminance,
    HslOrangeHue,
    HslOrangeSaturation,
    HslOrangeLuminance,
    HslYellowHue,
    HslYellowSaturation,
    HslYellowLuminance,
    HslGreenHue,
    HslGreenSaturation,
    HslGreenLuminance,
    HslAquaHue,
    HslAquaSaturation,
    HslAquaLuminance,
    HslBlueHue,
    HslBlueSaturation,
    HslBlueLuminance,
    HslPurpleHue,
    HslPurpleSaturation,
    HslPurpleLuminance,
    HslMagentaHue,
    HslMagentaSaturation,
    HslMagentaLuminance,
};

inline constexpr std::size_t kParamIdCount = 53;

// Exact, case-sensitive; the four curves also answer to their second names ("tone_curve_rgb", ...).
std::optional<ParamId> parse_param_id(std::string_view text);
// The first name, never the second.
std::string_view param_id_name(ParamId id);

bool is_curve_param(ParamId id);

// The f32 member a numeric id sets; null for the four curves.
float* numeric_member(NodeParams& params, ParamId id);
const float* numeric_member(const NodeParams& params, ParamId id);
// The point list a curve id sets; null for numeric ids.
CurvePoints* curve_member(NodeParams& params, ParamId id);

// A rejected parameter value: the parameter's name and what was wrong with the value.
struct ParamError {
    std::string param;
    std::string message;

    bool operator==(const ParamError&) const = default;
};

// A list of [x, y] pairs, in the given order, each number rounded to the nearest f32.
std::expected<CurvePoints, ParamError> parse_curve_points(const json::Value& value, ParamId id);

}  // namespace corlith::dag
