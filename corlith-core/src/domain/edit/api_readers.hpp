// The records the API receives as JSON text, read in one pass with positioned messages. Each error
// is the whole text the API call returns, its prefix included.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/edit/command.hpp"
#include "domain/edit/edit_settings.hpp"
#include "domain/edit/sync_records.hpp"

namespace corlith::edit {

// "Invalid settings JSON: " and the reader's message. Only the sectioned object is taken, any
// schema_version is accepted.
[[nodiscard]] std::expected<EditSettings, std::string> read_edit_settings_argument(std::string_view text);
// "Invalid command JSON: " and the reader's message.
[[nodiscard]] std::expected<Command, std::string> read_command_argument(std::string_view text);
// "Invalid params JSON: " and the reader's message.
[[nodiscard]] std::expected<LocalAdjustmentParams, std::string> read_local_adjustment_params_argument(std::string_view text);
// "Invalid selection JSON: " and the reader's message.
[[nodiscard]] std::expected<SyncSelection, std::string> read_sync_selection_argument(std::string_view text);

// One target of a sync call, in the order of the text; an image may come more than once.
struct SyncTargetRequest {
    std::uint64_t image_id = 0;
    SyncPolicy policy = SyncPolicy::Skip;
    bool operator==(const SyncTargetRequest&) const = default;
};

// "Invalid targets JSON: " and the reader's message, "Each target needs an \"image_id\" (u64)" or
// "Unknown sync policy: " and the policy text.
[[nodiscard]] std::expected<std::vector<SyncTargetRequest>, std::string> read_sync_targets(std::string_view text);

}  // namespace corlith::edit
