/*
 * Pins the outcome of reading JSON into records by two routes, straight from the text and through
 * a parsed tree, down to the exact error message. Most tests hand a table of documents to
 * check_both, which turns each outcome into a string and compares it with the expected one.
 * Messages from the text carry a line and column, while those of the tree reader have no position
 * because the tree no longer knows it. The later tests cover the nesting budget, the parser's
 * syntax errors and number kinds, both writers, and independence from the C locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"
#include "test_records.hpp"

namespace corlith::json {
namespace {

using namespace testing;

// Stands for success, so that an outcome and an error message can be compared as plain strings.
constexpr const char* kOk = "<ok>";

// Reads directly from the text and drops the value, keeping only the outcome. Tests that care
// about the value call read_text themselves.
template <class T> std::string text_result(std::string_view text) {
    auto r = read_text<T>(text);
    return r ? kOk : r.error();
}

// The tree reader's answer for the same text (parsing must succeed).
template <class T> std::string tree_result(std::string_view text) {
    auto v = parse(text);
    // The prefix separates a text that never became a tree from a tree that did not fit the
    // record. In a table row an unexpected parse failure therefore shows up as such.
    if (!v) return "parse: " + v.error();
    // The tree is moved into the reader, so v must not be used after this line.
    auto r = read_tree<T>(std::move(*v));
    return r ? kOk : r.error();
}

// The tree parser's answer: its error, or kOk for a tree.
std::string parse_result(std::string_view text) {
    auto v = parse(text);
    return v ? kOk : v.error();
}

// Takes the written text without checking for failure, so it is meant for values that can be
// written. A path with invalid UTF-8 has to go through append_text instead, as in
// TextAndTreeForms.
template <class T> std::string text_of(const T& v) { return *write_text(v); }
// Writes by way of a tree, which orders members by name and holds floats as doubles. The result
// can therefore differ from text_of for the same record, although both describe the same value.
template <class T> std::string tree_text_of(const T& v) { return to_text(write_tree(v)); }

struct Case {
    const char* text;
    const char* text_reader;  // exact message, position included
    const char* tree_reader;  // exact message; nullptr when the text does not parse
};

// Runs each row through both readers for the record type T. Failures do not stop the loop, so one
// run shows every row that differs, with its text in the trace.
template <class T> void check_both(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->text);
        EXPECT_EQ(text_result<T>(c->text), c->text_reader);
        // Without an expected message the tree reader is not run at all. Such rows hold text that
        // the parser already refuses, and the parser's messages have tests of their own.
        if (c->tree_reader) {
            EXPECT_EQ(tree_result<T>(c->text), c->tree_reader);
        }
    }
}

TEST(RecordReading, IntegerAndFloatMembers) {
    // The column is that of the last byte read. For a scalar this is its last character: in
    // {"level":256} the digits take columns 10 to 12, so the error stands at 12. For a list or an
    // object it is the opening bracket, because the type is refused before the content is read.
    const Case cases[] = {
        {R"({"level":255})", kOk, kOk},
        {R"({"level":256})", "invalid value: integer `256`, expected u8 at line 1 column 12",
         "invalid value: integer `256`, expected u8"},
        {R"({"level":-3})", "invalid value: integer `-3`, expected u8 at line 1 column 11",
         "invalid value: integer `-3`, expected u8"},
        {R"({"level":3.0})", "invalid type: floating point `3.0`, expected u8 at line 1 column 12",
         "invalid type: floating point `3.0`, expected u8"},
        {R"({"exposure":1,"contrast":-1})", kOk, kOk},
        {R"({"exposure":0.25,"contrast":1e3})", kOk, kOk},
        {R"({"exposure":"1"})", "invalid type: string \"1\", expected f32 at line 1 column 15",
         "invalid type: string \"1\", expected f32"},
        {R"({"exposure":null})", "invalid type: null, expected f32 at line 1 column 16",
         "invalid type: null, expected f32"},
        {R"({"exposure":true})", "invalid type: boolean `true`, expected f32 at line 1 column 16",
         "invalid type: boolean `true`, expected f32"},
        {R"({"exposure":[1]})", "invalid type: sequence, expected f32 at line 1 column 13",
         "invalid type: sequence, expected f32"},
        {R"({"exposure":{}})", "invalid type: map, expected f32 at line 1 column 13",
         "invalid type: map, expected f32"},
        // Beyond the f32 range: refused, so no record can ever hold an infinity.
        {R"({"exposure":1e39})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 16",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
        {R"({"exposure":-3.4028235e38})", kOk, kOk},
        {R"({"exposure":3.40282357e38})",
         "invalid value: floating point `340282357000000000000000000000000000000.0`, expected f32 at line 1 column 25",
         "invalid value: floating point `340282357000000000000000000000000000000.0`, expected f32"},
        {R"({"exposure":1e-400})", kOk, kOk},
        // Too small for a double however long its exponent: zero, never "out of range".
        {R"({"exposure":-1e-99999999999999999999})", kOk, kOk},
    };
    // An integer that does not fit is an invalid value, but a number written with a fraction is an
    // invalid type, even 3.0. Float members accept integers. At the upper end 3.4028235e38 still
    // rounds to the largest float, while 3.40282357e38 lies past the halfway point to the next
    // step and would round to infinity.
    check_both<Tone>(std::begin(cases), std::end(cases));
    // The fallback has an exposure of 1, so a failed read cannot pass for the expected zero.
    EXPECT_EQ(read_text<Tone>(R"({"exposure":1e-99999999999999999999})").value_or(Tone{1}).exposure, 0.0f);

    // The expected words of the other integer kinds and of paths.
    const Case entry[] = {
        {R"({"image_id":1,"file_path":"/a","captured":-9223372036854775808,"bits":65535,"limit":0})", kOk, kOk},
        {R"({"image_id":1,"file_path":5,"captured":1})",
         "invalid type: integer `5`, expected path string at line 1 column 27",
         "invalid type: integer `5`, expected path string"},
        {R"({"image_id":1,"file_path":"/a","captured":1,"limit":-1})",
         "invalid value: integer `-1`, expected usize at line 1 column 54",
         "invalid value: integer `-1`, expected usize"},
        {R"({"image_id":1,"file_path":"/a","captured":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 61",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"image_id":1,"file_path":"/a","captured":1.5})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 45",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"image_id":1,"file_path":"/a","captured":1,"bits":65536})",
         "invalid value: integer `65536`, expected u16 at line 1 column 56",
         "invalid value: integer `65536`, expected u16"},
    };
    // The accepted row uses the edges of the types: the lowest i64 and the highest u16.
    // 9223372036854775808 is one above the largest i64 but still an integer, so it is reported as
    // an invalid value and not as an invalid type.
    check_both<Entry>(std::begin(entry), std::end(entry));

    // 16777217 is 2^24 + 1, which a float cannot hold. It lies halfway between two floats and goes
    // to the even one, 16777216: lost precision is accepted where lost range is not.
    auto t = read_text<Tone>(R"({"exposure":3.4028235e38,"contrast":16777217})");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->exposure, 3.4028235e38f);
    EXPECT_EQ(t->contrast, 16777216.0f);
}

TEST(RecordReading, ObjectMembers) {
    // A missing member is known only once the object ends, so its column is that of the closing
    // brace, 29 for the 29 characters of the row without param_id. A repeated member is refused as
    // soon as its key is complete: the second "param_id" ends at column 33, before its value is
    // read.
    const Case cases[] = {
        {R"({"param_id":"exposure","old_value":0,"new_value":1})", kOk, kOk},
        {R"({"param_id":"exposure","old_value":0,"new_value":1,"extra":[1,{"a":[]}]})", kOk, kOk},
        // A repeated member fails from text; the tree keeps the last value.
        {R"({"param_id":"exposure","param_id":"contrast","old_value":0,"new_value":1})",
         "duplicate field `param_id` at line 1 column 33", kOk},
        {R"({"old_value":0,"new_value":1})", "missing field `param_id` at line 1 column 29",
         "missing field `param_id`"},
        {"{}", "missing field `param_id` at line 1 column 2", "missing field `param_id`"},
        {R"({"Param_id":"x","old_value":0,"new_value":1})", "missing field `param_id` at line 1 column 44",
         "missing field `param_id`"},
        // An escaped key is matched after decoding.
        {R"({"param\u005fid":"x","old_value":null,"new_value":[]})", kOk, kOk},
        {"7", "invalid type: integer `7`, expected struct ParameterDelta at line 1 column 1",
         "invalid type: integer `7`, expected struct ParameterDelta"},
        {"null", "invalid type: null, expected struct ParameterDelta at line 1 column 4",
         "invalid type: null, expected struct ParameterDelta"},
    };
    // Unknown members are skipped whatever their shape, and names are compared with case, so
    // Param_id counts as unknown and param_id as missing.
    check_both<Delta>(std::begin(cases), std::end(cases));

    // Both readers go through members in their own order: the text reader in document order,
    // the tree reader by name.
    EXPECT_EQ(text_result<Rect>(R"({"y":"a","x":"b","width":1,"height":1})"),
              "invalid type: string \"a\", expected f32 at line 1 column 8");
    EXPECT_EQ(tree_result<Rect>(R"({"y":"a","x":"b","width":1,"height":1})"),
              "invalid type: string \"b\", expected f32");
    // An unknown member's malformed value still fails.
    EXPECT_EQ(text_result<Rect>(R"({"z":[1,,2],"x":0})"), "expected value at line 1 column 9");
}

TEST(RecordReading, ListForm) {
    // A list fills the members by position. A list that is too short fails at its closing bracket,
    // column 7 for [1,2,3]. One that is too long fails in the text reader at the first surplus
    // element, column 10 for the 5, while the tree reader already knows the full length and names
    // it.
    const Case cases[] = {
        {"[1,2,3,4]", kOk, kOk},
        {"[1,2,3]", "invalid length 3, expected struct CropRect with 4 elements at line 1 column 7",
         "invalid length 3, expected struct CropRect with 4 elements"},
        {"[]", "invalid length 0, expected struct CropRect with 4 elements at line 1 column 2",
         "invalid length 0, expected struct CropRect with 4 elements"},
        {"[1,2,3,4,5]", "trailing characters at line 1 column 10",
         "invalid length 5, expected fewer elements in array"},
        {"[1,2,3,4,]", "trailing comma at line 1 column 10", nullptr},
    };
    check_both<Rect>(std::begin(cases), std::end(cases));

    // The list follows the declared order x, y, width, height. The object gives the same members
    // in reverse, so equal records show that only names matter there.
    auto list = read_text<Rect>("[0.5, 0.25, 1, 2]");
    auto object = read_text<Rect>(R"({"height":2,"width":1,"y":0.25,"x":0.5})");
    ASSERT_TRUE(list && object);
    EXPECT_EQ(*list, *object);

    // Defaulted members may be left off the end; an object-only record refuses lists.
    const Case defaulted[] = {
        {"[]", kOk, kOk},
        {"[1.5]", kOk, kOk},
        {"[1,2,3,4]", "trailing characters at line 1 column 8",
         "invalid length 4, expected fewer elements in array"},
    };
    // Each member of this record has a default, so even the empty list is accepted. The limit on
    // the other side stays: the fourth element, at column 8, is one too many.
    check_both<Tone>(std::begin(defaulted), std::end(defaulted));
    EXPECT_EQ(read_text<Tone>("[1.5]")->exposure, 1.5f);
    // The refusal comes at the opening bracket, so the content of the list plays no part.
    EXPECT_EQ(text_result<Settings>("[1]"), "invalid type: sequence, expected struct EditSettings at line 1 column 1");
    EXPECT_EQ(tree_result<Settings>("[1]"), "invalid type: sequence, expected struct EditSettings");

    // Optional members have no default in the list form.
    EXPECT_EQ(text_result<Meta>("[null,null]"),
              "invalid length 2, expected struct EditMetadata with 4 elements at line 1 column 11");
    // The three optional members must be present, if only as null, while the fourth, the keywords,
    // has a default and may be left off. In the object form all four may be missing.
    EXPECT_EQ(text_result<Meta>("[null,null,null]"), kOk);
}

TEST(RecordReading, TuplesArraysAndAliases) {
    // The inner lists have a fixed size, two for points and three for stroke, and a short one
    // fails at its own closing bracket: in the second row that is column 22, not the end of the
    // outer list.
    const Case cases[] = {
        {R"({"points":[[0,0],[1,1]]})", kOk, kOk},
        {R"({"points":[[0,0],[0.5]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 22",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"points":[[0,0,0]]})", "trailing characters at line 1 column 17",
         "invalid length 3, expected fewer elements in array"},
        {R"({"points":[3]})", "invalid type: integer `3`, expected a tuple of size 2 at line 1 column 12",
         "invalid type: integer `3`, expected a tuple of size 2"},
        {R"({"points":3})", "invalid type: integer `3`, expected a sequence at line 1 column 11",
         "invalid type: integer `3`, expected a sequence"},
        {R"({"points":null})", "invalid type: null, expected a sequence at line 1 column 14",
         "invalid type: null, expected a sequence"},
        {R"({"stroke":[[1,2]]})", "invalid length 2, expected a tuple of size 3 at line 1 column 16",
         "invalid length 2, expected a tuple of size 3"},
        {R"({"points_rgb":[[0.5,0.5]]})", kOk, kOk},
        {R"({"points":[],"points_rgb":[]})", "duplicate field `points` at line 1 column 25",
         "duplicate field `points`"},
        // A bad entry before the end is reported before the missing one, by both readers.
        {R"({"points":[["a"]]})", "invalid type: string \"a\", expected f32 at line 1 column 15",
         "invalid type: string \"a\", expected f32"},
    };
    // The last duplicate differs from a name repeated literally. points and points_rgb are two
    // names for one member, so they survive side by side in the tree, and the tree reader reports
    // the clash as the text reader does.
    check_both<Curve>(std::begin(cases), std::end(cases));
    // Checks that the second name fills the same member, since an unknown name would be skipped
    // and leave points empty.
    EXPECT_EQ(read_text<Curve>(R"({"points_rgb":[[0.5,0.25]]})")->points,
              (std::vector<std::pair<float, float>>{{0.5f, 0.25f}}));

    // A fixed array needs exactly eight entries and has no default tail. With nine, the text
    // reader stops at the ninth entry, column 25. A wrong entry is reported before the length is
    // known, as the null in the short list of the last row shows.
    const Case bands[] = {
        {R"({"hue":[1,2,3,4,5,6,7,8]})", kOk, kOk},
        {R"({"hue":[1,2,3]})", "invalid length 3, expected an array of length 8 at line 1 column 14",
         "invalid length 3, expected an array of length 8"},
        {R"({"hue":[1,2,3,4,5,6,7,8,9]})", "trailing characters at line 1 column 25",
         "invalid length 9, expected fewer elements in array"},
        {R"({"hue":"x"})", "invalid type: string \"x\", expected an array of length 8 at line 1 column 10",
         "invalid type: string \"x\", expected an array of length 8"},
        {R"({"hue":[1,null]})", "invalid type: null, expected f32 at line 1 column 14",
         "invalid type: null, expected f32"},
    };
    check_both<Bands>(std::begin(bands), std::end(bands));
}

TEST(RecordReading, OptionalMembers) {
    // A first letter n commits the reader to null, and the error stands at the first byte that
    // differs: the closing brace at column 14 for nul, the o at column 12 for none.
    const Case cases[] = {
        {R"({})", kOk, kOk},
        {R"({"rating":null,"flag":null,"caption":null})", kOk, kOk},
        {R"({"rating":300})", "invalid value: integer `300`, expected u8 at line 1 column 13",
         "invalid value: integer `300`, expected u8"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"rating":nul})", "expected ident at line 1 column 14", nullptr},
        {R"({"rating":none})", "expected ident at line 1 column 12", nullptr},
        {R"({"keywords":null})", "invalid type: null, expected a sequence at line 1 column 16",
         "invalid type: null, expected a sequence"},
        {R"({"keywords":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 18",
         "invalid type: integer `1`, expected a string"},
    };
    // The keywords may be missing but not null: having a default is not the same as being
    // optional.
    check_both<Meta>(std::begin(cases), std::end(cases));
    // An explicit null and a missing member give equal records, so nothing downstream can tell
    // them apart.
    EXPECT_EQ(*read_text<Meta>(R"({"rating":null})"), *read_text<Meta>("{}"));
    EXPECT_EQ(read_text<Meta>(R"({"rating":5,"flag":false})")->rating, 5);
}

TEST(RecordReading, UnitEnumerations) {
    // A variant is written either as its bare name or as an object with that name as its one key
    // and null as its value. The text reader reports a second key at the comma, column 14, where
    // it needs the closing brace. The tree reader looks at the size of the whole map first and
    // gives the same message for none and for two.
    const Case cases[] = {
        {R"("merge")", kOk, kOk},
        {R"({"merge":null})", kOk, kOk},
        {R"({"merge":1})", "invalid type: integer `1`, expected unit at line 1 column 10",
         "invalid type: integer `1`, expected unit"},
        {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
        {R"({"merge":null,"skip":null})", "expected value at line 1 column 14",
         "invalid value: map, expected map with a single key"},
        {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
        {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
        {R"("keep")", "unknown variant `keep`, expected one of `overwrite`, `merge`, `skip` at line 1 column 6",
         "unknown variant `keep`, expected one of `overwrite`, `merge`, `skip`"},
        {R"({"Merge":null})", "unknown variant `Merge`, expected one of `overwrite`, `merge`, `skip` at line 1 column 8",
         "unknown variant `Merge`, expected one of `overwrite`, `merge`, `skip`"},
        {"{", "EOF while parsing an object at line 1 column 1", nullptr},
        {R"({"merge")", "EOF while parsing an object at line 1 column 8", nullptr},
        {R"({"merge" null})", "expected `:` at line 1 column 10", nullptr},
        {R"({1:null})", "key must be a string at line 1 column 2", nullptr},
    };
    // The rows with nullptr are broken JSON. The text reader meets those errors while reading the
    // variant, so they also show its messages for a missing brace, colon or quoted key.
    check_both<Policy>(std::begin(cases), std::end(cases));
    // Uses the last variant, so that a reader falling back to the first value would be noticed.
    EXPECT_EQ(*read_text<Policy>(R"({"skip":null})"), Policy::Skip);
}

TEST(RecordReading, EnumerationsWithData) {
    // The one variant with data, in its full object form. It is kept apart because the value is
    // read again below to check which alternative was chosen.
    constexpr const char* kUpdate = R"({"Update":{"old":{"x":0,"y":0,"width":1,"height":1}}})";
    const Case cases[] = {
        {R"("Add")", kOk, kOk},
        {R"({"Remove":null})", kOk, kOk},
        {kUpdate, kOk, kOk},
        {R"({"Update":{"old":[0,0,1,1],"note":5}})", kOk, kOk},
        // A variant with data given as its bare name: no position when it is the whole text.
        {R"("Update")", "invalid type: unit variant, expected struct variant",
         "invalid type: unit variant, expected struct variant"},
        {R"({"Add":{}})", "invalid type: map, expected unit at line 1 column 8",
         "invalid type: map, expected unit"},
        {R"({"Update":[]})", "invalid length 0, expected struct variant GradientAction::Update with 1 element at line 1 column 12",
         "invalid type: sequence, expected struct variant"},
        {R"({"Update":5})", "invalid type: integer `5`, expected struct variant GradientAction::Update at line 1 column 11",
         "invalid type: integer `5`, expected struct variant"},
        {R"({"Update":{}})", "missing field `old` at line 1 column 12", "missing field `old`"},
        {R"({"Apply":null})", "unknown variant `Apply`, expected one of `Add`, `Remove`, `Update` at line 1 column 8",
         "unknown variant `Apply`, expected one of `Add`, `Remove`, `Update`"},
        {R"({"Add":null,"Remove":null})", "expected value at line 1 column 12",
         "invalid value: map, expected map with a single key"},
        {R"({"Add":null)", "EOF while parsing an object at line 1 column 11", nullptr},
        {"true", "expected value at line 1 column 1", "invalid type: boolean `true`, expected string or map"},
    };
    // The readers differ on a list given as variant data: the text reader treats [] as a list form
    // with too few elements, while the tree reader refuses any sequence. The data itself follows
    // the rules of records: the inner rectangle may be a list and an unknown note is skipped.
    check_both<Action>(std::begin(cases), std::end(cases));
    auto u = read_text<Action>(kUpdate);
    ASSERT_TRUE(u);
    // Alternatives are numbered from zero, so index 2 is the third one, Update.
    EXPECT_EQ(u->index(), 2u);

    // Inside a record the bare-name message carries its position.
    EXPECT_EQ(text_result<Snapshot>(R"({"image_id":1,"policy":"skip","action":"Update"})"),
              "invalid type: unit variant, expected struct variant at line 1 column 47");
    // The largest u64, 2^64 - 1, is accepted. One more no longer fits an integer and becomes a
    // float, so the message speaks of an invalid type and shows the rounded value. Negative
    // numbers remain integers and are reported as invalid values.
    const Case snapshot[] = {
        {R"({"image_id":7,"policy":"merge","action":"Add"})", kOk, kOk},
        {R"([7,"merge","Add"])", kOk, kOk},
        {R"([7,"merge"])", "invalid length 2, expected struct SyncTargetSnapshot with 4 elements at line 1 column 11",
         "invalid length 2, expected struct SyncTargetSnapshot with 4 elements"},
        {R"({"image_id":-7,"policy":"merge","action":"Add"})",
         "invalid value: integer `-7`, expected u64 at line 1 column 14", "invalid value: integer `-7`, expected u64"},
        {R"({"image_id":7.0,"policy":"merge","action":"Add"})",
         "invalid type: floating point `7.0`, expected u64 at line 1 column 15",
         "invalid type: floating point `7.0`, expected u64"},
        {R"({"image_id":18446744073709551615,"policy":"merge","action":"Add"})", kOk, kOk},
        {R"({"image_id":18446744073709551616,"policy":"merge","action":"Add"})",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 32",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"image_id":1,"policy":"merge","action":"Add","ids":[1,-2]})",
         "invalid value: integer `-2`, expected u64 at line 1 column 57",
         "invalid value: integer `-2`, expected u64"},
    };
    // The fourth member has a default, so a list of three is enough, but two are not because the
    // action is required.
    check_both<Snapshot>(std::begin(snapshot), std::end(snapshot));
}

TEST(RecordReading, KeptUnknownMembers) {
    // Holds the largest u32, one unknown member with nested values, another given twice, and
    // AdjustTone. A repeated unknown name is no error, unlike a repeated declared one.
    auto s = read_text<Settings>(
        R"({"schema_version":4294967295,"zeta":{"b":1,"a":[true,null,1.0,-2,"x"]},"extra":{"a":1},"extra":{"a":2},"AdjustTone":{}})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->schema_version, 4294967295u);
    // The last of a repeated unknown name wins; names the record chooses not to keep are skipped.
    EXPECT_EQ(to_text(s->extra_members.at("extra")), R"({"a":2})");
    EXPECT_EQ(s->extra_members.count("AdjustTone"), 0u);
    // Kept values keep their number kinds: 1.0 stays a float, -2 a negative integer.
    EXPECT_EQ(to_text(s->extra_members.at("zeta")), R"({"a":[true,null,1.0,-2,"x"],"b":1})");
    // Values of different number kinds are unequal even when the numbers agree. The round trips
    // below therefore also check that 1.0 does not come back as the integer 1.
    EXPECT_NE(Value(std::uint64_t{1}), Value(1.0));

    // Declared members come first in their own order, with defaults written out. The kept ones
    // follow by name, so extra stands before zeta although the input had them the other way round.
    EXPECT_EQ(text_of(*s),
              R"({"schema_version":4294967295,"tone":{"exposure":0.0,"contrast":0.0,"level":0},"curve":{"shadows":0.0,"points":[],"stroke":[]},"bands":{"hue":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},"meta":{"rating":null,"flag":null,"caption":null,"keywords":[]},"extra":{"a":2},"zeta":{"a":[true,null,1.0,-2,"x"],"b":1}})");
    auto back = read_text<Settings>(text_of(*s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *s);
    // The same round trip through the tree alone, without any text in between.
    auto from_tree = read_tree<Settings>(write_tree(*s));
    ASSERT_TRUE(from_tree);
    EXPECT_EQ(*from_tree, *s);

    // A kept member under a declared name is never written beside the declared member: both writers
    // give a text that reads back.
    Settings clash;
    // The declared version is 1 and the kept one 9, so the value read back shows which of the two
    // was written.
    clash.schema_version = 1;
    clash.extra_members = Object{{"schema_version", Value(9)}, {"tone", Value("x")}, {"z", Value(true)}};
    for (const std::string& written : {text_of(clash), tree_text_of(clash)}) {
        SCOPED_TRACE(written);
        auto read = read_text<Settings>(written);
        // If a writer put out both, this read would fail with a duplicate field.
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->schema_version, 1u);
        // Of the three kept members only z has a name of its own, so it alone survives the trip.
        EXPECT_EQ(to_text(Value(read->extra_members)), R"({"z":true})");
    }

    const Case cases[] = {
        {"{}", "missing field `schema_version` at line 1 column 2", "missing field `schema_version`"},
        {"", "EOF while parsing a value at line 1 column 0", nullptr},
        {R"({"schema_version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 21",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20",
         "invalid value: integer `-1`, expected u32"},
        {R"({"schema_version":1,"schema_version":1})", "duplicate field `schema_version` at line 1 column 36", kOk},
        {R"({"schema_version":1,"tone":null})", "invalid type: null, expected struct BasicTone at line 1 column 31",
         "invalid type: null, expected struct BasicTone"},
        {R"({"schema_version":1,"tone":[0.5,0.5,1,2]})", "trailing characters at line 1 column 39",
         "invalid length 4, expected fewer elements in array"},
    };
    // schema_version is required and has no default. The sections may be left out, but null does
    // not stand for a missing one. Empty input is reported at column 0, since no byte was read.
    check_both<Settings>(std::begin(cases), std::end(cases));
}

TEST(RecordReading, WholeText) {
    const Case cases[] = {
        {"  [1,2,3,4] \n\t\r ", kOk, kOk},
        {"[1,2,3,4] x", "trailing characters at line 1 column 11", nullptr},
        {"[1,2,3,4][1,2,3,4]", "trailing characters at line 1 column 10", nullptr},
        {"{\"x\":0,\"y\":0,\n\"width\":1,\"height\":1\n}\n  ;", "trailing characters at line 4 column 3", nullptr},
        {" ", "EOF while parsing a value at line 1 column 1", nullptr},
        {"[1,2,\n", "EOF while parsing a value at line 2 column 0", nullptr},
    };
    check_both<Rect>(std::begin(cases), std::end(cases));
}

// Values that are read or kept may nest 127 levels; skipped values any depth, without recursion.
TEST(RecordReading, NestingBudget) {
    // Builds a delta in which the member named by key holds the given number of nested empty
    // lists. With new_value the lists are read and count against the budget; with an unknown key
    // they are skipped.
    auto nested = [](int levels, std::string_view key) {
        std::string s = "{\"param_id\":\"x\",\"old_value\":0,\"";
        s += key;
        s += "\":";
        s.append(static_cast<std::size_t>(levels), '[');
        s.append(static_cast<std::size_t>(levels), ']');
        s += '}';
        return s;
    };
    // The record's own braces count as one level.
    EXPECT_EQ(text_result<Delta>(nested(126, "new_value")), kOk);
    // The braces and 127 brackets make 128 levels, one too many. The first bracket stands at
    // column 43, so the one that breaks the limit is at 43 + 126 = 169.
    EXPECT_EQ(text_result<Delta>(nested(127, "new_value")), "recursion limit exceeded at line 1 column 169");
    // A million skipped levels pass, and the reader goes on to the closing brace at 40 + 2,000,000
    // + 1, where it notices the missing member.
    EXPECT_EQ(text_result<Delta>(nested(1000000, "unknown")), "missing field `new_value` at line 1 column 2000041");

    // Without a record around them the brackets have the whole budget: 127 levels parse, and the
    // 128th fails at its own column.
    std::string deep(127, '[');
    deep.append(127, ']');
    EXPECT_TRUE(parse(deep));
    EXPECT_EQ(parse_result("[" + deep + "]"), "recursion limit exceeded at line 1 column 128");

    std::string unclosed(1000000, '[');
    // The prefix takes 5 bytes and the brackets a million, and the end of the text is reported at
    // the last byte. The skipping code has to remember that the innermost open container is a
    // list.
    EXPECT_EQ(text_result<Delta>(R"({"z":)" + unclosed), "EOF while parsing a list at line 1 column 1000005");
}

// A document far deeper than the nesting budget, in every reader: each read value fails at the
// bracket that exhausts the budget, each skipped one is skipped, and nothing depends on the budget
// being small enough for the call stack. The positions follow from the budget, whatever it is.
TEST(RecordReading, DocumentsDeeperThanAnyBudgetFailCleanly) {
    // The budget is taken from the reader, so changing it does not mean editing the expected
    // columns here.
    constexpr int budget = Reader::kDepthBudget;
    // Must stay above the budget, or the rows that expect a limit error would read through.
    const std::size_t depth = 1'000'000;
    const std::string open(depth, '[');
    const std::string closed = open + std::string(depth, ']');
    // The message for a read value whose first bracket stands at `at` (0-based) inside `levels`
    // already open containers.
    const auto limit = [&](std::size_t at, int levels) {
        // The containers already open have used up `levels` of the budget, so the bracket that
        // exhausts it is number budget - levels, counted from `at`. In NestingBudget the value
        // starts at offset 42 with one container open, and 42 + 128 - 1 gives its column 169.
        return "recursion limit exceeded at line 1 column " + std::to_string(at + static_cast<std::size_t>(budget - levels));
    };
    // The prefixes end just before the value, so the size of each is the 0-based offset of the
    // first bracket.
    const std::string delta = R"({"param_id":"x","old_value":0,"new_value":)";
    const std::string settings = R"({"schema_version":1,"keep":)";
    const std::string skipped_in_section = R"({"schema_version":1,"tone":{"skip":)";
    // Three containers are open at the end of this prefix: the record, the action and the data of
    // Update.
    const std::string snapshot = R"({"image_id":1,"policy":"skip","action":{"Update":{"old":)";
    // One document with what each route must say about it. The rows need different record types,
    // so each carries its own pair of functions.
    struct Deep {
        const char* what;
        std::string text;
        std::string text_reader;
        std::string tree_reader;  // through a parsed tree
        // Plain function pointers are enough because the lambdas in the rows capture nothing.
        std::string (*read_text)(std::string_view);
        std::string (*read_tree)(std::string_view);
    } cases[] = {
        {"a tree", closed, limit(0, 0), limit(0, 0), [](std::string_view t) { return text_result<Value>(t); },
         [](std::string_view t) { return parse_result(t); }},
        {"an open tree", open, limit(0, 0), "parse: " + limit(0, 0), [](std::string_view t) { return text_result<std::vector<Value>>(t); },
         [](std::string_view t) { return tree_result<std::vector<Value>>(t); }},
        {"a kept value", delta + closed + "}", limit(delta.size(), 1), "parse: " + limit(delta.size(), 1),
         [](std::string_view t) { return text_result<Delta>(t); }, [](std::string_view t) { return tree_result<Delta>(t); }},
        {"a kept member", settings + closed + "}", limit(settings.size(), 1), "parse: " + limit(settings.size(), 1),
         [](std::string_view t) { return text_result<Settings>(t); },
         [](std::string_view t) { return tree_result<Settings>(t); }},
        {"a record inside a variant", snapshot + closed + "}}}",
         "invalid type: sequence, expected f32 at line 1 column " + std::to_string(snapshot.size() + 2),
         "parse: " + limit(snapshot.size(), 3), [](std::string_view t) { return text_result<Snapshot>(t); },
         [](std::string_view t) { return tree_result<Snapshot>(t); }},
        {"a skipped member", R"({"unknown":)" + closed + "}", kOk, "parse: " + limit(11, 1),
         [](std::string_view t) { return text_result<Tone>(t); }, [](std::string_view t) { return tree_result<Tone>(t); }},
        {"a skipped member of a section", skipped_in_section + closed + "}}", kOk,
         "parse: " + limit(skipped_in_section.size(), 2), [](std::string_view t) { return text_result<Settings>(t); },
         [](std::string_view t) { return tree_result<Settings>(t); }},
        {"a skipped member never closed", R"({"unknown":)" + open,
         "EOF while parsing a list at line 1 column " + std::to_string(11 + depth), "parse: " + limit(11, 1),
         [](std::string_view t) { return text_result<Tone>(t); }, [](std::string_view t) { return tree_result<Tone>(t); }},
    };
    // The routes part where a value is skipped: the text reader passes over it and succeeds, but
    // parsing a tree has to build it and runs into the limit. In the variant row the text reader
    // takes the first bracket as the list form of the rectangle and fails at the second, where it
    // wants a number, long before the budget matters.
    for (const Deep& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read_text(c.text), c.text_reader);
        EXPECT_EQ(c.read_tree(c.text), c.tree_reader);
    }
}

TEST(Parsing, SyntaxMessages) {
    // `inside` is false where the message is about what follows the value, or where a skipped value
    // is only checked for its form (a number is never converted).
    struct Syntax { const char* text; const char* message; bool inside = true; } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {"@", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"trux", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5", false},
        {"-1.5e309", "number out of range at line 1 column 8", false},
        {"1e99999999999999999999", "number out of range at line 1 column 22", false},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"[1]\n  x", "trailing characters at line 2 column 3", false},
    };
    // Each text is parsed to a tree for the full message. Most then go through the skipping code
    // as well, which must find the same mistake without building a value.
    for (const Syntax& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse(c.text);
        ASSERT_FALSE(v);
        // For a wrong byte the column names that byte, and for a text that ends too early the last
        // byte present: 4 for the unclosed "abc, 1 for a lone minus sign.
        EXPECT_EQ(v.error(), c.message);
        // A number too large for a double, for example, is well formed, so skipping it succeeds
        // and there is no message to compare.
        if (!c.inside) continue;
        // Skipping a malformed value gives the same message.
        std::string wrapped = std::string("{\"skip\":") + c.text;
        // The prefix shifts the columns, so only the part before the position is compared. The
        // object needs no closing brace because the error comes up before the reader gets that
        // far.
        EXPECT_EQ(text_result<Tone>(wrapped).substr(0, std::string_view(c.message).find(" at ")),
                  std::string_view(c.message).substr(0, std::string_view(c.message).find(" at ")))
            << wrapped;
    }
}

// A NUL byte is an ordinary byte of the text, never an end or a bracket.
TEST(Parsing, NulBytes) {
    using namespace std::string_view_literals;
    // The sv literals carry their length, so the bytes after the NUL belong to the text. A plain
    // string literal would end at the NUL and test a shorter document.
    EXPECT_EQ(parse_result("[1,\0]"sv), "expected value at line 1 column 4");
    EXPECT_EQ(parse_result("[\0]"sv), "expected value at line 1 column 2");
    EXPECT_EQ(parse_result("{\0}"sv), "key must be a string at line 1 column 2");
    EXPECT_EQ(text_result<Rect>("[\0]"sv), "expected value at line 1 column 2");
    // After a complete value a NUL is not white space either, so it counts as a trailing
    // character.
    EXPECT_EQ(parse_result("[1]\0"sv), "trailing characters at line 1 column 4");
    // The escaped form is allowed inside a string and decodes to a real NUL byte, which makes the
    // result three bytes long.
    EXPECT_EQ(*parse("\"a\\u0000b\""sv)->if_string(), "a\0b"sv);
}

TEST(Parsing, NumberKindsAndTree) {
    auto v = parse(R"({"b":[1,-1,1.0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1e-400],"a":"\u00e9\ud83d\ude00","b":null,"a":"last"})");
    // This document is about repeated names. The same numbers are parsed again below in a list,
    // where their order is kept and each can be checked by index.
    ASSERT_TRUE(v) << v.error();
    // Members by name; a repeated name keeps its last value.
    EXPECT_EQ(to_text(*v), R"({"a":"last","b":null})");
    auto w = parse(R"([1,-1,1.0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1e-400,"\u00e9\ud83d\ude00"])");
    ASSERT_TRUE(w);
    // A reference into the tree, valid as long as w is alive.
    const Array& a = *w->if_array();
    // Integers without a sign are UInt up to 2^64 - 1 and negative ones Int down to -2^63. One
    // step beyond either end, or with a fraction or an exponent, the number becomes a Float.
    EXPECT_EQ(a[0].kind(), Kind::UInt);
    EXPECT_EQ(a[1].kind(), Kind::Int);
    EXPECT_EQ(a[2].kind(), Kind::Float);
    // An integer has no negative zero, so -0 is held as a Float to keep its sign.
    EXPECT_EQ(a[3].kind(), Kind::Float);
    EXPECT_TRUE(std::signbit(*a[3].if_float()));
    EXPECT_EQ(*a[4].if_uint(), 18446744073709551615u);
    EXPECT_EQ(a[5].kind(), Kind::Float);
    EXPECT_EQ(a[6].kind(), Kind::Int);
    EXPECT_EQ(a[7].kind(), Kind::Float);
    EXPECT_EQ(*a[8].if_float(), 0.0);
    // The two surrogates join into one code point: 0x10000 + 0x3D x 0x400 + 0x200 = 0x1F600, which
    // takes four bytes in UTF-8.
    EXPECT_EQ(*a[9].if_string(), "\xC3\xA9\xF0\x9F\x98\x80");
    // Each kind can be told from the written form: floats keep a fraction or an exponent, as in
    // 1.0 and 1.8446744073709552e19. Error messages spell the same large number without an
    // exponent, as 18446744073709552000.0.
    EXPECT_EQ(to_text(*w),
              "[1,-1,1.0,-0.0,18446744073709551615,1.8446744073709552e19,-9223372036854775808,"
              "-9.223372036854776e18,0.0,\"\xC3\xA9\xF0\x9F\x98\x80\"]");
    // Names sort by their bytes, a prefix first.
    EXPECT_EQ(to_text(*parse(R"({"\u00e9":1,"z":2,"a":3,"ab":4,"B":5})")), "{\"B\":5,\"a\":3,\"ab\":4,\"z\":2,\"\xC3\xA9\":1}");
}

TEST(RecordWriting, TextAndTreeForms) {
    // 0.1f shows the difference between the writers. The text writer gives the short decimal for
    // the float, 0.1. The tree stores the float widened to a double, and its exact neighbourhood
    // needs 0.10000000149011612.
    Tone t{0.1f, -2.0f, 7};
    EXPECT_EQ(text_of(t), R"({"exposure":0.1,"contrast":-2.0,"level":7})");
    EXPECT_EQ(tree_text_of(t), R"({"contrast":-2.0,"exposure":0.10000000149011612,"level":7})");

    Meta m;
    // Line breaks, tabs and quotes are escaped, while bytes beyond ASCII are written as they are.
    // Empty optionals appear as null instead of being left out.
    m.caption = "line\nbreak\ttab\"q\xC3\xA9";
    EXPECT_EQ(text_of(m), "{\"rating\":null,\"flag\":null,\"caption\":\"line\\nbreak\\ttab\\\"q\xC3\xA9\",\"keywords\":[]}");
    EXPECT_EQ(tree_text_of(m), "{\"caption\":\"line\\nbreak\\ttab\\\"q\xC3\xA9\",\"flag\":null,\"keywords\":[],\"rating\":null}");

    Curve c;
    c.points = {{0, 0}, {0.5f, 1e-7f}};
    EXPECT_EQ(text_of(c), R"({"shadows":0.0,"points":[[0.0,0.0],[0.5,1e-7]],"stroke":[]})");

    // A variant with data is written as an object with one key, and one without data as its bare
    // name, never as the longer form with null that the readers also accept.
    Action a = Update{Rect{}};
    EXPECT_EQ(text_of(a), R"({"Update":{"old":{"x":0.0,"y":0.0,"width":1.0,"height":1.0}}})");
    EXPECT_EQ(text_of(Action{Remove{}}), R"("Remove")");
    EXPECT_EQ(text_of(Policy::Merge), R"("merge")");

    // The image_id is the largest u64 and must come out in full digits, which a detour through a
    // double would not give.
    Entry e{18446744073709551615u, "/photos/a b.jpg", -5, 16, -33.5, 3};
    EXPECT_EQ(text_of(e),
              R"({"image_id":18446744073709551615,"file_path":"/photos/a b.jpg","captured":-5,"bits":16,"latitude":-33.5,"limit":3})");
    // A path that is not UTF-8 fails the whole write and leaves nothing behind.
    e.file_path = "/photos/\xE9t\xE9.jpg";
    // The image_id stands before the path, so a writer that appends as it goes has to take its
    // partial output back on failure. The text already in the buffer makes a simple clearing of it
    // visible too.
    std::string out = "kept";
    auto r = append_text(out, e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(out, "kept");
    // Non-finite floats are written as null by both writers.
    Rect inf{std::numeric_limits<float>::infinity(), std::nanf(""), 1, 1};
    EXPECT_EQ(text_of(inf), R"({"x":null,"y":null,"width":1.0,"height":1.0})");
    EXPECT_EQ(tree_text_of(inf), R"({"height":1.0,"width":1.0,"x":null,"y":null})");
}

// Numbers never go through the C locale: a decimal comma locale changes nothing.
TEST(RecordReading, LocaleIndependent) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string behind the returned pointer.
    std::string saved = old ? old : "C";
    // A failed call leaves the locale as it was, so skipping here needs no restoring.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // Reading, both writers and the parser run while the decimal comma is in force, and their
    // results are stored for later.
    auto t = read_text<Tone>(R"({"exposure":0.5,"contrast":-1.25e1})");
    std::string text = t ? text_of(*t) : t.error();
    std::string tree = t ? tree_text_of(*t) : "";
    auto v = parse("[0.5,1e-7,12345678.9]");
    // Restored before the first check, so that a failing assertion cannot leave the comma locale
    // to the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, R"({"exposure":0.5,"contrast":-12.5,"level":0})");
    EXPECT_EQ(tree, R"({"contrast":-12.5,"exposure":0.5,"level":0})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_text(*v), "[0.5,1e-7,12345678.9]");
}

}  // namespace
}  // namespace corlith::json
