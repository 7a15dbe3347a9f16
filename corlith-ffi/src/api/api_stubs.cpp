// Until the API functions are built, every row answers what the API answers before init_editor:
// the text of the first empty service cell the function reads (for the functions that check an
// argument first, what they answer when that argument is well-formed). The eight functions that
// the bridge carries itself read cells that are never set. init_editor cannot succeed here.
#include <string>
#include <string_view>

#include "api/api_table.hpp"
#include "bridge/bridge_answered.hpp"

namespace corlith::api {

namespace {

using bridge::ApiResult;

// These two texts come from the bridge's constants instead of being spelled again, so a change of
// wording there reaches the rows below.
constexpr std::string_view kEditor = bridge::kEditorNotInitialized;
constexpr std::string_view kImport = bridge::kImportNotInitialized;
constexpr std::string_view kAccount = "Account not initialized. Call init_editor() first.";
constexpr std::string_view kDrive = "Drive folder browser not initialized. Call init_editor() first.";
constexpr std::string_view kOAuth = "OAuth handshake not initialized. Call init_editor() first.";
// Unlike the texts above, this one does not ask for init_editor first, because it is init_editor's
// own answer.
constexpr std::string_view kNoCoreApi = "init_editor is not available: this library is built without the core API";

// R and A are deduced from the row's std::function type, so one template fits rows of every
// signature, and a row whose signature changes needs no edit here.
template <class R, class... A>
void answer(std::function<ApiResult<R>(A...)>& row, std::string_view text) {
    // The closure owns a copy of the text and so does not depend on what the view points at. Each
    // call copies it into a new error, so a row answers the same however often it is called. The
    // arguments are accepted and dropped unread.
    row = [t = std::string(text)](A...) -> ApiResult<R> { return std::unexpected(t); };
}

}  // namespace

// The same function is defined in api_table.cpp, so a build links one of the two. A new row of the
// table needs a line here as well: a std::function left unassigned is empty, and calling it throws
// std::bad_function_call.
bridge::ApiTable api_table() {
    bridge::ApiTable t;
    answer(t.account_access_token_for_provider, kAccount);
    answer(t.account_refresh, kAccount);
    answer(t.account_revoke, kAccount);
    answer(t.account_sign_in_for_provider, kAccount);
    answer(t.account_sign_out_for_provider, kAccount);
    answer(t.account_state_for_provider, kAccount);
    answer(t.apply_edit_settings, kEditor);
    answer(t.apply_tone_preview, kEditor);
    answer(t.cache_diagnostics, kEditor);
    answer(t.cancel_import, kImport);
    answer(t.cancel_job, kEditor);
    answer(t.clear_catalog, kEditor);
    answer(t.complete_job, kEditor);
    answer(t.create_job, kEditor);
    answer(t.delete_layer, kEditor);
    answer(t.delete_preset, kEditor);
    answer(t.drive_create_folder, kDrive);
    answer(t.drive_list_folders, kDrive);
    answer(t.execute_command, kEditor);
    answer(t.export_batch, kEditor);
    answer(t.export_image, kEditor);
    answer(t.extract_image_palette, kEditor);
    answer(t.fail_job, kEditor);
    answer(t.generate_ai_mask, kEditor);
    answer(t.get_active_image_info, kEditor);
    answer(t.get_active_params, kEditor);
    answer(t.get_history_summary, kEditor);
    answer(t.get_job_state, kEditor);
    answer(t.get_preview_rgba, kEditor);
    answer(t.get_thumbnail, kEditor);
    // The editor text, despite the name: the folder import works through the editor session's
    // catalog and never asks for the import services.
    answer(t.import_catalog_folder, kEditor);
    answer(t.import_job_state, kImport);
    answer(t.init_editor, kNoCoreApi);
    answer(t.invert_layer, kEditor);
    answer(t.job_diagnostics, kEditor);
    answer(t.jump_to_history_index, kEditor);
    answer(t.list_groups, kEditor);
    answer(t.list_import_jobs, kImport);
    answer(t.list_jobs, kEditor);
    answer(t.list_presets, kEditor);
    answer(t.list_volumes, kImport);
    answer(t.load_preset, kEditor);
    answer(t.open_image, kEditor);
    answer(t.publish_batch, kEditor);
    answer(t.redo, kEditor);
    answer(t.remove_catalog_entry, kEditor);
    answer(t.report_job_progress, kEditor);
    answer(t.restore_import_jobs, kImport);
    answer(t.run_import, kImport);
    answer(t.save_preset, kEditor);
    answer(t.search_catalog, kEditor);
    answer(t.set_group_primary, kEditor);
    answer(t.set_layer_params, kEditor);
    answer(t.set_stack_state, kEditor);
    answer(t.sign_in_with_browser, kOAuth);
    answer(t.start_job, kEditor);
    answer(t.sync_settings, kEditor);
    answer(t.undo, kEditor);
    answer(t.xmp_export, kEditor);
    answer(t.xmp_import, kEditor);
    // Empty braces stand where the full table passes its .editor and .import getters.
    bridge::install_bridge_answered(t, {});
    return t;
}

}  // namespace corlith::api
