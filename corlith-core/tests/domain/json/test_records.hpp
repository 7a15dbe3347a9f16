// Small records declared the way the system's records are, for the JSON component's tests and fuzzing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/json/record.hpp"

namespace corlith::json::testing {

// Defaulted equality goes member by member and uses Value's own comparison for the two values, so
// one expression can compare a whole record with another.
struct Delta {
    std::string param_id;
    Value old_value;
    Value new_value;
    bool operator==(const Delta&) const = default;
};

// A default Rect is a unit square at the origin, not an empty one. Equality follows float rules:
// 0.0 equals -0.0, and a Rect holding NaN is unequal even to itself.
struct Rect {
    float x = 0, y = 0, width = 1, height = 1;
    bool operator==(const Rect&) const = default;
};

struct Tone {
    float exposure = 0;
    float contrast = 0;
    std::uint8_t level = 0;
    bool operator==(const Tone&) const = default;
};

struct Curve {
    float shadows = 0;
    // Nested shapes of fixed size inside lists of free length: each point holds exactly two
    // floats, each stroke element exactly three.
    std::vector<std::pair<float, float>> points;
    std::vector<std::tuple<float, float, float>> stroke;
    bool operator==(const Curve&) const = default;
};

struct Bands {
    // The braces set all eight floats to zero; without them a default-initialized Bands would hold
    // indeterminate values. The length is part of the type, unlike the vectors in Curve.
    std::array<float, 8> hue{};
    bool operator==(const Bands&) const = default;
};

struct Meta {
    // An empty optional differs from a present zero, so a rating of 0 and no rating compare
    // unequal. The same holds for false and for an empty caption, while keywords has no state
    // beyond the empty list.
    std::optional<std::uint8_t> rating;
    std::optional<bool> flag;
    std::optional<std::string> caption;
    std::vector<std::string> keywords;
    bool operator==(const Meta&) const = default;
};

enum class Policy { Overwrite, Merge, Skip };

// Two Add values are always equal, as there is nothing to compare. Inside Action it is the
// variant's active alternative that tells an Add from a Remove.
struct Add {
    bool operator==(const Add&) const = default;
};
struct Remove {
    bool operator==(const Remove&) const = default;
};
struct Update {
    Rect old;
    bool operator==(const Update&) const = default;
};
using Action = std::variant<Add, Remove, Update>;

struct Snapshot {
    std::uint64_t image_id = 0;
    Policy policy = Policy::Skip;
    // A default Action holds Add, the first alternative, so reordering the variant changes what a
    // default Snapshot contains.
    Action action;
    std::vector<std::uint64_t> ids;
    bool operator==(const Snapshot&) const = default;
};

// Object-only, keeps its unknown members, defaulted sections.
struct Settings {
    std::uint32_t schema_version = 0;
    Tone tone;
    Curve curve;
    Bands bands;
    Meta meta;
    // Takes part in equality although the record's field list leaves it out, so two Settings that
    // differ only in their extra members are unequal.
    Object extra_members;
    bool operator==(const Settings&) const = default;
};

// The written-only kinds of other subsystems' records.
struct Entry {
    std::uint64_t image_id = 0;
    std::string file_path;
    std::int64_t captured = 0;
    std::optional<std::uint16_t> bits;
    std::optional<double> latitude;
    std::uint64_t limit = 0;
    bool operator==(const Entry&) const = default;
};

}  // namespace corlith::json::testing

namespace corlith::json {

// A specialization has to be declared in a namespace enclosing the template, hence the return to
// corlith::json, and before anything instantiates Record for that type. The name and the keys are
// plain strings, so renaming a C++ member leaves its key as it was.
template <> struct Record<testing::Delta> {
    static constexpr std::string_view name = "ParameterDelta";
    static constexpr auto fields = std::tuple{
        field<&testing::Delta::param_id>("param_id"),
        field<&testing::Delta::old_value>("old_value"),
        field<&testing::Delta::new_value>("new_value"),
    };
};

// No field here is marked Defaulted, even though the struct has initializers for all four.
template <> struct Record<testing::Rect> {
    static constexpr std::string_view name = "CropRect";
    static constexpr auto fields = std::tuple{
        field<&testing::Rect::x>("x"),
        field<&testing::Rect::y>("y"),
        field<&testing::Rect::width>("width"),
        field<&testing::Rect::height>("height"),
    };
};

template <> struct Record<testing::Tone> {
    static constexpr std::string_view name = "BasicTone";
    static constexpr auto fields = std::tuple{
        field<&testing::Tone::exposure>("exposure", Presence::Defaulted),
        field<&testing::Tone::contrast>("contrast", Presence::Defaulted),
        field<&testing::Tone::level>("level", Presence::Defaulted),
    };
};

// Only points is given a second string, "points_rgb", besides its own name.
template <> struct Record<testing::Curve> {
    static constexpr std::string_view name = "ToneCurve";
    static constexpr auto fields = std::tuple{
        field<&testing::Curve::shadows>("shadows", Presence::Defaulted),
        field<&testing::Curve::points>("points", Presence::Defaulted, "points_rgb"),
        field<&testing::Curve::stroke>("stroke", Presence::Defaulted),
    };
};

template <> struct Record<testing::Bands> {
    static constexpr std::string_view name = "Hsl";
    static constexpr auto fields = std::tuple{field<&testing::Bands::hue>("hue", Presence::Defaulted)};
};

// The three std::optional members are marked Optional, while keywords, a plain vector, is marked
// Defaulted.
template <> struct Record<testing::Meta> {
    static constexpr std::string_view name = "EditMetadata";
    static constexpr auto fields = std::tuple{
        field<&testing::Meta::rating>("rating", Presence::Optional),
        field<&testing::Meta::flag>("flag", Presence::Optional),
        field<&testing::Meta::caption>("caption", Presence::Optional),
        field<&testing::Meta::keywords>("keywords", Presence::Defaulted),
    };
};

// Position is the only link between these strings and the enumerators: Policy::Merge has the value
// 1 and names[1] is "merge". Reorder or extend both together.
template <> struct Enum<testing::Policy> {
    static constexpr std::array<std::string_view, 3> names{"overwrite", "merge", "skip"};
};

// The empty tuple declares a record without fields, matching the empty struct.
template <> struct Record<testing::Add> {
    static constexpr std::string_view name = "Add";
    static constexpr auto fields = std::tuple{};
};
template <> struct Record<testing::Remove> {
    static constexpr std::string_view name = "Remove";
    static constexpr auto fields = std::tuple{};
};
// Its single field is itself a record, so a Snapshot holding an Update nests three levels: the
// action, the update and its Rect.
template <> struct Record<testing::Update> {
    static constexpr std::string_view name = "Update";
    static constexpr auto fields = std::tuple{field<&testing::Update::old>("old")};
};
// The names stand in the order of the alternatives in Action and repeat the names of their
// records. A new alternative needs an entry at the same position and a larger array size.
template <> struct Variant<testing::Action> {
    static constexpr std::string_view name = "GradientAction";
    static constexpr std::array<std::string_view, 3> names{"Add", "Remove", "Update"};
};

template <> struct Record<testing::Snapshot> {
    static constexpr std::string_view name = "SyncTargetSnapshot";
    static constexpr auto fields = std::tuple{
        field<&testing::Snapshot::image_id>("image_id"),
        field<&testing::Snapshot::policy>("policy"),
        field<&testing::Snapshot::action>("action"),
        field<&testing::Snapshot::ids>("ids", Presence::Defaulted),
    };
};

// The sections are Defaulted but schema_version is not. The extra members are reached through the
// two extra overloads instead of the field list.
template <> struct Record<testing::Settings> {
    static constexpr std::string_view name = "EditSettings";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{
        field<&testing::Settings::schema_version>("schema_version"),
        field<&testing::Settings::tone>("tone", Presence::Defaulted),
        field<&testing::Settings::curve>("curve", Presence::Defaulted),
        field<&testing::Settings::bands>("bands", Presence::Defaulted),
        field<&testing::Settings::meta>("meta", Presence::Defaulted),
    };
    // Returns a reference into s, so it is valid only as long as s is. The const overload gives
    // the same member for reading.
    static Object& extra(testing::Settings& s) { return s.extra_members; }
    static const Object& extra(const testing::Settings& s) { return s.extra_members; }
    // Exact, case-sensitive match: "AdjustTone" gives false, while any other name, even
    // "adjustTone", gives true.
    static bool keep_unknown(std::string_view name) { return name != "AdjustTone"; }
};

// file_path and limit are stored as an ordinary string and a 64-bit integer; field_as names
// PathText and Usize as the kinds to treat them as, where field would go by the member's type.
template <> struct Record<testing::Entry> {
    static constexpr std::string_view name = "CatalogEntry";
    static constexpr auto fields = std::tuple{
        field<&testing::Entry::image_id>("image_id"),
        field_as<&testing::Entry::file_path, PathText>("file_path"),
        field<&testing::Entry::captured>("captured"),
        field<&testing::Entry::bits>("bits", Presence::Optional),
        field<&testing::Entry::latitude>("latitude", Presence::Optional),
        field_as<&testing::Entry::limit, Usize>("limit", Presence::Defaulted),
    };
};

}  // namespace corlith::json
