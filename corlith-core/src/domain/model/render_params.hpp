// The render engine's flat parameter record and the names by which commands and previews address
// it, both generated from the parameter table (render_param_table.hpp); render_param_rows.hpp has
// the table's rows for the code that walks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/model/curve_point.hpp"
#include "domain/model/render_param_table.hpp"

// The table's column macros are defined only while this header expands the table; what an
// includer had under these names is restored at the end.
#pragma push_macro("ID")
#pragma push_macro("NO_ID")
#undef ID
#undef NO_ID

namespace corlith::model {

enum class OutputProfile : std::uint8_t { SRgb = 0, AdobeRgb = 1, ProPhotoRgb = 2, DisplayP3 = 3 };

enum class RenderingIntent : std::uint8_t {
    Perceptual = 0,
    RelativeColorimetric = 1,
    AbsoluteColorimetric = 2,
    Saturation = 3,
};

// Names by stored number, as the flat parameter map writes them.
inline constexpr std::array<std::string_view, 4> kOutputProfileNames{"SRgb", "AdobeRgb", "ProPhotoRgb", "DisplayP3"};
inline constexpr std::array<std::string_view, 4> kRenderingIntentNames{"Perceptual", "RelativeColorimetric",
                                                                       "AbsoluteColorimetric", "Saturation"};

using OptionalText = std::optional<std::string>;

// What reads a parameter: one step of the zone A kernel, a neighbourhood pass or the output
// transfer. A step whose members all hold their defaults changes nothing.
enum class ParamGroup : std::uint8_t {
    WhiteBalance,
    Exposure,
    Contrast,
    HighlightsShadows,
    WhitesBlacks,
    Vibrance,
    Saturation,
    Clarity,
    Dehaze,
    ToneCurve,
    Hsl,
    ColorGrading,
    GradingGlobal,
    Sharpening,
    Output,
    Unread,  // no stage reads it
};

// Member order is the order of the flat parameter map; slider values carry no range limits.
struct NodeParams {
#define CORLITH_MEMBER(member, type, value, ...) type member = value;
    CORLITH_RENDER_PARAMS(CORLITH_MEMBER)
#undef CORLITH_MEMBER

    bool operator==(const NodeParams&) const = default;
};

// The 53 parameter names; the number of each is its position in the name list.
enum class ParamId : std::uint8_t {
#define ID(enumerator, number, ...) enumerator = number,
#define NO_ID
#define CORLITH_ID(member, type, value, group, key, id, flat, range) id
    CORLITH_RENDER_PARAMS(CORLITH_ID)
#undef CORLITH_ID
#undef NO_ID
#undef ID
};

// In member order: the number of rows, and of those with an id.
#define CORLITH_COUNT(...) +1
inline constexpr std::size_t kParamCount = 0 CORLITH_RENDER_PARAMS(CORLITH_COUNT);
#undef CORLITH_COUNT
#define ID(...) +1
#define NO_ID
#define CORLITH_COUNT(member, type, value, group, key, id, flat, range) id
inline constexpr std::size_t kParamIdCount = 0 CORLITH_RENDER_PARAMS(CORLITH_COUNT);
#undef CORLITH_COUNT
#undef NO_ID
#undef ID

// Exact, case-sensitive; the four curves also answer to their second names ("tone_curve_rgb", ...).
std::optional<ParamId> parse_param_id(std::string_view text);
// The first name, never the second; empty for a number outside the list.
std::string_view param_id_name(ParamId id);

bool is_curve_param(ParamId id);

// The f32 member a numeric id sets; null for the four curves.
float* numeric_member(NodeParams& params, ParamId id);
const float* numeric_member(const NodeParams& params, ParamId id);
// The point list a curve id sets; null for numeric ids.
CurvePoints* curve_member(NodeParams& params, ParamId id);

// The switch that turns the group's adjustment on (tone_curve_enabled, hsl_enabled or
// color_grading_enabled); null for groups that are always on.
bool NodeParams::*group_switch(ParamGroup group);
// The switch that setting the id turns on as well; null for ids of groups without one.
bool NodeParams::*param_switch(ParamId id);

// Whether every member of the group holds its value in a new engine. Numbers compare as numbers,
// so -0 counts as 0 and NaN as changed.
bool at_defaults(const NodeParams& params, ParamGroup group);

}  // namespace corlith::model

#pragma pop_macro("NO_ID")
#pragma pop_macro("ID")
