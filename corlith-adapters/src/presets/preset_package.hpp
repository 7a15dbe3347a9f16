// The stored form of a user preset: compact JSON text, read back strictly in one pass.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "application/ports/preset_store_port.hpp"

namespace corlith::presets {

using ports::InternalPreset;
using ports::PresetPackage;

// Members in declaration order, every optional member written (null when absent). Fails only when
// the edit-settings writer fails; its message is passed on unchanged.
[[nodiscard]] std::expected<std::string, std::string> serialize_preset_package(const PresetPackage& package);

// One package as an object or a positional array; the settings as a sectioned object with any
// schema_version, unknown top-level members kept. Messages end with " at line L column C".
[[nodiscard]] std::expected<PresetPackage, std::string> parse_preset_package_json(std::string_view text);

}  // namespace corlith::presets
