// The editor session's undo record: the commands executed, each with an id and a time, and a
// cursor that marks how many are applied. Moving the cursor changes no entry; the session replays
// the entries up to the cursor. No lock inside: the session holds the history behind its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/command/history_error.hpp"
#include "domain/edit/command.hpp"

namespace corlith::command {

// Drawn from one process-wide counter starting at 1, one number per push.
using CommandId = std::uint64_t;

// "cmd_" followed by the decimal number.
std::string command_id_text(CommandId id);

using HistoryTimestamp = std::chrono::sys_time<std::chrono::nanoseconds>;  // UTC

inline constexpr std::size_t kMaxHistoryEntries = 20;

struct CommandHistoryEntry {
    edit::Command command;
    CommandId id = 0;
    HistoryTimestamp timestamp{};  // when pushed or last coalesced
    bool operator==(const CommandHistoryEntry&) const = default;
};

struct HistorySnapshot {
    std::vector<CommandHistoryEntry> entries;  // oldest first, the redo tail included
    std::int64_t cursor = -1;
};

class CommandHistory {
public:
    // Draws an id, drops the redo tail, then either merges the command into the entry at the
    // cursor (two single-delta tone adjustments of the same parameter name: the entry keeps its id
    // and takes the new delta, label and time, and that id is returned) or appends it. The oldest
    // entries go beyond the limit. The cursor then stands on the newest entry.
    CommandId push_command(edit::Command command);

    // Replaces every entry by these commands, all applied (the cursor on the last), each with a new id
    // and the current time; beyond the limit only the newest are kept. Nothing is merged.
    void restore(std::vector<edit::Command> commands);

    // Moves the cursor onto an existing entry; an index past the entries changes nothing.
    [[nodiscard]] std::expected<void, HistoryError> jump_to(std::uint64_t index);

    // One step back: the entry the cursor stood on, or nothing at the unedited state.
    std::optional<CommandHistoryEntry> step_back();
    // One step forward: the entry the cursor now stands on, or nothing at the newest entry.
    std::optional<CommandHistoryEntry> step_forward();

    bool can_undo() const { return cursor_ >= 0; }
    bool can_redo() const { return cursor_ + 1 < static_cast<std::int64_t>(entries_.size()); }
    // The cursor, with the unedited state (-1) read as 0 like the first entry.
    std::uint64_t current_history_index() const { return cursor_ > 0 ? static_cast<std::uint64_t>(cursor_) : 0; }
    std::int64_t cursor() const { return cursor_; }
    std::size_t size() const { return entries_.size(); }
    HistorySnapshot entries() const { return {entries_, cursor_}; }
    // The oldest entry, or null.
    const CommandHistoryEntry* oldest() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    std::vector<CommandHistoryEntry> entries_;
    std::int64_t cursor_ = -1;
};

// The label the history shows for a command.
std::string describe_command(const edit::Command& command);

}  // namespace corlith::command
