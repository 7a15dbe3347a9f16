// The preset store on a real SQLite file: schema versioning, save, list, load, delete and the
// error texts of each step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "presets/preset_package.hpp"
#include "presets/preset_store_adapter.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::presets {
namespace {

namespace fs = std::filesystem;

// These tests run the preset store against a database file in a temporary folder made anew for
// each test. The store under test works through its own interface, while short-lived second
// connections check or alter the rows behind its back, which is how tests set times, damage rows
// or remove tables. Both sides use the same file, so a change made on one side is seen by the
// other once it is committed. Expected ids rest on each test starting with no database file.
class PresetStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("velquin-presets");
        dir_ = folder_->path();
        db_ = dir_ / "catalog.db";
    }
    // Stores and connections that are locals of a test body are already gone when this runs, so
    // the folder is given up after they have closed the file.
    void TearDown() override { folder_.reset(); }

    // A failed open is recorded and gives null, because the fatal assertions cannot be used in a
    // function that returns a value. Tests that go on to use the store therefore assert the
    // pointer first.
    std::unique_ptr<PresetStoreAdapter> open_store() {
        auto s = PresetStoreAdapter::open(db_);
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        return s ? std::move(*s) : nullptr;
    }

    // A second connection for looking at and changing the rows directly.
    sqlite::Connection side() {
        auto c = sqlite::Connection::open(db_.string(), sqlite::Connection::default_flags);
        if (!c) std::abort();
        // The store may hold a lock on the same file, so this connection waits up to five seconds
        // for it instead of failing at once.
        c->set_busy_timeout(5000);
        return std::move(*c);
    }
    // The value -999 stands for a statement that does not prepare, a missing row or a column
    // without an integer. The tests expect counts, times and versions that are not negative, so a
    // failed query cannot pass for a result.
    std::int64_t query_int(const std::string& sql) {
        sqlite::Connection c = side();
        auto stmt = c.prepare(sql);
        if (!stmt || !stmt->step() || !stmt->column_int64(0)) return -999;
        return *stmt->column_int64(0);
    }
    // The assertion leaves only this helper: a failing statement marks the test as failed, but the
    // calling test runs on.
    void exec(const std::string& sql) {
        sqlite::Connection c = side();
        auto r = c.exec(sql.c_str());
        ASSERT_TRUE(r) << r.error().message;
    }

    // The times inside the package are fixed, so tests can tell them from the row's own time
    // columns, which the store sets by itself.
    static PresetPackage package(std::string name, PresetId id = 0) {
        PresetPackage p;
        p.preset.preset_id = id;
        p.preset.name = std::move(name);
        p.preset.created_at = p.preset.updated_at = 1700000000;
        return p;
    }

    std::optional<::velquin::testing::TempFolder> folder_;
    fs::path dir_;
    fs::path db_;
};

TEST_F(PresetStoreTest, OpenCreatesBothTablesAtVersionOneOnce) {
    { auto store = open_store(); }
    EXPECT_EQ(query_int("SELECT value FROM preset_meta WHERE key = 'schema_version'"), 1);
    EXPECT_EQ(query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('preset_meta', 'presets')"), 2);
    {
        sqlite::Connection c = side();
        auto stmt = c.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(stmt && stmt->step());
        // Write-ahead logging is recorded in the database file, so a new connection sees the mode
        // the store chose.
        EXPECT_EQ(stmt->column_text(0), "wal");
    }
    // At version 1 nothing is created again: a missing presets table stays missing.
    exec("DROP TABLE presets");
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(query_int("SELECT count(*) FROM sqlite_master WHERE name = 'presets'"), 0);
    EXPECT_EQ(store->list_presets().error(), PresetStoreError::database("Prepare list: no such table: presets"));
    // Id 0 means a new preset and takes the insert path; a given id takes the upsert path, and the
    // two prefix their errors differently. Loading passes on the library's message without a
    // prefix.
    EXPECT_EQ(store->save_preset(package("a")).error(), PresetStoreError::database("Insert failed: no such table: presets"));
    EXPECT_EQ(store->save_preset(package("a", 4)).error(), PresetStoreError::database("Save failed: no such table: presets"));
    EXPECT_EQ(store->load_preset(1).error(), PresetStoreError::database("no such table: presets"));
    EXPECT_EQ(store->delete_preset(1).error(), PresetStoreError::database("Delete failed: no such table: presets"));
}

TEST_F(PresetStoreTest, OpenFailures) {
    auto missing_folder = PresetStoreAdapter::open(dir_ / "no" / "such" / "catalog.db");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().display(), "Database error: Failed to open preset store: unable to open database file");

    // A preset_meta of another shape: the version read fails with the library's message alone.
    exec("CREATE TABLE preset_meta (k TEXT)");
    auto bad_meta = PresetStoreAdapter::open(db_);
    ASSERT_FALSE(bad_meta);
    EXPECT_EQ(bad_meta.error(), PresetStoreError::database("no such column: value"));
}

TEST_F(PresetStoreTest, OpenAndListStepsPrefixTheirFailures) {
    {
        // The file opens; the journal-mode pragma is the first to read it.
        std::ofstream(db_, std::ios::binary) << std::string(4096, 'x');
        auto garbage = PresetStoreAdapter::open(db_);
        ASSERT_FALSE(garbage);
        EXPECT_EQ(garbage.error().display(), "Database error: Failed to set WAL: file is not a database");
        fs::remove(db_);
    }
    {
        // An index holds the table's name, which even IF NOT EXISTS refuses.
        exec("CREATE TABLE other (x); CREATE INDEX presets ON other(x);");
        auto taken = PresetStoreAdapter::open(db_);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().display(), "Database error: Migration 0\u21921 failed: there is already an index named presets");
        // The count is 0 and not -999, so preset_meta exists but holds no version. The failed
        // migration has not been marked as done, and once the index is dropped the next open can
        // run it again.
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM preset_meta"), 0);
        exec("DROP INDEX presets");
    }
    auto store = open_store();
    ASSERT_TRUE(store);
    // A list whose statement prepares but whose rows fail as they are read.
    exec("DROP TABLE presets; CREATE VIEW presets AS SELECT 1 AS preset_id, 'x' AS name, json('{') AS updated_at;");
    EXPECT_EQ(store->list_presets().error().display(), "Database error: Query list: malformed JSON");
}

TEST_F(PresetStoreTest, SaveAssignsIdsAndUpsertsGivenOnes) {
    auto store = open_store();
    ASSERT_TRUE(store);
    auto a = store->save_preset(package("a"));
    auto b = store->save_preset(package("b"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*b, *a + 1);

    // A given id that does not exist yet creates that row.
    EXPECT_EQ(store->save_preset(package("five", 5)), 5u);
    // Old times are planted in the row so that the next save shows what it touches: created_at
    // must stay 100, while updated_at must move past the package's own 1700000000, so it comes
    // from the clock.
    exec("UPDATE presets SET created_at = 100, updated_at = 100 WHERE preset_id = 5");
    EXPECT_EQ(store->save_preset(package("renamed", 5)), 5u);
    EXPECT_EQ(query_int("SELECT count(*) FROM presets"), 3);
    EXPECT_EQ(query_int("SELECT created_at FROM presets WHERE preset_id = 5"), 100);
    EXPECT_GT(query_int("SELECT updated_at FROM presets WHERE preset_id = 5"), 1700000000);
    auto loaded = store->load_preset(5);
    ASSERT_TRUE(loaded && *loaded);
    // The loaded package still carries its own times, so they come from the stored text and not
    // from the row's columns.
    EXPECT_EQ(**loaded, package("renamed", 5));

    // A preset saved as new keeps id 0 inside its text; the row key is its identity.
    auto first = store->load_preset(*a);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->preset.preset_id, 0u);
    EXPECT_EQ(**first, package("a"));

    // The highest id, once deleted, is given again.
    EXPECT_EQ(store->save_preset(package("six")), 6u);
    ASSERT_TRUE(store->delete_preset(6));
    EXPECT_EQ(store->save_preset(package("again")), 6u);
}

TEST_F(PresetStoreTest, ListsNewestSaveFirstThenByName) {
    auto store = open_store();
    ASSERT_TRUE(store);
    auto empty = store->list_presets();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The saves get ids 1 to 4 in this order. Their times would be nearly equal, so the updates
    // below set them by hand.
    for (const char* name : {"b", "a", "c", "B"}) ASSERT_TRUE(store->save_preset(package(name)));
    exec("UPDATE presets SET updated_at = 50 WHERE name IN ('a', 'b', 'B')");
    exec("UPDATE presets SET updated_at = 90 WHERE name = 'c'");
    auto list = store->list_presets();
    ASSERT_TRUE(list);
    // The row with time 90 comes first. The three with time 50 are ordered by name byte by byte,
    // which puts the capital B before a and b.
    EXPECT_EQ(*list, (std::vector<PresetSummary>{{3, "c", 90}, {4, "B", 50}, {2, "a", 50}, {1, "b", 50}}));

    // Ids above the signed range keep their 64 bits.
    ASSERT_TRUE(store->save_preset(package("big", 18446744073709551615u)));
    auto big = store->list_presets();
    ASSERT_TRUE(big);
    // The id fills all 64 bits, the same pattern as -1 in a signed column, and must come back
    // unsigned. Its row leads the list because it was saved just now, while the others carry times
    // of 50 and 90.
    EXPECT_EQ(big->front().preset_id, 18446744073709551615u);
    auto loaded = store->load_preset(18446744073709551615u);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->preset.name, "big");
}

TEST_F(PresetStoreTest, LoadAndDeleteMissingOrDamagedRows) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Loading an unknown id succeeds with an empty result, whereas deleting one, as below, is a
    // not-found error.
    auto never = store->load_preset(42);
    ASSERT_TRUE(never);
    EXPECT_FALSE(*never);

    auto deleted = store->delete_preset(9);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), PresetStoreError::not_found("preset prs_9"));
    EXPECT_EQ(deleted.error().display(), "Not found: preset prs_9");

    exec("INSERT INTO presets (preset_id, name, package_json) VALUES (7, 'x', '{}')");
    exec("INSERT INTO presets (preset_id, name, package_json) VALUES (8, 'y', 5)");
    EXPECT_EQ(store->load_preset(7).error(),
              PresetStoreError::database("Preset deserialize: missing field `schema_version` at line 1 column 2"));
    auto wrong_kind = store->load_preset(8);
    ASSERT_FALSE(wrong_kind);
    // Only the kind of error is checked for the row whose package is a bare number, not its text.
    EXPECT_EQ(wrong_kind.error().kind, PresetStoreError::Kind::Database);
    // Deleting does not depend on the stored package being readable, so a damaged row can still be
    // removed.
    EXPECT_TRUE(store->delete_preset(7));
    EXPECT_FALSE(*store->load_preset(7));
}

TEST_F(PresetStoreTest, OutsideTextsAreOnlyEverBoundValues) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Pasted into a statement, the first quote would end the text and the rest would run as SQL.
    // The name and the settings note must both come back unchanged, and the table must still hold
    // its one row.
    const std::string name = "x'); DROP TABLE presets; --\" \u00e9";
    PresetPackage p = package(name);
    p.preset.settings.extra_members["note"] = json::Value("'; DELETE FROM presets; --");
    auto id = store->save_preset(p);
    ASSERT_TRUE(id);
    auto list = store->list_presets();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().name, name);
    auto loaded = store->load_preset(*id);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, p);
}

TEST_F(PresetStoreTest, ConcurrentSavesGetDistinctIds) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Each thread appends only to its own list, and the outer vector is sized before the threads
    // start, so the lists need no lock. They are read only after the joins.
    std::vector<std::vector<PresetId>> ids(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto id = store->save_preset(package("p" + std::to_string(t)));
                if (id) ids[t].push_back(*id);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<PresetId> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    // Four threads with 25 saves each make 100. A failed save adds no id and a repeated id
    // collapses in the set, so either one would lower the count. The names repeat within a thread,
    // so names need not be unique.
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(store->list_presets()->size(), 100u);
}

TEST_F(PresetStoreTest, WaitsForAnotherConnectionsWrite) {
    auto store = open_store();
    ASSERT_TRUE(store);
    sqlite::Connection other = side();
    // An immediate transaction takes the write lock at once, so the store's save has to wait until
    // the commit 300 milliseconds later.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO presets (name, package_json) VALUES ('other', '{}')"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)other.exec("COMMIT");
    });
    // Without the busy timeout this would fail at once with "database is locked".
    auto id = store->save_preset(package("mine"));
    // The thread is joined before the assertion, because a failing assertion returns from the test
    // and destroying a thread that is still joinable ends the process.
    release.join();
    ASSERT_TRUE(id) << id.error().display();
    // The other connection's row took id 1, so id 2 shows that the save ran after that commit and
    // saw its row.
    EXPECT_EQ(*id, 2u);
}

TEST(PresetStoreErrorText, PrefixesAndIdText) {
    EXPECT_EQ(PresetStoreError::database("x").display(), "Database error: x");
    EXPECT_EQ(PresetStoreError::not_found("preset prs_1").display(), "Not found: preset prs_1");
    EXPECT_EQ(ports::preset_id_text(0), "prs_0");
    // The id is printed as an unsigned number, so the largest one does not turn into -1.
    EXPECT_EQ(ports::preset_id_text(18446744073709551615u), "prs_18446744073709551615");
}

}  // namespace
}  // namespace corlith::presets
