// Every EDITOR and IMPORT function called before init_editor: the text of its empty cell, or the
// error of an argument it reads before the cell.
#include <gtest/gtest.h>

#include <functional>

#include "api/api.hpp"
#include "api_test_support.hpp"

namespace corlith::api {
namespace {

using testing::err;

const std::string E = "Editor not initialized. Call init_editor() first.";
// The text for the import job functions, list_volumes and run_import. import_catalog_folder
// answers E despite its name, so the choice between the two texts follows the cell a function
// uses, not what it is called.
const std::string I = "Import not initialized. Call init_editor() first.";
// A complete command with no deltas in it. It gets through the reading, so the answer comes from
// the cell, whereas the empty text in the bad rows stops before that.
const std::string kTone = R"({"AdjustTone":{"deltas":[],"label":"x"}})";
// Also a valid command, but of another kind. apply_tone_preview refuses it after reading it and
// still before the cell, so its row expects the message about the kind and not E.
const std::string kCrop =
    R"({"CropRotate":{"old_crop":[0,0,1,1],"new_crop":[0,0,1,1],"old_rotation":[0,false,false],"new_rotation":[0,false,false]}})";
// The array form of the layer parameters, nine numbers told apart by position. It has to be
// complete, since the parameters are read before the cell: the object {} already fails for want of
// exposure, at column 2, its closing brace.
const std::string kParams = "[0,0,0,0,0,0,0,0,0]";

// Another test file defines a different Row in the same namespace. The unnamed namespace around
// each keeps them separate types; without it, linking both into one program would break the
// one-definition rule.
struct Row {
    const char* call;
    std::function<std::string()> run;
    std::string want;
};

TEST(ApiBeforeInit, EveryFunctionAnswersItsCellOrItsArgumentError) {
    // Comes before any call, because an editor set up earlier in the same process would change the
    // answers that name an empty cell.
    CORLITH_REQUIRE_FRESH_CELLS();
    // The sync_settings rows trace its order of checks: the selection, the targets text, each
    // target's id and policy, then the cell. With x as targets and 7 as selection both are bad,
    // and the selection's error is the one returned. Ids are u64, so 18446744073709551615 (2^64 -
    // 1) is accepted and ends in E, while the next number up is refused. A selection of {} also
    // ends in E, so choosing no section is not refused before the cell.
    const std::vector<Row> rows = {
        {"apply_edit_settings", [] { return err(apply_edit_settings(R"({"schema_version":1})")); }, E},
        {"apply_edit_settings bad", [] { return err(apply_edit_settings("")); },
         "Invalid settings JSON: EOF while parsing a value at line 1 column 0"},
        {"apply_tone_preview", [] { return err(apply_tone_preview(kTone, 720)); }, E},
        {"apply_tone_preview crop", [] { return err(apply_tone_preview(kCrop, 720)); },
         "apply_tone_preview expects an AdjustTone command"},
        {"apply_tone_preview bad", [] { return err(apply_tone_preview("", 720)); },
         "Invalid command JSON: EOF while parsing a value at line 1 column 0"},
        {"cache_diagnostics", [] { return err(cache_diagnostics()); }, E},
        {"can_redo", [] { return err(can_redo()); }, E},
        {"can_undo", [] { return err(can_undo()); }, E},
        {"cancel_import", [] { return err(cancel_import(1)); }, I},
        {"cancel_job", [] { return err(cancel_job(1)); }, E},
        {"clear_catalog", [] { return err(clear_catalog()); }, E},
        {"complete_job", [] { return err(complete_job(1)); }, E},
        {"create_import_job", [] { return err(create_import_job(0)); }, I},
        {"create_job", [] { return err(create_job("k", 1)); }, E},
        {"current_history_index", [] { return err(current_history_index()); }, E},
        {"delete_layer", [] { return err(delete_layer("mask_1")); }, E},
        {"delete_preset", [] { return err(delete_preset(1)); }, E},
        // The cell comes before the profile.
        {"export_batch", [] { return err(export_batch({1}, "/tmp", "not json", std::nullopt)); }, E},
        {"export_image", [] { return err(export_image(1, "/tmp/x.gif", "gif", 90)); }, E},
        {"execute_command", [] { return err(execute_command(kTone)); }, E},
        {"execute_command bad", [] { return err(execute_command("")); },
         "Invalid command JSON: EOF while parsing a value at line 1 column 0"},
        {"extract_image_palette", [] { return err(extract_image_palette(5)); }, E},
        {"fail_job", [] { return err(fail_job(1, "m")); }, E},
        {"generate_ai_mask", [] { return err(generate_ai_mask("subject", std::nullopt)); }, E},
        {"get_active_image_info", [] { return err(get_active_image_info()); }, E},
        {"get_active_params", [] { return err(get_active_params()); }, E},
        {"get_history_summary", [] { return err(get_history_summary()); }, E},
        {"get_job_state", [] { return err(get_job_state(1)); }, E},
        {"get_preview_rgba", [] { return err(get_preview_rgba()); }, E},
        {"get_thumbnail", [] { return err(get_thumbnail(1)); }, E},
        {"import_catalog_folder", [] { return err(import_catalog_folder("/tmp", true)); }, E},
        {"import_job_state", [] { return err(import_job_state(1)); }, I},
        {"invert_layer", [] { return err(invert_layer("m")); }, E},
        {"job_diagnostics", [] { return err(job_diagnostics()); }, E},
        {"jump_to_history_index", [] { return err(jump_to_history_index(-1)); }, E},
        {"list_groups", [] { return err(list_groups()); }, E},
        {"list_import_jobs", [] { return err(list_import_jobs()); }, I},
        {"list_jobs", [] { return err(list_jobs()); }, E},
        {"list_presets", [] { return err(list_presets()); }, E},
        {"list_volumes", [] { return err(list_volumes()); }, I},
        {"load_preset", [] { return err(load_preset(1)); }, E},
        {"open_image", [] { return err(open_image("/no/such/file.jpg")); }, E},
        {"protect_image", [] { return err(protect_image(1)); }, E},
        // The cell comes before the request and the provider.
        {"publish_batch", [] { return err(publish_batch("not json", std::nullopt, "dropbox")); }, E},
        {"redo", [] { return err(redo()); }, E},
        {"release_image", [] { return err(release_image(1)); }, E},
        {"remove_catalog_entry", [] { return err(remove_catalog_entry(1)); }, E},
        {"remove_job", [] { return err(remove_job(1)); }, E},
        {"report_job_progress", [] { return err(report_job_progress(1, 1, std::nullopt)); }, E},
        {"restore_import_jobs", [] { return err(restore_import_jobs()); }, I},
        // The cell comes before the template.
        {"run_import", [] { return err(run_import(1, "/src", "card", "{bad}", "/dst")); }, I},
        {"save_preset", [] { return err(save_preset("p", R"({"schema_version":1})")); }, E},
        {"save_preset flat", [] { return err(save_preset("p", R"({"exposure":0.5})")); }, E},
        {"save_preset bad", [] { return err(save_preset("p", "nope")); },
         "Invalid settings JSON: expected ident at line 1 column 2"},
        {"search_catalog", [] { return err(search_catalog("not json")); }, E},
        {"set_group_primary", [] { return err(set_group_primary(1, 2)); }, E},
        {"set_layer_params", [] { return err(set_layer_params("m", kParams)); }, E},
        {"set_layer_params bad", [] { return err(set_layer_params("m", "{}")); },
         "Invalid params JSON: missing field `exposure` at line 1 column 2"},
        {"set_stack_state", [] { return err(set_stack_state(1, true)); }, E},
        {"start_job", [] { return err(start_job(1)); }, E},
        {"sync_settings", [] { return err(sync_settings(1, R"([{"image_id":7}])", "{}")); }, E},
        {"sync_settings selection", [] { return err(sync_settings(1, "x", "7")); },
         "Invalid selection JSON: invalid type: integer `7`, expected struct SyncSelection at line 1 column 1"},
        {"sync_settings targets", [] { return err(sync_settings(1, "{}", "{}")); },
         "Invalid targets JSON: invalid type: map, expected a sequence at line 1 column 1"},
        {"sync_settings id", [] { return err(sync_settings(1, R"([{"image_id":"7"}])", "{}")); },
         "Each target needs an \"image_id\" (u64)"},
        {"sync_settings policy", [] { return err(sync_settings(1, R"([{"image_id":7,"policy":"Merge"}])", "{}")); },
         "Unknown sync policy: Merge"},
        // Only a non-negative integer without fraction or exponent is an image id; a missing or
        // non-text policy is skip, so the cell answers.
        {"sync_settings 5.0", [] { return err(sync_settings(1, R"([{"image_id":5.0}])", "{}")); },
         "Each target needs an \"image_id\" (u64)"},
        {"sync_settings 5e0", [] { return err(sync_settings(1, R"([{"image_id":5e0}])", "{}")); },
         "Each target needs an \"image_id\" (u64)"},
        {"sync_settings -5", [] { return err(sync_settings(1, R"([{"image_id":-5}])", "{}")); },
         "Each target needs an \"image_id\" (u64)"},
        {"sync_settings 2^64", [] { return err(sync_settings(1, R"([{"image_id":18446744073709551616}])", "{}")); },
         "Each target needs an \"image_id\" (u64)"},
        {"sync_settings no id", [] { return err(sync_settings(1, R"([{"policy":"merge"}])", "{}")); },
         "Each target needs an \"image_id\" (u64)"},
        {"sync_settings not an object", [] { return err(sync_settings(1, "[5]", "{}")); },
         "Each target needs an \"image_id\" (u64)"},
        {"sync_settings policy not text", [] { return err(sync_settings(1, R"([{"image_id":5,"policy":1}])", "{}")); }, E},
        {"sync_settings max id", [] { return err(sync_settings(1, R"([{"image_id":18446744073709551615}])", "{}")); }, E},
        {"undo", [] { return err(undo()); }, E},
        {"unprotect_image", [] { return err(unprotect_image(1)); }, E},
        {"xmp_export", [] { return err(xmp_export(R"({"schema_version":1})")); }, E},
        {"xmp_export bad", [] { return err(xmp_export("{}")); },
         "Invalid settings JSON: missing field `schema_version` at line 1 column 2"},
        {"xmp_import", [] { return err(xmp_import("<x/>")); }, E},
    };
    // Many rows expect the same text, so row.call is what identifies a failure. Its suffix, such
    // as bad or 2^64, tells apart the rows of one function.
    for (const Row& row : rows) EXPECT_EQ(row.run(), row.want) << row.call;
}

}  // namespace
}  // namespace corlith::api
