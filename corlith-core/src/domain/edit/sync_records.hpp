// The records of settings sync: which sections are copied, how a target takes them, and each
// target's edit record before and after.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/edit/edit_settings.hpp"

namespace corlith::edit {

// One flag per section of EditSettings, in the sections' order.
struct SyncSelection {
    bool basic_tone = false;
    bool white_balance = false;
    bool tone_curve = false;
    bool hsl = false;
    bool color_grading = false;
    bool detail = false;
    bool lens_correction = false;
    bool crop_rotation = false;
    bool metadata = false;
    bool local_adjustments = false;
    bool operator==(const SyncSelection&) const = default;
};

enum class SyncPolicy : std::uint8_t { Overwrite, Merge, Skip };

struct SyncTargetSnapshot {
    std::uint64_t image_id = 0;
    SyncPolicy policy = SyncPolicy::Skip;
    std::optional<EditSettings> before;  // none when the target had no saved record
    std::optional<EditSettings> after;
    bool operator==(const SyncTargetSnapshot&) const = default;
};

// "overwrite", "merge" or "skip".
std::string_view sync_policy_name(SyncPolicy policy);

// Tree readers; the value is consumed.
[[nodiscard]] std::expected<SyncPolicy, std::string> deserialize_sync_policy(json::Value&& value);
[[nodiscard]] std::expected<SyncSelection, std::string> sync_selection_from_value(json::Value&& value);
[[nodiscard]] std::expected<SyncTargetSnapshot, std::string> sync_target_snapshot_from_value(json::Value&& value);

}  // namespace corlith::edit

// A unit enumeration: cheap to declare here, and other records write it as a member.
template <> struct corlith::json::Enum<corlith::edit::SyncPolicy> {
    static constexpr std::array<std::string_view, 3> names{"overwrite", "merge", "skip"};
};

CORLITH_EDIT_JSON_CODEC(corlith::edit::SyncSelection);
CORLITH_EDIT_JSON_CODEC(corlith::edit::SyncTargetSnapshot);
