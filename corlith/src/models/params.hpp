// The adjustment parameters as the UI addresses them: the 49 scalar ids with their defaults and
// control spans, and the four tone-curve channels. The ids are the core's parameter names; `flatKey`
// is the member under which the core's flat parameter map (get_active_params) writes the value,
// which for seven ids is the render engine's own member name. All of it comes from the core's
// parameter table through the generated id header.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "corlith_api_ids.hpp"

namespace corlith::models {

using ParamInfo = api_ids::param::Param;

// In the order the UI tests ids, the ParamId order: the 13 basic values first (also the order of a
// saved look).
inline constexpr const auto& kParams = api_ids::param::kParams;
inline constexpr std::size_t kParamCount = kParams.size();
static_assert(kParamCount == 49);

// The first 13 rows: the basic values.
inline constexpr std::size_t kBasicParamCount = 13;
static_assert(kParams[kBasicParamCount - 1].id == "sharpening");
// Where the 24 HSL rows start: colour c (red, orange, yellow, green, aqua, blue, purple, magenta),
// dimension d (hue, saturation, luminance) is row kHslFirst + 3 c + d.
inline constexpr std::size_t kHslFirst = api_ids::param::index_of("hsl_red_hue");
static_assert(kHslFirst + 24 == kParamCount && kParams[kHslFirst + 23].id == "hsl_magenta_luminance");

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

// The core's curve ids come in the channel order: "tone_curve_points", then r, g and b.
static_assert(api_ids::param::kCurves.size() == kCurveChannels.size() && api_ids::param::kCurves[0].id == "tone_curve_points" &&
              api_ids::param::kCurves[3].id == "tone_curve_b");

inline QString curveParamId(CurveChannel c) {
    const std::string_view id = api_ids::param::kCurves[static_cast<std::size_t>(c)].id;
    return QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size()));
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
