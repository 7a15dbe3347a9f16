// Every positioned message of the readers, through every reader that gives it: the text readers of
// the records, the API argument readers and, for malformed text, the tree parser and the stored-settings
// loader. Each record's cases come with blanks and line feeds around colons and commas.
#include <gtest/gtest.h>

#include <string>

#include "domain/edit/api_readers.hpp"
#include "domain/edit/command.hpp"
#include "domain/edit/edit_settings.hpp"
#include "domain/edit/settings_loader.hpp"
#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"
#include "error_positions.hpp"

namespace corlith::edit {
namespace {

using testing::kSettingsPositionCases;
using testing::kSyntax;
using testing::kWholeText;
using testing::moved_down;

// Brings the results of all readers to one comparable string, whatever their value type. The error
// is either a std::string or an object with a message() method. The string is returned by value,
// so it outlives the temporary result that each call passes in.
template <class T, class E> std::string error_of(const std::expected<T, E>& r) {
    // A text that is read without error must fail the comparison and show why. Calling error() on
    // a result that holds a value would be undefined behaviour.
    if (r) return "<ok>";
    // The choice has to be made at compile time: std::string has no message(), so with a plain
    // `if` the other branch would not compile for it.
    if constexpr (std::is_same_v<E, std::string>) return r.error();
    else return r.error().message();
}

// A sync command whose target snapshot holds the settings text, which starts on the second line.
const std::string kSnapshotPrefix =
    R"({"SyncSettings":{"source_image_id":1,"target_image_ids":[],"targets":[{"image_id":2,"policy":"merge","before":)"
    "\n";

// Feeds each settings case to the readers its flags allow and compares whole messages, so a
// changed word fails as surely as a moved column. EXPECT rather than ASSERT lets the remaining
// readers and cases run after a failure, and the trace names the text concerned.
TEST(ErrorPositions, EditSettingsTextThroughEveryReader) {
    for (const auto& c : kSettingsPositionCases) {
        SCOPED_TRACE(c.text);
        // The text reader gives the table's message with nothing added, for every case whatever
        // its flags.
        EXPECT_EQ(error_of(edit_settings_from_text(c.text)), c.message);
        // The argument reader puts its prefix in front of the message, and the position still
        // refers to the settings text alone.
        EXPECT_EQ(error_of(read_edit_settings_argument(c.text)), std::string("Invalid settings JSON: ") + c.message);
        // A record nested in a command is not the whole text, so cases that rely on this are left
        // out, among them the bare null.
        if (!(c.flags & kWholeText)) {
            EXPECT_EQ(error_of(read_command_argument(kSnapshotPrefix + c.text)),
                      "Invalid command JSON: " + moved_down(c.message, 1));
        }
        // The other cases are well-formed JSON, which a parser that knows no record has no reason
        // to refuse.
        if (c.flags & kSyntax) {
            // The tree parser must agree with the record reader to the byte, although it builds a
            // tree and not a record.
            EXPECT_EQ(error_of(json::parse(c.text)), c.message);
            // For malformed text the loader of stored settings must give the same string as the
            // argument reader above, prefix included.
            EXPECT_EQ(error_of(parse_edit_settings_json(c.text)), std::string("Invalid settings JSON: ") + c.message);
        }
    }
}

// Needs no flags, unlike PositionCase, because every row of a table goes through the same readers.
struct Case {
    const char* text;
    const char* message;  // position included, except for the one message that has none
};

// Covers the command text, in which the variant name is the single key of an object. Errors can
// come from that outer object, from the variant's fields, or from records and variants nested
// inside them.
TEST(ErrorPositions, CommandText) {
    // A known variant given as a bare string has no position at the top level, but gets one inside
    // a command: `"action":"Update"` is refused at the closing quote, column 79. An object naming
    // a variant holds one key, so a comma after its value gives "expected value". Fields may come
    // as an array in order: WhiteBalance takes four, so `[5500,5600]` fails at its closing
    // bracket, column 27, and `[1,2,3,4,5]` at its fifth element, column 26. The first error wins:
    // an empty `Update` is reported before the wrong `mask_ref` behind it.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \"AdjustTone\"", "invalid type: unit variant, expected struct variant"},
        {"\"AdjustTone\"\n", "invalid type: unit variant, expected struct variant"},
        {"\"Crop\"", "unknown variant `Crop`, expected one of `AdjustTone`, `CropRotate`, `BrushStroke`, `LinearGradient`, `RadialGradient`, `AiMask`, `WhiteBalance`, `LensCorrection`, `SyncSettings`, `MetadataUpdate` at line 1 column 6"},
        {"{\"Crop\":{}}", "unknown variant `Crop`, expected one of `AdjustTone`, `CropRotate`, `BrushStroke`, `LinearGradient`, `RadialGradient`, `AiMask`, `WhiteBalance`, `LensCorrection`, `SyncSettings`, `MetadataUpdate` at line 1 column 7"},
        {"{ \"Crop\" :\n {} }", "unknown variant `Crop`, expected one of `AdjustTone`, `CropRotate`, `BrushStroke`, `LinearGradient`, `RadialGradient`, `AiMask`, `WhiteBalance`, `LensCorrection`, `SyncSettings`, `MetadataUpdate` at line 1 column 8"},
        {"{\n\"Crop\"\n:{}}", "unknown variant `Crop`, expected one of `AdjustTone`, `CropRotate`, `BrushStroke`, `LinearGradient`, `RadialGradient`, `AiMask`, `WhiteBalance`, `LensCorrection`, `SyncSettings`, `MetadataUpdate` at line 2 column 6"},
        {"{}", "expected value at line 1 column 2"},
        {"{\n }", "expected value at line 2 column 2"},
        {"[]", "expected value at line 1 column 1"},
        {"{5:{}}", "key must be a string at line 1 column 2"},
        {"{\"AdjustTone\" {}}", "expected `:` at line 1 column 15"},
        {"{\"AdjustTone\"\n {}}", "expected `:` at line 2 column 2"},
        {"{\"AdjustTone\":{\"deltas\":[],\"label\":\"x\"},\"CropRotate\":{}}", "expected value at line 1 column 40"},
        {"{\"AdjustTone\" : {\"deltas\" : [] , \"label\" : \"x\"}\n , \"CropRotate\" : {}}", "expected value at line 2 column 2"},
        {"{\"AdjustTone\":{\"deltas\":[],\"label\":\"x\"}", "EOF while parsing an object at line 1 column 39"},
        {"{\"AdjustTone\" : {\"deltas\" : [] , \"label\" : \"x\"}\n", "EOF while parsing an object at line 2 column 0"},
        {"{\"AdjustTone\":{\"deltas\":[],\"label\":\"x\"}} x", "trailing characters at line 1 column 42"},
        {"{\"AdjustTone\":5}", "invalid type: integer `5`, expected struct variant Command::AdjustTone at line 1 column 15"},
        {"{\"AdjustTone\" :\n 5\n}", "invalid type: integer `5`, expected struct variant Command::AdjustTone at line 2 column 2"},
        {"{\"AiMask\":\"x\"}", "invalid type: string \"x\", expected struct variant Command::AiMask at line 1 column 13"},
        {"{\"WhiteBalance\":[5500,5600]}", "invalid length 2, expected struct variant Command::WhiteBalance with 4 elements at line 1 column 27"},
        {"{\"WhiteBalance\" : [5500 ,\n 5600\n]}", "invalid length 2, expected struct variant Command::WhiteBalance with 4 elements at line 3 column 1"},
        {"{\"BrushStroke\":[]}", "invalid length 0, expected struct variant Command::BrushStroke with 1 element at line 1 column 17"},
        {"{\"SyncSettings\":[3]}", "invalid length 1, expected struct variant Command::SyncSettings with 4 elements at line 1 column 19"},
        {"{\"WhiteBalance\":[1,2,3,4,5]}", "trailing characters at line 1 column 26"},
        {"{\"AdjustTone\":{\"deltas\":[],\"label\":\"a\",\"label\":\"b\"}}", "duplicate field `label` at line 1 column 46"},
        {"{\"AdjustTone\" : {\"deltas\" : [] ,\n \"label\" : \"a\" ,\n \"label\" : \"b\"}}", "duplicate field `label` at line 3 column 8"},
        {"{\"AdjustTone\":{\"deltas\":[]}}", "missing field `label` at line 1 column 27"},
        {"{\"AdjustTone\" : {\n \"deltas\" : [ ]\n } }", "missing field `label` at line 3 column 2"},
        {"{\"AdjustTone\":{\"deltas\":[{\"param_id\":\"x\",\"old_value\":[1,],\"new_value\":0}],\"label\":\"\"}}", "trailing comma at line 1 column 57"},
        {"{\"AdjustTone\":{\"deltas\":[{\"param_id\":\"x\",\"old_value\":0,\"new_value\":0,\"param_id\":\"y\"}],\"label\":\"\"}}", "duplicate field `param_id` at line 1 column 79"},
        {"{\"AdjustTone\":{\"deltas\":[[\"x\",0]],\"label\":\"\"}}", "invalid length 2, expected struct ParameterDelta with 3 elements at line 1 column 32"},
        {"{\"LinearGradient\":{\"gradient\":[0,0,1,1,0,[0,0,0,0,0,0,0,0,0]],\"action\":\"Update\"}}", "invalid type: unit variant, expected struct variant at line 1 column 79"},
        {"{\"LinearGradient\" : {\"gradient\":[0,0,1,1,0,[0,0,0,0,0,0,0,0,0]] ,\n \"action\" : \"Update\"\n}}", "invalid type: unit variant, expected struct variant at line 2 column 20"},
        {"{\"LinearGradient\":{\"action\":{\"Add\":5}}}", "invalid type: integer `5`, expected unit at line 1 column 36"},
        {"{\"LinearGradient\":{\"action\":{\"Add\" :\n {}}}}", "invalid type: map, expected unit at line 2 column 2"},
        {"{\"LinearGradient\":{\"action\":{\"Update\":[]}}}", "invalid length 0, expected struct variant GradientAction::Update with 1 element at line 1 column 40"},
        {"{\"RadialGradient\":{\"action\":{\"Update\":{\"old\":{\"center_x\":0}}}}}", "missing field `start_x` at line 1 column 59"},
        {"{\"AiMask\":{\"action\":\"Grow\"}}", "unknown variant `Grow`, expected one of `Apply`, `Remove`, `Update` at line 1 column 26"},
        {"{\"AiMask\":{\"action\":{\"Update\":{}}, \"mask_ref\":5}}", "missing field `old` at line 1 column 32"},
        {"{\"SyncSettings\":{\"source_image_id\":1,\"target_image_ids\":[],\"targets\":[{\"image_id\":2,\"policy\":\"keep\"}]}}", "unknown variant `keep`, expected one of `overwrite`, `merge`, `skip` at line 1 column 99"},
        {"{\"SyncSettings\":{\"source_image_id\":1,\"target_image_ids\":[],\"targets\":[{\"image_id\":2,\n \"policy\" : {\"skip\" : null , \"merge\" : null}}]}}", "expected value at line 2 column 28"},
        {"{\"SyncSettings\":{\"source_image_id\":-1}}", "invalid value: integer `-1`, expected u64 at line 1 column 37"},
        {"{\"SyncSettings\" : {\"source_image_id\" : 1.0\n}}", "invalid type: floating point `1.0`, expected u64 at line 1 column 42"},
        {"{\"SyncSettings\":{\"source_image_id\":1,\"target_image_ids\":[2,-3]}}", "invalid value: integer `-3`, expected u64 at line 1 column 61"},
        {"{\"MetadataUpdate\":{\"rating\":300}}", "invalid value: integer `300`, expected u8 at line 1 column 31"},
        {"{\"MetadataUpdate\":[null,null]}", "invalid length 2, expected struct variant Command::MetadataUpdate with 3 elements at line 1 column 29"},
        {"{\"BrushStroke\":{\"strokes\":[[[[0,1,1,1]],1,1,1,1,[1,2,3,4,5,6,7,8,9]]]}}", "trailing characters at line 1 column 37"},
        {"{\"BrushStroke\":{\"strokes\":[[[[0,1]],1,1,1,1,[1,2,3,4,5,6,7,8,9]]]}}", "invalid length 2, expected a tuple of size 3 at line 1 column 34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The message without a position is compared here like the others, so the reader must not
        // add one to it.
        EXPECT_EQ(error_of(command_from_text(c.text)), c.message);
        // The prefix is put before every message, also before the one without a position. The
        // std::string is needed because two C strings cannot be added.
        EXPECT_EQ(error_of(read_command_argument(c.text)), std::string("Invalid command JSON: ") + c.message);
    }
}

// Takes three smaller argument types in turn, each with its own table and its own prefix.
TEST(ErrorPositions, LayerParamsSelectionAndTargets) {
    // The nine parameters may also come as an array. Eight elements are too few and fail at the
    // closing bracket, column 17; a tenth is refused at its first byte, column 20. An object
    // without any member is reported for `exposure`, at its closing brace.
    const Case params[] = {
        {"{}", "missing field `exposure` at line 1 column 2"},
        {"{\n  }", "missing field `exposure` at line 2 column 3"},
        {"[1,2,3,4,5,6,7,8]", "invalid length 8, expected struct LocalAdjustmentParams with 9 elements at line 1 column 17"},
        {"[1 , 2 , 3 , 4 ,\n 5 , 6 , 7 , 8\n]", "invalid length 8, expected struct LocalAdjustmentParams with 9 elements at line 3 column 1"},
        {"[1,2,3,4,5,6,7,8,9,10]", "trailing characters at line 1 column 20"},
        {"{\"exposure\":\"x\"}", "invalid type: string \"x\", expected f32 at line 1 column 15"},
        {"{\"exposure\" :\n \"x\" }", "invalid type: string \"x\", expected f32 at line 2 column 4"},
        {"{\"exposure\":1,\"exposure\":1}", "duplicate field `exposure` at line 1 column 24"},
        {"{\"exposure\" : 1 ,\n \"exposure\"\n : 1}", "duplicate field `exposure` at line 2 column 11"},
    };
    for (const Case& c : params) {
        SCOPED_TRACE(c.text);
        // The record is read through the generic json::read_text here, which must give the bare
        // message.
        EXPECT_EQ(error_of(json::read_text<LocalAdjustmentParams>(c.text)), c.message);
        // Same text and same position through the API argument reader, now behind the prefix for
        // params.
        EXPECT_EQ(error_of(read_local_adjustment_params_argument(c.text)), std::string("Invalid params JSON: ") + c.message);
    }
    // A selection takes ten booleans as an array. Each `true,` is five bytes long, so the eleventh
    // starts at 2 + 10 * 5 = 52, the column expected. Numbers do not pass for booleans, and null
    // does not pass for a selection.
    const Case selections[] = {
        {"{\"hsl\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 8"},
        {"{ \"hsl\" : 1\n}", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
        {"[true,true,true,true,true,true,true,true,true,true,true]", "trailing characters at line 1 column 52"},
        {"null", "invalid type: null, expected struct SyncSelection at line 1 column 4"},
        {"{\"hsl\":true,\"hsl\":true}", "duplicate field `hsl` at line 1 column 17"},
        {"{\"hsl\" : true ,\n \"hsl\" : true}", "duplicate field `hsl` at line 2 column 6"},
    };
    for (const Case& c : selections) {
        SCOPED_TRACE(c.text);
        // Selections are checked through the argument reader alone, so each expected message
        // carries the prefix.
        EXPECT_EQ(error_of(read_sync_selection_argument(c.text)), std::string("Invalid selection JSON: ") + c.message);
    }
    // The outermost value must be a list, and an object is refused at its opening brace. In `[1,]`
    // the trailing comma is what gets reported, not the 1, although a target is written as an
    // object in the other rows.
    const Case targets[] = {
        {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {" \n {}", "invalid type: map, expected a sequence at line 2 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[{\"image_id\":7} ,\n ]", "trailing comma at line 2 column 2"},
        {"[{\"image_id\" 7}]", "expected `:` at line 1 column 14"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[{\"image_id\":7}] 1", "trailing characters at line 1 column 18"},
    };
    for (const Case& c : targets) {
        SCOPED_TRACE(c.text);
        // An empty or broken list is told apart by its position alone once the prefix is the same,
        // so the whole string is compared.
        EXPECT_EQ(error_of(read_sync_targets(c.text)), std::string("Invalid targets JSON: ") + c.message);
    }
}

}  // namespace
}  // namespace corlith::edit
