/*
 * Disturbs catalog imports and checks what is left in the SQLite file: the importing process is
 * killed, another connection holds the write lock, the disk takes no more bytes, or several
 * imports run at once. The import tests write small pictures into a temporary folder, run the
 * import through CatalogAdapter and count rows through a separate side connection, which sees only
 * what was committed. Where the process itself must be killed or limited, the import runs in a
 * forked child that reports back by exit status, marker file or pipe. A later import over the same
 * folder then shows that the interrupted work can be completed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "catalog_fixture.hpp"

namespace corlith::catalog::testing {
namespace {

// The child signals by creating the file stopped, while the parent counts committed rows from
// outside. Whichever comes first, 20 rows or the marker, leads to the kill.
TEST(CatalogReliability, AnImportKilledPartWayLeavesASoundDatabaseWithEveryCommittedRow) {
    TempDir dir;
    const fs::path db = dir / "catalog.db";
    const fs::path photos = dir / "photos";
    const fs::path stopped = dir / "stopped";
    // At least 40 files are listed before the trigger, so the 20 rows the parent waits for can be
    // reached before the child stops.
    constexpr int files = 200;
    // The child stops for good at the trigger, so it cannot finish before the kill: the kill lands
    // while it registers rows, or while it waits at the trigger with the files after it unregistered.
    const TriggeredFolder folder = jpegs_around_trigger(photos, files, 40);
    ASSERT_GE(folder.before.size(), 40u);
    ASSERT_FALSE(folder.after.empty()) << "the file system lists the trigger after every file";
    // Creating the schema before the fork lets the side connection query images at once, without
    // racing the child's own open.
    ASSERT_TRUE(open_catalog(db));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CatalogOptions options;
        // The import calls this handler from inside its own run, so not returning from it holds
        // the import at exactly that file.
        options.warn = [&](std::string_view line) {
            if (!is_trigger_warning(line)) return;
            write_text_file(stopped);
            // pause() returns after a handled signal, hence the loop: only the parent's SIGKILL
            // ends the child.
            for (;;) pause();
        };
        auto catalog = CatalogAdapter::open(db, std::move(options));
        if (catalog) (void)(*catalog)->import_catalog_paths(photos, true);
        // _exit runs no destructors and no exit handlers, so the child does not tear down the test
        // state it inherited. Reaching this line at all means the import ended before the kill,
        // and the signal check below then fails.
        _exit(0);
    }
    // Opened after the fork, because an SQLite connection must not be carried into a child
    // process.
    auto side = side_connection(db);
    std::int64_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop ends on 20 rows, on the marker, or after 20 seconds. The timeout is told apart
    // later by the assertion that one of the first two happened.
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(stopped)) {
        seen = query_int(side, "SELECT COUNT(*) FROM images");
        if (seen >= 20) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // SIGKILL cannot be caught, so the child gets no chance to roll back or close its connection.
    // Recovery is left to SQLite.
    kill(child, SIGKILL);
    int status = 0;
    // Waiting until the child is gone also means that its file locks are released before the
    // database is examined.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_TRUE(seen >= 20 || fs::exists(stopped));

    EXPECT_EQ(query_text(side, "PRAGMA integrity_check"), "ok");
    // The full-text index still agrees with its content table.
    EXPECT_TRUE(side.exec("INSERT INTO images_fts(images_fts, rank) VALUES('integrity-check', 1)"));
    // Some rows but not all: nothing after the trigger was registered.
    const std::int64_t committed = query_int(side, "SELECT COUNT(*) FROM images");
    // The child may commit more rows between the last poll and the kill, so the count can exceed
    // seen, but a row once seen as committed must not disappear.
    EXPECT_GE(committed, seen);
    EXPECT_GT(committed, 0);
    EXPECT_LE(committed, static_cast<std::int64_t>(folder.before.size()));

    // The trigger is still in the folder and the next import meets it again, so its warning goes
    // to a handler that does nothing.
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
    // Exactly 200: the rows from before the kill are not registered twice, and the trigger gets no
    // row.
    EXPECT_EQ(value_of(catalog->count_images()), static_cast<std::uint64_t>(files));
}

// RAW+JPEG pairs p<i>.nef and p<i>.jpg and a trigger (see jpegs_around_trigger) listed after at
// least `min_pairs` whole pairs and before at least one file.
struct TriggeredPairs {
    std::string trigger;
    // Counts a pair only if both of its files are listed before the trigger; a pair split by the
    // trigger does not count.
    std::size_t pairs_before = 0;
};

// The position of a file in a directory listing is up to the file system, so this tries up to 200
// trigger names until one lands where it is needed. On failure it returns an empty result whose
// pairs_before is 0, which the caller's assertion turns into a test failure.
TriggeredPairs pairs_around_trigger(const fs::path& dir, int pairs, std::size_t min_pairs) {
    for (int i = 0; i < pairs; ++i) {
        write_jpeg(dir / ("p" + std::to_string(i) + ".jpg"), 8, 8);
        write_text_file(dir / ("p" + std::to_string(i) + ".nef"), "raw without a preview");
    }
    TriggeredPairs out;
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The byte 0xFF occurs in no valid UTF-8 text, which makes the name unusable as text while
        // the extension still marks it as a picture. The hex escape ends at the dot, since a dot
        // is no hex digit.
        out = {"trigger" + std::to_string(attempt) + "\xFF.jpg", 0};
        write_jpeg(dir / out.trigger, 8, 8);
        std::set<std::string> before;
        bool seen = false, any_after = false;
        for (const auto& name : listing_order(dir)) {
            if (name == out.trigger) seen = true;
            else if (!seen) before.insert(name);
            else any_after = true;
        }
        // With the listing p1.nef, p0.jpg, p1.jpg, trigger, p0.nef, only p1 has both files in
        // before, so pairs_before becomes 1.
        for (int i = 0; i < pairs; ++i) {
            const std::string p = "p" + std::to_string(i);
            if (before.contains(p + ".jpg") && before.contains(p + ".nef")) ++out.pairs_before;
        }
        if (out.pairs_before >= min_pairs && any_after) return out;
        // A rejected trigger must go before the next attempt, or the folder would hold several and
        // the import would stop at the first one listed.
        fs::remove(dir / out.trigger);
    }
    return {};
}

// A process killed while it registers leaves rows without thumbnails and stacks. The next import of
// the same folder registers the rest and completes those rows; one after that changes nothing.
TEST(CatalogReliability, AnImportKilledDuringRegistrationIsCompletedByTheNextOne) {
    TempDir dir;
    const fs::path db = dir / "catalog.db";
    const fs::path photos = dir / "photos";
    const fs::path stopped = dir / "stopped";
    constexpr int pairs = 40;
    // 40 pairs make 80 files, and at least 5 whole pairs, 10 files, come before the trigger.
    const TriggeredPairs folder = pairs_around_trigger(photos, pairs, 5);
    ASSERT_GE(folder.pairs_before, 5u) << "the file system lists the trigger too early or last";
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
    // Waits for the marker alone and not for a number of rows, so the child is already idle in its
    // handler when it is killed and the set of registered rows no longer changes.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until && !fs::exists(stopped);)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(stopped)) << "the child never reached the trigger";

    auto side = side_connection(db);
    const std::int64_t registered = query_int(side, "SELECT COUNT(*) FROM images");
    // Only a lower bound, because pairs split by the trigger add single rows. The count stays
    // below 80 because the helper guarantees a file after the trigger.
    ASSERT_GE(registered, static_cast<std::int64_t>(2 * folder.pairs_before));
    ASSERT_LT(registered, 2 * pairs);
    // No thumbnails and no groups yet, so whatever complete() finds later was made by the second
    // import, for the old rows as well as the new ones.
    ASSERT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails"), 0);
    ASSERT_EQ(query_int(side, "SELECT COUNT(*) FROM asset_groups"), 0);

    CatalogOptions quiet;
    quiet.warn = [](std::string_view) {};
    auto catalog = open_catalog(db, std::move(quiet));
    ASSERT_TRUE(catalog);
    const auto added = catalog->import_catalog_paths(photos, true);
    ASSERT_TRUE(added) << added.error().display();
    // If 33 rows were registered before the kill, the answer holds 80 - 33 = 47 entries. The old
    // rows get their thumbnails and stacks but are not answered again.
    EXPECT_EQ(static_cast<std::int64_t>(added->size()), 2 * pairs - registered);  // only the new rows
    // Run after the second import and again after the third, so that the third is shown to change
    // nothing. An ASSERT in here leaves only the lambda, not the test.
    const auto complete = [&] {
        EXPECT_EQ(value_of(catalog->count_images()), 2u * pairs);
        // The .nef files hold plain text with no preview in it, so one thumbnail for each of the
        // 40 JPEGs is all that can be expected.
        EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails t JOIN images i USING (image_id) "
                                  "WHERE i.file_name LIKE '%.jpg'"), pairs);
        const auto groups = value_of(catalog->list_group_ids());
        ASSERT_EQ(groups.size(), static_cast<std::size_t>(pairs));
        for (const AssetGroup& g : groups) {
            // A stack is read as its primary, the RAW file, plus one other member, the JPEG of the
            // same stem.
            const auto primary = value_of(catalog->load_catalog_entry(g.primary_image_id));
            ASSERT_TRUE(primary && g.member_image_ids.size() == 1u);
            const auto member = value_of(catalog->load_catalog_entry(g.member_image_ids[0]));
            ASSERT_TRUE(member);
            EXPECT_TRUE(primary->file_name.ends_with(".nef")) << primary->file_name;
            // Dropping the four characters of the extension turns p7.nef into p7, so the member
            // must be p7.jpg.
            EXPECT_EQ(member->file_name, primary->file_name.substr(0, primary->file_name.size() - 4) + ".jpg");
        }
    };
    complete();
    const auto again = catalog->import_catalog_paths(photos, true);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->empty());
    complete();
}

// A folder import that can write nothing says why instead of answering as if it had found nothing:
// a catalog another connection holds locked, and a disk that takes no more bytes (the file-size
// limit stands in for it, in a child process).
TEST(CatalogReliability, AnImportThatCannotWriteReportsTheDatabaseError) {
    struct Case {
        const char* name;
        bool full_disk;
        const char* error;
    };
    const Case cases[] = {
        {"locked by another connection", false, "Database error: database is locked"},
        {"disk full", true, "Database error: disk I/O error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path db = dir / "catalog.db";
        for (int i = 0; i < 3; ++i) write_jpeg(dir / "photos" / ("f" + std::to_string(i) + ".jpg"), 8, 8);
        std::vector<std::string> warnings;
        CatalogOptions options;
        // Collects warnings to show that the failure arrives as the returned error and not as a
        // warning.
        options.warn = [&](std::string_view line) { warnings.emplace_back(line); };
        auto catalog = open_catalog(db, std::move(options));
        ASSERT_TRUE(catalog);
        std::string answer;
        if (!c.full_disk) {
            auto locker = side_connection(db);
            // BEGIN IMMEDIATE takes SQLite's write lock at once, and the open transaction keeps it
            // for the whole import.
            exec_ok(locker, "BEGIN IMMEDIATE; INSERT INTO catalog_meta VALUES ('held', 1);");
            auto r = catalog->import_catalog_paths(dir / "photos", true);
            answer = r ? "registered " + std::to_string(r->size()) : r.error().display();
            // Releases the lock and discards the held row, so that the later import can write.
            exec_ok(locker, "ROLLBACK");
        } else {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // A connection of its own: one carried across fork must not be used on both sides.
                auto own = CatalogAdapter::open(db, {nullptr, [](std::string_view) { _exit(5); }});
                // The child's exit status tells where it stopped: 3 for the limit, 4 for the pipe,
                // 5 for an unexpected warning, 6 for the open. The catalog is opened before the
                // limit is set, so that only the import meets the full disk.
                if (!own) _exit(6);
                // A write past the file-size limit raises SIGXFSZ, which by default ends the
                // process. With the signal ignored the write fails instead, and SQLite can report
                // it as an I/O error.
                signal(SIGXFSZ, SIG_IGN);
                // One byte is too little for any database write. The limit applies to files and
                // not to pipes, so the answer still gets through.
                const rlimit limit{1, 1};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
                auto r = (*own)->import_catalog_paths(dir / "photos", true);
                const std::string out = r ? "registered " + std::to_string(r->size()) : r.error().display();
                _exit(write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4);
            }
            // The parent has to close its own copy of the write end, or read() would wait forever
            // for an end of file that comes only when no writer is left.
            close(fds[1]);
            char buf[256];
            // Read to the end before waitpid, so a child blocked on a full pipe cannot leave both
            // processes waiting for each other.
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
            close(fds[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        EXPECT_EQ(answer, c.error);
        EXPECT_TRUE(warnings.empty());
        // A failed import leaves no rows behind, so the next one has to answer all three files as
        // new.
        EXPECT_EQ(value_of(catalog->count_images()), 0u);
        // Once the catalog can be written again, the same import registers everything.
        auto later = catalog->import_catalog_paths(dir / "photos", true);
        ASSERT_TRUE(later) << later.error().display();
        EXPECT_EQ(later->size(), 3u);
    }
}

// A catalog that takes the images' rows but not their thumbnails: a write the database refuses (a
// trigger here) or a disk that takes no more bytes once the rows are in (the file-size limit, set
// while the thumbnails are made, in a child process). The import answers its images and names each
// missing thumbnail in its warnings, one per file; the next import makes them.
TEST(CatalogReliability, AThumbnailThatCannotBeStoredIsAnItemErrorAndIsMadeByTheNextImport) {
    // The RAW preview reader runs while the thumbnails are made, after the rows are registered.
    class LimitingReader final : public RawThumbnailReader {
    public:
        // Serves as a hook into the thumbnail stage: the first RAW file read there sets the limit
        // for the whole process. The test holds only if this happens before the first thumbnail is
        // stored, since it expects all twenty to fail. Use it only in a child, because a lowered
        // hard limit cannot normally be raised again.
        std::optional<std::vector<std::uint8_t>> embedded_jpeg(const fs::path&) const override {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1, 1};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
            return std::nullopt;
        }
    };
    struct Case {
        const char* name;
        bool full_disk;
        const char* error;
    };
    // The first text is the one the test's own SQL trigger raises, the second is SQLite's message
    // for a failed write.
    const Case cases[] = {
        {"a write the database refuses", false, "database or disk is full"},
        {"a disk that takes no more bytes", true, "disk I/O error"},
    };
    constexpr int files = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path db = dir / "catalog.db";
        const fs::path photos = dir / "photos";
        for (int i = 0; i < files; ++i) write_jpeg(photos / ("f" + std::to_string(i) + ".jpg"), 8, 8);
        // This file makes the import call the RAW reader. It has no preview, so it counts as a
        // 21st image but adds no thumbnail and no warning.
        write_text_file(photos / "raw.nef", "no preview");
        std::vector<std::string> warnings;
        CatalogOptions options;
        options.warn = [&](std::string_view line) { warnings.emplace_back(line); };
        auto catalog = open_catalog(db, options);
        ASSERT_TRUE(catalog);
        auto side = side_connection(db);
        std::string answer;
        if (!c.full_disk) {
            // RAISE(ABORT) undoes just the refused insert, and the trigger sits on thumbnails
            // alone, so the image rows still go in.
            exec_ok(side, "CREATE TRIGGER refuse_thumbnails BEFORE INSERT ON thumbnails "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
            auto r = catalog->import_catalog_paths(photos, true);
            answer = r ? "registered " + std::to_string(r->size()) : r.error().display();
            exec_ok(side, "DROP TRIGGER refuse_thumbnails");
        } else {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            // The child inherits catalog and side but must not use them. It opens its own
            // connection and leaves through _exit, which does not close the inherited ones.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::string out;
                CatalogOptions own_options;
                own_options.raw_thumbnails = std::make_shared<LimitingReader>();
                // Each warning is put behind a newline and the answer is later inserted in front,
                // so the pipe carries one text: the answer on the first line and one warning on
                // each line after it.
                own_options.warn = [&](std::string_view line) { out.append("\n").append(line); };
                auto own = CatalogAdapter::open(db, std::move(own_options));
                if (!own) _exit(6);
                auto r = (*own)->import_catalog_paths(photos, true);
                out.insert(0, r ? "registered " + std::to_string(r->size()) : r.error().display());
                _exit(write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4);
            }
            close(fds[1]);
            char buf[4096];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
            close(fds[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            // For the text "registered 21\nA\nB" the first newline is at 13 and the next at 15,
            // giving the warning A. The search then finds no further newline, so B is the rest of
            // the text and the loop ends.
            const auto first = answer.find('\n');
            for (std::size_t at = first; at != std::string::npos;) {
                const auto next = answer.find('\n', at + 1);
                warnings.push_back(answer.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
                at = next;
            }
            // Cuts the warnings off the answer. Without a newline first is npos, and the minimum
            // leaves the answer whole.
            answer.resize(std::min(first, answer.size()));
        }
        // All 21 images are answered: a missing thumbnail does not undo the registration of its
        // image.
        EXPECT_EQ(answer, "registered " + std::to_string(files + 1));
        std::set<std::string> expected;
        for (int i = 0; i < files; ++i) {
            expected.insert("Failed to store the thumbnail of " + (photos / ("f" + std::to_string(i) + ".jpg")).string() +
                            ": " + c.error);
        }
        EXPECT_EQ(std::set<std::string>(warnings.begin(), warnings.end()), expected);
        // The set comparison ignores order and would hide a repeated warning; the count shows that
        // each file is named once.
        EXPECT_EQ(warnings.size(), static_cast<std::size_t>(files));
        EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails"), 0);

        warnings.clear();
        auto again = catalog->import_catalog_paths(photos, true);
        ASSERT_TRUE(again) << again.error().display();
        // No image is new, so the answer is empty even though this import makes the 20 missing
        // thumbnails.
        EXPECT_TRUE(again->empty());
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails"), files);
        EXPECT_EQ(query_text(side, "PRAGMA integrity_check"), "ok");
    }
}

// Two threads share one adapter and a third uses an adapter of its own, so the test covers both
// calls meeting inside one object and writers meeting on the database file.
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
    // Each thread writes only its own slot, and the slots are read after join(), so no lock is
    // needed.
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
    // Had two imports both answered p5.jpg, returned would be 62 while ids stayed at 61. Both
    // being 61 means that each file was answered by exactly one import.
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
    // In this first round the held row is committed, which gives the DELETE of the second round a
    // row to remove.
    exec_ok(locker, "BEGIN IMMEDIATE; INSERT INTO catalog_meta VALUES ('held', 1);");
    // Readers go on while another connection writes.
    EXPECT_EQ(value_of(catalog->count_images()), 1u);
    // The lock has to be released from another thread, because this one is inside
    // save_settings_json by then. The adapter must wait out the 300 ms rather than fail at once.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)locker.exec("COMMIT");
    });
    auto waited = catalog->save_settings_json(1, "{}");
    // Only after the join may this thread use locker again.
    releaser.join();
    EXPECT_TRUE(waited) << waited.error().display();

    // Now nothing releases the lock during the call, so the adapter's wait runs out and the error
    // is returned.
    exec_ok(locker, "BEGIN IMMEDIATE; DELETE FROM catalog_meta WHERE key = 'held';");
    auto blocked = catalog->save_settings_json(1, "{\"second\":1}");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "Database error: database is locked");
    exec_ok(locker, "ROLLBACK");

    EXPECT_EQ(query_text(side, "PRAGMA integrity_check"), "ok");
    // The value of the first save is still there: the blocked save left nothing behind. The save
    // after it shows that the same adapter can write again.
    EXPECT_EQ(value_of(catalog->load_settings_json(1)), std::optional<std::string>("{}"));
    EXPECT_TRUE(catalog->save_settings_json(1, "{\"third\":1}"));
}

}  // namespace
}  // namespace corlith::catalog::testing
