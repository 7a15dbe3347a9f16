// The render engine's flat parameter record, the names by which commands and previews address it,
// and the rows of the parameter table (render_param_table.hpp) from which both are generated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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
#define CORLITH_ID(member, type, value, group, key, id, flat) id
    CORLITH_RENDER_PARAMS(CORLITH_ID)
#undef CORLITH_ID
#undef NO_ID
#undef ID
};

using ParamMember = std::variant<float NodeParams::*, bool NodeParams::*, CurvePoints NodeParams::*,
                                 OutputProfile NodeParams::*, RenderingIntent NodeParams::*,
                                 OptionalText NodeParams::*>;

inline constexpr int kNotHashed = -1;

// One row of the table, without the defaults (those of NodeParams{}) and the edit-record field.
struct ParamRow {
    std::string_view member;
    ParamMember pointer;
    ParamGroup group;
    int key;  // position in the render cache key, or kNotHashed
    std::optional<ParamId> id;
};

// In member order.
inline constexpr std::array kParamRows = {
#define ID(enumerator, ...) ParamId::enumerator
#define NO_ID std::nullopt
#define CORLITH_ROW(member, type, value, group, key, id, flat) \
    ParamRow{#member, &NodeParams::member, ParamGroup::group, key, id},
    CORLITH_RENDER_PARAMS(CORLITH_ROW)
#undef CORLITH_ROW
#undef NO_ID
#undef ID
};
inline constexpr std::size_t kParamCount = kParamRows.size();

inline constexpr std::size_t kParamIdCount = [] {
    std::size_t n = 0;
    for (const ParamRow& r : kParamRows) n += r.id.has_value();
    return n;
}();

// A ParamId's texts and the row of the member it sets.
struct ParamName {
    std::string_view name;
    std::string_view alias;  // the second text parse_param_id takes; empty for most
    std::size_t row;
};

// By ParamId number.
inline constexpr std::array<ParamName, kParamIdCount> kParamNames = [] {
    std::array<ParamName, kParamIdCount> names{};
    std::size_t row = 0;
#define ID(enumerator, number, text, ...) names[number] = ParamName{text, "" __VA_ARGS__, row};
#define NO_ID
#define CORLITH_NAME(member, type, value, group, key, id, flat) id ++row;
    CORLITH_RENDER_PARAMS(CORLITH_NAME)
#undef CORLITH_NAME
#undef NO_ID
#undef ID
    return names;
}();

inline constexpr std::size_t kHashedParamCount = [] {
    std::size_t n = 0;
    for (const ParamRow& r : kParamRows) n += r.key != kNotHashed;
    return n;
}();

// Rows in the order the render cache key takes them.
inline constexpr std::array<std::size_t, kHashedParamCount> kCacheKeyOrder = [] {
    std::array<std::size_t, kHashedParamCount> order{};
    for (std::size_t i = 0; i < kParamCount; ++i) {
        if (kParamRows[i].key != kNotHashed) order[static_cast<std::size_t>(kParamRows[i].key)] = i;
    }
    return order;
}();

// The member pointer of a row with its own type (float NodeParams::*, ...).
template <std::size_t Row>
inline constexpr auto param_member = std::get<kParamRows[Row].pointer.index()>(kParamRows[Row].pointer);

// f(row, member pointer) for every row, in member order.
template <class F> constexpr void for_each_param(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(kParamRows[I], param_member<I>), ...);
    }(std::make_index_sequence<kParamCount>{});
}

// f(row, member pointer) for the hashed rows, in the order of the render cache key.
template <class F> constexpr void for_each_hashed_param(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(kParamRows[kCacheKeyOrder[I]], param_member<kCacheKeyOrder[I]>), ...);
    }(std::make_index_sequence<kHashedParamCount>{});
}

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
