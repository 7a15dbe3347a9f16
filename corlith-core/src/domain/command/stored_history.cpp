#include "domain/command/stored_history.hpp"

#include <cstdint>
#include <utility>

#include "domain/json/reader.hpp"

namespace corlith::command {
namespace {

constexpr std::string_view kRecordedAt = "recorded_at_ns";
constexpr std::string_view kHistoryLabel = "history_label";

// The payload object of a command's tree form {"Name": payload}, or null.
json::Object* payload_of(json::Value& command) {
    json::Object* tagged = command.if_object();
    if (tagged == nullptr || tagged->size() != 1) return nullptr;
    return tagged->begin()->second.if_object();
}

}  // namespace

std::string stored_history_text(std::span<const CommandHistoryEntry> entries) {
    json::Array list;
    list.reserve(entries.size());
    for (const CommandHistoryEntry& e : entries) {
        json::Value command = edit::command_to_value(e.command);
        if (json::Object* payload = payload_of(command)) {
            payload->insert_or_assign(std::string(kRecordedAt),
                                      json::Value(static_cast<std::int64_t>(e.timestamp.time_since_epoch().count())));
            if (e.label != describe_command(e.command)) payload->insert_or_assign(std::string(kHistoryLabel), json::Value(e.label));
        }
        list.push_back(std::move(command));
    }
    return json::to_text(json::Value(std::move(list)));
}

std::expected<std::vector<StoredHistoryEntry>, std::string> read_stored_history(std::string_view text) {
    // The commands through their own reader, whose messages carry positions and which skips the
    // members the entries add.
    auto commands = edit::command_list_from_text(text);
    if (!commands) return std::unexpected(std::move(commands.error()));
    std::vector<StoredHistoryEntry> out;
    out.reserve(commands->size());
    for (edit::Command& c : *commands) out.push_back({std::move(c), std::nullopt, std::nullopt});

    // The entries' members from the tree. A text the tree parser refuses (a skipped member nested
    // deeper than its budget) keeps its commands without times.
    auto tree = json::parse(text);
    json::Array* list = tree ? tree->if_array() : nullptr;
    if (list == nullptr || list->size() != out.size()) return out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        json::Object* payload = payload_of((*list)[i]);
        if (payload == nullptr) continue;
        if (auto at = payload->find(kRecordedAt); at != payload->end()) {
            if (const std::int64_t* ns = at->second.if_int()) out[i].timestamp = HistoryTimestamp(std::chrono::nanoseconds(*ns));
            else if (const std::uint64_t* u = at->second.if_uint(); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
                out[i].timestamp = HistoryTimestamp(std::chrono::nanoseconds(static_cast<std::int64_t>(*u)));
        }
        if (auto label = payload->find(kHistoryLabel); label != payload->end()) {
            if (std::string* s = label->second.if_string()) out[i].label = std::move(*s);
        }
    }
    return out;
}

}  // namespace corlith::command
