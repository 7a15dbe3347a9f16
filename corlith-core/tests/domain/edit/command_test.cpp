/*
 * Checks how edit commands, parameter deltas and sync records are read from JSON, and that a list
 * of commands survives being written and read again. Inputs go down two paths: a text reader whose
 * errors name a line and column, and a tree reader that takes a json::Value from json::parse and
 * reports the bare message. Small helpers reduce an outcome to kOk or its error, so a table row
 * can hold one input beside the two expected results. The two paths differ on purpose in places,
 * such as repeated keys and array payloads, and the tables pin those differences down.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/edit/command.hpp"
#include "reading_cases.hpp"

namespace corlith::edit {
namespace {

using namespace testing;

// Reduces the text reader's outcome to one string, kOk or the message with its position, so
// success and failure compare in the same way.
std::string command_text_result(std::string_view text) {
    auto r = command_from_text(text);
    return r ? kOk : r.error();
}

// The same reduction for the tree reader. A failure in json::parse comes back with a "parse: "
// prefix, so malformed text cannot be mistaken for a refusal by command_from_value.
std::string command_tree_result(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error();
    auto r = command_from_value(std::move(*v));
    return r ? kOk : r.error();
}

// A null expectation skips that reader for the row. The tree side is left out for the empty text,
// for instance, because json::parse has no document to hand on.
void check_commands(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.text_reader) {
            EXPECT_EQ(command_text_result(c.text), c.text_reader);
        }
        if (c.tree_reader) {
            EXPECT_EQ(command_tree_result(c.text), c.tree_reader);
        }
    }
}

// Reads a text that both readers should accept, checks that they build equal commands and returns
// the text reader's one. The text must be well-formed JSON, since the parsed tree is used
// directly. The checks are non-fatal, so a refused text is recorded as a failure and the caller
// still gets a default Command.
Command read_command_both(std::string_view text) {
    auto a = command_from_text(text);
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
    auto v = json::parse(text);
    auto b = command_from_value(std::move(*v));
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error());
    if (a && b) {
        EXPECT_TRUE(*a == *b);
    }
    return a ? *a : Command{};
}

// Tail of the unknown-variant message, with the ten names in the order the readers print them.
// Adding, renaming or reordering a command changes this text.
constexpr const char* kVariants =
    "expected one of `AdjustTone`, `CropRotate`, `BrushStroke`, `LinearGradient`, `RadialGradient`, `AiMask`, "
    "`WhiteBalance`, `LensCorrection`, `SyncSettings`, `MetadataUpdate`";

// Named members outside, array form for the nine params inside, so one text exercises both
// layouts. The end_x of 1 is what the update test looks for.
constexpr const char* kGradient =
    R"({"start_x":0,"start_y":0,"end_x":1,"end_y":1,"feather":0,"adjustment_params":[1,2,3,4,5,6,7,8,9]})";
// Has center and radius members but no start_x; the radial update row below depends on that for
// its missing-field error.
constexpr const char* kRadial =
    R"({"center_x":0.5,"center_y":0.5,"radius_x":0.2,"radius_y":0.1,"feather":0,"invert":false,)"
    R"("adjustment_params":[1,2,3,4,5,6,7,8,9]})";
// Array form of a mask reference: id, label, then the nine params.
constexpr const char* kMask = R"(["m1","Sky",[1,2,3,4,5,6,7,8,9]])";

// The action is spliced in as raw JSON, so a bare name must bring its own quotes. Passing "Add"
// with quotes makes the command end in `,"action":"Add"}}`.
std::string linear(std::string_view action) {
    return std::string(R"({"LinearGradient":{"gradient":)") + kGradient + R"(,"action":)" + std::string(action) + "}}";
}
std::string radial(std::string_view action) {
    return std::string(R"({"RadialGradient":{"gradient":)") + kRadial + R"(,"action":)" + std::string(action) + "}}";
}
std::string ai_mask(std::string_view action) {
    return std::string(R"({"AiMask":{"mask_ref":)") + kMask + R"(,"action":)" + std::string(action) + "}}";
}

// A command is an object with one key, the variant name, whose value is the payload. The text
// reader also takes the payload as an array in member order, which the tree reader refuses.
// Unknown payload members such as note are passed over, and names are matched by case, so
// adjustTone is an unknown variant.
TEST(CommandReading, TaggedForm) {
    const std::string unknown = std::string("unknown variant `Crop`, ") + kVariants;
    const std::string lower = std::string("unknown variant `adjustTone`, ") + kVariants;
    // Columns count from 1. In `{"Crop":{}}` column 7 is the quote closing the name; with two
    // keys, column 39 is the comma found where the closing brace was due; in the three-entry
    // array, column 23 is the surplus 1. The messages joined with + are temporaries whose c_str()
    // pointers last until this call ends, so moving the rows into a named array would need named
    // strings as well.
    check_commands({
        {R"({"AdjustTone":{"deltas":[],"label":""}})", kOk, kOk},
        {R"({"AdjustTone":{"deltas":[],"label":"x","note":{"any":[1]}}})", kOk, kOk},
        {R"("AdjustTone")", "invalid type: unit variant, expected struct variant",
         "invalid type: unit variant, expected struct variant"},
        {R"({"Crop":{}})", (unknown + " at line 1 column 7").c_str(), unknown.c_str()},
        {R"({"adjustTone":{}})", (lower + " at line 1 column 13").c_str(), lower.c_str()},
        {R"("Crop")", (unknown + " at line 1 column 6").c_str(), unknown.c_str()},
        {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
        {R"({"AdjustTone":{"deltas":[],"label":""},"CropRotate":{}})", "expected value at line 1 column 39",
         "invalid value: map, expected map with a single key"},
        {R"({"AdjustTone":{"deltas":[],"label":""})", "EOF while parsing an object at line 1 column 38", nullptr},
        {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
        {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
        {"", "EOF while parsing a value at line 1 column 0", nullptr},
        {R"({"AdjustTone":5})", "invalid type: integer `5`, expected struct variant Command::AdjustTone at line 1 column 15",
         "invalid type: integer `5`, expected struct variant"},
        {R"({"AdjustTone":null})", "invalid type: null, expected struct variant Command::AdjustTone at line 1 column 18",
         "invalid type: null, expected struct variant"},
        {R"({"AdjustTone":[[],"x"]})", kOk, "invalid type: sequence, expected struct variant"},
        {R"({"AdjustTone":[[]]})",
         "invalid length 1, expected struct variant Command::AdjustTone with 2 elements at line 1 column 18",
         "invalid type: sequence, expected struct variant"},
        {R"({"AdjustTone":[[],"x",1]})", "trailing characters at line 1 column 23", nullptr},
        {R"({"AdjustTone":{}})", "missing field `deltas` at line 1 column 16", "missing field `deltas`"},
        {R"({"AdjustTone":{"label":"x"}})", "missing field `deltas` at line 1 column 27", "missing field `deltas`"},
        {R"({"AdjustTone":{"deltas":[],"label":"a","label":"b"}})", "duplicate field `label` at line 1 column 46",
         nullptr},
        {R"({"AdjustTone":{"deltas":{},"label":""}})", "invalid type: map, expected a sequence at line 1 column 25",
         "invalid type: map, expected a sequence"},
        {R"({"AdjustTone":{"deltas":[],"label":5}})", "invalid type: integer `5`, expected a string at line 1 column 36",
         "invalid type: integer `5`, expected a string"},
    });
    // An empty list and an empty label count as given values, unlike the missing members in the
    // table.
    auto tone = std::get<cmd::AdjustTone>(read_command_both(R"({"AdjustTone":{"deltas":[],"label":""}})"));
    EXPECT_TRUE(tone.deltas.empty());
    EXPECT_EQ(tone.label, "");
    EXPECT_EQ(command_variant_name(Command{cmd::MetadataUpdate{}}), "MetadataUpdate");
}

// Array payloads are tried through the text reader alone, as the tree reader accepts no sequence
// in this place.
TEST(CommandReading, ArrayPayloadsFromText) {
    // A message gives the number of entries found and the full member count, even where trailing
    // members may be left out: SyncSettings says 4 although two entries are enough, as `[3,[4,5]]`
    // below shows. MetadataUpdate has no such leeway. Its members may be null, but two nulls for
    // three places still fail.
    const char* const short_texts[][2] = {
        {R"({"CropRotate":[]})", "invalid length 0, expected struct variant Command::CropRotate with 4 elements"},
        {R"({"BrushStroke":[]})", "invalid length 0, expected struct variant Command::BrushStroke with 1 element"},
        {R"({"LinearGradient":[]})", "invalid length 0, expected struct variant Command::LinearGradient with 2 elements"},
        {R"({"RadialGradient":[]})", "invalid length 0, expected struct variant Command::RadialGradient with 2 elements"},
        {R"({"AiMask":[]})", "invalid length 0, expected struct variant Command::AiMask with 2 elements"},
        {R"({"WhiteBalance":[1,2]})", "invalid length 2, expected struct variant Command::WhiteBalance with 4 elements"},
        {R"({"LensCorrection":[]})", "invalid length 0, expected struct variant Command::LensCorrection with 1 element"},
        {R"({"SyncSettings":[3]})", "invalid length 1, expected struct variant Command::SyncSettings with 4 elements"},
        {R"({"MetadataUpdate":[null,null]})",
         "invalid length 2, expected struct variant Command::MetadataUpdate with 3 elements"},
    };
    for (const auto& row : short_texts) {
        SCOPED_TRACE(row[0]);
        std::string r = command_text_result(row[0]);
        // Drops the position. If the marker is absent, find gives npos and substr keeps the whole
        // string, so an unexpected success still shows up as a mismatch.
        EXPECT_EQ(r.substr(0, r.find(" at line ")), row[1]);
    }
    // Entries fill the members in declaration order, matching the aggregate initialiser place by
    // place.
    auto wb = command_from_text(R"({"WhiteBalance":[5500,5600,0,10]})");
    ASSERT_TRUE(wb);
    EXPECT_EQ(std::get<cmd::WhiteBalance>(*wb), (cmd::WhiteBalance{5500, 5600, 0, 10}));
    // The two entries are source_image_id and target_image_ids; selection and targets fall back to
    // their defaults.
    auto sync = command_from_text(R"({"SyncSettings":[3,[4,5]]})");
    ASSERT_TRUE(sync);
    const auto& s = std::get<cmd::SyncSettings>(*sync);
    EXPECT_EQ(s.target_image_ids, (std::vector<std::uint64_t>{4, 5}));
    EXPECT_EQ(s.selection, SyncSelection{});
    EXPECT_TRUE(s.targets.empty());
}

TEST(CommandReading, PayloadMembers) {
    // Integer members are strict about kind: 1.0 and 3e0 are floating point whatever their value,
    // and 3e0 is printed as `3.0`. An integer out of range gives `invalid value`, a wrong kind
    // `invalid type`. A number is reported at its last character, as 256 at column 31, and an
    // object at its opening brace, as params_json at column 34.
    check_commands({
        {R"({"WhiteBalance":{"old_temperature":-3,"new_temperature":5500.5,"old_tint":1e1,"new_tint":"x"}})",
         "invalid type: string \"x\", expected f32 at line 1 column 92", "invalid type: string \"x\", expected f32"},
        {R"({"LensCorrection":{"params_json":{"distortion":1}}})",
         "invalid type: map, expected a string at line 1 column 34", "invalid type: map, expected a string"},
        {R"({"SyncSettings":{"source_image_id":3}})", "missing field `target_image_ids` at line 1 column 37",
         "missing field `target_image_ids`"},
        {R"({"SyncSettings":{"source_image_id":-1,"target_image_ids":[]}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 37", "invalid value: integer `-1`, expected u64"},
        {R"({"SyncSettings":{"source_image_id":1.0,"target_image_ids":[]}})",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 38",
         "invalid type: floating point `1.0`, expected u64"},
        {R"({"MetadataUpdate":{"rating":256}})", "invalid value: integer `256`, expected u8 at line 1 column 31",
         "invalid value: integer `256`, expected u8"},
        {R"({"MetadataUpdate":{"rating":-1}})", "invalid value: integer `-1`, expected u8 at line 1 column 30",
         "invalid value: integer `-1`, expected u8"},
        {R"({"MetadataUpdate":{"rating":3.0}})", "invalid type: floating point `3.0`, expected u8 at line 1 column 31",
         "invalid type: floating point `3.0`, expected u8"},
        {R"({"MetadataUpdate":{"rating":3e0}})", "invalid type: floating point `3.0`, expected u8 at line 1 column 31",
         "invalid type: floating point `3.0`, expected u8"},
        {R"({"MetadataUpdate":{"flag":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 27",
         "invalid type: integer `1`, expected a boolean"},
    });
    // An f32 member takes integers, negatives, fractions and exponents alike, so 1e1 arrives as
    // 10.
    auto wb = std::get<cmd::WhiteBalance>(
        read_command_both(R"({"WhiteBalance":{"old_temperature":-3,"new_temperature":5500.5,"old_tint":1e1,"new_tint":0}})"));
    EXPECT_EQ(wb, (cmd::WhiteBalance{-3, 5500.5f, 10, 0}));
    // In object form, leaving out the three members means the same as giving them as null.
    EXPECT_EQ(read_command_both(R"({"MetadataUpdate":{}})"),
              read_command_both(R"({"MetadataUpdate":{"rating":null,"color_label":null,"flag":null}})"));
    auto sync = std::get<cmd::SyncSettings>(read_command_both(R"({"SyncSettings":{"source_image_id":3,"target_image_ids":[]}})"));
    EXPECT_EQ(sync.selection, SyncSelection{});
    EXPECT_TRUE(sync.targets.empty());
    // params_json is a string that holds JSON text. Reading removes one level of escaping and
    // leaves the contents unparsed; the table above shows a real object refused here.
    auto lens = std::get<cmd::LensCorrection>(read_command_both(R"({"LensCorrection":{"params_json":"{\"distortion\":1}"}})"));
    EXPECT_EQ(lens.params_json, R"({"distortion":1})");
}

TEST(CommandReading, GradientAndMaskActions) {
    // An action without data may be written as its bare name or as a single key with null, and
    // both give the same command.
    EXPECT_EQ(read_command_both(linear(R"("Add")")), read_command_both(linear(R"({"Add":null})")));
    EXPECT_TRUE(std::holds_alternative<GradientRemove>(std::get<cmd::LinearGradient>(read_command_both(linear(R"("Remove")"))).action));
    EXPECT_TRUE(std::holds_alternative<GradientRemove>(std::get<cmd::RadialGradient>(read_command_both(radial(R"("Remove")"))).action));
    EXPECT_TRUE(std::holds_alternative<AiMaskRemove>(std::get<cmd::AiMask>(read_command_both(ai_mask(R"("Remove")"))).action));
    // Update carries the earlier state under old, so undoing has something to restore; the nested
    // gradient must arrive whole, down to its end_x.
    auto update = std::get<cmd::LinearGradient>(read_command_both(linear(std::string(R"({"Update":{"old":)") + kGradient + "}}")));
    EXPECT_EQ(std::get<GradientUpdate>(update.action).old.end_x, 1.0f);
    auto mask_update = std::get<cmd::AiMask>(read_command_both(ai_mask(std::string(R"({"Update":{"old":)") + kMask + "}}")));
    EXPECT_EQ(std::get<AiMaskUpdate>(mask_update.action).old.label, "Sky");
    // The body of Update may also be an array with old as its one entry.
    ASSERT_TRUE(command_from_text(linear(std::string(R"({"Update":[)") + kGradient + "]}")));

    // Leaves text reader messages comparable with tree reader messages, which carry no position.
    auto prefix = [](const std::string& r) { return r.substr(0, r.find(" at line ")); };
    const std::string unknown_apply = "unknown variant `Apply`, expected one of `Add`, `Remove`, `Update`";
    const std::string unknown_add = "unknown variant `Add`, expected one of `Apply`, `Remove`, `Update`";
    // Holds std::string rather than pointers, because the texts are built at run time and must
    // live as long as the table.
    struct Row {
        std::string text;
        std::string message;  // both readers, position left out
    };
    // An action without data accepts null and nothing else, not even an empty object. The names
    // depend on the command: gradients know Add where masks know Apply, so each is unknown to the
    // other.
    const Row rows[] = {
        {linear(R"({"Add":{}})"), "invalid type: map, expected unit"},
        {linear(R"({"Add":1})"), "invalid type: integer `1`, expected unit"},
        {linear(R"("Update")"), "invalid type: unit variant, expected struct variant"},
        {linear(R"("Apply")"), unknown_apply},
        {radial(R"("Apply")"), unknown_apply},
        {ai_mask(R"("Add")"), unknown_add},
        {linear(R"({"Update":{}})"), "missing field `old`"},
        // The old state of a radial gradient's update is read as a linear one.
        {radial(std::string(R"({"Update":{"old":)") + kRadial + "}}"), "missing field `start_x`"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(prefix(command_text_result(r.text)), r.message);
        // Compared without trimming, which also proves that the tree message has no position in
        // it.
        EXPECT_EQ(command_tree_result(r.text), r.message);
    }
    // Inside a body the bare name keeps its position.
    EXPECT_NE(command_text_result(linear(R"("Update")")).find(" at line 1 column "), std::string::npos);
    EXPECT_EQ(prefix(command_text_result(linear(R"({"Update":[]})"))),
              "invalid length 0, expected struct variant GradientAction::Update with 1 element");
    EXPECT_EQ(prefix(command_text_result(ai_mask(R"({"Update":[]})"))),
              "invalid length 0, expected struct variant AiMaskAction::Update with 1 element");
    // The repeated key is refused before its value is looked at; otherwise the 1 would be reported
    // as a wrong type.
    EXPECT_EQ(prefix(command_text_result(linear(std::string(R"({"Update":{"old":)") + kGradient + R"(,"old":1}})"))),
              "duplicate field `old`");
}

TEST(CommandReading, CommandLists) {
    // The list reader is given a tree here, so its errors come without a position.
    auto list = [](std::string_view text) {
        auto r = command_list_from_value(*json::parse(text));
        return r ? std::string(kOk) : r.error();
    };
    EXPECT_EQ(list("[]"), kOk);
    // One bad entry fails the whole list, even after two good ones, and the message does not say
    // which entry it was.
    EXPECT_EQ(list(R"([{"MetadataUpdate":{}},{"MetadataUpdate":{}},{"Nope":{}}])"),
              std::string("unknown variant `Nope`, ") + kVariants);
    auto two = command_list_from_value(*json::parse(R"([{"MetadataUpdate":{"rating":1}},{"LensCorrection":{"params_json":""}}])"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(command_variant_name((*two)[1]), "LensCorrection");
}

// A stored history is a list of commands written and read back: every variant and action, with
// snapshots holding whole records, comes back equal, and the text is the form the readers take.
TEST(CommandLists, WrittenAndReadBack) {
    // Filled through read_command_both, so the two readers have already agreed on each command
    // before the list is written.
    std::vector<Command> commands;
    // The literals are wrapped in std::string because a braced list in a range-for needs one
    // element type, and linear, radial and ai_mask return std::string. The SyncSettings row
    // carries an unknown member, mystery, inside a snapshot; the comparison after reading back
    // fails if it is dropped.
    for (const std::string& text :
         {std::string(R"({"AdjustTone":{"deltas":[{"param_id":"tone_curve_r","old_value":[],"new_value":[[0,0],[1,0.5]]},)"
                      R"({"param_id":"exposure","old_value":0,"new_value":-1.25}],"label":"Look \"one\""}})"),
          std::string(R"({"CropRotate":{"old_crop":{"x":0,"y":0,"width":1,"height":1},"new_crop":{"x":0.1,"y":0.2,"width":0.5,"height":0.25},)"
                      R"("old_rotation":{"degrees":0,"flip_horizontal":false,"flip_vertical":false},)"
                      R"("new_rotation":{"degrees":-90,"flip_horizontal":true,"flip_vertical":false}}})"),
          std::string(R"({"BrushStroke":{"strokes":[{"points":[[0.1,0.2,1]],"size":0.1,"flow":1,"density":1,"feather":0.5,)"
                      R"("adjustment_params":[1,2,3,4,5,6,7,8,9]}]}})"),
          linear(R"("Add")"), linear(std::string(R"({"Update":{"old":)") + kGradient + "}}"), radial(R"("Remove")"),
          ai_mask(R"("Apply")"), ai_mask(R"({"Update":{"old":)" + std::string(kMask) + "}}"),
          std::string(R"({"WhiteBalance":{"old_temperature":0,"new_temperature":12,"old_tint":0,"new_tint":-3}})"),
          std::string(R"({"LensCorrection":{"params_json":"{\"distortion\":2}"}})"),
          std::string(R"({"SyncSettings":{"source_image_id":4,"target_image_ids":[5,6],"selection":{"basic_tone":true},)"
                      R"("targets":[{"image_id":5,"policy":"merge","before":null,"after":{"schema_version":1,)"
                      R"("basic_tone":{"exposure":1},"mystery":[1]}}]}})"),
          std::string(R"({"MetadataUpdate":{"rating":3,"color_label":null,"flag":true}})")}) {
        commands.push_back(read_command_both(text));
    }
    // Writing can fail, so the result is tested before it is read again.
    auto text = command_list_to_text(commands);
    ASSERT_TRUE(text) << text.error();
    auto back = command_list_from_text(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_TRUE(*back == commands) << *text;
    // The same text goes through the tree reader too, since both must understand what the writer
    // produces.
    auto tree = command_list_from_value(*json::parse(*text));
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_TRUE(*tree == commands);
    EXPECT_EQ(command_list_to_text({}), std::string("[]"));
    // The list reader wants an array; the error points at the opening brace in column 1.
    EXPECT_EQ(command_list_from_text("{}").error(), "invalid type: map, expected a sequence at line 1 column 1");
}

// A delta is read in object or array form by both readers, unlike a command payload, which the
// tree reader takes as an object.
TEST(ParameterDeltaReading, BothReaders) {
    auto text = [](std::string_view t) {
        auto r = parameter_delta_from_text(t);
        return r ? std::string(kOk) : r.error();
    };
    auto tree = [](std::string_view t) {
        auto r = parameter_delta_from_value(*json::parse(t));
        return r ? std::string(kOk) : r.error();
    };
    // A surplus entry shows how the readers work: the text reader stops at the fourth entry,
    // column 17, while the tree reader knows the full length and reports 4. A repeated key is an
    // error in text but accepted from a tree, where json::parse has already kept one value. With
    // several members absent, the first in declaration order is named, so `{"new_value":1}`
    // reports param_id. The values themselves may be any JSON, null included.
    const Case cases[] = {
        {R"({"param_id":5,"old_value":0,"new_value":1})", "invalid type: integer `5`, expected a string at line 1 column 13",
         "invalid type: integer `5`, expected a string"},
        {R"({"param_id":"exposure","new_value":1})", "missing field `old_value` at line 1 column 37",
         "missing field `old_value`"},
        {R"({"new_value":1})", "missing field `param_id` at line 1 column 15", "missing field `param_id`"},
        // The tree reader meets param_id before it looks for absent members.
        {R"({"param_id":5,"new_value":1})", "invalid type: integer `5`, expected a string at line 1 column 13",
         "invalid type: integer `5`, expected a string"},
        {R"(["exposure",0])", "invalid length 2, expected struct ParameterDelta with 3 elements at line 1 column 14",
         "invalid length 2, expected struct ParameterDelta with 3 elements"},
        {R"(["exposure",0,1,2])", "trailing characters at line 1 column 17",
         "invalid length 4, expected fewer elements in array"},
        {R"("exposure")", "invalid type: string \"exposure\", expected struct ParameterDelta at line 1 column 10",
         "invalid type: string \"exposure\", expected struct ParameterDelta"},
        {R"({"param_id":"a","old_value":0,"new_value":1,"new_value":2})", "duplicate field `new_value` at line 1 column 55",
         kOk},
        {R"({"param_id":"exposure","param_id":"contrast","old_value":0,"new_value":1})",
         "duplicate field `param_id` at line 1 column 33", kOk},
        {R"({"param_id":"","old_value":null,"new_value":null})", kOk, kOk},
    };
    // No null test here, so a row in this table has to state both expectations.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(c.text), c.text_reader);
        EXPECT_EQ(tree(c.text), c.tree_reader);
    }
    // Members may come in any order, and the unknown label is dropped without an error.
    auto d = parameter_delta_from_text(R"({"label":"x","new_value":0.5,"old_value":0,"param_id":"exposure"})");
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (ParameterDelta{"exposure", json::Value(0), json::Value(0.5)}));
    EXPECT_EQ(*parameter_delta_from_text(R"(["exposure",0,0.5])"), *d);
    // When a key is repeated, the later value is the one the tree holds, so contrast replaces
    // exposure.
    EXPECT_EQ(parameter_delta_from_value(*json::parse(R"({"param_id":"exposure","param_id":"contrast","old_value":0,"new_value":1})"))
                  ->param_id,
              "contrast");
    auto curve = parameter_delta_from_text(R"({"param_id":"tone_curve_points","old_value":[],"new_value":[[0,0],[1,1]]})");
    ASSERT_TRUE(curve);
    // The values stay as JSON with their number kinds: the integers print without a trailing `.0`,
    // unlike f32 members.
    EXPECT_EQ(json::to_text(curve->new_value), "[[0,0],[1,1]]");
    auto obj = parameter_delta_from_text(R"({"param_id":"x","old_value":-20,"new_value":{"b":1,"a":2}})");
    // Objects inside a value print in name order, not in the order they were written.
    EXPECT_EQ(json::to_text(obj->new_value), R"({"a":2,"b":1})");
    EXPECT_EQ(obj->old_value, json::Value(std::int64_t{-20}));
}

TEST(SyncRecordReading, SelectionPolicyAndSnapshots) {
    // Ten flags, none of them required but none allowed to be null. With eleven entries the text
    // reader stops at the first letter of the eleventh: entry k starts at column 5k - 3, which is
    // 52.
    const Case selection[] = {
        {"{}", kOk, kOk},
        {"[]", kOk, kOk},
        {R"({"hsl":1})", "invalid type: integer `1`, expected a boolean at line 1 column 8",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"hsl":null})", "invalid type: null, expected a boolean at line 1 column 11",
         "invalid type: null, expected a boolean"},
        {"[true,true,true,true,true,true,true,true,true,true,true]", "trailing characters at line 1 column 52",
         "invalid length 11, expected fewer elements in array"},
        {"5", "invalid type: integer `5`, expected struct SyncSelection at line 1 column 1",
         "invalid type: integer `5`, expected struct SyncSelection"},
        {R"({"hsl":true,"hsl":false})", "duplicate field `hsl` at line 1 column 17", kOk},
    };
    check_both<SyncSelection>(selection);
    // Entries fill the flags from the front, here basic_tone, white_balance and tone_curve, and
    // the remaining flags stay false.
    SyncSelection three = read_both<SyncSelection>(R"([true,false,true])");
    EXPECT_TRUE(three.basic_tone && !three.white_balance && three.tone_curve && !three.hsl && !three.local_adjustments);
    EXPECT_EQ(read_both<SyncSelection>(R"({"other":[1],"metadata":true})").metadata, true);

    // A policy is read here from a tree alone; success is reported as the policy's own name, so
    // the check covers reading and naming together.
    auto policy = [](std::string_view text) {
        auto r = deserialize_sync_policy(*json::parse(text));
        return r ? std::string(sync_policy_name(*r)) : r.error();
    };
    EXPECT_EQ(policy(R"("merge")"), "merge");
    // Like the data-less actions, a policy may be a bare name or a single key with null. The names
    // are lower case and matched exactly.
    EXPECT_EQ(policy(R"({"skip":null})"), "skip");
    EXPECT_EQ(policy(R"("Merge")"), "unknown variant `Merge`, expected one of `overwrite`, `merge`, `skip`");
    EXPECT_EQ(policy(R"({"merge":1})"), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(policy("{}"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(policy(R"({"merge":null,"skip":null})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(policy("5"), "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(*json::write_text(SyncPolicy::Overwrite), R"("overwrite")");

    // before and after may be absent or null in object form, but an array must fill all four
    // places, so three entries fail. A snapshot that is given must be a complete record: `{}`
    // lacks schema_version and `[]` is refused. The largest 64-bit unsigned value is accepted as
    // an image_id.
    const Case snapshot[] = {
        {R"({"image_id":4,"policy":"skip"})", kOk, kOk},
        {R"({"image_id":4,"policy":"skip","before":null,"extra":{}})", kOk, kOk},
        {"{}", "missing field `image_id` at line 1 column 2", "missing field `image_id`"},
        {R"({"image_id":4})", "missing field `policy` at line 1 column 14", "missing field `policy`"},
        {R"({"image_id":-1,"policy":"skip"})", "invalid value: integer `-1`, expected u64 at line 1 column 14",
         "invalid value: integer `-1`, expected u64"},
        {R"({"image_id":3.0,"policy":"skip"})", "invalid type: floating point `3.0`, expected u64 at line 1 column 15",
         "invalid type: floating point `3.0`, expected u64"},
        {R"({"image_id":18446744073709551615,"policy":"merge"})", kOk, kOk},
        {R"({"image_id":1,"policy":"Merge"})",
         "unknown variant `Merge`, expected one of `overwrite`, `merge`, `skip` at line 1 column 30",
         "unknown variant `Merge`, expected one of `overwrite`, `merge`, `skip`"},
        {R"([1,"skip",null])", "invalid length 3, expected struct SyncTargetSnapshot with 4 elements at line 1 column 15",
         "invalid length 3, expected struct SyncTargetSnapshot with 4 elements"},
        {R"([1,"skip",null,null,null])", "trailing characters at line 1 column 21",
         "invalid length 5, expected fewer elements in array"},
        {R"({"image_id":1,"policy":"skip","before":[]})",
         "invalid type: sequence, expected struct EditSettings at line 1 column 40",
         "invalid type: sequence, expected struct EditSettings"},
        {R"({"image_id":1,"policy":"skip","after":{}})", "missing field `schema_version` at line 1 column 40",
         "missing field `schema_version`"},
        {"null", "invalid type: null, expected struct SyncTargetSnapshot at line 1 column 4",
         "invalid type: null, expected struct SyncTargetSnapshot"},
    };
    check_both<SyncTargetSnapshot>(snapshot);
    // Mixes the layouts: an array whose policy uses the keyed form and whose last entry is an
    // object.
    SyncTargetSnapshot s = read_both<SyncTargetSnapshot>(R"([7,{"skip":null},null,{"schema_version":1,"keep":true}])");
    EXPECT_EQ(s.image_id, 7u);
    EXPECT_EQ(s.policy, SyncPolicy::Skip);
    EXPECT_FALSE(s.before);
    ASSERT_TRUE(s.after);
    // Members that a settings record does not know are kept in extra_members, even when the record
    // sits inside a snapshot.
    EXPECT_EQ(s.after->extra_members.at("keep"), json::Value(true));
    EXPECT_EQ(*sync_target_snapshot_from_value(*json::parse(R"({"image_id":2,"policy":"merge"})")),
              (SyncTargetSnapshot{2, SyncPolicy::Merge, std::nullopt, std::nullopt}));
    EXPECT_TRUE(sync_selection_from_value(*json::parse(R"({"detail":true})"))->detail);
}

}  // namespace
}  // namespace corlith::edit
