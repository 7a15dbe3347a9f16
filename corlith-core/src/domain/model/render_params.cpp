/*
 * Checks at compile time that the parameter table, its names and its cache key positions agree
 * with NodeParams, then resolves names and ids to members at run time. A text becomes a ParamId,
 * the id leads through kParamNames to a row, and the row's member pointer is applied to the
 * caller's record. The lookups rely on the numbering that the static_asserts establish, so a table
 * edit that breaks it stops the build.
 */
#include "domain/model/render_params.hpp"

#include <type_traits>

#include "domain/model/render_param_rows.hpp"

namespace corlith::model {
namespace layout {

// The number of members of an aggregate: the most initialisers its braces take. (Outside an
// unnamed namespace: the conversion is declared only, for unevaluated use.)
struct AnyMemberValue {
    template <class T> operator T() const;
};
// The indices only supply the count: each is discarded by the comma and leaves one AnyMemberValue.
template <class T, std::size_t... I> constexpr bool takes_initialisers(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyMemberValue{})...}; };
}
// Tries one initialiser more at a time. For a struct of two members, N = 0 and N = 1 recurse
// because 1 and 2 values fit, and N = 2 is returned because 3 do not.
template <class T, std::size_t N = 0> constexpr std::size_t member_count() {
    if constexpr (takes_initialisers<T>(std::make_index_sequence<N + 1>{})) return member_count<T, N + 1>();
    else return N;
}

}  // namespace layout

namespace {

// A member added to NodeParams by hand, outside the table, would be missing from the flat map,
// the cache key and every other list generated from the table.
static_assert(layout::member_count<NodeParams>() == kParamCount, "every NodeParams member is a row of the table");
static_assert(kParamCount == 76 && kParamIdCount == 53);

// Follows each number to its name entry and on to the row, which must carry the same number back;
// a row without an id compares unequal and fails too. id_row depends on this round trip.
constexpr bool ids_are_numbered_once() {
    for (std::size_t i = 0; i < kParamIdCount; ++i) {
        const ParamName& n = kParamNames[i];
        if (n.name.empty() || kParamRows[n.row].id != static_cast<ParamId>(i)) return false;
    }
    return true;
}
static_assert(ids_are_numbered_once(), "the ParamId numbers are 0 to 52, each given once");

constexpr bool key_positions_are_distinct() {
    std::array<int, kHashedParamCount> seen{};
    for (const ParamRow& r : kParamRows) {
        if (r.key == kNotHashed) continue;
        // Tested before the next line uses the position as an index into seen.
        if (r.key < 0 || static_cast<std::size_t>(r.key) >= kHashedParamCount) return false;
        if (seen[static_cast<std::size_t>(r.key)]++ != 0) return false;
    }
    return true;
}
static_assert(key_positions_are_distinct(), "the cache key positions are 0 to n-1, each given once");

// One way only: an unread member may have a key position, but a read one without it could change
// and leave the key as it was.
constexpr bool every_read_member_is_hashed() {
    for (const ParamRow& r : kParamRows) {
        if (r.group != ParamGroup::Unread && r.key == kNotHashed) return false;
    }
    return true;
}
static_assert(every_read_member_is_hashed(), "a member a stage reads enters the render cache key");

// A control's span is given exactly for the numbers an id sets, and holds the value of a new engine.
constexpr bool ranges_fit_the_numeric_ids() {
    bool ok = true;
    for_each_param([&](const ParamRow& r, auto member) {
        if constexpr (std::is_same_v<decltype(member), float NodeParams::*>) {
            // An id without a range fails, and so does a range without an id.
            if (r.id.has_value() != r.range.has_value()) ok = false;
            if (r.range) {
                const double value = NodeParams{}.*member;
                // Both ends count as inside, so a default may sit on the minimum or maximum, but a
                // span with equal ends fails.
                if (!(r.range->min < r.range->max) || value < r.range->min || value > r.range->max) ok = false;
            }
        } else if (r.range) {
            ok = false;
        }
    });
    return ok;
}
static_assert(ranges_fit_the_numeric_ids(), "every numeric id has a control range holding its default, nothing else has one");

// Null for a number past the list, which a cast ParamId can hold; the callers test for it.
const ParamRow* id_row(ParamId id) {
    const auto i = static_cast<std::size_t>(id);
    return i < kParamIdCount ? &kParamRows[kParamNames[i].row] : nullptr;
}

}  // namespace

std::optional<ParamId> parse_param_id(std::string_view text) {
    for (std::size_t i = 0; i < kParamIdCount; ++i) {
        if (kParamNames[i].name == text) return static_cast<ParamId>(i);
    }
    // An empty text would match an entry whose alias is empty. The first pass cannot match it,
    // since empty names are refused at compile time.
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kParamIdCount; ++i) {
        if (kParamNames[i].alias == text) return static_cast<ParamId>(i);
    }
    return std::nullopt;
}

std::string_view param_id_name(ParamId id) {
    const auto i = static_cast<std::size_t>(id);
    return i < kParamIdCount ? kParamNames[i].name : std::string_view{};
}

bool is_curve_param(ParamId id) {
    const ParamRow* r = id_row(id);
    return r != nullptr && std::holds_alternative<CurvePoints NodeParams::*>(r->pointer);
}

float* numeric_member(NodeParams& params, ParamId id) {
    const ParamRow* r = id_row(id);
    if (r == nullptr) return nullptr;
    const auto* m = std::get_if<float NodeParams::*>(&r->pointer);
    // The inner star reads the member pointer out of the row's variant, and .* applies it to
    // params.
    return m != nullptr ? &(params.**m) : nullptr;
}

const float* numeric_member(const NodeParams& params, ParamId id) {
    // The cast lets one lookup serve both overloads; nothing is written through it, and the result
    // is const again.
    return numeric_member(const_cast<NodeParams&>(params), id);
}

// A row's pointer holds one alternative, so for a given id at most one of numeric_member and
// curve_member is non-null.
CurvePoints* curve_member(NodeParams& params, ParamId id) {
    const ParamRow* r = id_row(id);
    if (r == nullptr) return nullptr;
    const auto* m = std::get_if<CurvePoints NodeParams::*>(&r->pointer);
    return m != nullptr ? &(params.**m) : nullptr;
}

bool NodeParams::*group_switch(ParamGroup group) {
    switch (group) {
        case ParamGroup::ToneCurve: return &NodeParams::tone_curve_enabled;
        case ParamGroup::Hsl: return &NodeParams::hsl_enabled;
        case ParamGroup::ColorGrading:
        case ParamGroup::GradingGlobal: return &NodeParams::color_grading_enabled;
        default: return nullptr;
    }
}

bool NodeParams::*param_switch(ParamId id) {
    const ParamRow* r = id_row(id);
    return r != nullptr ? group_switch(r->group) : nullptr;
}

bool at_defaults(const NodeParams& params, ParamGroup group) {
    static const NodeParams defaults;
    bool same = true;
    for_each_param([&](const ParamRow& row, auto member) {
        // After the first difference the comparisons are skipped, though the walk still visits the
        // remaining rows.
        if (row.group == group) same = same && params.*member == defaults.*member;
    });
    return same;
}

}  // namespace corlith::model
