// Every function that reads JSON, fed an empty, a truncated, a wrongly typed and a 1,000,000-deep
// text: the exact message, and no crash however deep the text nests. A failed call changes nothing
// in the catalog or the preset store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_test_support.hpp"
#include "catalog/catalog_adapter.hpp"

namespace corlith::api {
namespace {

using testing::err;
using testing::InitedApi;
using testing::ok;

// Feeds broken JSON texts to the API and compares the exact error. The first test needs no editor,
// because its functions judge their text before they look for one; the second runs on the
// InitedApi fixture, for functions that look for the editor first. Both put their calls into
// tables of Row, which check runs. The second test then records search results, presets, history
// and stored settings, makes a series of failing calls and compares all four again. Both share
// kDeep, a million opening brackets with no closing one, on which a reader that recursed once per
// bracket without a limit could exhaust the stack.
const std::string kDeep(1'000'000, '[');
// Must stay below kDeep: variables of one file are initialised in order of definition, so placed
// above it this would read a string not yet constructed. The text is well formed, so only its
// depth can be held against it.
const std::string kDeepClosed = kDeep + std::string(1'000'000, ']');
const std::string E = "Editor not initialized. Call init_editor() first.";

struct Row {
    const char* what;
    std::function<std::string()> run;
    std::string want;
};

// The calls happen here, in row order, not where a table is written. EXPECT_EQ lets the remaining
// rows run after a mismatch, and row.what tells which one failed.
void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(row.run(), row.want) << row.what;
}

// Functions that read their text before the cell: the messages come before init_editor.
TEST(ApiBadInput, TextsReadBeforeTheCell) {
    CORLITH_REQUIRE_FRESH_CELLS();
    // The prefix is 24 characters long and its object is level 1. The 127th bracket, at column 24
    // + 127 = 151, opens level 128, where the reader gives up. A change to the prefix moves the
    // expected column.
    const std::string settings_deep_kept = R"({"schema_version":1,"x":)" + kDeepClosed + "}";
    // Four levels are already open in front of the value (two objects, the list and the delta
    // object) and the prefix has 74 characters. The 124th bracket therefore opens level 128, at
    // column 74 + 124 = 198.
    const std::string delta_deep =
        R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":)" + kDeep;
    // The nesting sits under a member the command does not know, in front of valid deltas and a
    // label, so the reader has to get past all of it to find them.
    const std::string body_deep_skipped = R"({"AdjustTone":{"x":)" + kDeepClosed + R"(,"deltas":[],"label":"a"}})";
    const std::string credentials_bad = "Invalid OAuth credentials JSON; paste credentials captured from the OAuth handshake";

    // Makes the same table for whichever function is passed in. Each row holds its own copy of f,
    // since the parameter is gone by the time check runs the rows.
    auto settings = [](auto f) {
        const std::string P = "Invalid settings JSON: ";
        return std::vector<Row>{
            {"empty", [f] { return f(""); }, P + "EOF while parsing a value at line 1 column 0"},
            {"truncated", [f] { return f(R"({"schema_version":1,"basic_tone":{"exposure":0.5)"); },
             P + "EOF while parsing an object at line 1 column 48"},
            {"wrong type", [f] { return f(R"({"schema_version":true})"); },
             P + "invalid type: boolean `true`, expected u32 at line 1 column 22"},
            {"deep", [f] { return f(kDeep); }, P + "invalid type: sequence, expected struct EditSettings at line 1 column 1"},
        };
    };
    check(settings([](const std::string& t) { return err(apply_edit_settings(t)); }));
    check(settings([](const std::string& t) { return err(save_preset("p", t)); }));
    check(settings([](const std::string& t) { return err(xmp_export(t)); }));
    // An unknown top-level member is kept, so it is read under the nesting budget.
    EXPECT_EQ(err(apply_edit_settings(settings_deep_kept)), "Invalid settings JSON: recursion limit exceeded at line 1 column 151");
    EXPECT_EQ(err(save_preset("p", settings_deep_kept)), "Invalid settings JSON: recursion limit exceeded at line 1 column 151");
    // The flat preset form has no schema_version, but its depth is counted the same way: 12
    // characters of prefix plus 127 brackets give column 139.
    EXPECT_EQ(err(save_preset("p", R"({"exposure":)" + kDeepClosed + "}")),
              "Invalid settings JSON: recursion limit exceeded at line 1 column 139");

    auto command = [](auto f) {
        const std::string P = "Invalid command JSON: ";
        return std::vector<Row>{
            {"empty", [f] { return f(""); }, P + "EOF while parsing a value at line 1 column 0"},
            {"truncated", [f] { return f(R"({"AdjustTone":{"deltas":[)"); }, P + "EOF while parsing a list at line 1 column 25"},
            {"wrong type", [f] { return f(R"({"AdjustTone":7})"); },
             P + "invalid type: integer `7`, expected struct variant Command::AdjustTone at line 1 column 15"},
            {"deep", [f] { return f(kDeep); }, P + "expected value at line 1 column 1"},
        };
    };
    check(command([](const std::string& t) { return err(execute_command(t)); }));
    check(command([](const std::string& t) { return err(apply_tone_preview(t, 720)); }));
    EXPECT_EQ(err(execute_command(delta_deep)), "Invalid command JSON: recursion limit exceeded at line 1 column 198");
    // A skipped member may nest to any depth: the command is read, then the cell answers.
    EXPECT_EQ(err(execute_command(body_deep_skipped)), E);

    const std::string PP = "Invalid params JSON: ";
    // The parameters also have an array form, so the first bracket of kDeep is accepted and the
    // second, at column 2, stands where the first number belongs.
    check({
        {"params empty", [] { return err(set_layer_params("m", "")); }, PP + "EOF while parsing a value at line 1 column 0"},
        {"params truncated", [] { return err(set_layer_params("m", "[0,0")); }, PP + "EOF while parsing a list at line 1 column 4"},
        {"params wrong type", [] { return err(set_layer_params("m", R"({"exposure":"a"})")); },
         PP + "invalid type: string \"a\", expected f32 at line 1 column 15"},
        {"params deep", [] { return err(set_layer_params("m", kDeep)); },
         PP + "invalid type: sequence, expected f32 at line 1 column 2"},
    });

    const std::string PS = "Invalid selection JSON: ", PT = "Invalid targets JSON: ";
    const std::string targets = R"([{"image_id":1}])";
    // sync_settings reads the selection before the targets, so the targets rows pass a valid {} as
    // selection to get that far. With kDeep the selection fails on the type of its second bracket,
    // while the targets are followed down to the 128th, where the depth limit ends the reading.
    check({
        {"selection empty", [&] { return err(sync_settings(1, targets, "")); }, PS + "EOF while parsing a value at line 1 column 0"},
        {"selection truncated", [&] { return err(sync_settings(1, targets, R"({"hsl":true)")); },
         PS + "EOF while parsing an object at line 1 column 11"},
        {"selection wrong type", [&] { return err(sync_settings(1, targets, R"({"hsl":1})")); },
         PS + "invalid type: integer `1`, expected a boolean at line 1 column 8"},
        {"selection deep", [&] { return err(sync_settings(1, targets, kDeep)); },
         PS + "invalid type: sequence, expected a boolean at line 1 column 2"},
        {"targets empty", [] { return err(sync_settings(1, "", "{}")); }, PT + "EOF while parsing a value at line 1 column 0"},
        {"targets truncated", [] { return err(sync_settings(1, R"([{"image_id":1})", "{}")); },
         PT + "EOF while parsing a list at line 1 column 15"},
        {"targets wrong type", [] { return err(sync_settings(1, R"({"a":1})", "{}")); },
         PT + "invalid type: map, expected a sequence at line 1 column 1"},
        {"targets deep", [] { return err(sync_settings(1, kDeep, "{}")); }, PT + "recursion limit exceeded at line 1 column 128"},
    });

    // All four texts get one fixed message, with no position and nothing quoted from the input.
    // The second text breaks off inside a token, where a message that echoed its input would show
    // credentials.
    for (const std::string& t : {std::string(""), std::string(R"({"access_token":"secret-A","refresh_token":"secr)"),
                                 std::string(R"({"access_token":7})"), kDeep})
        EXPECT_EQ(err(account_sign_in_for_provider(t, "GoogleDrive")), credentials_bad);
}

// A suite of its own, because GoogleTest does not let TEST and TEST_F share a suite name and these
// cases need the fixture.
class ApiBadInputAfterInit : public InitedApi {};

// The functions that read their cell first, and nothing written by any failed call.
TEST_F(ApiBadInputAfterInit, TextsReadAfterTheCellAndNothingWrittenOnFailure) {
    const std::string PQ = "Invalid query JSON: ", PE = "Invalid export profile JSON: ", PR = "Invalid publish request JSON: ";
    check({
        {"query empty", [] { return err(search_catalog("")); }, PQ + "EOF while parsing a value at line 1 column 0"},
        {"query truncated", [] { return err(search_catalog(R"({"text":"a)")); }, PQ + "EOF while parsing a string at line 1 column 10"},
        {"query wrong type", [] { return err(search_catalog(R"({"limit":"5"})")); },
         PQ + "invalid type: string \"5\", expected usize at line 1 column 12"},
        {"query deep", [] { return err(search_catalog(kDeep)); }, PQ + "invalid type: sequence, expected a string at line 1 column 2"},
        {"profile empty", [] { return err(export_batch({}, "/tmp", "", std::nullopt)); }, PE + "EOF while parsing a value at line 1 column 0"},
        {"profile truncated", [] { return err(export_batch({}, "/tmp", R"({"name":)", std::nullopt)); },
         PE + "EOF while parsing a value at line 1 column 8"},
        {"profile wrong type", [] { return err(export_batch({}, "/tmp", R"({"quality":1.5})", std::nullopt)); },
         PE + "invalid type: floating point `1.5`, expected u8 at line 1 column 14"},
        {"profile deep", [] { return err(export_batch({}, "/tmp", kDeep, std::nullopt)); },
         PE + "invalid type: sequence, expected a string at line 1 column 2"},
        {"request empty", [] { return err(publish_batch("", std::nullopt, "GoogleDrive")); }, PR + "EOF while parsing a value at line 1 column 0"},
        {"request truncated", [] { return err(publish_batch(R"({"items":[)", std::nullopt, "GoogleDrive")); },
         PR + "EOF while parsing a list at line 1 column 10"},
        {"request wrong type", [] { return err(publish_batch(R"({"items":{}})", std::nullopt, "GoogleDrive")); },
         PR + "invalid type: map, expected a sequence at line 1 column 10"},
        // Request and item both have an array form: the fourth "[" stands where the image id goes.
        {"request deep", [] { return err(publish_batch(kDeep, std::nullopt, "GoogleDrive")); },
         PR + "invalid type: sequence, expected u64 at line 1 column 4"},
    });

    // A catalog image with stored settings, a preset, then every kind of failed call.
    const auto folder = data.path() / "photos";
    write_jpeg("photos/a.jpg");
    write_jpeg("photos/b.jpg");
    // ASSERT rather than EXPECT, because the code below indexes two search entries and must not go
    // on with fewer.
    ASSERT_EQ(ok(import_catalog_folder(folder.string(), false), "import"), 2u);
    ok(open_image((folder / "a.jpg").string()), "open");
    ok(apply_edit_settings(R"({"schema_version":1,"basic_tone":{"exposure":1}})"), "apply");
    ok(save_preset("p", R"({"schema_version":1})"), "preset");
    // Taken after the set-up calls and kept as text, so a changed order, a changed time or an
    // extra entry shows up just like a changed value.
    const std::string search_before = ok(search_catalog("{}"), "search");
    const std::string presets_before = ok(list_presets(), "presets");
    const std::string history_before = ok(get_history_summary(), "history");
    const nlohmann::json entries = nlohmann::json::parse(search_before);
    std::vector<std::optional<std::string>> stored_before;
    // Reads the stored settings through a catalog opened afresh on the same database file, in the
    // order of entries. The comparison at the end thus sees what is on file, not what the running
    // editor holds.
    auto stored = [&] {
        auto catalog = catalog::CatalogAdapter::open(db_path);
        std::vector<std::optional<std::string>> out;
        for (const auto& e : entries) out.push_back((*catalog)->load_settings_json(e["image_id"].get<std::uint64_t>()).value());
        return out;
    };
    stored_before = stored();

    const std::uint64_t b = entries[0]["file_name"] == "b.jpg" ? entries[0]["image_id"] : entries[1]["image_id"];
    // A target without a policy counts as skip, so overwrite is named to make this a call that
    // would write if it got through.
    const std::string b_target = R"([{"image_id":)" + std::to_string(b) + R"(,"policy":"overwrite"}])";
    // Only the failure is checked here, as the messages are covered above. The text with -1 is
    // well-formed JSON and fails on its content, not its syntax.
    for (const std::string& bad : {std::string(""), std::string("{"), std::string(R"({"schema_version":-1})"), kDeep}) {
        EXPECT_FALSE(apply_edit_settings(bad));
        EXPECT_FALSE(save_preset("bad", bad));
        EXPECT_FALSE(execute_command(bad));
        EXPECT_FALSE(sync_settings(b, b_target, bad));
        EXPECT_FALSE(sync_settings(b, bad, R"({"basic_tone":true})"));
    }
    EXPECT_FALSE(sync_settings(b, b_target, "{}"));  // no section selected
    EXPECT_FALSE(sync_settings(b, R"([{"image_id":1,"policy":"everything"}])", R"({"basic_tone":true})"));
    // A folder that does not exist holds no files: nothing registered, and no error.
    EXPECT_EQ(ok(import_catalog_folder((data.path() / "missing").string(), true), "missing folder"), 0u);

    // Compared after the missing-folder import as well, so that call is held to the same rule
    // although it succeeds.
    EXPECT_EQ(ok(search_catalog("{}"), "search"), search_before);
    EXPECT_EQ(ok(list_presets(), "presets"), presets_before);
    EXPECT_EQ(ok(get_history_summary(), "history"), history_before);
    EXPECT_EQ(stored(), stored_before);
}

}  // namespace
}  // namespace corlith::api
