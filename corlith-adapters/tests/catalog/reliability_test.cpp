#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

TEST(CatalogReliability, AnImportKilledPartWayLeavesASoundDatabaseWithEveryCommittedRow) {
    TempDir dir;
    const fs::path db = dir / "catalog.db";
    const fs::path photos = dir / "photos";
    const fs::path stopped = dir / "stopped";
    constexpr int files = 200;
    // The child stops for good at the trigger, so it cannot finish before the kill: the kill lands
    // while it registers rows, or while it waits at the trigger with the files after it unregistered.
    const TriggeredFolder folder = jpegs_around_trigger(photos, files, 40);
    ASSERT_GE(folder.before.size(), 40u);
    ASSERT_FALSE(folder.after.empty()) << "the file system lists the trigger after every file";
    ASSERT_TRUE(open_catalog(db));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CatalogOptions options;
        options.warn = [&](std::string_view line) {
            if (!is_trigger_warning(line)) return;
            write_text_file(stopped);
            for (;;) pause();
        };
        auto catalog = CatalogAdapter::open(db, std::move(options));
        if (catalog) (void)(*catalog)->import_catalog_paths(photos, true);
        _exit(0);
    }
    auto side = side_connection(db);
    std::int64_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(stopped)) {
        seen = query_int(side, "SELECT COUNT(*) FROM images");
        if (seen >= 20) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_TRUE(seen >= 20 || fs::exists(stopped));

    EXPECT_EQ(query_text(side, "PRAGMA integrity_check"), "ok");
    // The full-text index still agrees with its content table.
    EXPECT_TRUE(side.exec("INSERT INTO images_fts(images_fts, rank) VALUES('integrity-check', 1)"));
    // Some rows but not all: nothing after the trigger was registered.
    const std::int64_t committed = query_int(side, "SELECT COUNT(*) FROM images");
    EXPECT_GE(committed, seen);
    EXPECT_GT(committed, 0);
    EXPECT_LE(committed, static_cast<std::int64_t>(folder.before.size()));

    CatalogOptions quiet;
    quiet.warn = [](std::string_view) {};
    auto catalog = open_catalog(db, std::move(quiet));
    ASSERT_TRUE(catalog);
    auto all = catalog->search_catalog_entries(CatalogQuery{});
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(static_cast<std::int64_t>(all->size()), committed);
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails"), 0);  // the kill came before the thumbnails
    // The next import registers the rest.
    ASSERT_TRUE(catalog->import_catalog_paths(photos, true));
    EXPECT_EQ(value_of(catalog->count_images()), static_cast<std::uint64_t>(files));
}

TEST(CatalogReliability, TwoImportsAtOnceRegisterEachFileOnce) {
    TempDir dir;
    const fs::path db = dir / "catalog.db";
    const fs::path photos = dir / "photos";
    constexpr int files = 60;
    for (int i = 0; i < files; ++i) write_jpeg(photos / ("p" + std::to_string(i) + ".jpg"), 16, 16);
    write_text_file(photos / "p0.nef", "raw");
    auto shared = open_catalog(db);
    auto other = open_catalog(db);  // a second connection, as another store or process would have
    ASSERT_TRUE(shared && other);
    std::vector<CatalogEntry> results[3];
    std::vector<std::thread> threads;
    CatalogAdapter* adapters[3] = {shared.get(), shared.get(), other.get()};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            auto r = adapters[t]->import_catalog_paths(photos, true);
            if (r) results[t] = std::move(*r);
        });
    }
    for (auto& th : threads) th.join();
    std::set<ImageId> ids;
    std::size_t returned = 0;
    for (const auto& r : results) {
        returned += r.size();
        for (const auto& e : r) ids.insert(e.image_id);
    }
    EXPECT_EQ(returned, static_cast<std::size_t>(files + 1));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(files + 1));
    EXPECT_EQ(value_of(shared->count_images()), static_cast<std::uint64_t>(files + 1));
    auto side = side_connection(db);
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails"), files);
    EXPECT_EQ(query_text(side, "PRAGMA integrity_check"), "ok");
}

TEST(CatalogReliability, AWriterOnAnotherConnectionIsWaitedForThenReported) {
    TempDir dir;
    const fs::path db = dir / "catalog.db";
    auto catalog = open_catalog(db);
    ASSERT_TRUE(catalog);
    auto side = side_connection(db);
    exec_ok(side, "INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES (1, '/a.jpg', 'a.jpg', 0)");

    auto locker = side_connection(db);
    exec_ok(locker, "BEGIN IMMEDIATE; INSERT INTO catalog_meta VALUES ('held', 1);");
    // Readers go on while another connection writes.
    EXPECT_EQ(value_of(catalog->count_images()), 1u);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)locker.exec("COMMIT");
    });
    auto waited = catalog->save_settings_json(1, "{}");
    releaser.join();
    EXPECT_TRUE(waited) << waited.error().display();

    exec_ok(locker, "BEGIN IMMEDIATE; DELETE FROM catalog_meta WHERE key = 'held';");
    auto blocked = catalog->save_settings_json(1, "{\"second\":1}");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "Database error: database is locked");
    exec_ok(locker, "ROLLBACK");

    EXPECT_EQ(query_text(side, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(value_of(catalog->load_settings_json(1)), std::optional<std::string>("{}"));
    EXPECT_TRUE(catalog->save_settings_json(1, "{\"third\":1}"));
}

}  // namespace
}  // namespace corlith::catalog::testing
