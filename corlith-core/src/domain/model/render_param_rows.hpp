// The rows of the parameter table as values: each member's name, pointer, group, cache-key
// position, id and control range, the ParamId texts, and walks over the rows with each member's
// own type. For the code that generates its lists from the table (the cache key, the flat map, the
// lookups, the public id header).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "domain/model/render_params.hpp"

#pragma push_macro("ID")
#pragma push_macro("NO_ID")
#pragma push_macro("RANGE")
#pragma push_macro("NO_RANGE")
#undef ID
#undef NO_ID
#undef RANGE
#undef NO_RANGE

namespace corlith::model {

using ParamMember = std::variant<float NodeParams::*, bool NodeParams::*, CurvePoints NodeParams::*,
                                 OutputProfile NodeParams::*, RenderingIntent NodeParams::*,
                                 OptionalText NodeParams::*>;

inline constexpr int kNotHashed = -1;

// The span of the control that sets a number; nothing clamps the value to it.
struct ParamRange {
    double min;
    double max;
};

// One row of the table, without the defaults (those of NodeParams{}) and the edit-record field.
struct ParamRow {
    std::string_view member;
    ParamMember pointer;
    ParamGroup group;
    int key;  // position in the render cache key, or kNotHashed
    std::optional<ParamId> id;
    std::optional<ParamRange> range;
};

// In member order.
inline constexpr std::array kParamRows = {
#define ID(enumerator, ...) ParamId::enumerator
#define NO_ID std::nullopt
#define RANGE(min, max) ParamRange{min, max}
#define NO_RANGE std::nullopt
#define CORLITH_ROW(member, type, value, group, key, id, flat, range) \
    ParamRow{#member, &NodeParams::member, ParamGroup::group, key, id, range},
    CORLITH_RENDER_PARAMS(CORLITH_ROW)
#undef CORLITH_ROW
#undef NO_RANGE
#undef RANGE
#undef NO_ID
#undef ID
};
static_assert(kParamRows.size() == kParamCount);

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
#define CORLITH_NAME(member, type, value, group, key, id, flat, range) id ++row;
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

}  // namespace corlith::model

#pragma pop_macro("NO_RANGE")
#pragma pop_macro("RANGE")
#pragma pop_macro("NO_ID")
#pragma pop_macro("ID")
