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
#include "domain/errors/core_errors.hpp"

namespace corlith::edit {

// The loader's error, with its display texts among the core's other errors.
using SettingsLoadError = ::corlith::errors::SettingsLoadError;
static_assert(SettingsLoadError::supported_version == kCurrentSchemaVersion);

[[nodiscard]] std::expected<EditSettings, SettingsLoadError> parse_edit_settings_json(std::string_view text);

// Applies the commands in order to the default record; whatever the record cannot hold is passed over.
EditSettings replay_commands_onto_settings(std::span<const Command> commands);

}  // namespace corlith::edit
