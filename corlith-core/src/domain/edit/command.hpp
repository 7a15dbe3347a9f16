// The undoable command: one edit of the active image, read from JSON; a list of commands is also
// written, as an image's stored history.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/edit/command_names.hpp"
#include "domain/edit/edit_settings.hpp"
#include "domain/edit/sync_records.hpp"
#include "domain/json/value.hpp"

namespace corlith::edit {

// One parameter change; the values are kept as the sender wrote them and judged when applied.
struct ParameterDelta {
    std::string param_id;
    json::Value old_value;
    json::Value new_value;
    bool operator==(const ParameterDelta&) const = default;
};

struct GradientAdd {
    bool operator==(const GradientAdd&) const = default;
};
struct GradientRemove {
    bool operator==(const GradientRemove&) const = default;
};
// Serves both gradient commands, so a radial gradient's update keeps a GradientDef too.
struct GradientUpdate {
    GradientDef old;
    bool operator==(const GradientUpdate&) const = default;
};
using GradientAction = std::variant<GradientAdd, GradientRemove, GradientUpdate>;

struct AiMaskApply {
    bool operator==(const AiMaskApply&) const = default;
};
struct AiMaskRemove {
    bool operator==(const AiMaskRemove&) const = default;
};
struct AiMaskUpdate {
    AiMaskRef old;
    bool operator==(const AiMaskUpdate&) const = default;
};
using AiMaskAction = std::variant<AiMaskApply, AiMaskRemove, AiMaskUpdate>;

namespace cmd {

struct AdjustTone {
    std::vector<ParameterDelta> deltas;
    std::string label;
    bool operator==(const AdjustTone&) const = default;
};
struct CropRotate {
    CropRect old_crop;
    CropRect new_crop;
    Rotation old_rotation;
    Rotation new_rotation;
    bool operator==(const CropRotate&) const = default;
};
struct BrushStroke {
    std::vector<edit::BrushStroke> strokes;
    bool operator==(const BrushStroke&) const = default;
};
struct LinearGradient {
    GradientDef gradient;
    GradientAction action;
    bool operator==(const LinearGradient&) const = default;
};
struct RadialGradient {
    RadialGradientDef gradient;
    GradientAction action;
    bool operator==(const RadialGradient&) const = default;
};
struct AiMask {
    AiMaskRef mask_ref;
    AiMaskAction action;
    bool operator==(const AiMask&) const = default;
};
struct WhiteBalance {
    float old_temperature = 0;
    float new_temperature = 0;
    float old_tint = 0;
    float new_tint = 0;
    bool operator==(const WhiteBalance&) const = default;
};
// A lens-correction section as JSON text, kept unparsed.
struct LensCorrection {
    std::string params_json;
    bool operator==(const LensCorrection&) const = default;
};
struct SyncSettings {
    std::uint64_t source_image_id = 0;
    std::vector<std::uint64_t> target_image_ids;
    SyncSelection selection;
    std::vector<SyncTargetSnapshot> targets;
    bool operator==(const SyncSettings&) const = default;
};
struct MetadataUpdate {
    std::optional<std::uint8_t> rating;
    std::optional<std::uint8_t> color_label;
    std::optional<bool> flag;
    bool operator==(const MetadataUpdate&) const = default;
};

}  // namespace cmd

// Alternatives in the order of kCommandVariantNames.
using Command = std::variant<cmd::AdjustTone, cmd::CropRotate, cmd::BrushStroke, cmd::LinearGradient,
                             cmd::RadialGradient, cmd::AiMask, cmd::WhiteBalance, cmd::LensCorrection,
                             cmd::SyncSettings, cmd::MetadataUpdate>;

// The variant's name ("AdjustTone", ...).
std::string_view command_variant_name(const Command& command);

// Tree readers (the settings loader's); the value is consumed.
[[nodiscard]] std::expected<Command, std::string> command_from_value(json::Value&& value);
// The value must be an array; the first failing element ends the read with its error.
[[nodiscard]] std::expected<std::vector<Command>, std::string> command_list_from_value(json::Value&& value);
// Text reader: one command in the whole text, positions in every message but a bare known name's.
[[nodiscard]] std::expected<Command, std::string> command_from_text(std::string_view text);

// A list of commands as one compact JSON array in the form the readers take (each command an object
// with its variant's name as the only key); fails only on a value JSON cannot hold.
[[nodiscard]] std::expected<std::string, std::string> command_list_to_text(std::span<const Command> commands);
// A command's tree form ({"Name": payload}), which the tree reader and, written as text, the text
// reader take back.
json::Value command_to_value(const Command& command);
// The whole text as a JSON array of commands.
[[nodiscard]] std::expected<std::vector<Command>, std::string> command_list_from_text(std::string_view text);

// Delta readers, exposed for tests and callers that hold a delta alone.
[[nodiscard]] std::expected<ParameterDelta, std::string> parameter_delta_from_value(json::Value&& value);
[[nodiscard]] std::expected<ParameterDelta, std::string> parameter_delta_from_text(std::string_view text);

}  // namespace corlith::edit
