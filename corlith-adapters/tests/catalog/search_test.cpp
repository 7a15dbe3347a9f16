#include <gtest/gtest.h>

#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

using ports::CatalogSortField;

class CatalogSearch : public ::testing::Test {
protected:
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

CatalogQuery q() { return {}; }

TEST_F(CatalogSearch, EveryFilterAlone_AndCombined) {
    struct Case {
        const char* name;
        CatalogQuery query;
        std::vector<ImageId> expected;  // newest import first
    };
    auto with = [](auto set) { CatalogQuery c; set(c); return c; };
    const std::vector<Case> cases = {
        {"no filter", q(), {6, 5, 2, 4, 3, 1}},
        {"word", with([](auto& c) { c.text = "beach"; }), {3}},
        {"quoted file name is a phrase", with([](auto& c) { c.text = "\"IMG_0001.CR2\""; }), {1}},
        {"path word, case folded", with([](auto& c) { c.text = "photos"; }), {2, 4, 1}},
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
        {"negative limit is none", with([](auto& c) { c.limit = -1; }), {6, 5, 2, 4, 3, 1}},
        {"limit 2", with([](auto& c) { c.limit = 2; }), {6, 5}},
        {"limit after filter", with([](auto& c) { c.folder = "/photos"; c.limit = 3; }), {2, 4, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.name;
}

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
    for (const auto& t : ties) {
        CatalogQuery query;
        query.sort = t.sort;
        query.sort_descending = t.descending;
        auto r = catalog->search_catalog_entries(query);
        ASSERT_TRUE(r);
        std::vector<std::optional<int>> keys;
        for (const auto& e : *r) {
            if (t.sort == CatalogSortField::Flag) keys.push_back(e.flag ? std::optional<int>(*e.flag) : std::nullopt);
            else keys.push_back(e.color_label ? std::optional<int>(*e.color_label) : std::nullopt);
        }
        EXPECT_EQ(keys, t.keys) << ports::catalog_sort_field_name(t.sort) << " " << t.descending;
    }
}

TEST_F(CatalogSearch, AnInvalidFullTextQueryIsTheLibrarysSyntaxError) {
    CatalogQuery query;
    query.text = "IMG_0001.CR2";
    auto r = catalog->search_catalog_entries(query);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Database error: fts5: syntax error near \".\"");
    // Text that looks like SQL is only ever a bound value.
    query.text = "\"x') OR 1=1 --\"";
    auto bound = catalog->search_catalog_entries(query);
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->empty());
}

TEST_F(CatalogSearch, RowsMapWithMetadataAndConversions) {
    exec_ok(side, R"sql(
INSERT INTO image_metadata (image_id, width, height, camera_make, camera_model, lens_make, lens_model, iso,
    aperture, shutter_speed, focal_length, date_taken, gps_latitude, gps_longitude, color_space, bits_per_sample)
VALUES (2, 6000, 4000, 'Canon', 'R5', 'Sigma', 'Art', 400, 2, '1/250', 35.5, '2024:01:02', 1.5, -2,
        'sRGB', 14);
UPDATE images SET capture_time = -5 WHERE image_id = 3;
)sql");
    auto two = catalog->load_catalog_entry(2);
    ASSERT_TRUE(two && *two);
    const CatalogEntry& e = **two;
    EXPECT_EQ(e.file_path, fs::path("/photos/img_0002.jpg"));
    EXPECT_EQ(e.metadata.file_path, e.file_path);
    EXPECT_EQ(e.metadata.file_name, "img_0002.jpg");
    EXPECT_EQ(e.file_size, 20u);
    EXPECT_EQ(e.rating, 3);
    EXPECT_EQ(e.color_label, std::nullopt);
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
    EXPECT_EQ((*three)->metadata.width, 0u);
    EXPECT_EQ((*three)->metadata.camera_make, std::nullopt);
    EXPECT_EQ((*three)->flag, std::nullopt);

    auto missing = catalog->load_catalog_entry(99);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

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
        TempDir dir;
        auto catalog = open_catalog(dir / "catalog.db");
        ASSERT_TRUE(catalog);
        auto side = side_connection(dir / "catalog.db");
        exec_ok(side, "INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES "
                      "(1, '/a/1.jpg', '1.jpg', 1), (4, '/a/4.jpg', '4.jpg', 4)");
        exec_ok(side, c.corrupt);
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
    auto bad = catalog->list_catalog_folders();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "column 0 (file_path): text is not valid UTF-8");
}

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
    EXPECT_EQ(folder_like_pattern("/a_b%c\\d"), "/a\\_b\\%c\\\\d%");
}

}  // namespace
}  // namespace corlith::catalog::testing
