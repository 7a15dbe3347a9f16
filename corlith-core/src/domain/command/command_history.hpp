// The editor session's undo record: the commands executed, each with an id and a time, and a
// cursor that marks how many are applied. Moving the cursor changes no entry; the session replays
// the entries up to the cursor. No lock inside: the session holds the history behind its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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

// Where the history takes the time of an entry from; the system clock unless a test sets another.
using HistoryClock = std::function<HistoryTimestamp()>;

inline constexpr std::size_t kMaxHistoryEntries = 20;

struct CommandHistoryEntry {
    edit::Command command;
    CommandId id = 0;
    HistoryTimestamp timestamp{};  // when pushed or last coalesced
    std::string label;             // what the history shows for it
    bool operator==(const CommandHistoryEntry&) const = default;
};

// An entry as an image's stored history gives it back: its command and, where they were stored,
// the time it was recorded and the label it showed.
struct StoredHistoryEntry {
    edit::Command command;
    std::optional<HistoryTimestamp> timestamp;
    std::optional<std::string> label;
    bool operator==(const StoredHistoryEntry&) const = default;
};

struct HistorySnapshot {
    std::vector<CommandHistoryEntry> entries;  // oldest first, the redo tail included
    std::int64_t cursor = -1;
    bool operator==(const HistorySnapshot&) const = default;
};

class CommandHistory {
public:
    explicit CommandHistory(HistoryClock clock = {});
    // An empty clock is the system clock.
    void set_clock(HistoryClock clock);

    // Draws an id, drops the redo tail, then either merges the command into the entry at the
    // cursor (two single-delta tone adjustments of the same parameter name: the entry keeps its id
    // and takes the new delta, label and time, and that id is returned) or appends it. The oldest
    // entries go beyond the limit. The cursor then stands on the newest entry. The entry shows
    // `label`, by default the command's own (describe_command).
    CommandId push_command(edit::Command command);
    CommandId push_command(edit::Command command, std::string label);

    // Replaces every entry by these, all applied (the cursor on the last), each with a new id, its
    // stored time and label, else the current time and describe_command's label; beyond the limit
    // only the newest are kept. Nothing is merged.
    void restore(std::vector<StoredHistoryEntry> entries);
    // Puts the entries and the cursor back as the snapshot holds them, ids and times included.
    void reset_to(HistorySnapshot snapshot);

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
    HistoryTimestamp now() const;

    std::vector<CommandHistoryEntry> entries_;
    std::int64_t cursor_ = -1;
    HistoryClock clock_;
};

// The label the history shows for a command.
std::string describe_command(const edit::Command& command);
// The label of a command against the crop, rotation and flips in force before it: a crop-and-rotate
// command that keeps the crop and only turns the picture a quarter turn, or only flips it, is named
// for that ("Rotate 90°", "Rotate -90°", "Flip Horizontal", "Flip Vertical"); any other command has
// describe_command's label ("Crop / Rotate" for a crop or a free angle).
std::string describe_command(const edit::Command& command, const edit::CropRotation& before);

}  // namespace corlith::command
