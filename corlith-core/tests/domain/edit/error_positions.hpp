// Texts of an edit-settings record that fail to read, each with the exact message, line and column
// that every reader of such a text must give. The position is that of the byte where the error was
// found: a byte that cannot stand where it is; the closing quote of a key, a string or a variant name
// that is refused; the last byte of a refused number or literal; the opening bracket of a refused list
// or object; the closing bracket where a member or an element is missing; the last byte of a text that
// ends early (column 0 when the text ends with a line feed). Lines are counted on line feeds only.
#pragma once

#include <string>
#include <string_view>

namespace corlith::edit::testing {

// The values are single bits, so a case can carry both: text left over after the record's closing
// brace is `kSyntax | kWholeText`, that is 1 | 2 = 3. Because the enum is unscoped, `|` yields a
// plain unsigned that fits PositionCase::flags and can be tested with `&`; an enum class would
// need casts or operators for both. A further flag has to take the next free bit, 4.
enum PositionFlags : unsigned {
    // Set this only when the text itself is broken, not when the record dislikes a value. The
    // exponents show the border: 1e999 does not fit a double, so no number can be read and the bit
    // is set, while 1e39 is a good double that is merely too large for an f32, so its case has no
    // flag.
    kSyntax = 1,     // malformed JSON: parsing into a tree gives the same message
    // Such a text is not tried inside a command. In `{"schema_version":1} x` the record is
    // complete at its brace; as a member of an enclosing object it would be followed by more of
    // that object, so the x would be judged there and not as trailing characters.
    kWholeText = 2,  // the error needs the record to be the whole text
};

// One row drives up to five readers, and its flags decide which of them take part. The table is
// constexpr, so both pointers have to refer to static storage, as string literals do.
struct PositionCase {
    // The text is joined to a std::string as a C string, so a NUL byte would cut it short and
    // cannot be tested this way. A `\x` escape in a literal swallows every hex digit that follows
    // it: `\xFF` may be followed by a quote, but not directly by a letter from a to f.
    const char* text;
    // This is the bare message; the prefix of the argument readers is added by the test. Columns
    // start at 1 and count bytes, not characters: in the case with the caption C3 A9, one accented
    // letter, the two bytes stand at columns 44 and 45, and the refused -1 ends at 58, where
    // counting letters would give 57.
    const char* message;  // position included
    // Zero marks well-formed JSON that the record refuses, alone or nested in a command. The
    // wording of the message does not decide this: the third element of `"white_balance":[1,2,3]`
    // gives "trailing characters" with no flag, because the array is good JSON and only too long
    // for its struct.
    unsigned flags = 0;
};

inline constexpr PositionCase kSettingsPositionCases[] = {
    // The text ends early.
    {"", "EOF while parsing a value at line 1 column 0", kSyntax},
    {"{\"schema_version\":1,\"basic_tone\":", "EOF while parsing a value at line 1 column 33", kSyntax},
    {"{\"schema_version\" : 1 ,\n  \"basic_tone\" :\n", "EOF while parsing a value at line 3 column 0", kSyntax},
    {"{\"schema_version\":1", "EOF while parsing an object at line 1 column 19", kSyntax},
    {"{\n  \"schema_version\" : 1\n", "EOF while parsing an object at line 3 column 0", kSyntax},
    {"{\"schema_version\":1,\"hsl\":{\"hue\":[1", "EOF while parsing a list at line 1 column 35", kSyntax},
    {"{\"schema_version\" : 1 , \"hsl\" : { \"hue\" : [ 1 ,\n 2 ", "EOF while parsing a list at line 2 column 3", kSyntax},
    {"{\"schema_version\":1,\"metadata\":{\"caption\":\"abc", "EOF while parsing a string at line 1 column 46", kSyntax},
    // A byte that cannot stand where it is.
    {"{\"schema_version\" 1}", "expected `:` at line 1 column 19", kSyntax},
    {"{\"schema_version\"\n  1}", "expected `:` at line 2 column 3", kSyntax},
    {"{\"schema_version\":1 \"basic_tone\":{}}", "expected `,` or `}` at line 1 column 21", kSyntax},
    {"{\"schema_version\" : 1\n  \"basic_tone\" : {}}", "expected `,` or `}` at line 2 column 3", kSyntax},
    {"{\"schema_version\":1,\"hsl\":{\"hue\":[1 2]}}", "expected `,` or `]` at line 1 column 37", kSyntax},
    {"{\"schema_version\":1,\"hsl\":{\"hue\":[1 ,\n 2\n 3]}}", "expected `,` or `]` at line 3 column 2", kSyntax},
    {"{\"schema_version\":1,5:1}", "key must be a string at line 1 column 21", kSyntax},
    {"{\"schema_version\" : 1 ,\n 5 : 1}", "key must be a string at line 2 column 2", kSyntax},
    {"{\"schema_version\":1,\"basic_tone\":{\"exposure\":@}}", "expected value at line 1 column 46", kSyntax},
    {"{\"schema_version\" : 1 , \"basic_tone\" : { \"exposure\" :\n @ }}", "expected value at line 2 column 2", kSyntax},
    {"{\"schema_version\":1,\"detail\":{\"skip\":[1,,2]}}", "expected value at line 1 column 41", kSyntax},
    {"{\"schema_version\":1,\"metadata\":{\"flag\":tru}}", "expected ident at line 1 column 43", kSyntax},
    {"{\"schema_version\" : 1 ,\n \"metadata\" : {\"flag\" : nul }}", "expected ident at line 2 column 28", kSyntax},
    {"{\"schema_version\":01}", "invalid number at line 1 column 20", kSyntax},
    {"{\"schema_version\" :\n -x}", "invalid number at line 2 column 3", kSyntax},
    {"{\"schema_version\":1,\"basic_tone\":{\"exposure\":1e999}}", "number out of range at line 1 column 50", kSyntax},
    {"{\"schema_version\" : 1 ,\n \"basic_tone\" : {\"exposure\" : -1.5e309\n}}", "number out of range at line 2 column 38", kSyntax},
    {"{\"schema_version\":1,\"metadata\":{\"caption\":\"a\\x\"}}", "invalid escape at line 1 column 46", kSyntax},
    {"{\"schema_version\":1,\"metadata\":{\"caption\":\"\\uD800\"}}", "unexpected end of hex escape at line 1 column 50", kSyntax},
    {"{\"schema_version\":1,\"metadata\":{\"caption\":\"\\uDC00\"}}", "lone leading surrogate in hex escape at line 1 column 49", kSyntax},
    {"{\"schema_version\":1,\"metadata\":{\"caption\":\"a\xFF\"}}", "invalid unicode code point at line 1 column 45", kSyntax},
    {"{\"schema_version\":1,\"metadata\":{\"caption\":\"a\tb\"}}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 45", kSyntax},
    {"{\"schema_version\" : 1 ,\n \"metadata\" : {\"caption\" : \"a\nb\"}}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 30", kSyntax},
    {"{\"schema_version\":1,}", "trailing comma at line 1 column 21", kSyntax},
    {"{\"schema_version\" : 1 ,\n}", "trailing comma at line 2 column 1", kSyntax},
    {"{\"schema_version\":1,\"hsl\":{\"hue\":[1,]}}", "trailing comma at line 1 column 37", kSyntax},
    {"{\"schema_version\":1,\"hsl\":{\"hue\":[1 ,\n ]}}", "trailing comma at line 2 column 2", kSyntax},
    {"{\"schema_version\":1,\"keep\":{\"a\" 1}}", "expected `:` at line 1 column 33", kSyntax},
    {"{\"schema_version\":1} x", "trailing characters at line 1 column 22", kSyntax | kWholeText},
    {"{\"schema_version\":1}\n\n  }", "trailing characters at line 3 column 3", kSyntax | kWholeText},
    // Members and values that the record refuses.
    {"{\"schema_version\":1,\"white_balance\":[1,2,3]}", "trailing characters at line 1 column 42", 0},
    {"{\"schema_version\" : 1 ,\n \"white_balance\" : [ 1 , 2 ,\n 3 ]}", "trailing characters at line 3 column 2", 0},
    {"{\"schema_version\":1,\"hsl\":{\"hue\":[1,2,3,4,5,6,7,8,9]}}", "trailing characters at line 1 column 51", 0},
    {"{\"schema_version\":1,\"tone_curve\":{\"points\":[[0,0,1]]}}", "trailing characters at line 1 column 50", 0},
    {"{}", "missing field `schema_version` at line 1 column 2", 0},
    {"{\n}", "missing field `schema_version` at line 2 column 1", 0},
    {"{\"basic_tone\":{} }", "missing field `schema_version` at line 1 column 18", 0},
    {"{\"schema_version\":1,\"crop_rotation\":{\"crop\":{\"x\":0,\"y\":0}}}", "missing field `width` at line 1 column 57", 0},
    {"{\"schema_version\" : 1 ,\n \"crop_rotation\" : {\"crop\" : {\"x\" : 0 ,\n \"y\" : 0\n }}}", "missing field `width` at line 4 column 2", 0},
    {"{\"schema_version\":1,\"schema_version\":1}", "duplicate field `schema_version` at line 1 column 36", 0},
    {"{\"schema_version\" : 1 ,\n  \"schema_version\" : 1}", "duplicate field `schema_version` at line 2 column 18", 0},
    {"{\"schema_version\":1,\"schema_version\"\n:1}", "duplicate field `schema_version` at line 1 column 36", 0},
    {"{\"schema_version\" : 1 ,\r\n \"schema_version\" : 1}", "duplicate field `schema_version` at line 2 column 17", 0},
    {"{\"schema_version\":1,\"hsl\":{},\"hsl\":{}}", "duplicate field `hsl` at line 1 column 34", 0},
    {"{\"schema_version\":1,\"basic_tone\":{\"exposure\":1,\"exposure\":2}}", "duplicate field `exposure` at line 1 column 57", 0},
    {"{\"schema_version\":1,\"tone_curve\":{\"points\":[],\"points_rgb\":[]}}", "duplicate field `points` at line 1 column 58", 0},
    {"{\"schema_version\" : 1,\n \"tone_curve\" : {\n  \"points_rgb\" : [] ,\n  \"points\" : []}}", "duplicate field `points` at line 4 column 10", 0},
    {"{\"schema_version\":1,\"hsl\":{\"hue\":[1,2,3]}}", "invalid length 3, expected an array of length 8 at line 1 column 40", 0},
    {"{\"schema_version\" : 1 , \"hsl\" : {\"hue\" : [1 ,\n 2 , 3\n]}}", "invalid length 3, expected an array of length 8 at line 3 column 1", 0},
    {"{\"schema_version\":1,\"crop_rotation\":{\"crop\":[0,0,1]}}", "invalid length 3, expected struct CropRect with 4 elements at line 1 column 51", 0},
    {"{\"schema_version\":1,\"tone_curve\":{\"points\":[[0.5]]}}", "invalid length 1, expected a tuple of size 2 at line 1 column 49", 0},
    {"{\"schema_version\":1,\"local_adjustments\":{\"brush_strokes\":[{\"points\":[[0,1]],\"size\":1}]}}", "invalid length 2, expected a tuple of size 3 at line 1 column 74", 0},
    {"{\"schema_version\":\"1\"}", "invalid type: string \"1\", expected u32 at line 1 column 21", 0},
    {"{\"schema_version\" :\n \"1\"\n}", "invalid type: string \"1\", expected u32 at line 2 column 4", 0},
    {"{\"schema_version\":null}", "invalid type: null, expected u32 at line 1 column 22", 0},
    {"{\"schema_version\":1,\"white_balance\":null\n}", "invalid type: null, expected struct WhiteBalance at line 1 column 40", 0},
    {"{\"schema_version\":1,\"basic_tone\":{\"exposure\":true}}", "invalid type: boolean `true`, expected f32 at line 1 column 49", 0},
    {"{\"schema_version\":1,\"metadata\":{\"flag\":1}}", "invalid type: integer `1`, expected a boolean at line 1 column 40", 0},
    {"{\"schema_version\" : 1 ,\n \"metadata\" : { \"flag\" : 10 ,\n \"rating\" : 1 }}", "invalid type: integer `10`, expected a boolean at line 2 column 27", 0},
    {"{\"schema_version\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 21", 0},
    {"{\"schema_version\" : 1.0\n}", "invalid type: floating point `1.0`, expected u32 at line 1 column 23", 0},
    {"{\"schema_version\":1e3 ,\"basic_tone\":{}}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 21", 0},
    {"{\"schema_version\":\r1.5}", "invalid type: floating point `1.5`, expected u32 at line 1 column 22", 0},
    {"{\"schema_version\":[1]}", "invalid type: sequence, expected u32 at line 1 column 19", 0},
    {"{\"schema_version\" :\n  [1]}", "invalid type: sequence, expected u32 at line 2 column 3", 0},
    {"{\"schema_version\":1,\"basic_tone\":{\"exposure\":{}}}", "invalid type: map, expected f32 at line 1 column 46", 0},
    {"{\"schema_version\":1,\"basic_tone\":\"x\"}", "invalid type: string \"x\", expected struct BasicTone at line 1 column 36", 0},
    {"{\"schema_version\":1,\"metadata\":{\"keywords\":[\"a\",1]}}", "invalid type: integer `1`, expected a string at line 1 column 49", 0},
    {"[{\"schema_version\":1}]", "invalid type: sequence, expected struct EditSettings at line 1 column 1", 0},
    {"  null", "invalid type: null, expected struct EditSettings at line 1 column 6", kWholeText},
    {"{\"schema_version\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 20", 0},
    {"{\"schema_version\" : 4294967296 }", "invalid value: integer `4294967296`, expected u32 at line 1 column 30", 0},
    {"{\"schema_version\":1,\"metadata\":{\"rating\":300}}", "invalid value: integer `300`, expected u8 at line 1 column 44", 0},
    {"{\"schema_version\" : 1 ,\n \"metadata\" : {\"rating\" : 300\n}}", "invalid value: integer `300`, expected u8 at line 2 column 29", 0},
    {"{\"schema_version\":1,\"metadata\":{\"caption\":\"\xC3\xA9\",\"rating\":-1}}", "invalid value: integer `-1`, expected u8 at line 1 column 58", 0},
    {"{\"schema_version\":1,\"basic_tone\":{\"exposure\":1e39}}", "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32 at line 1 column 49", 0},
};

// The message as it reads when its text follows `lines` lines of an enclosing text (each ending with
// a line feed): the line moves, the column stays.
inline std::string moved_down(std::string_view message, int lines) {
    // The blanks at both ends belong to the marker: the last one makes the number start right
    // behind it.
    constexpr std::string_view marker = " at line ";
    // The search runs from the end because a message can quote a piece of the input, as in `string
    // "x"`, and such a piece might hold the same words. The real position is the last one.
    const std::size_t at = message.rfind(marker);
    // A message without a position has nothing to move and comes back unchanged.
    if (at == std::string_view::npos) return std::string(message);
    const std::size_t digits = at + marker.size();
    // The blank before "column" ends the number, at 22 in the same example. A message must have
    // that blank: without it `end` is npos and the last substr throws std::out_of_range.
    const std::size_t end = message.find(' ', digits);
    // std::stoi takes no string_view, hence the copy. It throws when no digit follows the marker.
    const int line = std::stoi(std::string(message.substr(digits, end - digits)));
    return std::string(message.substr(0, digits)) + std::to_string(line + lines) + std::string(message.substr(end));
}

}  // namespace corlith::edit::testing
