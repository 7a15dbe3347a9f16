/*
 * Tests of the catalog's read side against real SQLite files: searching, sorting, full-text
 * matching, row mapping, and the folder list. A test opens a catalog in a temporary directory,
 * writes rows with raw SQL through a second connection to the same file, and then checks what the
 * adapter reads back. The catalog has to be opened before the first insert, since the tables are
 * there only after that. Expected results are mostly lists of image ids, so order counts as much
 * as content. One group also reads SQLite's query plans, to tie the sort orders to the indexes
 * that deliver them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

using ports::CatalogSortField;

// Six rows shared by the search tests, each test with its own copy in its own directory. Member
// order matters: db is built from dir and side from db, and destruction runs the other way, so
// both connections are gone before dir is. Changing a row here shifts the expected lists of
// several tests.
class CatalogSearch : public ::testing::Test {
protected:
    // side already exists at this point, as member initialisers run before SetUp, but it can
    // insert only after open_catalog has run. Import times do not follow the ids: newest first is
    // 6, 5, 2, 4, 3, 1, so a result that merely came back in reverse id order would be noticed.
    // The paths come in near pairs on purpose, such as /photos with /photos2 and /a_b with /axb.
    void SetUp() override {
        catalog = open_catalog(db);
        ASSERT_TRUE(catalog);
        // id, path, name, rating, label, flag, last_modified, imported_at, capture_time
        exec_ok(side, R"sql(
INSERT INTO images (image_id, file_path, file_name, file_size, rating, color_label, flag,
                    last_modified, imported_at, capture_time, capture_time_fallback) VALUES
 (1, '/photos/IMG_0001.CR2', 'IMG_0001.CR2', 10, 5, 2,    1,    100, 1000, 300, 1),
 (2, '/photos/img_0002.jpg', 'img_0002.jpg', 20, 3, NULL, 0,    200, 1003, 100, 0),
 (3, '/photos2/beach.png',   'beach.png',    30, 0, 0,    NULL, 300, 1001, 200, 1),
 (4, '/PHOTOS/Sunset.tif',   'Sunset.tif',   40, 4, 2,    1,    400, 1002, 500, 1),
 (5, '/a_b/x.jpg',           'x.jpg',        50, 1, 4,    NULL, 500, 1004, 400, 1),
 (6, '/axb/y.jpg',           'y.jpg',        60, 2, 1,    0,    600, 1005, 600, 1);
)sql");
    }

    // Uses EXPECT, as gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one. A failed search is therefore recorded as a failure and gives an empty
    // list, and the caller goes on. The error text is read only when the check fails.
    std::vector<ImageId> ids(const CatalogQuery& q) {
        auto r = catalog->search_catalog_entries(q);
        EXPECT_TRUE(r) << r.error().display();
        std::vector<ImageId> out;
        if (r) for (const auto& e : *r) out.push_back(e.image_id);
        return out;
    }

    TempDir dir;
    fs::path db = dir / "catalog.db";
    std::unique_ptr<CatalogAdapter> catalog;
    sqlite::Connection side = side_connection(db);
};

// A query with no filter, sort key or limit, which gives the whole catalog.
CatalogQuery q() { return {}; }

// The folder filter is a plain prefix of the path, not a match of whole folder names: "/photos"
// also takes /photos2/beach.png (image 3), and only the trailing separator in "/photos/" leaves it
// out. Were "_" a wildcard, "/a_b" would find image 6 under /axb as well. The limit is applied
// last: "/photos" finds 2, 4, 3, 1 and a limit of 3 keeps 2, 4, 3.
TEST_F(CatalogSearch, EveryFilterAlone_AndCombined) {
    struct Case {
        const char* name;
        CatalogQuery query;
        std::vector<ImageId> expected;  // newest import first
    };
    // Takes a generic lambda, applies it to a fresh query and returns the result, so each case
    // names only the fields it sets and nothing carries over from one case to the next.
    auto with = [](auto set) { CatalogQuery c; set(c); return c; };
    const std::vector<Case> cases = {
        {"no filter", q(), {6, 5, 2, 4, 3, 1}},
        {"word", with([](auto& c) { c.text = "beach"; }), {3}},
        {"quoted file name is a phrase", with([](auto& c) { c.text = "\"IMG_0001.CR2\""; }), {1}},
        {"path word, case folded, as a prefix", with([](auto& c) { c.text = "photos"; }), {2, 4, 3, 1}},
        {"prefix", with([](auto& c) { c.text = "sun*"; }), {4}},
        {"min rating 4", with([](auto& c) { c.min_rating = 4; }), {4, 1}},
        {"min rating 0 keeps all", with([](auto& c) { c.min_rating = 0; }), {6, 5, 2, 4, 3, 1}},
        {"label 2", with([](auto& c) { c.color_label = 2; }), {4, 1}},
        {"label 0 never matches unlabelled", with([](auto& c) { c.color_label = 0; }), {3}},
        {"picked", with([](auto& c) { c.flag = true; }), {4, 1}},
        {"rejected, not neutral", with([](auto& c) { c.flag = false; }), {6, 2}},
        {"folder prefix, case-insensitive, siblings too", with([](auto& c) { c.folder = "/photos"; }), {2, 4, 3, 1}},
        {"folder with separator", with([](auto& c) { c.folder = "/photos/"; }), {2, 4, 1}},
        {"underscore is literal", with([](auto& c) { c.folder = "/a_b"; }), {5}},
        {"percent is literal", with([](auto& c) { c.folder = "/a%"; }), {}},
        {"combined", with([](auto& c) { c.folder = "/photos"; c.min_rating = 3; c.flag = true; }), {4, 1}},
        {"limit 0", with([](auto& c) { c.limit = 0; }), {}},
        {"a limit beyond SQLite's range caps nothing",
         with([](auto& c) { c.limit = std::numeric_limits<std::uint64_t>::max(); }), {6, 5, 2, 4, 3, 1}},
        {"limit 2", with([](auto& c) { c.limit = 2; }), {6, 5}},
        {"limit after filter", with([](auto& c) { c.folder = "/photos"; c.limit = 3; }), {2, 4, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.name;
}

// The keys in the first table have no two rows alike, so the complete id order can be stated and
// descending is the exact reverse of ascending. That does not hold without a key, where the
// direction has no effect. Flag and colour label do repeat, which is why they are checked apart.
TEST_F(CatalogSearch, EverySortKeyInBothDirections) {
    struct Case {
        std::optional<CatalogSortField> sort;
        bool descending;
        std::vector<ImageId> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, {6, 5, 2, 4, 3, 1}},  // no key: newest import first whatever the direction
        {std::nullopt, true, {6, 5, 2, 4, 3, 1}},
        {CatalogSortField::CaptureTime, false, {2, 3, 1, 5, 4, 6}},
        {CatalogSortField::CaptureTime, true, {6, 4, 5, 1, 3, 2}},
        {CatalogSortField::ImportTime, false, {1, 3, 4, 2, 5, 6}},
        {CatalogSortField::ImportTime, true, {6, 5, 2, 4, 3, 1}},
        {CatalogSortField::FileName, false, {3, 1, 2, 4, 5, 6}},
        {CatalogSortField::FileName, true, {6, 5, 4, 2, 1, 3}},
        {CatalogSortField::ModifiedTime, false, {1, 2, 3, 4, 5, 6}},
        {CatalogSortField::ModifiedTime, true, {6, 5, 4, 3, 2, 1}},
        {CatalogSortField::Rating, false, {3, 5, 6, 2, 4, 1}},
        {CatalogSortField::Rating, true, {1, 4, 2, 6, 5, 3}},
    };
    for (const auto& c : cases) {
        CatalogQuery query;
        query.sort = c.sort;
        query.sort_descending = c.descending;
        EXPECT_EQ(ids(query), c.expected) << (c.sort ? ports::catalog_sort_field_name(*c.sort) : "none") << " "
                                          << c.descending;
    }
    // Keys with ties: only the order of the key values is fixed (NULL sorts lowest).
    struct TieCase {
        CatalogSortField sort;
        bool descending;
        std::vector<std::optional<int>> keys;
    };
    const std::vector<TieCase> ties = {
        {CatalogSortField::Flag, false, {std::nullopt, std::nullopt, 0, 0, 1, 1}},
        {CatalogSortField::Flag, true, {1, 1, 0, 0, std::nullopt, std::nullopt}},
        {CatalogSortField::ColorLabel, false, {std::nullopt, 0, 1, 2, 2, 4}},
        {CatalogSortField::ColorLabel, true, {4, 2, 2, 1, 0, std::nullopt}},
    };
    // Compares the key values in result order instead of the ids. Images 1 and 4 both have flag 1,
    // for example, and either may come first here, but NULL has to lead when ascending and trail
    // when descending.
    for (const auto& t : ties) {
        CatalogQuery query;
        query.sort = t.sort;
        query.sort_descending = t.descending;
        auto r = catalog->search_catalog_entries(query);
        ASSERT_TRUE(r);
        std::vector<std::optional<int>> keys;
        for (const auto& e : *r) {
            // Converts the optional flag to an optional int by hand, so that flags and labels fit
            // one vector type and an absent value stays distinct from 0.
            if (t.sort == CatalogSortField::Flag) keys.push_back(e.flag ? std::optional<int>(*e.flag) : std::nullopt);
            else keys.push_back(e.color_label ? std::optional<int>(*e.color_label) : std::nullopt);
        }
        EXPECT_EQ(keys, t.keys) << ports::catalog_sort_field_name(t.sort) << " " << t.descending;
    }
}

// The search text is taken word by word, never as FTS5 syntax: a typed file name finds its image,
// and each word is matched as a prefix, since the search runs as the user types.
TEST(CatalogTextSearch, EveryWordIsMatchedLiterallyAndAllAreRequired) {
    TempDir dir;
    auto catalog = open_catalog(dir / "catalog.db");
    ASSERT_TRUE(catalog);
    auto side = side_connection(dir / "catalog.db");
    exec_ok(side, R"sql(
INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES
 (1, '/cards/IMG_5952.CR2', 'IMG_5952.CR2', 0),
 (2, '/cards/IMG_5952.JPG', 'IMG_5952.JPG', 0),
 (3, '/trips/sunset - copy.jpg', 'sunset - copy.jpg', 0),
 (4, '/trips/say "cheese".png', 'say "cheese".png', 0),
 (5, '/trips/12:30 lunch.jpg', '12:30 lunch.jpg', 0),
 (6, '/trips/beach (2).jpg', 'beach (2).jpg', 0),
 (7, '/words/near or and not.tif', 'near or and not.tif', 0),
 (8, '/Ünïcode/Café Crème.jpg', 'Café Crème.jpg', 0),
 (9, '/trips/sunrise.jpg', 'sunrise.jpg', 0);
)sql");
    // Compared as sets, since this test is about which images match and not about their order. Two
    // kinds of near-empty text must stay apart: blanks alone hold no word, so there is no text
    // filter and all rows come back, while "-" is a word with nothing to look up and finds no row.
    // The case with an embedded NUL passes its length, 11, because a string built from the bare
    // literal would end at "sunset" and never carry the NUL into the search.
    struct Case {
        std::string text;
        std::set<ImageId> expected;
    };
    const std::set<ImageId> all = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Within one word the parts must follow each other and only the last is a prefix: "12:3" finds
    // "12:30 lunch.jpg". Separate words may stand in any order, so "lun 12" finds it too. Words
    // may also match in the folder part of the path, as "trips sunrise" does.
    const std::vector<Case> cases = {
        {"IMG_5952.CR2", {1}},
        {"img_5952.cr2", {1}},
        {"IMG_5952", {1, 2}},
        {"IMG_59*", {1, 2}},
        {"IMG_5952.*", {1, 2}},
        {"sun*", {3, 9}},
        {"sun", {3, 9}},
        {"sunr", {9}},
        {"IMG_59", {1, 2}},
        {"IMG_5952.C", {1}},
        {"img_5952.j", {2}},
        {"caf", {8}},
        {"12:3", {5}},
        {"lun 12", {5}},
        {"beach (", {6}},
        {"sunset - copy", {3}},  // a word of no letters or digits passes over
        {"sunset-copy", {3}},
        {"-", {}},
        {"\"cheese\"", {4}},
        {"say \"cheese", {4}},
        {"\"", {}},
        {"12:30", {5}},
        {"file_name:beach", {}},  // no column filter: the words "file", "name", "beach" in a row
        {"beach (2)", {6}},
        {"(2)", {6}},
        {"NEAR", {7}},
        {"near OR and NOT", {7}},
        {"sunset OR beach", {}},  // "or" is a word like any other, and every word must be there
        {"NOT sunset", {}},
        {"NEAR(sunset copy)", {}},
        {"^sunset", {3}},
        {"crème", {8}},
        {"CAFÉ", {8}},
        {"cafe", {8}},
        {"Ünï*", {8}},
        {"ÜNÏCODE", {8}},
        {"trips sunrise", {9}},
        {"  sunrise\t\n", {9}},
        {std::string("sunset\0copy", 11), {3}},
        {"*", {}},
        {"x') OR 1=1 --", {}},
        {"", all},  // no word: no text filter
        {" \t\r\n ", all},
    };
    // The search has to succeed for each text, even a lone quote or an unclosed one. An FTS5
    // syntax error would show up here as a failed result, not as an empty set.
    for (const auto& c : cases) {
        CatalogQuery query;
        query.text = c.text;
        auto r = catalog->search_catalog_entries(query);
        ASSERT_TRUE(r) << "[" << c.text << "] " << r.error().display();
        std::set<ImageId> got;
        for (const auto& e : *r) got.insert(e.image_id);
        EXPECT_EQ(got, c.expected) << "[" << c.text << "]";
    }
}

// Each word separated by white space becomes an FTS5 string in double quotes followed by a star,
// which makes its last token a prefix. Quotes inside a word are doubled: the word "hi" typed with
// its quotes turns into three quotes, hi, three quotes, star. One star typed at the end is dropped
// before the star is added, so "sun" and "sun*" give the same expression and "**" keeps one star
// inside the quotes. Without a word there is no expression, which differs from one that matches
// nothing.
TEST(CatalogTextSearch, TheMatchExpressionQuotesEachWord) {
    struct Case {
        std::string text;
        std::optional<std::string> expression;
    };
    const std::vector<Case> cases = {
        {"IMG_5952.CR2", "\"IMG_5952.CR2\"*"},
        {"say \"hi\"", "\"say\"* \"\"\"hi\"\"\"*"},
        {"sun", "\"sun\"*"},
        {"sun*", "\"sun\"*"},
        {"*sun", "\"*sun\"*"},
        {"a*b", "\"a*b\"*"},
        {"**", "\"*\"*"},
        {"  two\twords ", "\"two\"* \"words\"*"},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fts_match_expression(c.text), c.expression) << "[" << c.text << "]";
}

// The steps build on each other: image 1 is renamed, then image 2 removed, then the rest cleared,
// and each expected list counts on the steps before it. The rename is written through the side
// connection, past the adapter, so the index has to follow changes made in SQL as well as those
// made by catalog calls.
TEST_F(CatalogSearch, TheFullTextIndexFollowsRenamesAndRemovals) {
    auto found = [&](const std::string& text) {
        CatalogQuery query;
        query.text = text;
        return ids(query);
    };
    // Makes sure the old name is found to begin with; otherwise the empty result after the rename
    // would prove nothing.
    ASSERT_EQ(found("IMG_0001"), std::vector<ImageId>{1});
    exec_ok(side, "UPDATE images SET file_name = 'renamed.jpg', file_path = '/moved/renamed.jpg' WHERE image_id = 1");
    EXPECT_EQ(found("IMG_0001"), std::vector<ImageId>{});
    EXPECT_EQ(found("renamed.jpg"), std::vector<ImageId>{1});
    EXPECT_EQ(found("moved"), std::vector<ImageId>{1});
    EXPECT_EQ(found("photos"), (std::vector<ImageId>{2, 4, 3}));  // "photos2" as well
    // A change of another column keeps the entry once.
    ASSERT_TRUE(catalog->set_image_label_field(1, 4, std::nullopt, std::nullopt));
    EXPECT_EQ(found("renamed"), std::vector<ImageId>{1});

    ASSERT_TRUE(catalog->remove_catalog_image(2));
    EXPECT_EQ(found("img_0002"), std::vector<ImageId>{});
    EXPECT_EQ(found("photos"), (std::vector<ImageId>{4, 3}));
    // A command to FTS5 written as an insert: the statement fails if the index is inconsistent.
    // The rank value 1 asks FTS5 to compare the index with an external content table too, which
    // the plain form leaves out.
    EXPECT_TRUE(side.exec("INSERT INTO images_fts(images_fts, rank) VALUES('integrity-check', 1)"));
    // Returns the number of images removed: the fixture's six less image 2, which went before.
    ASSERT_EQ(catalog->clear_catalog_images(), 5u);
    // Asks the index itself, since a catalog search selects from images and would come back empty
    // even if old index entries were left behind. Here the OR operators are wanted as FTS5 syntax;
    // the four words cover the extensions of all the fixture's files.
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM images_fts WHERE images_fts MATCH 'jpg OR png OR tif OR cr2'"), 0);
    EXPECT_TRUE(side.exec("INSERT INTO images_fts(images_fts, rank) VALUES('integrity-check', 1)"));
}

// Times before 1970 are negative seconds: stored and sorted as they are, a capture time reported as 0.
TEST_F(CatalogSearch, TimesBeforeTheEpochAreReadAndSortedAsStored) {
    // Replaces the fixture's rows. The value -2208988800 lies below the 32-bit minimum of
    // -2147483648, so it also shows that times keep their full 64-bit range on the way through.
    exec_ok(side, R"sql(
DELETE FROM images;
INSERT INTO images (image_id, file_path, file_name, last_modified, imported_at, capture_time) VALUES
 (1, '/old/a.jpg', 'a.jpg', -100, -50, -200),
 (2, '/old/b.jpg', 'b.jpg', 0, 0, 0),
 (3, '/old/c.jpg', 'c.jpg', 100, -10, 50),
 (4, '/old/d.jpg', 'd.jpg', -2208988800, -1, -2208988800);
)sql");
    auto one = value_of(catalog->load_catalog_entry(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->last_modified, -100);
    EXPECT_EQ(one->imported_at, -50);
    // Only the reported capture time is raised to 0; last_modified and imported_at of the same row
    // keep their negative values.
    EXPECT_EQ(one->capture_time, 0);
    auto four = value_of(catalog->load_catalog_entry(4));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->last_modified, -2208988800);
    EXPECT_EQ(four->capture_time, 0);

    struct Case {
        std::optional<CatalogSortField> sort;
        bool descending;
        std::vector<ImageId> expected;
    };
    // Sorting works on the stored values, not the reported ones. Images 1, 2 and 4 all report
    // capture time 0, yet ascending order is 4, 1, 2, 3, from the stored -2208988800, -200, 0 and
    // 50. Sorting the mapped entries after loading would lose that order.
    const std::vector<Case> cases = {
        {std::nullopt, false, {2, 4, 3, 1}},
        {CatalogSortField::CaptureTime, false, {4, 1, 2, 3}},
        {CatalogSortField::CaptureTime, true, {3, 2, 1, 4}},
        {CatalogSortField::ImportTime, false, {1, 3, 4, 2}},
        {CatalogSortField::ImportTime, true, {2, 4, 3, 1}},
        {CatalogSortField::ModifiedTime, false, {4, 1, 2, 3}},
        {CatalogSortField::ModifiedTime, true, {3, 2, 1, 4}},
    };
    for (const auto& c : cases) {
        CatalogQuery query;
        query.sort = c.sort;
        query.sort_descending = c.descending;
        EXPECT_EQ(ids(query), c.expected) << (c.sort ? ports::catalog_sort_field_name(*c.sort) : "none") << " "
                                          << c.descending;
        auto all = catalog->search_catalog_entries(query);
        ASSERT_TRUE(all);
        // A search and a load by id must produce equal entries, the raised capture time included,
        // so callers can mix the two.
        for (const auto& e : *all) EXPECT_EQ(e, value_of(catalog->load_catalog_entry(e.image_id)));
    }
}

// A catalog full of ties: few distinct names (equal ignoring ASCII case, or differing only in a
// non-ASCII letter's case), ratings, labels, flags and times.
class CatalogSortIndexes : public ::testing::Test {
protected:
    // Sixty generated rows. As 5 and 9 share no factor, (id * 5) % 9 runs through all nine names
    // before it repeats. Image 1 gets name 5, path /f1/1/É.jpg, rating 1, label 1, flag 0 and
    // capture time -50. The id inside the path keeps paths distinct while names repeat. Capture
    // times take just four values, fifteen rows each, so nearly every sort is decided by how ties
    // are broken.
    void SetUp() override {
        catalog = open_catalog(db);
        ASSERT_TRUE(catalog);
        exec_ok(side, R"sql(
WITH RECURSIVE n(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM n WHERE id < 60),
names(k, name) AS (VALUES (0, 'a.jpg'), (1, 'A.jpg'), (2, 'b.JPG'), (3, 'B.jpg'), (4, 'é.jpg'), (5, 'É.jpg'),
                          (6, '_x.png'), (7, 'Z.jpg'), (8, 'a.jpg'))
INSERT INTO images (image_id, file_path, file_name, rating, color_label, flag, last_modified, imported_at,
                    capture_time, capture_time_fallback)
SELECT id, '/f' || (id % 4) || '/' || id || '/' || name, name, id % 6,
       CASE id % 4 WHEN 0 THEN NULL ELSE id % 5 END, CASE id % 3 WHEN 0 THEN NULL ELSE (id / 3) % 2 END,
       (id % 7) * 10 - 20, id % 9, (id % 4) * 100 - 150, id % 2
FROM n JOIN names ON names.k = (id * 5) % 9;
)sql");
    }

    // Builds every combination: eight sort choices (none and seven keys), two directions, eight
    // filters and two limits, 256 queries in all. The limit of 7 matters because it cuts through
    // groups of ties, where a different tie order changes which images come back and not just
    // their order. A new sort field has to be added to this list and to the key map in
    // former_statement.
    static std::vector<CatalogQuery> queries() {
        std::vector<CatalogQuery> out;
        std::vector<std::optional<CatalogSortField>> sorts = {std::nullopt};
        for (auto f : {CatalogSortField::CaptureTime, CatalogSortField::ImportTime, CatalogSortField::FileName,
                       CatalogSortField::ModifiedTime, CatalogSortField::Rating, CatalogSortField::Flag,
                       CatalogSortField::ColorLabel}) {
            sorts.emplace_back(f);
        }
        const std::vector<std::function<void(CatalogQuery&)>> filters = {
            [](CatalogQuery&) {},
            [](CatalogQuery& q) { q.text = "jpg"; },
            [](CatalogQuery& q) { q.min_rating = 3; },
            [](CatalogQuery& q) { q.color_label = 2; },
            [](CatalogQuery& q) { q.flag = true; },
            [](CatalogQuery& q) { q.flag = false; q.color_label = 1; },
            [](CatalogQuery& q) { q.folder = "/f1/"; },
            [](CatalogQuery& q) { q.folder = "/f"; q.text = "jpg"; q.flag = true; },
        };
        for (const auto& sort : sorts) {
            for (bool descending : {false, true}) {
                for (const auto& filter : filters) {
                    for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{7}}) {
                        CatalogQuery q;
                        q.sort = sort;
                        q.sort_descending = descending;
                        q.limit = limit;
                        filter(q);
                        out.push_back(q);
                    }
                }
            }
        }
        return out;
    }

    // Labels failures with the statement from its FROM clause on, leaving out the long column list
    // that all searches share.
    static std::string describe(const CatalogQuery& q) {
        const std::string sql = search_statement(q).sql;
        return sql.substr(sql.find(" FROM "));
    }

    // The search statement as it was before the sort indexes: no tie key, plain label and flag filters,
    // one statement for a folder too.
    static std::string former_statement(const CatalogQuery& q) {
        std::string sql(entry_statement);
        // SQLite wants NOT INDEXED directly after the table's alias, hence the 13 characters of
        // "FROM images i". It keeps the query off every index of images, though lookup by rowid
        // stays possible.
        if (q.folder) sql.insert(sql.find("FROM images i") + 13, " NOT INDEXED");
        sql += " WHERE 1=1";
        // The placeholders must come in the order text, rating, label, flag, folder, limit,
        // because the caller binds the parameters made by search_statement to this text. Moving a
        // condition would bind values to the wrong column.
        if (q.text) sql += " AND i.image_id IN (SELECT rowid FROM images_fts WHERE images_fts MATCH ?)";
        if (q.min_rating) sql += " AND i.rating >= ?";
        if (q.color_label) sql += " AND i.color_label = ?";
        if (q.flag) sql += " AND i.flag = ?";
        if (q.folder) sql += " AND i.file_path LIKE ? ESCAPE '\\'";
        const std::map<CatalogSortField, const char*> keys = {
            {CatalogSortField::CaptureTime, "COALESCE(i.capture_time, i.last_modified)"},
            {CatalogSortField::ImportTime, "i.imported_at"},
            {CatalogSortField::FileName, "i.file_name COLLATE NOCASE"},
            {CatalogSortField::ModifiedTime, "i.last_modified"},
            {CatalogSortField::Rating, "i.rating"},
            {CatalogSortField::Flag, "i.flag"},
            {CatalogSortField::ColorLabel, "i.color_label"}};
        sql += " ORDER BY ";
        // Without a sort key the direction is ignored and the newest import comes first. The map's
        // at() throws for a field that has no entry.
        sql += q.sort ? std::string(keys.at(*q.sort)) + (q.sort_descending ? " DESC" : " ASC") : "i.imported_at DESC";
        if (q.limit) sql += " LIMIT ?";
        return sql;
    }

    // Returns the lines of SQLite's plan for the search statement; column 3 of EXPLAIN QUERY PLAN
    // holds the readable text. The statement is only planned, not run. A statement that cannot be
    // prepared or bound gives an empty plan, which then fails the caller's search for its expected
    // line.
    std::vector<std::string> plan(const CatalogQuery& q) {
        const SearchStatement s = search_statement(q);
        auto stmt = side.prepare("EXPLAIN QUERY PLAN " + s.sql);
        EXPECT_TRUE(stmt) << stmt.error().message;
        std::vector<std::string> out;
        if (!stmt || !stmt->bind_all(s.params)) return out;
        while (*stmt->step()) out.push_back(*stmt->column_text(3));
        return out;
    }

    std::vector<ImageId> ids(const CatalogQuery& q) {
        auto r = catalog->search_catalog_entries(q);
        EXPECT_TRUE(r) << r.error().display();
        std::vector<ImageId> out;
        if (r) for (const auto& e : *r) out.push_back(e.image_id);
        return out;
    }

    TempDir dir;
    fs::path db = dir / "catalog.db";
    std::unique_ptr<CatalogAdapter> catalog;
    sqlite::Connection side = side_connection(db);
};

// Covers seven keys, two directions and three filters (none, label, flag). The wording of plan
// lines is not a fixed interface of SQLite and may change between its releases, so a failure after
// an upgrade can mean new wording rather than a lost index.
TEST_F(CatalogSortIndexes, EveryKeyReadsItsOwnIndexInEitherDirection) {
    struct Case {
        CatalogSortField sort;
        const char* index;
    };
    const std::vector<Case> cases = {
        {CatalogSortField::CaptureTime, "idx_images_sort_capture"},
        {CatalogSortField::FileName, "idx_images_sort_file_name"},
        {CatalogSortField::ModifiedTime, "idx_images_sort_modified"},
        {CatalogSortField::Flag, "idx_images_sort_flag"},
        {CatalogSortField::ColorLabel, "idx_images_sort_color_label"},
        {CatalogSortField::ImportTime, "idx_images_imported"},
        {CatalogSortField::Rating, "idx_images_rating"},
    };
    for (const auto& c : cases) {
        for (bool descending : {false, true}) {
            for (int filter = 0; filter < 3; ++filter) {
                CatalogQuery q;
                q.sort = c.sort;
                q.sort_descending = descending;
                q.limit = 200;
                if (filter == 1) q.color_label = 2;
                if (filter == 2) q.flag = true;
                std::string index = c.index;
                // Keys with an idx_images_sort_ index have a second one for descending order,
                // because reading a single index backwards would also reverse the ids within a
                // tie. Capture time descending thus expects "SCAN i USING INDEX
                // idx_images_sort_capture_desc". Import time and rating have one index each, read
                // in both directions under the same name.
                const bool paired = index.starts_with("idx_images_sort_");
                if (descending && paired) index += "_desc";
                std::string expected = "SCAN i USING INDEX " + index;
                // Filtered on its own key, the order is that of the ids: either index of the pair looks it up.
                if ((filter == 1 && c.sort == CatalogSortField::ColorLabel) ||
                    (filter == 2 && c.sort == CatalogSortField::Flag)) {
                    expected = std::string("SEARCH i USING INDEX ") + c.index;
                }
                const auto p = plan(q);
                std::string joined;
                for (const auto& line : p) joined += line + " | ";
                // A SCAN line has to match in full, so the wrong index of a pair is noticed. A
                // SEARCH line is compared by its beginning only, since SQLite adds the looked-up
                // column after the index name and the _desc index is accepted as well.
                EXPECT_NE(std::find_if(p.begin(), p.end(), [&](const std::string& line) {
                              return line == expected || (expected.starts_with("SEARCH") && line.starts_with(expected));
                          }), p.end())
                    << describe(q) << "\n" << joined;
                // SQLite reports a separate sorting step as a temporary B-tree. Its absence shows
                // that rows leave the index already in order, so a limit can stop the read early.
                EXPECT_EQ(joined.find("TEMP B-TREE"), std::string::npos) << describe(q) << "\n" << joined;
            }
        }
    }
    // A label or flag filter looks rows up through those sort indexes only when sorting by that key.
    for (const auto& q : queries()) {
        for (const auto& line : plan(q)) {
            // A lookup by flag yields rows in the order of the flag index, so any other sort key
            // would then need a sorting step of its own. The label check below holds for the same
            // reason.
            if (q.sort != CatalogSortField::Flag) {
                EXPECT_EQ(line.find("(flag=?)"), std::string::npos) << describe(q) << "\n" << line;
            }
            if (q.sort != CatalogSortField::ColorLabel) {
                EXPECT_EQ(line.find("(color_label=?)"), std::string::npos) << describe(q) << "\n" << line;
            }
        }
    }
}

// The indexes only speed searches up: every query gives the same entries in the same order without
// them, and the same as the statement before them gave (ties in ascending image id for the keys with
// their own indexes, the NOCASE order of names).
TEST_F(CatalogSortIndexes, ResultsAreTheSameWithoutThem) {
    const auto all = queries();
    std::vector<std::vector<ImageId>> with;
    // Gathered before any index is dropped, as the reference for both comparisons below.
    for (const auto& q : all) with.push_back(ids(q));

    auto names = side.prepare("SELECT name FROM sqlite_master WHERE name LIKE 'idx_images_sort_%'");
    // The names are read to the end before the first drop, as SQLite refuses to drop an index
    // while a SELECT is still running on the same connection. Ten are expected: five keys, each
    // with an ascending and a descending index. The import and rating indexes do not fit the name
    // pattern and stay.
    std::vector<std::string> indexes;
    while (*names->step()) indexes.push_back(*names->column_text(0));
    EXPECT_EQ(indexes.size(), 10u);
    for (const auto& name : indexes) exec_ok(side, "DROP INDEX " + name);

    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(ids(all[i]), with[i]) << describe(all[i]);
        // The statement before the sort indexes. Only where a rating filter led it through the rating
        // index did its ties come in another order.
        if (all[i].min_rating) continue;
        auto stmt = side.prepare(former_statement(all[i]));
        // Binds the current statement's parameters to the old text, which works only while both
        // use the same placeholders in the same order.
        ASSERT_TRUE(stmt && stmt->bind_all(search_statement(all[i]).params)) << former_statement(all[i]);
        std::vector<ImageId> before;
        while (*stmt->step()) before.push_back(static_cast<ImageId>(*stmt->column_int64(0)));
        EXPECT_EQ(with[i], before) << describe(all[i]);
    }
}

// Ties stay in ascending id order in both directions. The names 2, 4 and 9 are equal without case,
// and so are 1 and 7: descending turns the groups round but still gives 1, 7 and then 2, 4, 9. The
// descending limit of 4 ends between 1 and 7, so there the tie order decides which image is
// returned at all.
TEST_F(CatalogSortIndexes, NamesSortIgnoringAsciiCaseWithTiesInIdOrder) {
    exec_ok(side, R"sql(
DELETE FROM images;
INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES
 (1, '/1/b.jpg', 'b.jpg', 0), (2, '/2/A.jpg', 'A.jpg', 0), (3, '/3/_x.png', '_x.png', 0),
 (4, '/4/a.jpg', 'a.jpg', 0), (5, '/5/É.jpg', 'É.jpg', 0), (6, '/6/é.jpg', 'é.jpg', 0),
 (7, '/7/B.JPG', 'B.JPG', 0), (8, '/8/Z.jpg', 'Z.jpg', 0), (9, '/9/a.jpg', 'a.jpg', 0);
)sql");
    struct Case {
        bool descending;
        std::optional<std::int64_t> limit;
        std::optional<std::string> text;
        std::vector<ImageId> expected;
    };
    // Letters compare as lower case, so "_" comes first; other letters by their bytes (É before é).
    const std::vector<Case> cases = {
        {false, std::nullopt, std::nullopt, {3, 2, 4, 9, 1, 7, 8, 5, 6}},
        {true, std::nullopt, std::nullopt, {6, 5, 8, 1, 7, 2, 4, 9, 3}},
        {false, 4, std::nullopt, {3, 2, 4, 9}},
        {true, 4, std::nullopt, {6, 5, 8, 1}},
        {true, std::nullopt, "jpg", {6, 5, 8, 1, 7, 2, 4, 9}},
    };
    for (const auto& c : cases) {
        CatalogQuery q;
        q.sort = CatalogSortField::FileName;
        q.sort_descending = c.descending;
        q.limit = c.limit;
        q.text = c.text;
        EXPECT_EQ(ids(q), c.expected) << describe(q);
    }
}

// Covers three states of a row: image 2 with metadata, image 3 without a metadata row, and an id
// that does not exist.
TEST_F(CatalogSearch, RowsMapWithMetadataAndConversions) {
    exec_ok(side, R"sql(
INSERT INTO image_metadata (image_id, width, height, camera_make, camera_model, lens_make, lens_model, iso,
    aperture, shutter_speed, focal_length, date_taken, gps_latitude, gps_longitude, color_space, bits_per_sample)
VALUES (2, 6000, 4000, 'Canon', 'R5', 'Sigma', 'Art', 400, 2, '1/250', 35.5, '2024:01:02', 1.5, -2,
        'sRGB', 14);
UPDATE images SET capture_time = -5 WHERE image_id = 3;
)sql");
    auto two = catalog->load_catalog_entry(2);
    // Two levels to check: the outer result says whether reading worked, the inner optional
    // whether the image exists. The reference below points into two, which must outlive it.
    ASSERT_TRUE(two && *two);
    const CatalogEntry& e = **two;
    EXPECT_EQ(e.file_path, fs::path("/photos/img_0002.jpg"));
    EXPECT_EQ(e.metadata.file_path, e.file_path);
    EXPECT_EQ(e.metadata.file_name, "img_0002.jpg");
    EXPECT_EQ(e.file_size, 20u);
    EXPECT_EQ(e.rating, 3);
    EXPECT_EQ(e.color_label, std::nullopt);
    // Flag 0 is a value of its own, rejected, and must not be confused with NULL, which image 3
    // shows as no flag.
    EXPECT_EQ(e.flag, std::optional<bool>(false));
    EXPECT_EQ(e.metadata.width, 6000u);
    EXPECT_EQ(e.metadata.height, 4000u);
    EXPECT_EQ(e.metadata.camera_make, "Canon");
    EXPECT_EQ(e.metadata.lens_model, "Art");
    EXPECT_EQ(e.metadata.iso, 400u);
    EXPECT_EQ(e.metadata.aperture, 2.0f);  // an integer in a real column is accepted
    EXPECT_EQ(e.metadata.shutter_speed, "1/250");
    EXPECT_EQ(e.metadata.focal_length, 35.5f);
    EXPECT_EQ(e.metadata.gps_longitude, -2.0);
    EXPECT_EQ(e.metadata.bits_per_sample, 14);
    EXPECT_EQ(e.metadata.working_space, std::nullopt);  // only the loader knows the pixels' space
    EXPECT_EQ(e.last_modified, 200);
    EXPECT_EQ(e.imported_at, 1003);
    EXPECT_EQ(e.capture_time, 100);
    EXPECT_FALSE(e.capture_time_fallback);

    auto three = catalog->load_catalog_entry(3);
    ASSERT_TRUE(three && *three);
    EXPECT_EQ((*three)->capture_time, 0);  // never below zero
    // Without a metadata row the dimensions fall back to 0, while text fields such as the camera
    // make are left without a value.
    EXPECT_EQ((*three)->metadata.width, 0u);
    EXPECT_EQ((*three)->metadata.camera_make, std::nullopt);
    EXPECT_EQ((*three)->flag, std::nullopt);

    // An unknown id is a successful read with nothing in it, not an error.
    auto missing = catalog->load_catalog_entry(99);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// SQLite stores a value that does not suit its column's declared type as it is, such as 'abc' or
// 2.5 in an integer column, so the reader has to check the type of each value itself. The messages
// number columns from 0 in the order of the SELECT list; adding or moving a selected column
// changes the numbers expected here.
TEST(CatalogRowMapping, ARowThatCannotBeReadFailsTheWholeOperation) {
    struct Case {
        const char* corrupt;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"UPDATE images SET last_modified = 'abc' WHERE image_id = 4",
         "column 7 (last_modified): expected INTEGER, found TEXT"},
        {"UPDATE images SET file_size = 2.5 WHERE image_id = 4", "column 3 (file_size): expected INTEGER, found REAL"},
        {"UPDATE images SET capture_time = NULL WHERE image_id = 4",
         "column 24 (capture_time): expected INTEGER, found NULL"},
        {"UPDATE images SET file_name = x'41' WHERE image_id = 4", "column 2 (file_name): expected TEXT, found BLOB"},
        {"UPDATE images SET file_name = CAST(x'ff41' AS TEXT) WHERE image_id = 4",
         "column 2 (file_name): text is not valid UTF-8"},
        {"UPDATE images SET flag = 'yes' WHERE image_id = 4", "column 6 (flag): expected INTEGER or NULL, found TEXT"},
        {"INSERT INTO image_metadata (image_id, width) VALUES (4, 'wide')",
         "column 9 (width): expected INTEGER or NULL, found TEXT"},
        {"INSERT INTO image_metadata (image_id, aperture) VALUES (4, 'f/2')",
         "column 16 (aperture): expected REAL or NULL, found TEXT"},
        {"INSERT INTO image_metadata (image_id, camera_make) VALUES (4, x'07')",
         "column 11 (camera_make): expected TEXT or NULL, found BLOB"},
    };
    for (const auto& c : cases) {
        // A new database for each case, so that one damaged value cannot hide another.
        TempDir dir;
        auto catalog = open_catalog(dir / "catalog.db");
        ASSERT_TRUE(catalog);
        auto side = side_connection(dir / "catalog.db");
        exec_ok(side, "INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES "
                      "(1, '/a/1.jpg', '1.jpg', 1), (4, '/a/4.jpg', '4.jpg', 4)");
        exec_ok(side, c.corrupt);
        // Image 1 is intact, but the search still fails as a whole instead of leaving out image 4
        // without notice. Loading image 1 alone works, as that never reads the damaged row.
        auto all = catalog->search_catalog_entries(CatalogQuery{});
        ASSERT_FALSE(all) << c.corrupt;
        EXPECT_EQ(all.error().display(), std::string("Database error: ") + c.message);
        auto one = catalog->load_catalog_entry(4);
        ASSERT_FALSE(one) << c.corrupt;
        EXPECT_EQ(one.error().text, c.message);
        auto other = catalog->load_catalog_entry(1);
        EXPECT_TRUE(other && *other) << c.corrupt;
    }
}

// Seven paths give four folders: /x comes from three files, one of them written with a doubled
// separator, and the path "/" has no parent and adds nothing. The list follows the sorted file
// paths, not the folder names: the empty folder of bare.jpg is last, although an empty name would
// sort first.
TEST(CatalogFolders, CountAndFolderList) {
    TempDir dir;
    auto catalog = open_catalog(dir / "catalog.db");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->count_images(), 0u);
    EXPECT_EQ(catalog->list_catalog_folders(), std::vector<fs::path>{});

    auto side = side_connection(dir / "catalog.db");
    exec_ok(side, R"sql(
INSERT INTO images (file_path, file_name, capture_time) VALUES
 ('/x/a.jpg', 'a.jpg', 0), ('/x/y/c.jpg', 'c.jpg', 0), ('/x/b.jpg', 'b.jpg', 0),
 ('/r.jpg', 'r.jpg', 0), ('/x//d.jpg', 'd.jpg', 0), ('bare.jpg', 'bare.jpg', 0), ('/', '', 0);
)sql");
    EXPECT_EQ(catalog->count_images(), 7u);
    auto folders = catalog->list_catalog_folders();
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, (std::vector<fs::path>{"/", "/x", "/x/y", ""}));

    exec_ok(side, "UPDATE images SET file_path = CAST(x'2fff2f612e6a7067' AS TEXT) WHERE file_name = 'r.jpg'");
    // One unreadable path fails the entire list, the same rule as for searches.
    auto bad = catalog->list_catalog_folders();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "column 0 (file_path): text is not valid UTF-8");
}

// A bare file name has the empty folder, whereas "/" has none at all; callers must tell the two
// apart. folder_key evens out doubled and trailing separators but keeps case, unlike the folder
// filter of a search, which ignores it.
TEST(CatalogFolders, ParentAndKeyRules) {
    EXPECT_EQ(parent_folder("/a/b/c.jpg"), "/a/b");
    EXPECT_EQ(parent_folder("/a.jpg"), "/");
    EXPECT_EQ(parent_folder("a.jpg"), "");
    EXPECT_EQ(parent_folder("/"), std::nullopt);
    EXPECT_EQ(parent_folder("/a//b.jpg"), "/a");
    EXPECT_EQ(parent_folder("rel/x.jpg"), "rel");
    EXPECT_EQ(folder_key("/a/b/"), folder_key("/a//b"));
    EXPECT_NE(folder_key("/a"), folder_key("a"));
    EXPECT_NE(folder_key("/a/B"), folder_key("/a/b"));
    // The backslash, "_" and "%" are each escaped with a backslash, to go with ESCAPE '\\' in the
    // statement, and only the final "%" is left as a wildcard. Leaving the backslash unescaped
    // would make it swallow the character after it.
    EXPECT_EQ(folder_like_pattern("/a_b%c\\d"), "/a\\_b\\%c\\\\d%");
}

}  // namespace
}  // namespace corlith::catalog::testing
