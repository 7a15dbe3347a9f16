/*
 * Checks how a catalog query is read from JSON, which messages bad input gives, and how a query is
 * written back. Inputs go through a text reader and a tree reader, which must agree on the value;
 * their error messages are listed separately because only the text reader knows a position. Absent
 * filters stay unset instead of taking a value, so an empty text or a zero limit remains distinct
 * from none. The last test covers the argument reader, which puts its own prefix before the text
 * reader's message.
 */
#include "application/ports/catalog_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace corlith::ports {
namespace {

using testing::check_cases;
using testing::kOk;
using testing::read_both;

TEST(CatalogQueryJson, ReadsFiltersSortAndLimit) {
    // Every member may be missing; the result equals a default query, whose sort direction is
    // ascending.
    EXPECT_EQ(read_both<CatalogQuery>("{}"), CatalogQuery{});
    EXPECT_FALSE(CatalogQuery{}.sort_descending);
    // The array form lists text, min_rating, color_label, flag, folder, limit, sort and
    // sort_descending in that order. The last two may be left off the end, so six values are
    // enough here.
    EXPECT_EQ(read_both<CatalogQuery>("[null,null,null,null,null,null]"), CatalogQuery{});
    // Unknown members are skipped.
    EXPECT_EQ(read_both<CatalogQuery>(R"({"page":{"n":[1]}})"), CatalogQuery{});

    // What the catalog panel sends for an empty search field.
    CatalogQuery panel = read_both<CatalogQuery>(
        R"({"text":null,"min_rating":null,"color_label":null,"flag":null,"folder":null,"limit":200,)"
        R"("sort":"capture_time","sort_descending":true})");
    // Starts from a default query, so the comparison also proves that the members sent as null
    // stay unset.
    CatalogQuery expected;
    expected.limit = 200;
    expected.sort = CatalogSortField::CaptureTime;
    expected.sort_descending = true;
    EXPECT_EQ(panel, expected);

    // A sort field may be a bare name or an object with the name as its single key and null as the
    // value.
    EXPECT_EQ(read_both<CatalogQuery>(R"({"sort":{"rating":null}})").sort, CatalogSortField::Rating);
    EXPECT_EQ(read_both<CatalogQuery>(R"({"sort":"color_label"})").sort, CatalogSortField::ColorLabel);
    EXPECT_EQ(read_both<CatalogQuery>(R"({"sort":null})").sort, std::nullopt);

    // Values are read as given; an empty text is a text.
    CatalogQuery q = read_both<CatalogQuery>(
        R"({"text":"","min_rating":9,"color_label":255,"flag":false,"folder":"/photos/a_b","limit":0})");
    EXPECT_EQ(q.text, "");
    EXPECT_EQ(q.min_rating, 9);
    EXPECT_EQ(q.color_label, 255);
    // An unset optional does not equal false, so this also proves that the flag was set.
    EXPECT_EQ(q.flag, false);
    EXPECT_EQ(q.folder, "/photos/a_b");
    // A limit of 0 is kept as a set value and does not turn into "no limit" on reading.
    EXPECT_EQ(q.limit, 0u);
    EXPECT_EQ(read_both<CatalogQuery>(R"({"limit":18446744073709551615})").limit, 18446744073709551615ull);
    // With seven values the sort field is the last one given, and sort_descending takes its
    // default.
    EXPECT_EQ(read_both<CatalogQuery>(R"([null,null,null,true,null,5,"file_name"])").sort, CatalogSortField::FileName);
}

TEST(CatalogQueryJson, ReadingErrors) {
    // Serves the separate tree check after the table; the matching row spells the list out again
    // because its message goes on with a position.
    const char* variants =
        "expected one of `capture_time`, `import_time`, `file_name`, `modified_time`, `rating`, `flag`, `color_label`";
    // Each row gives the input, the text reader's message and the tree reader's message. For a
    // sort of 3 the text reader stops at column 9, the first character of the value, and reports
    // only that a value was expected, while the tree reader names the type it found. Nine array
    // elements also differ: the text reader stops at the ninth, column 43, and the tree reader
    // reports the whole length. The repeated text member fails only in the text, since a tree
    // keeps one entry per key.
    check_cases<CatalogQuery>({
        {R"({"sort":"Rating"})",
         "unknown variant `Rating`, expected one of `capture_time`, `import_time`, `file_name`, `modified_time`, "
         "`rating`, `flag`, `color_label` at line 1 column 16",
         nullptr},
        {R"({"sort":3})", "expected value at line 1 column 9", "invalid type: integer `3`, expected string or map"},
        {R"({"sort":[]})", "expected value at line 1 column 9", "invalid type: sequence, expected string or map"},
        {R"({"sort":true})", "expected value at line 1 column 9", "invalid type: boolean `true`, expected string or map"},
        {R"({"sort":{"rating":1}})", "invalid type: integer `1`, expected unit at line 1 column 19",
         "invalid type: integer `1`, expected unit"},
        {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"min_rating":256})", "invalid value: integer `256`, expected u8 at line 1 column 17",
         "invalid value: integer `256`, expected u8"},
        {R"({"color_label":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 18",
         "invalid type: floating point `1.0`, expected u8"},
        {R"({"limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11",
         "invalid value: integer `-1`, expected usize"},
        {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 12",
         "invalid type: floating point `1.5`, expected usize"},
        {R"({"text":5})", "invalid type: integer `5`, expected a string at line 1 column 9",
         "invalid type: integer `5`, expected a string"},
        {R"({"folder":5})", "invalid type: integer `5`, expected path string at line 1 column 11",
         "invalid type: integer `5`, expected path string"},
        {R"({"sort_descending":null})", "invalid type: null, expected a boolean at line 1 column 23",
         "invalid type: null, expected a boolean"},
        {R"({"text":"a","text":"a"})", "duplicate field `text` at line 1 column 18", kOk},
        {"[null]", "invalid length 1, expected struct CatalogQuery with 8 elements at line 1 column 6",
         "invalid length 1, expected struct CatalogQuery with 8 elements"},
        {"[null,null,null,null,null,null,null,false,1]", "trailing characters at line 1 column 43",
         "invalid length 9, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct CatalogQuery at line 1 column 1",
         "invalid type: integer `7`, expected struct CatalogQuery"},
    });
    // Covers the tree message that the first row of the table leaves as nullptr.
    EXPECT_EQ(testing::tree_result<CatalogQuery>(R"({"sort":"Rating"})"), std::string("unknown variant `Rating`, ") + variants);
}

TEST(CatalogQueryJson, RoundTrip) {
    CatalogQuery q;
    // Writing leaves nothing out: unset filters appear as null and the sort direction as false.
    EXPECT_EQ(testing::round_trip(q),
              R"({"text":null,"min_rating":null,"color_label":null,"flag":null,"folder":null,"limit":null,)"
              R"("sort":null,"sort_descending":false})");
    // Values follow the member order of the struct. A rating of 0 counts as set, and the limit is
    // the largest unsigned 64-bit value.
    q = {"IMG_5952.CR2", 0, 255, true, "/photos", 18446744073709551615ull, CatalogSortField::ModifiedTime, true};
    testing::round_trip(q);
    // Relies on the sort fields being numbered 0 to 6 without gaps; the bound has to grow with the
    // enum.
    for (std::size_t i = 0; i < 7; ++i) {
        q.sort = static_cast<CatalogSortField>(i);
        testing::round_trip(q);
    }
}

TEST(CatalogQueryJson, ArgumentPrefix) {
    // The prefix is followed by the unchanged text message, position included: column 9 is the 1
    // after the colon.
    EXPECT_EQ(read_catalog_query_argument(R"({"flag":1})").error(),
              "Invalid query JSON: invalid type: integer `1`, expected a boolean at line 1 column 9");
    EXPECT_EQ(read_catalog_query_argument("{}"), CatalogQuery{});
}

}  // namespace
}  // namespace corlith::ports
