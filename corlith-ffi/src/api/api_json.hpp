// The JSON texts the API answers with. Two kinds of writer: record writers put one record's fields
// straight into the text in declaration order (catalog entries, image information, preset summaries
// and packages, Drive folders, account states, sync results); value results are built as JSON
// values first, so every object comes out with its keys in byte order (XMP results, groups, the
// history, cache diagnostics). Both are compact; absent optional values are written null.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "application/image_cache/image_cache_tier.hpp"
#include "application/ports/account_records.hpp"
#include "application/ports/catalog_records.hpp"
#include "application/ports/preset_store_port.hpp"
#include "application/ports/xmp_converter_port.hpp"
#include "domain/command/command_history.hpp"
#include "domain/json/value.hpp"

namespace corlith::api {

// A writer's error: the text of a path that is not valid UTF-8.
template <class T>
using WriteResult = std::expected<T, std::string>;

// "Serialization failed: " followed by the writer's error.
std::string serialization_failure(std::string_view writer_error);

[[nodiscard]] WriteResult<std::string> serialize_image_info(const image::ImageInfo& info);
[[nodiscard]] WriteResult<std::string> serialize_catalog_entry(const ports::CatalogEntry& entry);
[[nodiscard]] WriteResult<std::string> catalog_entries_to_json(const std::vector<ports::CatalogEntry>& entries);
// Appends the list to `out`; on failure `out` is left as it was. The search's hot path.
[[nodiscard]] WriteResult<void> append_catalog_entries(std::string& out, const std::vector<ports::CatalogEntry>& entries);

std::string preset_summaries_to_json(const std::vector<ports::PresetSummary>& summaries);
[[nodiscard]] WriteResult<std::string> serialize_preset_package(const ports::PresetPackage& package);

std::string serialize_drive_folder(const ports::DriveFolder& folder);
std::string drive_folders_to_json(const std::vector<ports::DriveFolder>& folders);
// "SignedOut" as a JSON string, or {"SignedIn":{"account_id":…,"access_token_expires_at":…,"needs_refresh":…}}.
std::string serialize_account_state(const ports::AccountState& state);

// {"converted":[{"field":…,"reason":…}…],"unsupported":[…]}
json::Value xmp_report_to_value(const ports::XmpReport& report);
// xmp_import's answer {"report":…,"settings":…}, the same text as the value result of the two.
// Consumes the conversion: each part is let go once it is written, and the kept attributes move
// into the settings' tree instead of being copied, so that a large document's answer takes a
// small multiple of its size.
std::string xmp_import_answer(ports::XmpSettings converted);
// A value result: compact, every object's keys in byte order.
std::string json_value_to_string(const json::Value& value);

// The UTC time as RFC 3339: seconds, then a fraction of 3, 6 or 9 digits only when it is not
// zero (the fewest that hold it), then "+00:00".
std::string rfc3339_utc(command::HistoryTimestamp time);

// {"command_id":"cmd_<id>","label":…,"timestamp":…} per entry, in history order.
json::Value history_rows(const std::vector<command::CommandHistoryEntry>& entries);
// {"expanded":…,"group_id":…,"member_image_ids":[…],"primary_image_id":…} per group.
json::Value group_rows(const std::vector<ports::AssetGroup>& groups);
// One object per tier with its counters and entries {"bytes","key","protected","recency"}.
json::Value cache_tier_rows(const std::vector<image_cache::TierReport>& tiers);

}  // namespace corlith::api
