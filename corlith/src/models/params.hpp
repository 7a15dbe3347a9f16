// The adjustment parameters as the UI addresses them: the 49 scalar ids with their defaults, and
// the four tone-curve channels. The ids are the core's parameter names; `flatKey` is the member
// under which the core's flat parameter map (get_active_params) writes the value, which for seven
// ids is the render engine's own member name.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace corlith::models {

struct ParamInfo {
    std::string_view id;
    double defaultValue;
    std::string_view flatKey;
};

inline constexpr std::size_t kParamCount = 49;

// In the order the UI tests ids: the 13 basic values first (also the order of a saved look).
inline constexpr std::array<ParamInfo, kParamCount> kParams{{
    {"exposure", 0.0, "exposure"},
    {"contrast", 0.0, "contrast"},
    {"highlights", 0.0, "highlights"},
    {"shadows", 0.0, "shadows"},
    {"whites", 0.0, "whites"},
    {"blacks", 0.0, "blacks"},
    {"temperature", 0.0, "temperature"},
    {"tint", 0.0, "tint"},
    {"vibrance", 0.0, "vibrance"},
    {"saturation", 0.0, "saturation"},
    {"clarity", 0.0, "clarity"},
    {"dehaze", 0.0, "dehaze"},
    {"sharpening", 0.0, "sharpening_amount"},
    {"noise_reduction_luminance", 0.0, "noise_reduction_luminance"},
    {"noise_reduction_color", 0.0, "noise_reduction_color"},
    {"cg_shadows_hue", 0.0, "cg_shadow_hue"},
    {"cg_shadows_saturation", 0.0, "cg_shadow_saturation"},
    {"cg_midtones_hue", 0.0, "cg_midtone_hue"},
    {"cg_midtones_saturation", 0.0, "cg_midtone_saturation"},
    {"cg_highlights_hue", 0.0, "cg_highlight_hue"},
    {"cg_highlights_saturation", 0.0, "cg_highlight_saturation"},
    {"cg_global_hue", 0.0, "cg_global_hue"},
    {"cg_global_saturation", 0.0, "cg_global_saturation"},
    {"cg_balance", 0.0, "cg_balance"},
    {"cg_blending", 50.0, "cg_blending"},
    {"hsl_red_hue", 0.0, "hsl_red_hue"},
    {"hsl_red_saturation", 0.0, "hsl_red_saturation"},
    {"hsl_red_luminance", 0.0, "hsl_red_luminance"},
    {"hsl_orange_hue", 0.0, "hsl_orange_hue"},
    {"hsl_orange_saturation", 0.0, "hsl_orange_saturation"},
    {"hsl_orange_luminance", 0.0, "hsl_orange_luminance"},
    {"hsl_yellow_hue", 0.0, "hsl_yellow_hue"},
    {"hsl_yellow_saturation", 0.0, "hsl_yellow_saturation"},
    {"hsl_yellow_luminance", 0.0, "hsl_yellow_luminance"},
    {"hsl_green_hue", 0.0, "hsl_green_hue"},
    {"hsl_green_saturation", 0.0, "hsl_green_saturation"},
    {"hsl_green_luminance", 0.0, "hsl_green_luminance"},
    {"hsl_aqua_hue", 0.0, "hsl_aqua_hue"},
    {"hsl_aqua_saturation", 0.0, "hsl_aqua_saturation"},
    {"hsl_aqua_luminance", 0.0, "hsl_aqua_luminance"},
    {"hsl_blue_hue", 0.0, "hsl_blue_hue"},
    {"hsl_blue_saturation", 0.0, "hsl_blue_saturation"},
    {"hsl_blue_luminance", 0.0, "hsl_blue_luminance"},
    {"hsl_purple_hue", 0.0, "hsl_purple_hue"},
    {"hsl_purple_saturation", 0.0, "hsl_purple_saturation"},
    {"hsl_purple_luminance", 0.0, "hsl_purple_luminance"},
    {"hsl_magenta_hue", 0.0, "hsl_magenta_hue"},
    {"hsl_magenta_saturation", 0.0, "hsl_magenta_saturation"},
    {"hsl_magenta_luminance", 0.0, "hsl_magenta_luminance"},
}};

// The first 13 rows: the basic values.
inline constexpr std::size_t kBasicParamCount = 13;
// Where the 24 HSL rows start: colour c (red, orange, yellow, green, aqua, blue, purple, magenta),
// dimension d (hue, saturation, luminance) is row kHslFirst + 3 c + d.
inline constexpr std::size_t kHslFirst = 25;

// The row of an id, or -1 for an id outside the table.
inline int paramIndex(QStringView id) {
    for (std::size_t i = 0; i < kParams.size(); ++i)
        if (QLatin1StringView(kParams[i].id.data(), static_cast<qsizetype>(kParams[i].id.size())) == id)
            return static_cast<int>(i);
    return -1;
}

inline QString paramId(std::size_t row) {
    return QString::fromLatin1(kParams[row].id.data(), static_cast<qsizetype>(kParams[row].id.size()));
}

// 50 for cg_blending, 0 for every other id (also ids outside the table).
inline double paramDefault(QStringView id) {
    const int i = paramIndex(id);
    return i < 0 ? 0.0 : kParams[static_cast<std::size_t>(i)].defaultValue;
}

// A map from parameter id to value, in the order its entries were made.
using ParamValues = std::vector<std::pair<QString, double>>;

// A control point of a tone curve, x and y on a 0 to 1 scale.
struct CurvePoint {
    double x = 0;
    double y = 0;
    bool operator==(const CurvePoint&) const = default;
};
using CurvePoints = std::vector<CurvePoint>;

inline CurvePoints identityCurve() { return {{0.0, 0.0}, {1.0, 1.0}}; }

enum class CurveChannel { rgb, red, green, blue };

inline constexpr std::array<CurveChannel, 4> kCurveChannels{CurveChannel::rgb, CurveChannel::red, CurveChannel::green,
                                                            CurveChannel::blue};

inline QString curveParamId(CurveChannel c) {
    switch (c) {
    case CurveChannel::red: return QStringLiteral("tone_curve_r");
    case CurveChannel::green: return QStringLiteral("tone_curve_g");
    case CurveChannel::blue: return QStringLiteral("tone_curve_b");
    default: return QStringLiteral("tone_curve_points");
    }
}

inline QString curveLabel(CurveChannel c) {
    switch (c) {
    case CurveChannel::red: return QStringLiteral("Red");
    case CurveChannel::green: return QStringLiteral("Green");
    case CurveChannel::blue: return QStringLiteral("Blue");
    default: return QStringLiteral("RGB");
    }
}

}  // namespace corlith::models
