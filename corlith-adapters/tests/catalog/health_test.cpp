// A catalog that is not whole: a full-text table or trigger that is gone is made again, filled and
// reported by the open; damaged pages, which opening does not read, are found by the page check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "catalog/catalog_check.hpp"
#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

std::vector<ImageId> search_ids(CatalogAdapter& catalog, const std::string& text) {
    CatalogQuery q;
    q.text = text;
    std::vector<ImageId> ids;
    for (const auto& e : value_of(catalog.search_catalog_entries(q))) ids.push_back(e.image_id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A current catalog with three images, written by the store itself; closed.
void three_images(const fs::path& db) {
    ASSERT_TRUE(open_catalog(db));
    auto c = side_connection(db);
    exec_ok(c, "INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES "
               "(1, '/p/sunset.jpg', 'sunset.jpg', 1), (2, '/p/beach.nef', 'beach.nef', 1), "
               "(3, '/q/sunset2.png', 'sunset2.png', 1);");
}

TEST(CatalogHealth, ALostSearchIndexIsMadeAgainFilledAndReported) {
    struct Case {
        const char* name;
        const char* damage;  // run on a side connection before the catalog is opened again
    };
    const Case cases[] = {
        // The triggers stay behind and refer to a table that is gone: every import would fail.
        {"table dropped", "DROP TABLE images_fts;"},
        // An image added meanwhile is in no index until the index is made again from the images.
        {"insert trigger dropped",
         "DROP TRIGGER images_ai; INSERT INTO images (image_id, file_path, file_name, capture_time) "
         "VALUES (4, '/q/sunset3.jpg', 'sunset3.jpg', 1);"},
        {"table and triggers dropped",
         "DROP TABLE images_fts; DROP TRIGGER images_ai; DROP TRIGGER images_ad; DROP TRIGGER images_au;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto db = dir / "catalog.db";
        three_images(db);
        {
            auto side = side_connection(db);
            exec_ok(side, c.damage);
        }
        const bool added = std::string_view(c.damage).find("sunset3") != std::string_view::npos;
        auto catalog = open_catalog(db);
        ASSERT_TRUE(catalog);
        EXPECT_EQ(catalog->open_warnings(), std::vector<std::string>{std::string(kSearchIndexRebuilt)});
        EXPECT_EQ(search_ids(*catalog, "sunset*"), added ? (std::vector<ImageId>{1, 3, 4}) : (std::vector<ImageId>{1, 3}));
        // The triggers work again: a new image is found, a removed one is not.
        auto side = side_connection(db);
        exec_ok(side, "INSERT INTO images (image_id, file_path, file_name, capture_time) "
                      "VALUES (9, '/r/sunset9.jpg', 'sunset9.jpg', 1); DELETE FROM images WHERE image_id = 1;");
        EXPECT_EQ(search_ids(*catalog, "sunset*"),
                  added ? (std::vector<ImageId>{3, 4, 9}) : (std::vector<ImageId>{3, 9}));
        catalog.reset();
        auto again = open_catalog(db);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->open_warnings().empty());
    }
}

// Only a catalog that had images and lost its index is reported: a new file, and an older catalog
// whose migration makes the index anyway, open without a word.
TEST(CatalogHealth, NewAndMigratedCatalogsOpenWithoutWarnings) {
    TempDir dir;
    auto fresh = open_catalog(dir / "new.db");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->open_warnings().empty());

    const auto old = dir / "old.db";
    {
        auto c = side_connection(old);
        exec_ok(c, "CREATE TABLE images (image_id INTEGER PRIMARY KEY, file_path TEXT NOT NULL UNIQUE, "
                   "file_name TEXT NOT NULL, file_size INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0, "
                   "color_label INTEGER, flag INTEGER, last_modified INTEGER NOT NULL DEFAULT 0, "
                   "imported_at INTEGER NOT NULL DEFAULT 0);"
                   "INSERT INTO images (image_id, file_path, file_name) VALUES (1, '/p/sunset.jpg', 'sunset.jpg');");
    }
    auto migrated = open_catalog(old);
    ASSERT_TRUE(migrated);
    EXPECT_TRUE(migrated->open_warnings().empty());
    EXPECT_EQ(search_ids(*migrated, "sunset"), std::vector<ImageId>{1});
}

// Overwrites the first page of a b-tree (its root) with bytes that are no page. The catalog is
// closed, so the pages are in the file itself.
void damage_tree(const fs::path& db, const std::string& name) {
    std::int64_t page_size = 0, root = 0;
    {
        auto c = side_connection(db);
        page_size = query_int(c, "PRAGMA page_size");
        root = query_int(c, "SELECT rootpage FROM sqlite_master WHERE name = '" + name + "'");
    }
    ASSERT_GT(root, 1);
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((root - 1) * page_size);
    const std::string junk(static_cast<std::size_t>(page_size), '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(f.good());
}

TEST(CatalogHealth, DamagedPagesAreFoundByThePageCheckNotByTheOpen) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    three_images(db);
    EXPECT_TRUE(check_catalog_pages(db).empty());

    damage_tree(db, "idx_images_rating");
    // Opening reads the schema and the version, not every page: it cannot tell.
    auto catalog = open_catalog(db);
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(catalog->open_warnings().empty());

    const auto findings = check_catalog_pages(db);
    ASSERT_EQ(findings.size(), 1u);
    // One line naming the page, as the library words it.
    EXPECT_TRUE(findings[0].starts_with("The catalog file is damaged: Page ")) << findings[0];
    EXPECT_EQ(findings[0].find('\n'), std::string::npos) << findings[0];
    // Stopped (at shutdown) it says nothing, even about a damaged file.
    std::atomic<bool> stop{true};
    EXPECT_TRUE(check_catalog_pages(db, &stop).empty());
}

TEST(CatalogHealth, ThePageCheckReportsFromAThreadOfItsOwn) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    three_images(db);
    damage_tree(db, "idx_images_rating");

    std::mutex m;
    std::condition_variable cv;
    std::optional<std::vector<std::string>> got;
    auto check = CatalogPageCheck::start(db, [&](std::vector<std::string> findings) {
        std::lock_guard lock(m);
        got = std::move(findings);
        cv.notify_all();
    });
    ASSERT_TRUE(check);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); }));
    }
    ASSERT_EQ(got->size(), 1u);
    EXPECT_TRUE((*got)[0].starts_with("The catalog file is damaged: ")) << (*got)[0];
    check->stop();
}

// Closing the only connection checkpoints the log into the file and removes it; the store then
// answers with an error instead of using a connection that is gone.
TEST(CatalogHealth, AClosedCatalogLeavesNoLogAndAnswersWithAnError) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    auto catalog = open_catalog(db);
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(fs::exists(db.string() + "-wal"));  // the schema the open wrote
    catalog->close();
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    EXPECT_FALSE(fs::exists(db.string() + "-shm"));
    auto r = catalog->count_images();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Database error: the database connection is closed");
    catalog->close();
}

}  // namespace
}  // namespace corlith::catalog::testing
