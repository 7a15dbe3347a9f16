/*
 * Turns stored settings text into one edit record. The parsed text is tried in turn as a command
 * object, an array of commands, an object without a schema_version and finally a versioned record;
 * the first shape that matches decides, and a failure inside it is returned without trying the
 * next. Commands and flat objects both start from the default record and write into it, while a
 * versioned record is read whole. Parsed values are moved along, so each branch ends in a return
 * once it has consumed its value.
 */
#include "domain/edit/settings_loader.hpp"

#include <cmath>
#include <utility>

#include "domain/edit/flat_params.hpp"
#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"
#include "domain/json/text_writer.hpp"

namespace corlith::edit {

namespace {

// A JSON number as the nearest f32 (through f64, as the older shapes were read); none when it has
// no finite f32.
std::optional<float> f32_of_value(const json::Value& v) {
    double d = 0;
    if (!v.as_f64(d)) return std::nullopt;
    // The largest float is 0x1.fffffep127, and this bound lies halfway between it and 2^128.
    // Anything below rounds to a finite float; the bound itself is a tie that would round to
    // infinity, hence >= and not >.
    if (std::fabs(d) >= 0x1.ffffffp127) return std::nullopt;
    return static_cast<float>(d);
}

// A flat object member named like a section replaces that section when it reads as one, and is
// dropped otherwise: kept as an extra member it would be written twice under one name.
template <class S> bool read_section(json::Value&& v, S& section) {
    // A failed read leaves the section as it was, and the caller still gets true because the name
    // has been dealt with.
    auto r = json::read_tree<S>(std::move(v));
    if (r) section = std::move(*r);
    return true;
}

// True means the name is a section's and the value is used up, even if it could not be read. On
// false the value has not been moved from, which load_flat relies on to go on using it.
bool take_flat_section(EditSettings& s, std::string_view name, json::Value&& v) {
    if (name == "basic_tone") return read_section(std::move(v), s.basic_tone);
    if (name == "white_balance") return read_section(std::move(v), s.white_balance);
    if (name == "tone_curve") return read_section(std::move(v), s.tone_curve);
    if (name == "hsl") return read_section(std::move(v), s.hsl);
    if (name == "color_grading") return read_section(std::move(v), s.color_grading);
    if (name == "detail") return read_section(std::move(v), s.detail);
    if (name == "lens_correction") return read_section(std::move(v), s.lens_correction);
    if (name == "crop_rotation") return read_section(std::move(v), s.crop_rotation);
    if (name == "metadata") return read_section(std::move(v), s.metadata);
    if (name == "local_adjustments") return read_section(std::move(v), s.local_adjustments);
    return false;
}

EditSettings load_flat(json::Object&& members) {
    EditSettings s = default_edit_settings();
    for (auto& [name, value] : members) {
        // Members are applied in iteration order. A section replaces the whole of its part of the
        // record, so it discards flat parameters already applied there, while later ones are laid
        // over it.
        if (take_flat_section(s, name, std::move(value))) continue;
        if (const bool* b = value.if_bool()) {
            // Flags go through the same float setter as numbers, true as 1 and false as 0.
            if (apply_flat_param(s, name, *b ? 1.0f : 0.0f)) continue;
        } else if (value.is_number()) {
            // A number with no finite f32 is kept as it was, like any other value the record cannot use.
            if (auto f = f32_of_value(value); f && apply_flat_param(s, name, *f)) continue;
        }
        // Reached by unknown names, by strings, nulls, arrays and objects under names that are not
        // sections, and by numbers or flags the setter turned down. Keeping them here preserves
        // what the record has no field for.
        s.extra_members.insert_or_assign(name, std::move(value));
    }
    return s;
}

// One matching member name is enough, whatever else the object holds. An empty object does not
// match, so "{}" ends up in load_flat and gives the default record.
bool is_command_object(const json::Object& o) {
    for (const auto& [name, _] : o)
        if (is_command_variant_name(name)) return true;
    return false;
}

void replay_one(EditSettings& s, const Command& command) {
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::AdjustTone>) {
                // The setter's result is ignored, so a delta with an unknown parameter name is
                // passed over without stopping the rest.
                for (const ParameterDelta& d : c.deltas) {
                    // Anything but a usable number counts as 0.
                    apply_flat_param(s, d.param_id, f32_of_value(d.new_value).value_or(0.0f));
                }
            } else if constexpr (std::is_same_v<C, cmd::CropRotate>) {
                s.crop_rotation.crop = c.new_crop;
                s.crop_rotation.rotation_degrees = c.new_rotation.degrees;
                s.crop_rotation.flip_horizontal = c.new_rotation.flip_horizontal;
                s.crop_rotation.flip_vertical = c.new_rotation.flip_vertical;
            } else if constexpr (std::is_same_v<C, cmd::BrushStroke>) {
                // Strokes, gradients and masks accumulate over the commands, whereas crop, white
                // balance, lens and metadata commands overwrite what an earlier one set.
                auto& strokes = s.local_adjustments.brush_strokes;
                strokes.insert(strokes.end(), c.strokes.begin(), c.strokes.end());
            } else if constexpr (std::is_same_v<C, cmd::LinearGradient>) {
                // Only an add action carries over; any other action leaves the list as it stands.
                if (std::holds_alternative<GradientAdd>(c.action))
                    s.local_adjustments.linear_gradients.push_back(c.gradient);
            } else if constexpr (std::is_same_v<C, cmd::RadialGradient>) {
                if (std::holds_alternative<GradientAdd>(c.action))
                    s.local_adjustments.radial_gradients.push_back(c.gradient);
            } else if constexpr (std::is_same_v<C, cmd::AiMask>) {
                if (std::holds_alternative<AiMaskApply>(c.action)) s.local_adjustments.ai_masks.push_back(c.mask_ref);
            } else if constexpr (std::is_same_v<C, cmd::WhiteBalance>) {
                s.white_balance.temperature = c.new_temperature;
                s.white_balance.tint = c.new_tint;
            } else if constexpr (std::is_same_v<C, cmd::LensCorrection>) {
                // The parameters are JSON text inside the command and are parsed here; text that
                // does not read keeps the current lens section.
                if (auto lens = json::read_text<LensCorrection>(c.params_json)) s.lens_correction = *lens;
            } else if constexpr (std::is_same_v<C, cmd::MetadataUpdate>) {
                s.metadata.rating = c.rating;
                s.metadata.color_label = c.color_label;
                s.metadata.flag = c.flag;
            }
            // SyncSettings changes nothing.
        },
        command);
}

}  // namespace

// With no commands, as for the text "[]", the result is the plain default record.
EditSettings replay_commands_onto_settings(std::span<const Command> commands) {
    EditSettings s = default_edit_settings();
    for (const Command& c : commands) replay_one(s, c);
    return s;
}

std::expected<EditSettings, SettingsLoadError> parse_edit_settings_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(SettingsLoadError::invalid_json(std::move(parsed.error())));
    json::Value& value = *parsed;

    // Tested before schema_version, so an object holding both a command name and a version is read
    // as a command.
    if (json::Object* o = value.if_object(); o && is_command_object(*o)) {
        auto command = command_from_value(std::move(value));
        if (!command) return std::unexpected(SettingsLoadError::invalid_json(std::move(command.error())));
        // Views the single command as a list of one; the span borrows it only for the length of
        // this call.
        return replay_commands_onto_settings(std::span<const Command>(&*command, 1));
    }
    if (value.is_array()) {
        auto commands = command_list_from_value(std::move(value));
        if (!commands) return std::unexpected(SettingsLoadError::invalid_json(std::move(commands.error())));
        return replay_commands_onto_settings(*commands);
    }
    json::Object* o = value.if_object();
    if (!o) {
        // The offending value is quoted in the error: the text 5 gives "expected a JSON object,
        // got 5".
        return std::unexpected(
            SettingsLoadError::unexpected_shape("expected a JSON object, got " + json::to_text(value)));
    }
    auto version = o->find("schema_version");
    // A missing version is what marks the flat shape, and this path cannot return an error.
    if (version == o->end()) return load_flat(std::move(*o));
    if (const std::uint64_t* u = version->second.if_uint()) {
        auto low = static_cast<std::uint32_t>(*u);
        // Checked before the sections are read, so a record of version 2 is reported as
        // unsupported and not as a read error. A version that is not an unsigned integer skips
        // this check and goes to the record reader.
        if (low > kCurrentSchemaVersion) return std::unexpected(SettingsLoadError::unsupported_version(low));
    }
    auto settings = edit_settings_from_value(std::move(value));
    if (!settings) return std::unexpected(SettingsLoadError::invalid_json(std::move(settings.error())));
    // An accepted older number, such as 0, is replaced, so the caller sees the current version.
    settings->schema_version = kCurrentSchemaVersion;
    return std::move(*settings);
}

}  // namespace corlith::edit
