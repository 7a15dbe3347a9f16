/*
 * Maps edit commands and the records inside them to JSON, and offers the read and write functions
 * built on that mapping. The Record specialisations pair struct members with keys, and the Variant
 * ones list the names of a variant's alternatives. The functions after them name the type they
 * want and leave the work to the generic JSON readers and writers. A specialisation must be
 * declared before the first use that would instantiate it, so these tables have to stay above the
 * functions.
 */
#include "domain/edit/command.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {

using D = Presence;
namespace e = corlith::edit;

// Every section is Defaulted, so a selection may name just some of them. Each entry ties a member,
// given as a template argument, to its key string: renaming the member in C++ leaves the JSON as
// it is, while changing the string changes which text can be read.
template <> struct Record<e::SyncSelection> {
    static constexpr std::string_view name = "SyncSelection";
    static constexpr auto fields = std::tuple{
        field<&e::SyncSelection::basic_tone>("basic_tone", D::Defaulted),
        field<&e::SyncSelection::white_balance>("white_balance", D::Defaulted),
        field<&e::SyncSelection::tone_curve>("tone_curve", D::Defaulted),
        field<&e::SyncSelection::hsl>("hsl", D::Defaulted),
        field<&e::SyncSelection::color_grading>("color_grading", D::Defaulted),
        field<&e::SyncSelection::detail>("detail", D::Defaulted),
        field<&e::SyncSelection::lens_correction>("lens_correction", D::Defaulted),
        field<&e::SyncSelection::crop_rotation>("crop_rotation", D::Defaulted),
        field<&e::SyncSelection::metadata>("metadata", D::Defaulted),
        field<&e::SyncSelection::local_adjustments>("local_adjustments", D::Defaulted),
    };
};

// The image and its policy are given no presence mark, unlike the before and after states, which
// are Optional and so may be absent.
template <> struct Record<e::SyncTargetSnapshot> {
    static constexpr std::string_view name = "SyncTargetSnapshot";
    static constexpr auto fields = std::tuple{
        field<&e::SyncTargetSnapshot::image_id>("image_id"),
        field<&e::SyncTargetSnapshot::policy>("policy"),
        field<&e::SyncTargetSnapshot::before>("before", D::Optional),
        field<&e::SyncTargetSnapshot::after>("after", D::Optional),
    };
};

template <> struct Record<e::ParameterDelta> {
    static constexpr std::string_view name = "ParameterDelta";
    static constexpr auto fields = std::tuple{
        field<&e::ParameterDelta::param_id>("param_id"),
        field<&e::ParameterDelta::old_value>("old_value"),
        field<&e::ParameterDelta::new_value>("new_value"),
    };
};

// Adding needs no data beyond the gradient held by the command itself, so the payload has no
// fields. The JSON name is the short "Add", not the C++ type name.
template <> struct Record<e::GradientAdd> {
    static constexpr std::string_view name = "Add";
    static constexpr auto fields = std::tuple{};
};
template <> struct Record<e::GradientRemove> {
    static constexpr std::string_view name = "Remove";
    static constexpr auto fields = std::tuple{};
};
// Carries the gradient as it was before the change; the new one is in the command's own gradient
// field.
template <> struct Record<e::GradientUpdate> {
    static constexpr std::string_view name = "Update";
    static constexpr auto fields = std::tuple{field<&e::GradientUpdate::old>("old")};
};
// The names stand in the order of the alternatives in GradientAction: index 0 is GradientAdd, 1
// GradientRemove, 2 GradientUpdate. Reordering one list without the other would pair a name with
// the wrong payload.
template <> struct Variant<e::GradientAction> {
    static constexpr std::string_view name = "GradientAction";
    static constexpr std::array<std::string_view, 3> names{"Add", "Remove", "Update"};
};

template <> struct Record<e::AiMaskApply> {
    static constexpr std::string_view name = "Apply";
    static constexpr auto fields = std::tuple{};
};
template <> struct Record<e::AiMaskRemove> {
    static constexpr std::string_view name = "Remove";
    static constexpr auto fields = std::tuple{};
};
// As with gradients, old is the earlier mask reference and the command's mask_ref the current one.
template <> struct Record<e::AiMaskUpdate> {
    static constexpr std::string_view name = "Update";
    static constexpr auto fields = std::tuple{field<&e::AiMaskUpdate::old>("old")};
};
// Same order rule as for GradientAction, but the first name is "Apply". "Remove" and "Update"
// occur in both variants without a clash, because each variant has its own list.
template <> struct Variant<e::AiMaskAction> {
    static constexpr std::string_view name = "AiMaskAction";
    static constexpr std::array<std::string_view, 3> names{"Apply", "Remove", "Update"};
};

template <> struct Record<e::cmd::AdjustTone> {
    static constexpr std::string_view name = "AdjustTone";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::AdjustTone::deltas>("deltas"),
        field<&e::cmd::AdjustTone::label>("label"),
    };
};
// Old and new values travel together, so the command alone holds both sides of the edit.
template <> struct Record<e::cmd::CropRotate> {
    static constexpr std::string_view name = "CropRotate";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::CropRotate::old_crop>("old_crop"),
        field<&e::cmd::CropRotate::new_crop>("new_crop"),
        field<&e::cmd::CropRotate::old_rotation>("old_rotation"),
        field<&e::cmd::CropRotate::new_rotation>("new_rotation"),
    };
};
// This is the command, not edit::BrushStroke, which is the element type of its strokes; the cmd
// qualifier keeps the two apart.
template <> struct Record<e::cmd::BrushStroke> {
    static constexpr std::string_view name = "BrushStroke";
    static constexpr auto fields = std::tuple{field<&e::cmd::BrushStroke::strokes>("strokes")};
};
template <> struct Record<e::cmd::LinearGradient> {
    static constexpr std::string_view name = "LinearGradient";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::LinearGradient::gradient>("gradient"),
        field<&e::cmd::LinearGradient::action>("action"),
    };
};
// Differs from the linear command only in the type of gradient. The action type is shared, so both
// take the same three action names.
template <> struct Record<e::cmd::RadialGradient> {
    static constexpr std::string_view name = "RadialGradient";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::RadialGradient::gradient>("gradient"),
        field<&e::cmd::RadialGradient::action>("action"),
    };
};
template <> struct Record<e::cmd::AiMask> {
    static constexpr std::string_view name = "AiMask";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::AiMask::mask_ref>("mask_ref"),
        field<&e::cmd::AiMask::action>("action"),
    };
};
template <> struct Record<e::cmd::WhiteBalance> {
    static constexpr std::string_view name = "WhiteBalance";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::WhiteBalance::old_temperature>("old_temperature"),
        field<&e::cmd::WhiteBalance::new_temperature>("new_temperature"),
        field<&e::cmd::WhiteBalance::old_tint>("old_tint"),
        field<&e::cmd::WhiteBalance::new_tint>("new_tint"),
    };
};
// The section is a string inside the JSON, so its quotes are escaped when written: a section
// {"a":1} appears as "params_json":"{\"a\":1}". To this record it is plain text, whatever it
// contains.
template <> struct Record<e::cmd::LensCorrection> {
    static constexpr std::string_view name = "LensCorrection";
    static constexpr auto fields = std::tuple{field<&e::cmd::LensCorrection::params_json>("params_json")};
};
// selection and targets are Defaulted, so a command that gives only the source and target ids can
// still be read.
template <> struct Record<e::cmd::SyncSettings> {
    static constexpr std::string_view name = "SyncSettings";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::SyncSettings::source_image_id>("source_image_id"),
        field<&e::cmd::SyncSettings::target_image_ids>("target_image_ids"),
        field<&e::cmd::SyncSettings::selection>("selection", D::Defaulted),
        field<&e::cmd::SyncSettings::targets>("targets", D::Defaulted),
    };
};
// Optional, not defaulted: the array form must carry all three (null for none).
template <> struct Record<e::cmd::MetadataUpdate> {
    static constexpr std::string_view name = "MetadataUpdate";
    static constexpr auto fields = std::tuple{
        field<&e::cmd::MetadataUpdate::rating>("rating", D::Optional),
        field<&e::cmd::MetadataUpdate::color_label>("color_label", D::Optional),
        field<&e::cmd::MetadataUpdate::flag>("flag", D::Optional),
    };
};

template <> struct Variant<e::Command> {
    static constexpr std::string_view name = "Command";
    // Uses the same constant as command_variant_name, so the JSON key and the reported name cannot
    // drift apart. A new command needs its place in that list and in the Command variant at the
    // same position.
    static constexpr auto names = e::kCommandVariantNames;
};

}  // namespace corlith::json

// Stands outside any namespace with fully qualified type names, and after the Record
// specialisations of both types.
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::SyncSelection)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::edit::SyncTargetSnapshot)

namespace corlith::edit {

// The enumerator's value is the index into the name list, so the values must run from 0 in the
// order of the names. The subscript does not check its range.
std::string_view sync_policy_name(SyncPolicy policy) {
    return json::Enum<SyncPolicy>::names[static_cast<std::size_t>(policy)];
}

std::expected<SyncPolicy, std::string> deserialize_sync_policy(json::Value&& value) {
    return json::read_tree<SyncPolicy>(std::move(value));
}

std::expected<SyncSelection, std::string> sync_selection_from_value(json::Value&& value) {
    return json::read_tree<SyncSelection>(std::move(value));
}

std::expected<SyncTargetSnapshot, std::string> sync_target_snapshot_from_value(json::Value&& value) {
    return json::read_tree<SyncTargetSnapshot>(std::move(value));
}

// The index of the held alternative picks the name: a command holding AdjustTone has index 0 and
// gets the first entry.
std::string_view command_variant_name(const Command& command) { return kCommandVariantNames[command.index()]; }

std::expected<Command, std::string> command_from_value(json::Value&& value) {
    return json::read_tree<Command>(std::move(value));
}

std::expected<std::vector<Command>, std::string> command_list_from_value(json::Value&& value) {
    return json::read_tree<std::vector<Command>>(std::move(value));
}

std::expected<Command, std::string> command_from_text(std::string_view text) {
    return json::read_text<Command>(text);
}

// Builds the array by hand around the single-command writer, appending to one string. Two commands
// A and B give [A,B], and an empty span gives []. If a command fails, the partial text is
// discarded and only the error is returned.
std::expected<std::string, std::string> command_list_to_text(std::span<const Command> commands) {
    std::string out;
    out.push_back('[');
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // The comma goes before each element but the first, so none trails before the closing
        // bracket, which JSON would not allow.
        if (i > 0) out.push_back(',');
        if (auto r = json::append_text(out, commands[i]); !r) return std::unexpected(std::move(r.error()));
    }
    out.push_back(']');
    return out;
}

json::Value command_to_value(const Command& command) { return json::write_tree(command); }

// The counterpart of command_list_to_text: "[]" reads back as an empty list.
std::expected<std::vector<Command>, std::string> command_list_from_text(std::string_view text) {
    return json::read_text<std::vector<Command>>(text);
}

// This and the text reader below use the same Record<ParameterDelta>, so a key changed there
// changes for both.
std::expected<ParameterDelta, std::string> parameter_delta_from_value(json::Value&& value) {
    return json::read_tree<ParameterDelta>(std::move(value));
}

std::expected<ParameterDelta, std::string> parameter_delta_from_text(std::string_view text) {
    return json::read_text<ParameterDelta>(text);
}

}  // namespace corlith::edit
