// The API functions of the UI-core boundary as plain functions: each reads its arguments strictly,
// reaches its service through a service cell, runs one operation and answers its value or one
// error text. Arguments are taken by value, as the bridge's tasks hand them over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_records.hpp"

namespace corlith::api {

// ---- start-up ----
// Builds every service on the one database file and fills the five service cells; once per process.
[[nodiscard]] ApiResult<void> init_editor(std::string db_path);
// What init_editor finds wrong with the catalog (a search index it had to rebuild, damaged pages
// found by the check that runs after start-up) appears in list_jobs as a failed job of this kind
// whose message is the warning for the UI.
inline constexpr std::string_view kCatalogCheckJobKind = "catalog_check";

// ---- editing ----
[[nodiscard]] ApiResult<std::string> apply_edit_settings(std::string settings_json);
[[nodiscard]] ApiResult<void> apply_tone_preview(std::string command_json, std::uint32_t max_edge);
[[nodiscard]] ApiResult<std::string> cache_diagnostics();
[[nodiscard]] ApiResult<bool> can_redo();
[[nodiscard]] ApiResult<bool> can_undo();
[[nodiscard]] ApiResult<std::uint32_t> current_history_index();
[[nodiscard]] ApiResult<void> delete_layer(std::string layer_id);
[[nodiscard]] ApiResult<std::string> execute_command(std::string command_json);
[[nodiscard]] ApiResult<std::vector<PaletteColorDto>> extract_image_palette(std::uint32_t max_colors);
[[nodiscard]] ApiResult<AiMaskDto> generate_ai_mask(std::string target, std::optional<std::string> hint);
[[nodiscard]] ApiResult<std::optional<std::string>> get_active_image_info();
[[nodiscard]] ApiResult<std::optional<std::string>> get_active_params();
[[nodiscard]] ApiResult<std::string> get_history_summary();
[[nodiscard]] ApiResult<std::optional<PreviewRgba>> get_preview_rgba();
[[nodiscard]] ApiResult<bool> invert_layer(std::string layer_id);
[[nodiscard]] ApiResult<void> jump_to_history_index(std::int32_t index);
[[nodiscard]] ApiResult<std::string> open_image(std::string path);
[[nodiscard]] ApiResult<void> protect_image(std::uint64_t image_id);
[[nodiscard]] ApiResult<std::optional<std::string>> redo();
[[nodiscard]] ApiResult<bool> release_image(std::uint64_t image_id);
[[nodiscard]] ApiResult<void> set_layer_params(std::string layer_id, std::string params_json);
// The targets come before the selection on the wire; the selection is read first.
[[nodiscard]] ApiResult<std::string> sync_settings(std::uint64_t source_image_id, std::string targets_json,
                                     std::string selection_json);
[[nodiscard]] ApiResult<std::optional<std::string>> undo();
[[nodiscard]] ApiResult<void> unprotect_image(std::uint64_t image_id);

// ---- catalog, presets and XMP ----
[[nodiscard]] ApiResult<std::uint64_t> clear_catalog();
[[nodiscard]] ApiResult<void> delete_preset(std::uint64_t preset_id);
[[nodiscard]] ApiResult<std::optional<std::vector<std::uint8_t>>> get_thumbnail(std::uint64_t image_id);
[[nodiscard]] ApiResult<std::uint32_t> import_catalog_folder(std::string path, bool recursive);
[[nodiscard]] ApiResult<std::string> list_groups();
[[nodiscard]] ApiResult<std::string> list_presets();
[[nodiscard]] ApiResult<std::optional<std::string>> load_preset(std::uint64_t preset_id);
[[nodiscard]] ApiResult<void> remove_catalog_entry(std::uint64_t image_id);
[[nodiscard]] ApiResult<std::string> save_preset(std::string name, std::string settings_json);
[[nodiscard]] ApiResult<std::string> search_catalog(std::string query_json);
[[nodiscard]] ApiResult<void> set_group_primary(std::uint64_t group_id, std::uint64_t image_id);
[[nodiscard]] ApiResult<void> set_stack_state(std::uint64_t group_id, bool expanded);
[[nodiscard]] ApiResult<std::string> xmp_export(std::string settings_json);
[[nodiscard]] ApiResult<std::string> xmp_import(std::string xmp);

// ---- jobs, import, export and publishing ----
[[nodiscard]] ApiResult<void> cancel_import(std::uint64_t job_id);
[[nodiscard]] ApiResult<void> cancel_job(std::uint64_t job_id);
[[nodiscard]] ApiResult<void> complete_job(std::uint64_t job_id);
[[nodiscard]] ApiResult<std::uint64_t> create_import_job(std::uint64_t total);
[[nodiscard]] ApiResult<std::uint64_t> create_job(std::string kind, std::uint64_t total);
[[nodiscard]] ApiResult<std::uint64_t> export_batch(std::vector<std::uint64_t> image_ids, std::string dest_dir,
                                      std::string profile_json, std::optional<std::uint64_t> existing_job_id);
[[nodiscard]] ApiResult<void> export_image(std::uint64_t image_id, std::string output_path, std::string format,
                             std::uint8_t quality);
[[nodiscard]] ApiResult<void> fail_job(std::uint64_t job_id, std::string message);
[[nodiscard]] ApiResult<std::optional<JobStateDto>> get_job_state(std::uint64_t job_id);
[[nodiscard]] ApiResult<std::optional<JobStateDto>> import_job_state(std::uint64_t job_id);
[[nodiscard]] ApiResult<std::string> job_diagnostics();
[[nodiscard]] ApiResult<std::vector<JobStateDto>> list_import_jobs();
[[nodiscard]] ApiResult<std::vector<JobStateDto>> list_jobs();
[[nodiscard]] ApiResult<std::vector<ImportVolumeDto>> list_volumes();
[[nodiscard]] ApiResult<std::uint64_t> publish_batch(std::string request_json, std::optional<std::uint64_t> existing_job_id,
                                       std::string provider);
[[nodiscard]] ApiResult<bool> remove_job(std::uint64_t job_id);
[[nodiscard]] ApiResult<void> report_job_progress(std::uint64_t job_id, std::uint64_t completed, std::optional<std::string> message);
[[nodiscard]] ApiResult<std::uint64_t> restore_import_jobs();
[[nodiscard]] ApiResult<ImportSummaryDto> run_import(std::uint64_t job_id, std::string source_root, std::string source_label,
                                       std::string template_text, std::string dest_root);
[[nodiscard]] ApiResult<void> start_job(std::uint64_t job_id);

// ---- accounts and Drive ----
[[nodiscard]] ApiResult<std::string> account_access_token_for_provider(std::string provider);
[[nodiscard]] ApiResult<std::string> account_refresh();
[[nodiscard]] ApiResult<void> account_revoke();
[[nodiscard]] ApiResult<std::string> account_sign_in_for_provider(std::string credentials_json, std::string provider);
[[nodiscard]] ApiResult<void> account_sign_out_for_provider(std::string provider);
[[nodiscard]] ApiResult<std::string> account_state_for_provider(std::string provider);
[[nodiscard]] ApiResult<std::string> drive_create_folder(std::string name, std::optional<std::string> parent_id);
[[nodiscard]] ApiResult<std::string> drive_list_folders(std::optional<std::string> parent_id);
// Blocks its thread until the browser flow has ended (minutes at most): the bridge runs it on a
// thread of its own, never on a worker of the pool.
[[nodiscard]] ApiResult<std::string> sign_in_with_browser(std::string provider);

}  // namespace corlith::api
