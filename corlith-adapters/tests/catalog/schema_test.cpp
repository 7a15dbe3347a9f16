/*
 * Checks what opening a catalog does to the SQLite file beneath it: a missing file is created at
 * schema version 2, versions 0 and 1 are migrated, half-finished migrations are completed, and
 * newer or malformed versions are refused. Most tests seed a file with raw SQL through a side
 * connection, open it through CatalogAdapter, which migrates as part of opening, and then read
 * tables, indexes and rows back through the side connection. The seeds build on each other:
 * v1_groups refers to tables and images that v0_schema creates, so it has to run second.
 */
#include <gtest/gtest.h>

#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

// A catalog without a schema_version row, which counts as version 0. It has neither groups nor
// capture-time columns. The last_modified values differ from imported_at, so a test can tell which
// of the two a backfilled capture time came from.
constexpr const char* v0_schema = R"sql(
CREATE TABLE images (
    image_id INTEGER PRIMARY KEY, file_path TEXT NOT NULL UNIQUE, file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL DEFAULT 0,
    rating INTEGER NOT NULL DEFAULT 0 CHECK(rating >= 0 AND rating <= 5),
    color_label INTEGER CHECK(color_label >= 0 AND color_label <= 4), flag INTEGER,
    last_modified INTEGER NOT NULL DEFAULT 0, imported_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE catalog_meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT INTO images (image_id, file_path, file_name, last_modified, imported_at) VALUES
    (1, '/p/sunset.jpg', 'sunset.jpg', 1000, 5000),
    (2, '/p/beach.nef', 'beach.nef', 2000, 5001),
    (3, '/q/forest.png', 'forest.png', 3000, 5002);
)sql";

// Turns the version 0 seed into version 1 with one stack: group 7 has image 2 as primary, image 1
// as second member and stack_state 1. Image 3 is left without a group, so a group backfill run by
// mistake at this version would show.
constexpr const char* v1_groups = R"sql(
CREATE TABLE asset_groups (group_id INTEGER PRIMARY KEY,
    primary_image_id INTEGER NOT NULL REFERENCES images(image_id) ON DELETE CASCADE,
    stack_state INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')));
CREATE TABLE asset_group_members (
    group_id INTEGER NOT NULL REFERENCES asset_groups(group_id) ON DELETE CASCADE,
    image_id INTEGER NOT NULL UNIQUE REFERENCES images(image_id) ON DELETE CASCADE,
    PRIMARY KEY (group_id, image_id));
INSERT INTO asset_groups (group_id, primary_image_id, stack_state) VALUES (7, 2, 1);
INSERT INTO asset_group_members VALUES (7, 2), (7, 1);
INSERT INTO catalog_meta VALUES ('schema_version', 1);
)sql";

// Lists every schema object as text, so that two states can be compared as strings. SQLite keeps
// no SQL for its automatic indexes, and without coalesce the whole concatenation would be NULL for
// them. The order by name makes the text independent of the order of creation.
std::string schema_dump(sqlite::Connection& c) {
    auto stmt = c.prepare("SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master ORDER BY name");
    std::string out;
    while (stmt && *stmt->step()) out += *stmt->column_raw_text(0) + "\n";
    return out;
}

// Writes the rows of four tables as text, for example "7|2|" for image 2's membership in group 7,
// with NULL spelled out. A table that cannot be read ends the dump with the error message in angle
// brackets, so it cannot pass for an empty table.
std::string rows_dump(sqlite::Connection& c) {
    std::string out;
    for (const char* sql : {"SELECT * FROM images ORDER BY image_id", "SELECT * FROM asset_groups ORDER BY group_id",
                            "SELECT * FROM asset_group_members ORDER BY image_id", "SELECT * FROM catalog_meta"}) {
        auto stmt = c.prepare(sql);
        if (!stmt) return "<" + stmt.error().message + ">";
        while (*stmt->step()) {
            for (int i = 0; i < stmt->column_count(); ++i) out += stmt->column_raw_text(i).value_or("NULL") + "|";
            out += "\n";
        }
    }
    return out;
}

std::vector<std::string> image_columns(sqlite::Connection& c) {
    std::vector<std::string> out;
    auto stmt = c.prepare("PRAGMA table_info(images)");
    while (*stmt->step()) out.push_back(*stmt->column_text(1));
    return out;
}

// Returns the rowids that match in the full-text index; the tests compare them with image ids. The
// search text is bound, so it needs no SQL quoting.
std::vector<std::int64_t> fts_ids(sqlite::Connection& c, const std::string& match) {
    std::vector<std::int64_t> out;
    auto stmt = c.prepare("SELECT rowid FROM images_fts WHERE images_fts MATCH ?1 ORDER BY rowid");
    (void)stmt->bind(1, std::string_view(match));
    while (*stmt->step()) out.push_back(*stmt->column_int64(0));
    return out;
}

TEST(CatalogSchema, NewFileIsCreatedAtCurrentVersionWithEveryObject) {
    TempDir dir;
    // Neither parent folder exists yet, so opening has to create both.
    const auto db = dir / "nested/deeper/catalog.db";
    auto catalog = open_catalog(db);
    ASSERT_TRUE(catalog);
    auto c = side_connection(db);
    EXPECT_EQ(query_int(c, "SELECT value FROM catalog_meta WHERE key = 'schema_version'"), 2);
    // WAL mode is recorded in the database file, which is why a second connection can see the
    // adapter's choice.
    EXPECT_EQ(query_text(c, "PRAGMA journal_mode"), "wal");
    // Covers the tables, the full-text index, the ordinary indexes, and the triggers images_ai,
    // images_ad and images_au.
    for (const char* name : {"images", "image_metadata", "edit_settings", "command_history", "thumbnails",
                             "catalog_meta", "asset_groups", "asset_group_members", "images_fts",
                             "idx_images_folder", "idx_images_rating", "idx_images_imported",
                             "idx_group_members_group", "images_ai", "images_ad", "images_au",
                             "idx_images_sort_capture", "idx_images_sort_capture_desc", "idx_images_sort_file_name",
                             "idx_images_sort_file_name_desc", "idx_images_sort_modified",
                             "idx_images_sort_modified_desc", "idx_images_sort_flag", "idx_images_sort_flag_desc",
                             "idx_images_sort_color_label", "idx_images_sort_color_label_desc"}) {
        EXPECT_EQ(query_int(c, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'"), 1)
            << name;
    }
    // Compares order as well as names. The two capture columns stand last, which is also where
    // ALTER TABLE puts a column added to an older file.
    EXPECT_EQ(image_columns(c), (std::vector<std::string>{"image_id", "file_path", "file_name", "file_size", "rating",
                                                          "color_label", "flag", "last_modified", "imported_at",
                                                          "capture_time", "capture_time_fallback"}));
}

// The first open migrates from version 0 and the dumps are taken after it. Both a direct call of
// the migration on the open catalog and a fresh open must then leave schema and rows as they are.
TEST(CatalogSchema, ReopeningAndRemigratingChangeNothing) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    {
        auto c = side_connection(db);
        exec_ok(c, v0_schema);
    }
    auto first = open_catalog(db);
    ASSERT_TRUE(first);
    auto c = side_connection(db);
    const std::string schema = schema_dump(c);
    const std::string rows = rows_dump(c);
    ASSERT_TRUE(first->migrate_catalog_schema());
    // Closes the first adapter, so that the next line is a real reopening of the file.
    first.reset();
    ASSERT_TRUE(open_catalog(db));
    EXPECT_EQ(schema_dump(c), schema);
    EXPECT_EQ(rows_dump(c), rows);
}

// Starting from version 0 runs both steps: the groups first, then the capture times.
TEST(CatalogSchema, VersionZeroGivesEveryImageItsOwnGroupThenCaptureTimes) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    auto c = side_connection(db);
    exec_ok(c, v0_schema);
    ASSERT_TRUE(open_catalog(db));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset_groups"), 3);
    // Counts groups whose primary image is also their member. Three such groups, with three groups
    // and three memberships in total, mean that each image stands alone in its own group.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset_groups g JOIN asset_group_members m "
                           "ON m.group_id = g.group_id AND m.image_id = g.primary_image_id WHERE g.stack_state = 0"),
              3);
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset_group_members"), 3);
    // No capture time is known for these rows, so each takes its last_modified, 2000 for image 2,
    // and is marked as a fallback.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM images WHERE capture_time = last_modified AND capture_time_fallback = 1"),
              3);
    EXPECT_EQ(query_int(c, "SELECT value FROM catalog_meta WHERE key = 'schema_version'"), 2);
}

// Starting at version 1 must skip the group step and run only the capture-time step.
TEST(CatalogSchema, VersionOneBackfillsCaptureTimesAndRebuildsTheIndex) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    auto c = side_connection(db);
    exec_ok(c, v0_schema);
    exec_ok(c, v1_groups);
    ASSERT_TRUE(open_catalog(db));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM images WHERE capture_time = last_modified AND capture_time_fallback = 1"),
              3);
    // The existing stack stays as it was; no image gets a second group.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset_groups"), 1);
    EXPECT_EQ(query_int(c, "SELECT stack_state FROM asset_groups WHERE group_id = 7"), 1);
    // The rows were inserted before any index existed, so a hit shows that the index was filled
    // from the existing rows.
    EXPECT_EQ(fts_ids(c, "beach"), (std::vector<std::int64_t>{2}));
    // The folder in the path is indexed as a word of its own: images 1 and 2 lie under /p, image 3
    // under /q.
    EXPECT_EQ(fts_ids(c, "p"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(fts_ids(c, "forest"), (std::vector<std::int64_t>{3}));
}

// The backfill may fill only what is missing. Image 1 already has the capture time 42, which must
// stay and not be marked as a fallback, while image 2 has NULL and takes 2000 from last_modified.
TEST(CatalogSchema, VersionOneWithACaptureColumnAddsOnlyTheMissingOne) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    auto c = side_connection(db);
    exec_ok(c, v0_schema);
    exec_ok(c, v1_groups);
    exec_ok(c, "ALTER TABLE images ADD COLUMN capture_time INTEGER; UPDATE images SET capture_time = 42 WHERE image_id = 1;");
    ASSERT_TRUE(open_catalog(db));
    EXPECT_EQ(query_int(c, "SELECT capture_time FROM images WHERE image_id = 1"), 42);
    EXPECT_EQ(query_int(c, "SELECT capture_time_fallback FROM images WHERE image_id = 1"), 0);
    EXPECT_EQ(query_int(c, "SELECT capture_time FROM images WHERE image_id = 2"), 2000);
    EXPECT_EQ(query_int(c, "SELECT capture_time_fallback FROM images WHERE image_id = 2"), 1);
    // The nine original columns plus the two capture columns.
    EXPECT_EQ(image_columns(c).size(), 11u);
}

// The sort indexes come with the current version: an older catalog gets them once migrated, one at
// the current version at its next open, a newer one never (it is not opened).
TEST(CatalogSchema, SortIndexesAreAddedAtTheCurrentVersionOnly) {
    struct Case {
        const char* name;
        std::string setup;
        // Ten when present: capture time, file name, modification time, flag and color label, each
        // ascending and descending.
        std::int64_t indexes;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"version 0", v0_schema, 10, true},
        {"version 1", std::string(v0_schema) + v1_groups, 10, true},
        {"version 3", std::string(v0_schema) + "INSERT INTO catalog_meta VALUES ('schema_version', 3);", 0, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto db = dir / "catalog.db";
        auto side = side_connection(db);
        exec_ok(side, c.setup);
        // Calls the adapter directly because a refusal is an expected outcome here. The temporary
        // result closes the catalog again before the indexes are counted.
        EXPECT_EQ(CatalogAdapter::open(db).has_value(), c.opens) << c.name;
        EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_images_sort_%'"), c.indexes)
            << c.name;
    }
    // A catalog already at version 2 that has lost two of its ten indexes: opening it must restore
    // them although no migration is due, and the version stays 2.
    TempDir dir;
    const auto db = dir / "catalog.db";
    ASSERT_TRUE(open_catalog(db));
    auto side = side_connection(db);
    exec_ok(side, "DROP INDEX idx_images_sort_flag_desc; DROP INDEX idx_images_sort_capture;");
    ASSERT_TRUE(open_catalog(db));
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_images_sort_%'"), 10);
    EXPECT_EQ(query_int(side, "SELECT value FROM catalog_meta WHERE key = 'schema_version'"), 2);
}

// A catalog of a newer version may mean something else by its tables: it is refused, naming both
// versions, and not one byte of it is written, in either journal mode the file may be in. The
// port's migration, asked again on an open catalog that a newer program has since changed, refuses
// it the same way.
TEST(CatalogSchema, AHigherVersionIsRefusedAndLeftUnchanged) {
    // The same text is expected from a refused open and from a refused migration of a catalog that
    // is already open.
    const std::string refusal =
        "Database error: Unsupported catalog schema version 3 (this build supports up to 2); the catalog was left unchanged";
    for (const char* journal : {"DELETE", "WAL"}) {
        SCOPED_TRACE(journal);
        TempDir dir;
        const auto db = dir / "catalog.db";
        {
            // The scope closes the seeding connection. In WAL mode the last close moves the log
            // into the main file and removes it, so the bytes read next are complete and a log
            // file found later would come from the refused open.
            auto c = side_connection(db);
            exec_ok(c, std::string("PRAGMA journal_mode=") + journal + ";");
            exec_ok(c, v0_schema);
            exec_ok(c, "INSERT INTO catalog_meta VALUES ('schema_version', 3);");
        }
        const std::vector<std::uint8_t> before = read_bytes(db);
        auto opened = CatalogAdapter::open(db);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, CatalogError::Kind::Database);
        EXPECT_EQ(opened.error().display(), refusal);
        // The journal mode is kept in the file header, so this would also catch an open that
        // switched the file to WAL before looking at the version.
        EXPECT_EQ(read_bytes(db), before);
        EXPECT_FALSE(fs::exists(dir / "catalog.db-wal"));
        EXPECT_FALSE(fs::exists(dir / "catalog.db-journal"));
    }
    TempDir dir;
    const auto db = dir / "catalog.db";
    auto catalog = open_catalog(db);
    ASSERT_TRUE(catalog);
    auto side = side_connection(db);
    // Raises the version behind the open adapter's back, so the migration has to read it from the
    // database again and not rely on what it found at open.
    exec_ok(side, "UPDATE catalog_meta SET value = 3 WHERE key = 'schema_version';");
    const std::string schema = schema_dump(side);
    auto again = catalog->migrate_catalog_schema();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), refusal);
    EXPECT_EQ(schema_dump(side), schema);
}

// The version row still says 1 although capture_time already exists. The migration has to look at
// the columns themselves, since adding the same column twice is an error in SQLite.
TEST(CatalogSchema, AnInterruptedMigrationIsCompletedByTheNextOpen) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    auto c = side_connection(db);
    exec_ok(c, v0_schema);
    exec_ok(c, v1_groups);
    // As if migration 2 stopped after adding one column and dropping the index.
    exec_ok(c, "ALTER TABLE images ADD COLUMN capture_time INTEGER;");
    ASSERT_TRUE(open_catalog(db));
    EXPECT_EQ(query_int(c, "SELECT value FROM catalog_meta WHERE key = 'schema_version'"), 2);
    EXPECT_EQ(image_columns(c).size(), 11u);
    EXPECT_EQ(fts_ids(c, "sunset"), (std::vector<std::int64_t>{1}));
}

// Emptying catalog_meta sets the version back to 0, so the group step runs again over group 7 with
// images 2 and 1, and over group 9, whose primary image 3 is not yet a member.
TEST(CatalogSchema, AnInterruptedGroupBackfillIsCompletedWithoutDuplicates) {
    TempDir dir;
    const auto db = dir / "catalog.db";
    auto c = side_connection(db);
    exec_ok(c, v0_schema);
    exec_ok(c, v1_groups);
    // As if migration 1 stopped after its first backfill statement: image 3 has a group without membership.
    exec_ok(c, "DELETE FROM catalog_meta; INSERT INTO asset_groups (group_id, primary_image_id) VALUES (9, 3);");
    ASSERT_TRUE(open_catalog(db));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset_groups"), 2);
    // Image 3 joins the group that already names it as primary instead of getting a new one. Image
    // 1 stays in group 7, because being a member is enough to need no group of its own.
    EXPECT_EQ(query_int(c, "SELECT group_id FROM asset_group_members WHERE image_id = 3"), 9);
    EXPECT_EQ(query_int(c, "SELECT group_id FROM asset_group_members WHERE image_id = 1"), 7);
    // The memberships are now (7, 2), (7, 1) and (9, 3).
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM asset_group_members"), 3);
    EXPECT_EQ(query_int(c, "SELECT value FROM catalog_meta WHERE key = 'schema_version'"), 2);
}

// A failing step reports the library's message and nothing else; what ran before it stays, and the
// next open completes the migration.
TEST(CatalogSchema, AFailedMigrationStepGivesTheLibrarysMessage) {
    struct Case {
        const char* name;
        std::string setup;
        const char* display;
        std::int64_t version_after;  // -999: no version row
        // SQL that removes the obstacle after the failed open, so that the next open can finish.
        const char* repair;
    };
    // The first repair also drops asset_group_members, which its setup does not create: the failed
    // migration left it behind. In the second case a trigger refuses any update of images, which
    // stops the backfill.
    const std::vector<Case> cases = {
        {"migration 1: a groups table of another shape", std::string(v0_schema) +
             "CREATE TABLE asset_groups (group_id INTEGER PRIMARY KEY);",
         "Database error: table asset_groups has no column named primary_image_id", -999,
         "DROP TABLE asset_group_members; DROP TABLE asset_groups;"},
        {"migration 2: the capture-time backfill refused", std::string(v0_schema) + v1_groups +
             "CREATE TRIGGER refuse BEFORE UPDATE ON images BEGIN SELECT RAISE(ABORT, 'images are read-only'); END;",
         "Database error: images are read-only", 1, "DROP TRIGGER refuse;"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto db = dir / "catalog.db";
        auto side = side_connection(db);
        exec_ok(side, c.setup);
        auto opened = CatalogAdapter::open(db);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().kind, CatalogError::Kind::Database) << c.name;
        EXPECT_EQ(opened.error().display(), c.display) << c.name;
        // The version moves on only when a step is complete: the first case still has no version
        // row, and the second stays at 1.
        EXPECT_EQ(query_int(side, "SELECT value FROM catalog_meta WHERE key = 'schema_version'"), c.version_after)
            << c.name;
        EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM images"), 3) << c.name;
        exec_ok(side, c.repair);
        ASSERT_TRUE(open_catalog(db)) << c.name;
        EXPECT_EQ(query_int(side, "SELECT value FROM catalog_meta WHERE key = 'schema_version'"), 2) << c.name;
        EXPECT_EQ(image_columns(side).size(), 11u) << c.name;
    }
}

// SQLite column types are only a preference. Text that is no number, a fraction and a blob cannot
// become integers without loss, so the INTEGER column stores them as they are and the adapter has
// to check the type when it reads the version.
TEST(CatalogSchema, AVersionThatIsNotAnIntegerFailsTheOpen) {
    for (const char* value : {"'abc'", "2.5", "x'01'"}) {
        TempDir dir;
        const auto db = dir / "catalog.db";
        {
            auto c = side_connection(db);
            exec_ok(c, v0_schema);
            exec_ok(c, std::string("INSERT INTO catalog_meta VALUES ('schema_version', ") + value + ");");
        }
        auto opened = CatalogAdapter::open(db);
        ASSERT_FALSE(opened) << value;
        EXPECT_EQ(opened.error().kind, CatalogError::Kind::Database) << value;
        EXPECT_NE(opened.error().text.find("expected INTEGER"), std::string::npos) << opened.error().text;
    }
}

// Goes through four ways an open can fail, and checks which part reports each one and with what
// wording.
TEST(CatalogSchema, OpenFailuresAreReported) {
    TempDir dir;
    write_text_file(dir / "file");
    // The path leads through a regular file, so the parent folders cannot be created. This fails
    // before SQLite is involved and is therefore an Io error.
    auto under_file = CatalogAdapter::open(dir / "file/sub/catalog.db");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().kind, CatalogError::Kind::Io);
    EXPECT_TRUE(under_file.error().display().starts_with("IO error: ")) << under_file.error().display();

    // Here the parent folder exists and the path itself is a folder, so it is SQLite that fails,
    // and its message gets the "Failed to open database" prefix.
    fs::create_directories(dir / "a_folder");
    auto on_folder = CatalogAdapter::open(dir / "a_folder");
    ASSERT_FALSE(on_folder);
    EXPECT_EQ(on_folder.error().display(), "Database error: Failed to open database: unable to open database file");

    // The file opens, but the first pragma reads it: the library's message, no prefix.
    write_text_file(dir / "not_a_database.db", std::string(4096, 'x'));
    auto garbage = CatalogAdapter::open(dir / "not_a_database.db");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().display(), "Database error: file is not a database");

    // SQLite takes file names as UTF-8, and the byte 0xFF is not valid in it, so the adapter
    // answers with a message of its own.
    auto bad_name = CatalogAdapter::open(dir.path() / std::string("cat\xff.db"));
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().display(), "Database error: Failed to open database: path is not valid UTF-8");
}

}  // namespace
}  // namespace corlith::catalog::testing
