/*
 * Keeps the undo record as a list of entries, oldest first, and a cursor on the last applied one,
 * where -1 means that nothing is applied. A push cuts off the entries after the cursor, then
 * merges into the last entry or appends; stepping and jumping move only the cursor, so undone
 * entries stay available until the next push. Ids come from a counter shared by every history in
 * the process, while times come from the replaceable clock. The describe_command overloads at the
 * end supply the labels.
 */
#include "domain/command/command_history.hpp"

#include <atomic>
#include <charconv>
#include <cmath>

namespace corlith::command {
namespace {

// Atomic because separate histories, each behind its own session's lock, may draw at once; relaxed
// order is enough, as only the uniqueness of the number matters.
std::atomic<CommandId> g_next_command_id{1};

CommandId draw_command_id() { return g_next_command_id.fetch_add(1, std::memory_order_relaxed); }

HistoryTimestamp system_time() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A 64-bit value has at most 20 decimal digits, so to_chars cannot run out of room in 24.
std::string decimal(std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// The single delta of a one-delta tone adjustment, else null.
const edit::ParameterDelta* single_tone_delta(const edit::Command& c) {
    const auto* tone = std::get_if<edit::cmd::AdjustTone>(&c);
    return tone && tone->deltas.size() == 1 ? &tone->deltas.front() : nullptr;
}

}  // namespace

std::string command_id_text(CommandId id) { return "cmd_" + decimal(id); }

CommandHistory::CommandHistory(HistoryClock clock) : clock_(std::move(clock)) {}

void CommandHistory::set_clock(HistoryClock clock) { clock_ = std::move(clock); }

HistoryTimestamp CommandHistory::now() const { return clock_ ? clock_() : system_time(); }

// The label is taken first, since the command is moved from in the call below.
CommandId CommandHistory::push_command(edit::Command command) {
    std::string label = describe_command(command);
    return push_command(std::move(command), std::move(label));
}

CommandId CommandHistory::push_command(edit::Command command, std::string label) {
    const CommandId id = draw_command_id();
    // With five entries and the cursor at 2, entries 3 and 4 go; at cursor -1 the whole list goes.
    // After this the last entry is the one at the cursor, which the merge below relies on.
    entries_.erase(entries_.begin() + (cursor_ + 1), entries_.end());  // the redo tail

    if (!entries_.empty()) {
        CommandHistoryEntry& last = entries_.back();
        const edit::ParameterDelta* kept = single_tone_delta(last.command);
        const edit::ParameterDelta* incoming = single_tone_delta(command);
        // Merging turns a run of changes to one parameter, such as a slider drag, into a single
        // undo step. Undoing a step first and then pushing merges into the entry before it if the
        // parameter matches.
        if (kept && incoming && kept->param_id == incoming->param_id) {
            auto& into = std::get<edit::cmd::AdjustTone>(last.command);
            auto& from = std::get<edit::cmd::AdjustTone>(command);
            // The command's own label moves along with the deltas, so that describe_command on the
            // merged entry describes the new value. The cursor already stands here and needs no
            // change.
            into.deltas = std::move(from.deltas);
            into.label = std::move(from.label);
            last.timestamp = now();
            last.label = std::move(label);
            return last.id;  // the number drawn above is discarded
        }
    }

    entries_.push_back({std::move(command), id, now(), std::move(label)});
    cursor_ = static_cast<std::int64_t>(entries_.size()) - 1;
    // Dropping from the front shifts the remaining entries down by one, so the cursor follows: a
    // push onto 20 entries gives 21 with the cursor at 20, then 20 with the cursor at 19.
    while (entries_.size() > kMaxHistoryEntries) {
        entries_.erase(entries_.begin());
        --cursor_;
    }
    return id;
}

// With 25 stored entries the first 5 are skipped and the cursor ends at 19; an empty list leaves
// it at -1, the unedited state.
void CommandHistory::restore(std::vector<StoredHistoryEntry> stored) {
    const std::size_t skip = stored.size() > kMaxHistoryEntries ? stored.size() - kMaxHistoryEntries : 0;
    entries_.clear();
    entries_.reserve(stored.size() - skip);
    // Read once, so all entries without a stored time share the same one.
    const HistoryTimestamp opened = now();
    for (std::size_t i = skip; i < stored.size(); ++i) {
        StoredHistoryEntry& e = stored[i];
        // Has to come before the push_back below, which moves the command away.
        std::string label = e.label ? std::move(*e.label) : describe_command(e.command);
        entries_.push_back({std::move(e.command), draw_command_id(), e.timestamp.value_or(opened), std::move(label)});
    }
    cursor_ = static_cast<std::int64_t>(entries_.size()) - 1;
}

// The cursor is taken unchecked, so the snapshot must hold one from -1 to its entry count minus
// one; step_back indexes the list with it.
void CommandHistory::reset_to(HistorySnapshot snapshot) {
    entries_ = std::move(snapshot.entries);
    cursor_ = snapshot.cursor;
}

// The unsigned index cannot express -1, so the unedited state is reached through step_back
// instead.
std::expected<void, HistoryError> CommandHistory::jump_to(std::uint64_t index) {
    if (index >= entries_.size()) return std::unexpected(HistoryError::invalid_index(index, entries_.size()));
    cursor_ = static_cast<std::int64_t>(index);
    return {};
}

// Returns a copy of the entry being undone, taken before the cursor moves below it.
std::optional<CommandHistoryEntry> CommandHistory::step_back() {
    if (cursor_ < 0) return std::nullopt;
    CommandHistoryEntry entry = entries_[static_cast<std::size_t>(cursor_)];
    --cursor_;
    return entry;
}

std::optional<CommandHistoryEntry> CommandHistory::step_forward() {
    if (!can_redo()) return std::nullopt;
    ++cursor_;
    return entries_[static_cast<std::size_t>(cursor_)];
}

std::string describe_command(const edit::Command& command) {
    struct Label {
        std::string operator()(const edit::cmd::AdjustTone& c) const { return c.label; }
        std::string operator()(const edit::cmd::CropRotate&) const { return "Crop / Rotate"; }
        std::string operator()(const edit::cmd::BrushStroke& c) const {
            std::uint64_t points = 0;
            for (const edit::BrushStroke& s : c.strokes) points += s.points.size();
            return "Brush Stroke (" + decimal(points) + " points)";
        }
        std::string operator()(const edit::cmd::LinearGradient&) const { return "Linear Gradient"; }
        std::string operator()(const edit::cmd::RadialGradient&) const { return "Radial Gradient"; }
        std::string operator()(const edit::cmd::AiMask& c) const { return "AI Mask: " + c.mask_ref.label; }
        std::string operator()(const edit::cmd::WhiteBalance&) const { return "White Balance"; }
        std::string operator()(const edit::cmd::LensCorrection&) const { return "Lens Correction"; }
        std::string operator()(const edit::cmd::SyncSettings&) const { return "Sync Settings"; }
        std::string operator()(const edit::cmd::MetadataUpdate&) const { return "Metadata Update"; }
    };
    return std::visit(Label{}, command);
}

namespace {

// The interface hands a crop back through decimal text and doubles, so a kept edge may come back a
// float step or two away.
constexpr float kSameEdge = 1e-5f;
constexpr double kSameAngle = 1e-3;

// Compares the four edges rather than width and height, so small errors in position and size that
// cancel out still count as the same crop.
bool same_crop(const edit::CropRect& a, const edit::CropRect& b) {
    const auto near = [](float x, float y) { return std::fabs(x - y) <= kSameEdge; };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.x + a.width, b.x + b.width) && near(a.y + a.height, b.y + b.height);
}

// The turn from one angle to another, in degrees above -180 up to 180.
double turn_between(float from, float to) {
    // fmod keeps the sign of the difference, so the result lies between -360 and 360 and one
    // correction is enough: 350 to 80 gives -270, then 90; 0 to 270 gives 270, then -90.
    double turn = std::fmod(static_cast<double>(to) - static_cast<double>(from), 360.0);
    if (turn > 180.0) turn -= 360.0;
    if (turn <= -180.0) turn += 360.0;
    return turn;
}

}  // namespace

// Only a kept crop can earn a specific name; a changed one falls back to the general label even if
// the picture also turned or flipped.
std::string describe_command(const edit::Command& command, const edit::CropRotation& before) {
    const auto* crop = std::get_if<edit::cmd::CropRotate>(&command);
    if (crop == nullptr || !same_crop(crop->new_crop, before.crop)) return describe_command(command);
    const edit::Rotation& after = crop->new_rotation;
    const bool flip_h = after.flip_horizontal != before.flip_horizontal;
    const bool flip_v = after.flip_vertical != before.flip_vertical;
    const double turn = turn_between(before.rotation_degrees, after.degrees);
    // A half turn, both flips together, or a flip combined with a turn matches neither branch and
    // keeps the general label.
    if (!flip_h && !flip_v) {
        if (std::fabs(turn - 90.0) <= kSameAngle) return "Rotate 90\u00b0";
        if (std::fabs(turn + 90.0) <= kSameAngle) return "Rotate -90\u00b0";
    } else if (flip_h != flip_v && std::fabs(turn) <= kSameAngle) {
        return flip_h ? "Flip Horizontal" : "Flip Vertical";
    }
    return describe_command(command);
}

}  // namespace corlith::command
