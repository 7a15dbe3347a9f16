// An image's history as its catalog entry keeps it: a JSON list of the applied commands, oldest
// first, in the command format. Each command's payload also carries the time its entry was recorded
// ("recorded_at_ns": nanoseconds since 1970-01-01 UTC) and, where the history names the entry
// otherwise than the command does, the label it shows ("history_label"). Readers of plain command
// lists skip both as unknown payload members; a plain list, as stored before entries kept their
// times, reads with neither.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/command/command_history.hpp"

namespace corlith::command {

std::string stored_history_text(std::span<const CommandHistoryEntry> entries);

// The commands in the text's order, each with the time and label stored with it, if any. A text that
// is not a list of commands fails with the command reader's message.
[[nodiscard]] std::expected<std::vector<StoredHistoryEntry>, std::string> read_stored_history(std::string_view text);

}  // namespace corlith::command
