#include "domain/command/command_history.hpp"

#include <atomic>
#include <charconv>

namespace corlith::command {
namespace {

std::atomic<CommandId> g_next_command_id{1};

CommandId draw_command_id() { return g_next_command_id.fetch_add(1, std::memory_order_relaxed); }

HistoryTimestamp now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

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

CommandId CommandHistory::push_command(edit::Command command) {
    const CommandId id = draw_command_id();
    entries_.erase(entries_.begin() + (cursor_ + 1), entries_.end());  // the redo tail

    if (!entries_.empty()) {
        CommandHistoryEntry& last = entries_.back();
        const edit::ParameterDelta* kept = single_tone_delta(last.command);
        const edit::ParameterDelta* incoming = single_tone_delta(command);
        if (kept && incoming && kept->param_id == incoming->param_id) {
            auto& into = std::get<edit::cmd::AdjustTone>(last.command);
            auto& from = std::get<edit::cmd::AdjustTone>(command);
            into.deltas = std::move(from.deltas);
            into.label = std::move(from.label);
            last.timestamp = now_utc();
            return last.id;  // the number drawn above is discarded
        }
    }

    entries_.push_back({std::move(command), id, now_utc()});
    cursor_ = static_cast<std::int64_t>(entries_.size()) - 1;
    while (entries_.size() > kMaxHistoryEntries) {
        entries_.erase(entries_.begin());
        --cursor_;
    }
    return id;
}

void CommandHistory::restore(std::vector<edit::Command> commands) {
    const std::size_t skip = commands.size() > kMaxHistoryEntries ? commands.size() - kMaxHistoryEntries : 0;
    entries_.clear();
    entries_.reserve(commands.size() - skip);
    const HistoryTimestamp now = now_utc();
    for (std::size_t i = skip; i < commands.size(); ++i) entries_.push_back({std::move(commands[i]), draw_command_id(), now});
    cursor_ = static_cast<std::int64_t>(entries_.size()) - 1;
}

std::expected<void, HistoryError> CommandHistory::jump_to(std::uint64_t index) {
    if (index >= entries_.size()) return std::unexpected(HistoryError::invalid_index(index, entries_.size()));
    cursor_ = static_cast<std::int64_t>(index);
    return {};
}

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

}  // namespace corlith::command
