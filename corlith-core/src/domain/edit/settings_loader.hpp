// The loader of stored settings text: the sectioned record with its schema-version check, and the
// older shapes (one command, a command list, a flat object of parameter names), read but never written.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "domain/edit/command.hpp"
#include "domain/edit/edit_settings.hpp"

namespace corlith::edit {

struct SettingsLoadError {
    enum class Kind : std::uint8_t { InvalidJson, UnsupportedVersion, UnexpectedShape };
    Kind kind = Kind::InvalidJson;
    std::string detail;         // InvalidJson: the reader's text; UnexpectedShape: the shape's text
    std::uint32_t version = 0;  // UnsupportedVersion

    static SettingsLoadError invalid_json(std::string detail);
    static SettingsLoadError unsupported_version(std::uint32_t version);
    static SettingsLoadError unexpected_shape(std::string detail);

    // The display text: "Invalid settings JSON: ...", "Unsupported schema version N (this build
    // supports up to 1)", "Unexpected settings shape: ...".
    std::string message() const;
    bool operator==(const SettingsLoadError&) const = default;
};

std::expected<EditSettings, SettingsLoadError> parse_edit_settings_json(std::string_view text);

// Applies the commands in order to the default record; whatever the record cannot hold is passed over.
EditSettings replay_commands_onto_settings(std::span<const Command> commands);

}  // namespace corlith::edit
