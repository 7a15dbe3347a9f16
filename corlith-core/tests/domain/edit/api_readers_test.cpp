/*
 * Feeds JSON text to the readers of edit settings, commands, adjustment parameters, sync
 * selections and sync targets, and compares the outcome with an exact value or error message. Most
 * checks are tables of input and expected text, walked by a loop that puts the input in the
 * failure trace. Messages are part of what is tested, down to the column in many cases, so
 * rewording an error or reporting it at another character breaks rows here. Two tests push nesting
 * past the reader's depth budget to separate values that are kept from values that are skipped.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/edit/api_readers.hpp"
#include "domain/edit/settings_loader.hpp"
#include "domain/json/reader.hpp"

namespace corlith::edit {
namespace {

// Folds success and failure into one string, so a table can expect "<ok>" in the same column as a
// message. It accepts only results whose error is a std::string.
template <class T> std::string error_of(const std::expected<T, std::string>& r) { return r ? "<ok>" : r.error(); }

TEST(EditSettingsArgument, Messages) {
    struct Row {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and point at the character where reading stopped. A missing field is
    // reported at the closing brace ("{}" gives 2), a duplicate at the end of the second key (36
    // in the schema_version row), and an extra array element at that element: the ninth hue value
    // sits at column 51. Arrays that are too short fail at their closing bracket instead.
    // 4294967295 is the largest u32 and must pass.
    const Row rows[] = {
        {"", "Invalid settings JSON: EOF while parsing a value at line 1 column 0"},
        {"{}", "Invalid settings JSON: missing field `schema_version` at line 1 column 2"},
        {R"({"schema_version":2})", "<ok>"},
        {R"({"schema_version":4294967295})", "<ok>"},
        {R"({"schema_version":1.0})", "Invalid settings JSON: invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
        {R"({"schema_version":-1})", "Invalid settings JSON: invalid value: integer `-1`, expected u32 at line 1 column 20"},
        {R"({"schema_version":1,"schema_version":1})",
         "Invalid settings JSON: duplicate field `schema_version` at line 1 column 36"},
        {R"({"schema_version":1,"white_balance":[1,2,3]})",
         "Invalid settings JSON: trailing characters at line 1 column 42"},
        {R"({"schema_version":1,"hsl":{"hue":[1,2,3]}})",
         "Invalid settings JSON: invalid length 3, expected an array of length 8 at line 1 column 40"},
        {R"({"schema_version":1,"hsl":{"hue":[1,2,3,4,5,6,7,8,9]}})",
         "Invalid settings JSON: trailing characters at line 1 column 51"},
        {R"({"schema_version":1,"tone_curve":{"points":[],"points_rgb":[]}})",
         "Invalid settings JSON: duplicate field `points` at line 1 column 58"},
        {R"({"schema_version":1,"metadata":{"rating":300}})",
         "Invalid settings JSON: invalid value: integer `300`, expected u8 at line 1 column 44"},
        {R"({"schema_version":1,"white_balance":null})",
         "Invalid settings JSON: invalid type: null, expected struct WhiteBalance at line 1 column 40"},
        {R"({"AdjustTone":{"deltas":[],"label":""}})",
         "Invalid settings JSON: missing field `schema_version` at line 1 column 39"},
        {R"({"exposure":0.5})", "Invalid settings JSON: missing field `schema_version` at line 1 column 16"},
        {R"([{"AdjustTone":{"deltas":[],"label":""}}])",
         "Invalid settings JSON: invalid type: sequence, expected struct EditSettings at line 1 column 1"},
        {R"({"schema_version":1} x)", "Invalid settings JSON: trailing characters at line 1 column 22"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(error_of(read_edit_settings_argument(r.text)), r.message);
    }
    // One document gathers the lenient cases: empty sections, an array shorter than its struct, a
    // null caption, unknown members and a repeated unknown key. None of them may turn into an
    // error.
    auto s = read_edit_settings_argument(
        R"({"schema_version":1,"color_grading":{},"crop_rotation":{},"tone_curve":{"points_rgb":[[0,0],[1,1]],"junk":1},)"
        R"("metadata":{"caption":null},"white_balance":[7],"unknown":{"deep":[[1]]},"unknown":2})");
    ASSERT_TRUE(s) << s.error();
    // An empty section takes its defaults, and this default is not zero.
    EXPECT_EQ(s->color_grading.blending, 50.0f);
    EXPECT_EQ(s->crop_rotation.crop, CropRect{});
    // The points_rgb key fills points. That is why the table above expects a duplicate of
    // `points`, not of `points_rgb`, when both keys appear.
    EXPECT_EQ(s->tone_curve.points.size(), 2u);
    EXPECT_FALSE(s->metadata.caption);
    // A section given as an array is filled by position: [7] sets the first member and the second
    // falls back to 0. More than two elements are refused, as the [1,2,3] row shows.
    EXPECT_EQ(s->white_balance, (WhiteBalance{7, 0}));
    // Only the unknown top-level member is kept; `junk` inside tone_curve is dropped. Of the two
    // `unknown` keys the last wins, unlike known fields, where a repeat is an error.
    ASSERT_EQ(s->extra_members.size(), 1u);
    EXPECT_EQ(s->extra_members.at("unknown"), json::Value(2));
}

TEST(EditSettingsArgument, NestingBudget) {
    // Builds a record whose unknown top-level member holds `depth` nested arrays. The member is
    // kept, so its nesting counts against the budget, and the record's own object uses one level
    // of it.
    auto nested = [](int depth) {
        return R"({"schema_version":1,"keep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // 126 arrays plus the enclosing object make 127 open containers, which is accepted; one more
    // array reaches 128 and is refused.
    EXPECT_TRUE(read_edit_settings_argument(nested(126)));
    EXPECT_NE(error_of(read_edit_settings_argument(nested(127))).find("recursion limit exceeded"), std::string::npos);
    // A skipped value inside a section may nest without limit.
    std::string deep = R"({"schema_version":1,"detail":{"skip":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    EXPECT_TRUE(read_edit_settings_argument(deep));
}

// A document far deeper than the nesting budget, in each reader of the edit records: the read value
// fails at the bracket that exhausts the budget, whatever the budget, and a skipped one is skipped.
TEST(DeepDocuments, FailCleanlyInEveryEditReader) {
    // Taken from the reader, so the expected columns below follow if the budget changes.
    constexpr std::size_t budget = json::Reader::kDepthBudget;
    // A million levels is deep enough that a reader making one nested call per bracket would be
    // likely to exhaust the stack, so the skipped cases also show that skipping does not depend on
    // stack depth.
    const std::size_t depth = 1'000'000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // The message of a read value whose first bracket follows `before` inside `open` containers.
    const auto limit = [&](const std::string& before, std::size_t open) {
        // The containers already open use up part of the budget, so the failing bracket is number
        // budget - open of the run. For `kept`, 27 characters with one object open, a budget of
        // 128 gives column 27 + 128 - 1 = 154, the 127th bracket.
        return "recursion limit exceeded at line 1 column " + std::to_string(before.size() + budget - open);
    };
    const std::string kept = R"({"schema_version":1,"keep":)";
    // Used with two readers that must disagree: the direct reader skips the member and succeeds,
    // while the one that builds a tree first has to keep it and hits the limit.
    const std::string in_section = R"({"schema_version":1,"detail":{"skip":)";
    const std::string delta = R"({"AdjustTone":{"deltas":[{"param_id":"x","old_value":0,"new_value":)";
    // This record has no schema_version, yet the depth error is expected, because the tree is
    // built before any field is looked for.
    const std::string flat = R"({"keep":)";
    // The extra leading bracket makes the text one character longer and opens one more container,
    // so the two cancel and the expected column is the same as for `delta`.
    const std::string listed = "[" + delta;
    const std::string skipped = R"([{"WhiteBalance":{"old_temperature":1,"new_temperature":2,"old_tint":3,"new_tint":4,"skip":)";
    // The stored-record loader returns an error object with a message() method, which error_of
    // cannot take, so it gets its own conversion to the same "<ok>" or message form.
    const auto loaded = [](std::string_view text) {
        auto r = parse_edit_settings_json(text);
        return r ? std::string("<ok>") : r.error().message();
    };
    // The readers run while this array is being initialised, before the loop starts. A crash in
    // one of them therefore shows no trace; the loop only compares strings. `open` in each limit
    // call is the number of brackets and braces left open by the prefix: 4 for a delta's value,
    // being the command, its body, the deltas array and the delta.
    const struct {
        const char* what;
        std::string result;
        std::string want;
    } cases[] = {
        {"a kept member of an edit record", error_of(read_edit_settings_argument(kept + deep + "}")),
         "Invalid settings JSON: " + limit(kept, 1)},
        {"a skipped member of a section", error_of(read_edit_settings_argument(in_section + deep + "}}")), "<ok>"},
        {"a command's value", error_of(read_command_argument(delta + deep + "}],\"label\":\"\"}}")),
         "Invalid command JSON: " + limit(delta, 4)},
        {"a stored record, read through a tree", loaded(flat + deep + "}"), "Invalid settings JSON: " + limit(flat, 1)},
        {"a stored record's skipped member, read through a tree", loaded(in_section + deep + "}}"),
         "Invalid settings JSON: " + limit(in_section, 2)},
        {"a list of commands", error_of(command_list_from_text(listed + deep + "}],\"label\":\"\"}}]")), limit(listed, 5)},
        {"a skipped member of a listed command", error_of(command_list_from_text(skipped + deep + "}}]")), "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.want);
    }
}

TEST(CommandArgument, Messages) {
    struct Row {
        const char* text;
        const char* message;  // a prefix of the whole message
    };
    // A command is an object with exactly one key, the variant name, so both {} and a second key
    // give "expected value". The body may be an object or an array, and an array must supply every
    // element: two values for WhiteBalance fall short of its 4. Stroke points are arrays of
    // exactly three numbers, so two are too few and a fourth counts as trailing.
    const Row rows[] = {
        {R"("AdjustTone")", "Invalid command JSON: invalid type: unit variant, expected struct variant"},
        {"{}", "Invalid command JSON: expected value"},
        {R"({"Crop":{}})", "Invalid command JSON: unknown variant `Crop`, expected one of `AdjustTone`, `CropRotate`"},
        {R"({"AdjustTone":{"deltas":[],"label":""},"CropRotate":{}})", "Invalid command JSON: expected value"},
        {R"({"WhiteBalance":[5500,5600]})",
         "Invalid command JSON: invalid length 2, expected struct variant Command::WhiteBalance with 4 elements"},
        {R"({"SyncSettings":[3]})",
         "Invalid command JSON: invalid length 1, expected struct variant Command::SyncSettings with 4 elements"},
        {R"({"MetadataUpdate":[null,null]})",
         "Invalid command JSON: invalid length 2, expected struct variant Command::MetadataUpdate with 3 elements"},
        {R"({"MetadataUpdate":{"rating":300}})", "Invalid command JSON: invalid value: integer `300`, expected u8"},
        {R"({"AdjustTone":{"deltas":[],"label":"a","label":"b"}})", "Invalid command JSON: duplicate field `label`"},
        {R"({"BrushStroke":{"strokes":[[[[0,1]],1,1,1,1,[1,2,3,4,5,6,7,8,9]]]}})",
         "Invalid command JSON: invalid length 2, expected a tuple of size 3"},
        {R"({"BrushStroke":{"strokes":[[[[0,1,1,1]],1,1,1,1,[1,2,3,4,5,6,7,8,9]]]}})",
         "Invalid command JSON: trailing characters"},
        {R"({"AiMask":5})", "Invalid command JSON: invalid type: integer `5`, expected struct variant Command::AiMask"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string e = error_of(read_command_argument(r.text));
        // Only the start of the message is compared, since the rows leave out the position. The
        // full text is printed on failure.
        EXPECT_EQ(e.substr(0, std::string_view(r.message).size()), r.message) << e;
    }
    // The bare known name is the one message without a position.
    EXPECT_EQ(error_of(read_command_argument(R"(  "AdjustTone" )")),
              "Invalid command JSON: invalid type: unit variant, expected struct variant");

    // Reading does not check meaning: an unknown param_id and string values pass, because a delta
    // keeps its values as plain JSON. The extra `note` member is skipped.
    auto odd = read_command_argument(
        R"({"AdjustTone":{"deltas":[{"param_id":"nope","old_value":"a","new_value":"b"}],"label":"x","note":[1]}})");
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ(std::get<cmd::AdjustTone>(*odd).deltas[0].new_value, json::Value("b"));
    // A repeated key inside a delta's value is no error: kept values take the last one.
    auto kept = read_command_argument(
        R"({"AdjustTone":{"deltas":[{"param_id":"x","old_value":{"a":1,"a":2},"new_value":0}],"label":""}})");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(json::to_text(std::get<cmd::AdjustTone>(*kept).deltas[0].old_value), R"({"a":2})");

    // Snapshot settings are read with the argument rules: any version, repeated keys refused.
    auto sync = read_command_argument(
        R"({"SyncSettings":{"source_image_id":1,"target_image_ids":[2],"targets":[{"image_id":2,"policy":"merge",)"
        R"("before":{"schema_version":9,"extra":true},"after":null}]}})");
    ASSERT_TRUE(sync) << sync.error();
    EXPECT_EQ(std::get<cmd::SyncSettings>(*sync).targets[0].before->schema_version, 9u);
    // The error comes from a settings record nested inside a command, so the check searches for
    // the phrase and ignores the surrounding prefix and position.
    EXPECT_NE(error_of(read_command_argument(
                  R"({"SyncSettings":{"source_image_id":1,"target_image_ids":[],"targets":[{"image_id":2,"policy":"merge",)"
                  R"("before":{"schema_version":1,"hsl":{},"hsl":{}}}]}})"))
                  .find("duplicate field `hsl`"),
              std::string::npos);
}

TEST(OtherArguments, ParamsAndSelection) {
    // Adjustment parameters have no defaults when read here, so an empty object fails on
    // `exposure` and an array needs all 9 elements.
    std::string e = error_of(read_local_adjustment_params_argument("{}"));
    EXPECT_EQ(e, "Invalid params JSON: missing field `exposure` at line 1 column 2");
    EXPECT_EQ(error_of(read_local_adjustment_params_argument("[1,2,3,4,5,6,7,8]")),
              "Invalid params JSON: invalid length 8, expected struct LocalAdjustmentParams with 9 elements at line 1 column 17");
    auto p = read_local_adjustment_params_argument("[1,2,3,4,5,6,7,8,9]");
    ASSERT_TRUE(p);
    // The array fills members in declaration order, so the ninth value lands in shadows;
    // reordering the struct would change the meaning of such arrays.
    EXPECT_EQ(p->shadows, 9.0f);

    // In a selection every member has a default, so an empty object and an empty array both give
    // the default selection. There is room for ten values: the eleventh `true` starts at column
    // 52, where the error is reported.
    EXPECT_EQ(*read_sync_selection_argument("{}"), SyncSelection{});
    EXPECT_EQ(*read_sync_selection_argument("[]"), SyncSelection{});
    EXPECT_EQ(error_of(read_sync_selection_argument("[true,true,true,true,true,true,true,true,true,true,true]")),
              "Invalid selection JSON: trailing characters at line 1 column 52");
    EXPECT_EQ(error_of(read_sync_selection_argument("null")),
              "Invalid selection JSON: invalid type: null, expected struct SyncSelection at line 1 column 4");
}

TEST(SyncTargets, Conversion) {
    struct Row {
        const char* text;
        const char* result;  // the requests as id:policy, or the error
    };
    // The rules differ from the settings reader: a repeated image_id takes the last value, and a
    // policy that is absent or not a string means skip. A policy string must match exactly, so
    // "Merge" is an error. Targets are checked in order and the first problem is returned, hence
    // that message rather than the bad id after it. Requests for the same image are kept
    // separately and in order.
    const Row rows[] = {
        {"[]", ""},
        {R"([{"image_id":7}])", "7:skip"},
        {R"([{"image_id":7,"policy":"merge"},{"image_id":7,"policy":"overwrite"}])", "7:merge 7:overwrite "},
        {R"([{"image_id":7,"policy":1}])", "7:skip"},
        {R"([{"image_id":7,"policy":null,"other":[]}])", "7:skip"},
        {R"([{"image_id":7,"image_id":8}])", "8:skip"},
        {R"([{"image_id":18446744073709551615}])", "18446744073709551615:skip"},
        {R"([{"image_id":"7"}])", "Each target needs an \"image_id\" (u64)"},
        {R"([{"image_id":7.0}])", "Each target needs an \"image_id\" (u64)"},
        {R"([{"image_id":-7}])", "Each target needs an \"image_id\" (u64)"},
        {R"([{"image_id":null}])", "Each target needs an \"image_id\" (u64)"},
        {R"([{"policy":"skip"}])", "Each target needs an \"image_id\" (u64)"},
        {R"([7])", "Each target needs an \"image_id\" (u64)"},
        {R"([{"image_id":7,"policy":"Merge"},{"image_id":"x"}])", "Unknown sync policy: Merge"},
        {"{}", "Invalid targets JSON: invalid type: map, expected a sequence at line 1 column 1"},
        {"[", "Invalid targets JSON: EOF while parsing a list at line 1 column 1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto got = read_sync_targets(r.text);
        std::string text;
        if (!got) {
            text = got.error();
        } else {
            for (const auto& t : *got) {
                text += std::to_string(t.image_id) + ":" + std::string(sync_policy_name(t.policy));
                // The separator is added after each request only when there are several, which is
                // why the two-request row ends in a space and the single ones do not.
                if (got->size() > 1) text += " ";
            }
        }
        EXPECT_EQ(text, r.result);
    }
}

}  // namespace
}  // namespace corlith::edit
