// An image's edit record and the render engine's parameters, each read from the other, and the
// settings a stored history starts from.
#pragma once

#include <cstdint>
#include <span>

#include "domain/command/command_history.hpp"
#include "domain/dag/dag_engine.hpp"
#include "domain/edit/command.hpp"
#include "domain/edit/edit_settings.hpp"

namespace corlith::session {

// The record with every setting the engine's parameters carry taken from them (tone, colour, curves,
// HSL, grading, detail, crop, rotation and flips); what they do not carry (metadata, local
// adjustments, lens correction, the sharpening radius, unknown members) stays the record's.
edit::EditSettings settings_with_params(edit::EditSettings record, const dag::NodeParams& params);

// The settings a sync command writes to the image (its last snapshot of the image), or null.
const edit::EditSettings* synced_settings_of(const edit::Command& command, std::uint64_t image);

// The settings a stored history of the image starts from, given the settings stored with it (which
// its commands lead to). Before its first sync onto the image that is the sync's earlier settings,
// else the stored ones; every parameter a command before that point sets starts from its default,
// since the stored history does not carry what it held before.
edit::EditSettings history_base(const edit::EditSettings& stored, std::span<const command::StoredHistoryEntry> history,
                                std::uint64_t image);

}  // namespace corlith::session
