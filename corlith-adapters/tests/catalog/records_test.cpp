/*
 * Checks how the catalog adapter stores settings, command history, labels, thumbnails and image
 * groups, and what it reports when the database refuses a write. The tests share a fixture with
 * two handles on one temporary database: the adapter under test and a side connection that runs
 * plain SQL. The side connection prepares states the adapter would not produce itself, such as odd
 * timestamps or a refusing trigger, and reads back what was really committed. Each test starts
 * from the same three images, with ids 1 to 3.
 */
#include <gtest/gtest.h>

#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

// Member order matters: db is built from dir and side from db, and destruction runs in reverse, so
// both database handles go before the temporary directory does.
class CatalogRecords : public ::testing::Test {
protected:
    void SetUp() override {
        catalog = open_catalog(db);
        ASSERT_TRUE(catalog);
        // The insert needs the images table, so it must follow open_catalog. Image 1 alone has a
        // rating and a label, and no image has a flag.
        exec_ok(side, R"sql(
INSERT INTO images (image_id, file_path, file_name, rating, color_label, capture_time) VALUES
 (1, '/p/one.jpg', 'one.jpg', 2, 1, 10), (2, '/p/two.jpg', 'two.jpg', 0, NULL, 20),
 (3, '/p/three.jpg', 'three.jpg', 0, NULL, 30);
)sql");
    }

    // The table name is pasted into the SQL, so pass literals only. Counting on the side
    // connection sees committed rows, not an adapter transaction still open.
    std::int64_t count(const std::string& table) { return query_int(side, "SELECT COUNT(*) FROM " + table); }

    TempDir dir;
    fs::path db = dir / "catalog.db";
    std::unique_ptr<CatalogAdapter> catalog;
    sqlite::Connection side = side_connection(db);
};

TEST_F(CatalogRecords, SettingsAreReplacedWholeAndLoadedUnchanged) {
    // Having no settings is a successful load with an empty value, not an error.
    EXPECT_EQ(value_of(catalog->load_settings_json(1)), std::optional<std::string>{});
    ASSERT_TRUE(catalog->save_settings_json(1, R"({"schema_version":1})"));
    // Zeroing the timestamp makes the last check meaningful: a large value can then only come from
    // the second save.
    exec_ok(side, "UPDATE edit_settings SET updated_at = 0");
    // This layer stores the text byte for byte without parsing it; load_edit_settings is where bad
    // JSON is refused.
    ASSERT_TRUE(catalog->save_settings_json(1, "not even JSON \xE2\x9C\x93"));
    EXPECT_EQ(value_of(catalog->load_settings_json(1)), std::optional<std::string>("not even JSON \xE2\x9C\x93"));
    EXPECT_EQ(count("edit_settings"), 1);
    EXPECT_GT(query_int(side, "SELECT updated_at FROM edit_settings"), 1'600'000'000);

    // SQLite enforces foreign keys only on connections that enable them, so this also shows that
    // the adapter's connection does.
    auto orphan = catalog->save_settings_json(99, "{}");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().display(), "Database error: FOREIGN KEY constraint failed");
}

TEST_F(CatalogRecords, HistoryAccumulatesAndTheNewestIsLoaded) {
    EXPECT_EQ(value_of(catalog->load_latest_command_history(1)), std::optional<std::string>{});
    for (const char* text : {"[1]", "[2]", "[3]"}) ASSERT_TRUE(catalog->save_command_history(1, text));
    EXPECT_EQ(count("command_history"), 3);
    // With equal times only the tie-break decides, and the row saved last must win.
    exec_ok(side, "UPDATE command_history SET saved_at = 100");
    EXPECT_EQ(value_of(catalog->load_latest_command_history(1)), std::optional<std::string>("[3]"));  // a tie
    // Now time and insertion order disagree: "[2]" has the highest time, 300, though "[3]" was
    // inserted later, so time takes precedence.
    exec_ok(side, "UPDATE command_history SET saved_at = CASE commands_json WHEN '[1]' THEN 100 "
                  "WHEN '[2]' THEN 300 ELSE 200 END");
    EXPECT_EQ(value_of(catalog->load_latest_command_history(1)), std::optional<std::string>("[2]"));
    EXPECT_EQ(value_of(catalog->load_latest_command_history(2)), std::optional<std::string>{});
    EXPECT_FALSE(catalog->save_command_history(99, "[]"));
}

// An image's edits: the settings replaced and the history becoming its only row, together or not at
// all.
TEST_F(CatalogRecords, ImageEditsAreWrittenTogetherOrNotAtAll) {
    // Two old rows for image 1 show that the save clears its history, and one row for image 2
    // shows that the clearing stops at the image given.
    for (const char* text : {"[1]", "[2]"}) ASSERT_TRUE(catalog->save_command_history(1, text));
    ASSERT_TRUE(catalog->save_command_history(2, "[20]"));
    ASSERT_TRUE(catalog->save_image_edits(1, R"({"schema_version":1})", "[3]"));
    EXPECT_EQ(value_of(catalog->load_settings_json(1)), std::optional<std::string>(R"({"schema_version":1})"));
    EXPECT_EQ(value_of(catalog->load_latest_command_history(1)), std::optional<std::string>("[3]"));
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM command_history WHERE image_id = 1"), 1);
    EXPECT_EQ(value_of(catalog->load_latest_command_history(2)), std::optional<std::string>("[20]")) << "another image's";

    // The trigger fails just the history insert. The old settings and the old "[3]" must both
    // survive, so neither the settings write nor the removal of earlier history may outlive the
    // failure.
    exec_ok(side, "CREATE TRIGGER refuse BEFORE INSERT ON command_history BEGIN SELECT RAISE(ABORT, 'history refused'); END");
    auto refused = catalog->save_image_edits(1, R"({"schema_version":1,"mystery":2})", "[4]");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Database error: history refused");
    EXPECT_EQ(value_of(catalog->load_settings_json(1)), std::optional<std::string>(R"({"schema_version":1})"));
    EXPECT_EQ(value_of(catalog->load_latest_command_history(1)), std::optional<std::string>("[3]"));
    // Dropped so that the next failure comes from the foreign key and not from the trigger.
    exec_ok(side, "DROP TRIGGER refuse");

    auto orphan = catalog->save_image_edits(99, "{}", "[]");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().display(), "Database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(count("edit_settings"), 1);
}

TEST_F(CatalogRecords, AnEntryIsFoundByItsExactPath) {
    // One path extends another, and one holds the LIKE wildcards _ and %, so prefix or pattern
    // matching would show up as a wrong hit.
    exec_ok(side, R"sql(INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES
 (4, '/p/one.jpg.bak', 'one.jpg.bak', 0), (5, '/p/a_b%.jpg', 'a_b%.jpg', 0))sql");
    // "/p/aXb%.jpg" would hit image 5 if the stored path were read as a pattern, "/p/ONE.jpg"
    // would hit image 1 if case were ignored, and "/p//one.jpg" if paths were normalised. A miss
    // is an empty value, not an error.
    const struct {
        const char* path;
        std::optional<std::uint64_t> id;
    } cases[] = {
        {"/p/one.jpg", 1},       {"/p/one.jpg.bak", 4}, {"/p/one", std::nullopt}, {"/p/ONE.jpg", std::nullopt},
        {"/p/a_b%.jpg", 5},      {"/p/aXb%.jpg", std::nullopt}, {"/p//one.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = catalog->find_catalog_entry_by_path(c.path);
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(*found ? std::optional<std::uint64_t>((*found)->image_id) : std::nullopt, c.id) << c.path;
        if (*found) EXPECT_EQ((*found)->file_path, c.path);
    }
}

TEST_F(CatalogRecords, LabelChangesApplyInOrderAndStopAtTheFirstFailure) {
    using Label = std::optional<std::optional<std::uint8_t>>;
    using Flag = std::optional<std::optional<bool>>;
    // In Label and Flag the outer optional says whether to touch the column and the inner one what
    // to write: an empty outer leaves it alone, an empty inner writes NULL. Rating has one level,
    // so it can be set but not cleared.
    struct Case {
        const char* name;
        std::optional<std::uint8_t> rating;
        Label label;
        Flag flag;
        const char* error_prefix;  // nullptr: success
        std::string after;         // rating|label|flag
    };
    // The last case shows that the three writes are not one transaction: rating 3 stays, label 9
    // is refused so the label remains 1, and the flag is never reached, giving 3|1|NULL.
    const std::vector<Case> cases = {
        {"nothing given", std::nullopt, std::nullopt, std::nullopt, nullptr, "2|1|NULL"},
        {"flag only", std::nullopt, std::nullopt, Flag(true), nullptr, "2|1|1"},
        {"rejected", std::nullopt, std::nullopt, Flag(false), nullptr, "2|1|0"},
        {"neutral", std::nullopt, std::nullopt, Flag(std::optional<bool>{}), nullptr, "2|1|NULL"},
        {"no label writes NULL", std::nullopt, Label(std::optional<std::uint8_t>{}), std::nullopt, nullptr,
         "2|NULL|NULL"},
        {"all three", 5, Label(4), Flag(true), nullptr, "5|4|1"},
        {"rating 6 fails the check", 6, std::nullopt, std::nullopt, "CHECK constraint failed: rating", "2|1|NULL"},
        {"rating applies, then label 9 fails", 3, Label(9), Flag(true), "CHECK constraint failed: color_label",
         "3|1|NULL"},
    };
    for (const auto& c : cases) {
        // Resetting the row keeps the cases independent; the expected strings all start from
        // 2|1|NULL.
        exec_ok(side, "UPDATE images SET rating = 2, color_label = 1, flag = NULL WHERE image_id = 1");
        auto r = catalog->set_image_label_field(1, c.rating, c.label, c.flag);
        if (c.error_prefix == nullptr) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, CatalogError::Kind::Database);
            EXPECT_TRUE(r.error().text.starts_with(c.error_prefix)) << c.name << ": " << r.error().text;
        }
        // In SQL, joining text with NULL gives NULL, so without coalesce one empty column would
        // blank the whole string.
        EXPECT_EQ(query_text(side, "SELECT rating || '|' || coalesce(color_label, 'NULL') || '|' || "
                                   "coalesce(flag, 'NULL') FROM images WHERE image_id = 1"),
                  c.after)
            << c.name;
    }
    // This succeeds silently, whereas remove_catalog_image and set_stack_state report an unknown
    // id as not found.
    EXPECT_TRUE(catalog->set_image_label_field(99, 1, Label(1), Flag(true)));  // unknown id: nothing changes
}

TEST_F(CatalogRecords, RemovingAnImageTakesEverythingOfItsOwn) {
    auto missing = catalog->remove_catalog_image(42);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Not found: img_42");

    ASSERT_TRUE(catalog->save_settings_json(2, "{}"));
    ASSERT_TRUE(catalog->save_command_history(2, "[]"));
    ASSERT_TRUE(catalog->save_thumbnail(2, {1, 2, 3}));
    // The primary gets a member row too, so this makes three rows; removing image 2 leaves the two
    // of images 1 and 3.
    ASSERT_TRUE(catalog->ensure_image_group(1, {2, 3}));
    ASSERT_TRUE(catalog->remove_catalog_image(2));
    EXPECT_EQ(count("edit_settings") + count("command_history") + count("thumbnails"), 0);
    // The full-text index is a separate table, so it has to be checked apart from the rows of
    // images.
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM images_fts WHERE images_fts MATCH 'two'"), 0);
    EXPECT_EQ(count("asset_group_members"), 2);

    // The primary of a stack takes the stack with it; the other members stay, ungrouped.
    ASSERT_TRUE(catalog->remove_catalog_image(1));
    EXPECT_EQ(count("asset_groups") + count("asset_group_members"), 0);
    EXPECT_EQ(value_of(catalog->count_images()), 1u);
}

TEST_F(CatalogRecords, ClearRemovesEveryImageAndReportsTheCount) {
    ASSERT_TRUE(catalog->save_settings_json(1, "{}"));
    ASSERT_TRUE(catalog->save_thumbnail(3, {9}));
    ASSERT_TRUE(catalog->ensure_image_group(1, {2}));
    // The count is of images alone; the settings, thumbnail and group rows removed with them are
    // not included.
    EXPECT_EQ(value_of(catalog->clear_catalog_images()), 3u);
    for (const char* t : {"images", "edit_settings", "thumbnails", "asset_groups", "asset_group_members"}) {
        EXPECT_EQ(count(t), 0) << t;
    }
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM images_fts WHERE images_fts MATCH 'p'"), 0);
    // Clearing an empty catalog is a success that reports zero.
    EXPECT_EQ(value_of(catalog->clear_catalog_images()), 0u);
}

TEST_F(CatalogRecords, AClearWhoseCommitFailsIsRolledBack) {
    // A deferred reference from another table makes the commit, not the delete, fail.
    exec_ok(side, "CREATE TABLE pins (image_id INTEGER REFERENCES images(image_id) DEFERRABLE INITIALLY DEFERRED);"
                  "INSERT INTO pins VALUES (1);");
    // SQLite leaves the transaction open when a deferred constraint fails its COMMIT, so the
    // adapter has to roll back explicitly.
    auto r = catalog->clear_catalog_images();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Database error: FOREIGN KEY constraint failed");
    // This reads through the adapter's own connection, which would still see the deletes if they
    // had not been undone.
    EXPECT_EQ(value_of(catalog->count_images()), 3u);
    // No transaction was left open: the next write is visible to other connections.
    ASSERT_TRUE(catalog->save_settings_json(3, "{}"));
    EXPECT_EQ(count("edit_settings"), 1);
    EXPECT_EQ(count("images"), 3);
}

TEST_F(CatalogRecords, ThumbnailsRoundTrip) {
    // An image without a thumbnail and an unknown image look the same to the caller; only saving
    // tells them apart, through the foreign key.
    EXPECT_EQ(value_of(catalog->load_thumbnail(1)), std::optional<std::vector<std::uint8_t>>{});
    EXPECT_EQ(value_of(catalog->load_thumbnail(99)), std::optional<std::vector<std::uint8_t>>{});
    // The zero byte in the middle would cut the data short if it were handled as a C string.
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0x00, 0xFF, 0xD9};
    ASSERT_TRUE(catalog->save_thumbnail(1, bytes));
    EXPECT_EQ(value_of(catalog->load_thumbnail(1)), std::optional(bytes));
    ASSERT_TRUE(catalog->save_thumbnail(1, {7}));
    EXPECT_EQ(value_of(catalog->load_thumbnail(1)), std::optional(std::vector<std::uint8_t>{7}));
    auto orphan = catalog->save_thumbnail(99, bytes);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text, "FOREIGN KEY constraint failed");
}

TEST_F(CatalogRecords, GroupsAreMadeOnceAndKeepTheirMembers) {
    auto g = catalog->ensure_image_group(1, {});
    ASSERT_TRUE(g);
    auto again = catalog->ensure_image_group(1, {});
    EXPECT_EQ(again, g);
    // Despite its name, group_exists returns the group itself, or an empty value for an unknown
    // id.
    auto group = catalog->group_exists(*g);
    ASSERT_TRUE(group && *group);
    // The primary is left out of the reported member list although it has a member row, so a group
    // of one shows no members.
    EXPECT_EQ(**group, (AssetGroup{*g, 1, {}, false}));

    // An already grouped primary returns its group; the member given stays ungrouped.
    EXPECT_EQ(value_of(catalog->ensure_image_group(1, {2})), g);
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM asset_group_members WHERE image_id = 2"), 0);

    // A member of another group breaks the unique rule; no half-made group is left.
    auto clash = catalog->ensure_image_group(3, {1});
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().display(), "Database error: UNIQUE constraint failed: asset_group_members.image_id");
    EXPECT_EQ(count("asset_groups"), 1);

    // The primary listed among the members is inserted once.
    auto g3 = catalog->ensure_image_group(3, {2, 3});
    ASSERT_TRUE(g3);
    EXPECT_EQ(value_of(catalog->group_exists(*g3)), std::optional(AssetGroup{*g3, 3, {2}, false}));

    auto missing = catalog->ensure_image_group(98, {99});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Not found: image img_99");  // members are checked first
    EXPECT_EQ(value_of(catalog->group_exists(12345)), std::optional<AssetGroup>{});
}

TEST_F(CatalogRecords, GroupListPrimaryAndStackState) {
    EXPECT_EQ(value_of(catalog->list_group_ids()), std::vector<AssetGroup>{});
    auto a = *catalog->ensure_image_group(2, {1});
    // A group whose primary is not among its members, with an odd stored state.
    exec_ok(side, "INSERT INTO asset_groups (group_id, primary_image_id, stack_state) VALUES (50, 1, 2);"
                  "INSERT INTO asset_group_members VALUES (50, 3);");
    EXPECT_EQ(value_of(catalog->list_group_ids()),
              (std::vector<AssetGroup>{{a, 2, {1}, false}, {50, 1, {3}, false}}));

    EXPECT_TRUE(catalog->set_group_primary(a, 2));  // the current primary: nothing visible changes
    // Image 3 exists but belongs to group 50, so the refusal is about membership and is a database
    // error, not a not-found one.
    auto outsider = catalog->set_group_primary(a, 3);
    ASSERT_FALSE(outsider);
    EXPECT_EQ(outsider.error().display(),
              "Database error: image img_3 is not a member of group " + ports::group_id_text(a));
    ASSERT_TRUE(catalog->set_group_primary(a, 1));
    ASSERT_TRUE(catalog->set_stack_state(a, true));
    // The former primary stays in the group: 2 now appears in the member list and 1 has left it.
    EXPECT_EQ(value_of(catalog->group_exists(a)), std::optional(AssetGroup{a, 1, {2}, true}));
    ASSERT_TRUE(catalog->set_stack_state(a, false));
    EXPECT_EQ(value_of(catalog->group_exists(a)), std::optional(AssetGroup{a, 1, {2}, false}));

    auto no_group = catalog->set_stack_state(77, true);
    ASSERT_FALSE(no_group);
    EXPECT_EQ(no_group.error().display(), "Not found: grp_77");
}

}  // namespace
}  // namespace corlith::catalog::testing

namespace corlith::catalog::testing {
namespace {

TEST_F(CatalogRecords, EditSettingsTravelAsTheirJsonText) {
    EXPECT_EQ(value_of(catalog->load_edit_settings(1)), std::nullopt);  // none, not the defaults

    // Both numbers are exact in binary, so they can pass through decimal text and still compare
    // equal.
    edit::EditSettings settings = edit::default_edit_settings();
    settings.basic_tone.exposure = 0.75f;
    settings.hsl.hue[3] = -12.5f;
    // A section this build does not know must survive the round trip through extra_members, so
    // that saving does not drop it.
    json::Object future;
    future.emplace("k", json::Value(3));
    settings.extra_members["future_section"] = json::Value(std::move(future));
    ASSERT_TRUE(catalog->save_edit_settings(1, settings));
    EXPECT_EQ(value_of(catalog->load_edit_settings(1)), std::optional(settings));
    auto text = value_of(catalog->load_settings_json(1));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("{\"schema_version\":1,")) << *text;

    // The raw save accepts any version; the refusal comes only when the text is parsed into
    // settings.
    ASSERT_TRUE(catalog->save_settings_json(2, R"({"schema_version":2})"));
    auto newer = catalog->load_edit_settings(2);
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().display(), "Database error: Unsupported schema version 2 (this build supports up to 1)");

    ASSERT_TRUE(catalog->save_settings_json(3, "{not json"));
    auto broken = catalog->load_edit_settings(3);
    ASSERT_FALSE(broken);
    // Only the prefix is compared, which leaves the parser free to word the rest.
    EXPECT_TRUE(broken.error().display().starts_with("Database error: Invalid settings JSON: "))
        << broken.error().display();

    auto orphan = catalog->save_edit_settings(99, settings);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().display(), "Database error: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace corlith::catalog::testing
