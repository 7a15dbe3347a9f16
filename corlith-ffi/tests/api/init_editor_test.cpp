// init_editor on a temporary data folder: what it fills, a second call, a path that is no
// database, the one job-id source of both registries, one running program per catalog, catalogs
// that cannot be written, are not whole or are of a newer version, and a full disk.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/api.hpp"
#include "api_test_support.hpp"
#include "catalog/catalog_adapter.hpp"
#include "corlith_bridge.h"
#include "job_store/job_store_adapter.hpp"
#include "presets/preset_store_adapter.hpp"
#include "sqlite/database.hpp"
#include "test_support/small_mount.hpp"

namespace corlith::api {
namespace {

using testing::err;
using testing::ok;
using testing::TempFolder;
namespace fs = std::filesystem;

TEST(ApiInitEditor, FillsEveryCellOnceAndASecondCallKeepsTheFirstServices) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const std::string db = (data.path() / "a" / "catalog.db").string();
    ok(init_editor(db), "init");
    EXPECT_TRUE(editor_cell().get());
    EXPECT_TRUE(import_cell().get());
    EXPECT_TRUE(account_cell().get());
    EXPECT_TRUE(drive_folder_browser_cell().get());
    ASSERT_TRUE(oauth_sign_in_cell().get());
    auto* first_editor = editor_cell().get();
    auto* first_sign_in = oauth_sign_in_cell().get();
    const std::uint64_t job = ok(create_job("k", 2), "job");

    EXPECT_EQ(err(init_editor(db)), "Account already initialized. init_editor() must be called only once.");
    EXPECT_EQ(editor_cell().get(), first_editor);
    EXPECT_EQ(oauth_sign_in_cell().get(), first_sign_in);
    // The first session works on: its job is there, and the functions answer.
    EXPECT_TRUE(ok(get_job_state(job), "state").has_value());
    EXPECT_EQ(ok(job_diagnostics(), "diagnostics"), R"({"active":1,"pruned":0,"terminal":0})");
    EXPECT_EQ(ok(get_active_image_info(), "info"), std::nullopt);
    EXPECT_EQ(ok(undo(), "undo"), std::nullopt);
    EXPECT_TRUE(list_volumes().has_value());
}

TEST(ApiInitEditor, APathThatIsNoDatabaseLeavesEveryCellEmptyAndALaterCallMayTryAgain) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    std::ofstream(data.path() / "file") << "x";
    const std::string r = err(init_editor((data.path() / "file" / "catalog.db").string()));
    EXPECT_TRUE(r.starts_with("Failed to init catalog: ")) << r;
    EXPECT_TRUE(testing::cells_are_empty());

    std::ofstream(data.path() / "not_sqlite.db") << std::string(4096, 'x');
    const std::string r2 = err(init_editor((data.path() / "not_sqlite.db").string()));
    EXPECT_TRUE(r2.starts_with("Failed to init catalog: ")) << r2;
    EXPECT_TRUE(testing::cells_are_empty());

    ok(init_editor((data.path() / "good.db").string()), "retry");
    EXPECT_FALSE(testing::cells_are_empty());
}

// Both registries draw from one source that starts above the largest stored id, so a session job
// and an import job never share a row of the job store.
TEST(ApiInitEditor, JobIdsComeFromOneSourceAboveTheStoredJobs) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const auto db = data.path() / "catalog.db";
    {
        auto store = job_store::JobStoreAdapter::open(db);
        ASSERT_TRUE(store) << store.error();
        ports::JobRecord old;
        old.id = 41;
        old.kind = "export";
        old.state = errors::JobState::Completed;
        ASSERT_TRUE((*store)->save_job(old));
    }
    ok(init_editor(db.string()), "init");
    EXPECT_EQ(ok(create_job("k", 1), "job"), 42u);
    EXPECT_EQ(ok(create_import_job(0), "import job"), 43u);
    EXPECT_EQ(ok(create_job("k", 1), "job"), 44u);
    EXPECT_EQ(ok(get_job_state(43), "state"), std::nullopt);  // an import job, not the session's
    ASSERT_TRUE(ok(import_job_state(43), "import state").has_value());
    EXPECT_EQ(ok(import_job_state(42), "import state"), std::nullopt);
}

// ---- one running program per catalog

extern "C" char** environ;

// The small program around the core library that starts on a catalog and holds it: its first line
// of output, and its end.
class Holder {
public:
    explicit Holder(const fs::path& db) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string path = db.string();
        char* argv[] = {const_cast<char*>(CATALOG_HOLDER), const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&pid_, CATALOG_HOLDER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        // Its first line: "ready", or why it did not start.
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n') line_ += c;
    }
    ~Holder() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        wait();
    }

    pid_t pid() const { return pid_; }
    const std::string& line() const { return line_; }
    // Its exit code once its input is closed; -1 when it did not end normally.
    int finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        return wait();
    }
    // Ends it at once, as a crash or a kill does: nothing of its own runs.
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        wait();
    }

private:
    int wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return status_;
    }
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string line_;
    int status_ = -1;
};

// A second program on a catalog would save its own stale copy of each record over the first one's
// edits and number its jobs from the same ids: it is refused, naming the process that has the
// catalog. A killed holder leaves no lock behind, and one that ends normally leaves neither its
// lock file nor a write-ahead log.
TEST(ApiInitEditor, ASecondProgramOnOneCatalogIsRefusedUntilTheFirstIsGone) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const fs::path db = data.path() / "catalog.db";
    Holder first(db);
    ASSERT_EQ(first.line(), "ready");
    const std::string refusal =
        std::string(CORLITH_CATALOG_IN_USE) + " (process " + std::to_string(first.pid()) + "): " + db.string();

    Holder second(db);
    EXPECT_EQ(second.line(), refusal);
    EXPECT_EQ(second.finish(), 3);
    EXPECT_EQ(err(init_editor(db.string())), refusal);
    EXPECT_TRUE(testing::cells_are_empty());

    first.kill();
    Holder third(db);
    ASSERT_EQ(third.line(), "ready");
    EXPECT_EQ(third.finish(), 0);
    EXPECT_FALSE(fs::exists(data.path() / "catalog.db-lock"));
    EXPECT_FALSE(fs::exists(data.path() / "catalog.db-wal"));

    ok(init_editor(db.string()), "init after the others ended");
}

// Jobs that an ended process left under way: the start-up that next holds the catalog pauses each
// one, so that the import panel can take it up again, or, when a later job of its kind finished
// the same items, fails it with the text that it was replaced. Otherwise they would stay "running"
// in the job store for ever.
TEST(ApiInitEditor, JobsAnEndedProcessLeftUnderWayArePausedOrReplaced) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const fs::path db = data.path() / "catalog.db";
    const fs::path library = data.path() / "library";
    for (const char* card : {"card_a", "card_b"}) {
        const fs::path photo = data.path() / card / "DCIM" / (std::string(card) + ".jpg");
        fs::create_directories(photo.parent_path());
        ASSERT_TRUE(velquin::fixtures::write_jpeg(photo, velquin::fixtures::gradient(24, 16), 90));
    }
    const std::string tmpl = "{base_name}.{ext}";

    // The earlier run, in a process of its own: card A imported, then imported again (the second
    // job finds the files in place and finishes), card B once. It ends without shutting down.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (!init_editor(db.string())) ::_exit(10);
        std::string ids;
        for (const char* card : {"card_a", "card_a", "card_b"}) {
            auto job = create_import_job(0);
            if (!job || !run_import(*job, (data.path() / card).string(), "card", tmpl, library.string())) ::_exit(11);
            ids += std::to_string(*job) + " ";
        }
        ::_exit(::write(fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size()) ? 0 : 12);
    }
    ::close(fds[1]);
    std::string ids;
    char buf[64];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) ids.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::uint64_t first_a = 0, second_a = 0, b = 0;
    std::istringstream(ids) >> first_a >> second_a >> b;
    ASSERT_TRUE(first_a && second_a && b) << ids;
    // As if that process had been killed while the first import of A and the import of B ran.
    {
        auto side = sqlite::Connection::open(db.string(), sqlite::Connection::default_flags);
        ASSERT_TRUE(side);
        const std::string sql = "UPDATE jobs SET state = 'running' WHERE id IN (" + std::to_string(first_a) + ", " +
                                std::to_string(b) + ")";
        ASSERT_TRUE(side->exec(sql.c_str()));
    }

    ok(init_editor(db.string()), "init");
    EXPECT_EQ(ok(restore_import_jobs(), "restore"), 3u);
    const JobStateDto replaced = ok(import_job_state(first_a), "state").value_or(JobStateDto{});
    EXPECT_EQ(replaced.state, "failed");
    EXPECT_EQ(replaced.message, "replaced by job_" + std::to_string(second_a) + ", which finished its items");
    EXPECT_EQ(ok(import_job_state(b), "state").value_or(JobStateDto{}).state, "paused");
    EXPECT_EQ(ok(import_job_state(second_a), "state").value_or(JobStateDto{}).state, "completed");

    // The paused import is taken up again and ends.
    ok(run_import(b, (data.path() / "card_b").string(), "card", tmpl, library.string()), "resume");
    EXPECT_EQ(ok(import_job_state(b), "state").value_or(JobStateDto{}).state, "completed");
}

// ---- catalogs that cannot be written, full disks, catalogs that are not whole

using velquin::testing::SmallMount;

// A file the process may not write: read-only for a normal user; immutable for root, whom the
// permission bits do not stop. Undone with the object, so that the folder can be removed.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const fs::path& file) : file_(file) {
        if (::geteuid() != 0) {
            fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            done_ = true;
        } else {
            done_ = set_immutable(true);
        }
    }
    ~ReadOnlyFile() {
        if (!done_) return;
        if (::geteuid() != 0) fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
        else set_immutable(false);
    }
    bool done() const { return done_; }

private:
    bool set_immutable(bool on) {
        const int fd = ::open(file_.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    fs::path file_;
    bool done_ = false;
};

// A catalog as an earlier run leaves it: the tables of all three stores.
void make_catalog(const fs::path& db) {
    auto catalog = catalog::CatalogAdapter::open(db);
    ASSERT_TRUE(catalog) << catalog.error().display();
    auto jobs = job_store::JobStoreAdapter::open(db);
    ASSERT_TRUE(jobs) << jobs.error();
    auto presets = presets::PresetStoreAdapter::open(db);
    ASSERT_TRUE(presets) << presets.error().display();
}

// The library would open a file it may not write for reading and start as if all were well; every
// edit would then be lost. Refused at start-up with a text that says why.
TEST(ApiInitEditor, ACatalogThatCannotBeWrittenIsRefused) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    int ran = 0;
    {
        SCOPED_TRACE("read-only file");
        const fs::path db = data.path() / "file" / "catalog.db";
        make_catalog(db);
        ReadOnlyFile read_only(db);
        if (read_only.done()) {
            ++ran;
            const std::string r = err(init_editor(db.string()));
            EXPECT_EQ(r, "Failed to init catalog: Database error: Failed to open database: " + db.string() +
                             " cannot be written (the file or its medium is read-only)");
            EXPECT_TRUE(testing::cells_are_empty());
        }
    }
    {
        SCOPED_TRACE("read-only medium");
        SmallMount medium(data.path() / "medium", "4m");
        const fs::path db = data.path() / "medium" / "catalog.db";
        if (medium.mounted()) {
            make_catalog(db);
            ASSERT_TRUE(medium.make_read_only());
            ++ran;
            const std::string r = err(init_editor(db.string()));
            EXPECT_TRUE(r.starts_with("Failed to init catalog: Database error: Failed to open database: " + db.string() +
                                      " cannot be written ("))
                << r;
            EXPECT_TRUE(testing::cells_are_empty());
        }
    }
    if (ran == 0) GTEST_SKIP() << "neither a read-only file nor a read-only mount could be made here";
}

// SQLite creates the file before its first write fails: on a full disk an empty catalog would be
// left, which a later start takes for a new one. Nothing of what the call created stays.
TEST(ApiInitEditor, OnAFullDiskNoCatalogFileIsLeftBehind) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    auto leftovers = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        return names;
    };
    {
        SCOPED_TRACE("file-size limit of 0");
        const fs::path folder = data.path() / "limited";
        fs::create_directories(folder);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit zero = before;
        zero.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &zero), 0);
        const std::string r = err(init_editor((folder / "catalog.db").string()));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_TRUE(r.starts_with("Failed to init catalog: Database error: ")) << r;
        EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
        EXPECT_TRUE(testing::cells_are_empty());
    }
    // No room at all, and room for the file but not for its log's index: the library calls the
    // second a "disk I/O error"; both say that the disk is full.
    for (const std::uintmax_t room : {std::uintmax_t{0}, std::uintmax_t{8192}}) {
        SCOPED_TRACE("full file system, room left " + std::to_string(room));
        const fs::path folder = data.path() / ("disk" + std::to_string(room));
        SmallMount disk(folder, "64k");
        if (disk.mounted()) {
            disk.fill_leaving(room);
            const std::string r = err(init_editor((folder / "catalog.db").string()));
            EXPECT_EQ(r, "Failed to init catalog: Database error: " + std::string(sqlite::kDiskFull));
            EXPECT_EQ(leftovers(folder), std::vector<std::string>{"fill"});
            EXPECT_TRUE(testing::cells_are_empty());
        }
    }
    // A catalog that was there before a failed start stays, whatever the call did to it.
    const fs::path kept = data.path() / "kept" / "catalog.db";
    make_catalog(kept);
    {
        ReadOnlyFile read_only(kept);
        if (read_only.done()) {
            EXPECT_NE(err(init_editor(kept.string())), "<ok>");
        }
    }
    EXPECT_TRUE(fs::exists(kept));
}

std::vector<JobStateDto> catalog_check_jobs() {
    std::vector<JobStateDto> out;
    for (JobStateDto& j : ok(list_jobs(), "jobs"))
        if (j.kind == kCatalogCheckJobKind) out.push_back(std::move(j));
    return out;
}

// A catalog whose full-text table is gone starts with the table made again and filled, so that
// search works, and with the warning in the job list the UI reads after start-up.
TEST(ApiInitEditor, ALostSearchIndexIsRebuiltAndReportedAsAStartUpWarning) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const fs::path db = data.path() / "catalog.db";
    make_catalog(db);
    {
        auto side = sqlite::Connection::open(db.string(), sqlite::Connection::default_flags);
        ASSERT_TRUE(side);
        ASSERT_TRUE(side->exec("INSERT INTO images (image_id, file_path, file_name, capture_time) "
                               "VALUES (7, '/p/IMG_5952.CR2', 'IMG_5952.CR2', 1); DROP TABLE images_fts;"));
    }
    ok(init_editor(db.string()), "init");
    const auto jobs = catalog_check_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, "failed");
    EXPECT_EQ(jobs[0].message, std::string(catalog::kSearchIndexRebuilt));
    EXPECT_FALSE(jobs[0].retryable);
    EXPECT_NE(ok(search_catalog(R"({"text":"IMG_5952.CR2"})"), "search").find("\"image_id\":7"), std::string::npos);
}

// Damaged pages, which opening does not read, are found by the check that runs after start-up and
// reported the same way.
TEST(ApiInitEditor, DamagedPagesAreReportedAsAStartUpWarning) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const fs::path db = data.path() / "catalog.db";
    make_catalog(db);
    std::int64_t page_size = 0, root = 0;
    {
        auto side = sqlite::Connection::open(db.string(), sqlite::Connection::default_flags);
        ASSERT_TRUE(side);
        ASSERT_TRUE(side->exec("INSERT INTO images (image_id, file_path, file_name, capture_time) "
                               "VALUES (1, '/p/a.jpg', 'a.jpg', 1);"));
        auto read = [&](const char* sql) {
            auto stmt = side->prepare(sql);
            EXPECT_TRUE(stmt && *stmt->step());
            return stmt ? stmt->column_int64(0).value_or(0) : 0;
        };
        page_size = read("PRAGMA page_size");
        root = read("SELECT rootpage FROM sqlite_master WHERE name = 'idx_images_rating'");
    }
    ASSERT_GT(root, 1);
    {
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((root - 1) * page_size);
        const std::string junk(static_cast<std::size_t>(page_size), '\x5A');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ok(init_editor(db.string()), "init");
    std::vector<JobStateDto> jobs;
    for (int i = 0; i < 600 && jobs.empty(); ++i) {
        jobs = catalog_check_jobs();
        if (jobs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, "failed");
    ASSERT_TRUE(jobs[0].message);
    EXPECT_TRUE(jobs[0].message->starts_with("The catalog file is damaged: ")) << *jobs[0].message;
}

// A sound catalog gives no warning job, also once its check has run.
TEST(ApiInitEditor, ASoundCatalogGivesNoWarning) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const fs::path db = data.path() / "catalog.db";
    make_catalog(db);
    ok(init_editor(db.string()), "init");
    EXPECT_TRUE(catalog_check_jobs().empty());
}

// A catalog written by a newer program is refused with both versions named, and not one byte of
// it changes; nothing of the call stays beside it.
TEST(ApiInitEditor, ACatalogOfANewerVersionIsRefusedUntouched) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const fs::path db = data.path() / "catalog.db";
    make_catalog(db);
    {
        auto side = sqlite::Connection::open(db.string(), sqlite::Connection::default_flags);
        ASSERT_TRUE(side);
        ASSERT_TRUE(side->exec("UPDATE catalog_meta SET value = 3 WHERE key = 'schema_version'"));
    }
    auto bytes = [&] {
        std::ifstream in(db, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    EXPECT_EQ(err(init_editor(db.string())),
              "Failed to init catalog: Database error: Unsupported catalog schema version 3 (this build supports up "
              "to 2); the catalog was left unchanged");
    EXPECT_EQ(bytes(), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"catalog.db"});
    EXPECT_TRUE(testing::cells_are_empty());
}

}  // namespace
}  // namespace corlith::api
