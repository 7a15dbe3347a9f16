// The import's file operations on real folders: the walk and what it lists, hashed copies and their
// cancellation, moves that never replace, the replacing move with its backup, removal and flushes.
#include "platform/fs_import_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform_test_support.hpp"

namespace corlith::platform {
namespace {

namespace fs = std::filesystem;
using ports::ImportIoError;
using testing::hex;
using testing::read_file;
using testing::sha256_hex;
using testing::TempDir;
using testing::write_file;

std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().display(); }

struct FsImportIoTest : ::testing::Test {
    TempDir dir;
    FsImportIo io;
};

TEST_F(FsImportIoTest, CopyGivesTheDigestOfTheBytesAndHashFileAgrees) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* sha256;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Spans sixteen 64 KiB blocks, the last one partly filled.
        {"million a", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"one block", std::string(65'536, '\x7f'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = dir / "src" / c.name;
        const fs::path dst = dir / "deep" / "er" / c.name;  // missing parents are created
        write_file(src, c.bytes);
        std::atomic<bool> cancel{false};
        auto copied = io.copy_with_hash(src, dst, cancel);
        ASSERT_TRUE(copied) << error_text(copied);
        EXPECT_EQ(hex(copied->sha256), c.sha256 ? std::string(c.sha256) : sha256_hex(c.bytes));
        EXPECT_EQ(copied->size, c.bytes.size());
        EXPECT_EQ(read_file(dst), c.bytes);
        auto hashed = io.hash_file(dst);
        ASSERT_TRUE(hashed) << error_text(hashed);
        EXPECT_EQ(*hashed, *copied);
    }
}

TEST_F(FsImportIoTest, CopyErrorsAreIoErrors) {
    std::atomic<bool> cancel{false};
    EXPECT_EQ(error_text(io.copy_with_hash(dir / "missing", dir / "out", cancel)),
              "io error: No such file or directory");
    write_file(dir / "src", "x");
    write_file(dir / "file", "x");
    // The destination's parent is a file.
    EXPECT_EQ(io.copy_with_hash(dir / "src", dir / "file" / "out", cancel).error().kind, ImportIoError::Kind::Io);
    EXPECT_EQ(error_text(io.hash_file(dir / "missing")), "io error: No such file or directory");
}

TEST_F(FsImportIoTest, CancelBeforeTheFirstReadLeavesAnEmptyDestination) {
    write_file(dir / "src", std::string(200'000, 'z'));
    std::atomic<bool> cancel{true};
    auto r = io.copy_with_hash(dir / "src", dir / "dst", cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ImportIoError::interrupted());
    EXPECT_EQ(r.error().display(), "copy interrupted");
    ASSERT_TRUE(fs::exists(dir / "dst"));
    EXPECT_EQ(fs::file_size(dir / "dst"), 0u);
}

// The source is a pipe whose writer sets the flag after the first block and never ends the stream
// until the copy has returned: the copy can only stop by seeing the flag, within a block or two.
TEST_F(FsImportIoTest, CancelDuringACopyStopsWithinABlock) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> cancel{false};
    std::atomic<bool> copy_returned{false};
    const std::string block(65'536, 'q');
    // The copy may have closed the pipe before the second write.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        cancel = true;
        // Enough to wake a read that is already waiting; the pipe may not take all of it.
        (void)::write(fd, block.data(), 4096);
        while (!copy_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::close(fd);
    });
    auto r = io.copy_with_hash(fifo, dir / "dst", cancel);
    copy_returned = true;
    writer.join();
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ImportIoError::interrupted());
    const std::string partial = read_file(dir / "dst");
    EXPECT_LE(partial.size(), block.size() + 4096);
    EXPECT_EQ(partial, std::string(partial.size(), 'q'));
}

// What the walk lists from a card-like tree, in the order of the platform's own recursive walk.
TEST_F(FsImportIoTest, WalkListsRegularFilesDepthFirstAndStaysInsideTheSource) {
    const fs::path card = dir / "card";
    const std::vector<std::string> files = {
        "DCIM/100CANON/IMG_0001.CR3",
        "DCIM/100CANON/IMG_0001.JPG",
        "DCIM/101CANON/deeper/still/IMG_0002.NEF",
        "DCIM/日本語の写真.jpg",
        "DCIM/Ελληνικά.JPG",
        "DCIM/עברית.cr2",
        "DCIM/emoji 📷.jpeg",
        "DCIM/back\\slash.jpg",  // an ordinary character in a Linux name
        ".hidden.txt",
        "MISC/notes.xmp",
    };
    for (const std::string& f : files) write_file(card / f, f);
    write_file(dir / "outside.jpg", "outside");
    fs::create_directories(card / "empty");
    fs::create_symlink("../101CANON/deeper/still/IMG_0002.NEF", card / "DCIM/100CANON/inner_link.jpg");  // inside: listed
    fs::create_directories(card / "DCIM/100CANON/sub");
    fs::create_symlink("../../../outside.jpg", card / "DCIM/outer_link.jpg");      // outside: skipped
    fs::create_symlink("100CANON", card / "DCIM/folder_link");                     // not followed
    fs::create_symlink("nowhere.jpg", card / "DCIM/dangling.jpg");                 // skipped
    ASSERT_EQ(::mkfifo((card / "DCIM/pipe.jpg").c_str(), 0600), 0);                // not a file
    fs::create_symlink(card, dir / "card_link");                                   // the root itself is followed

    auto listed = io.check_source_volume(dir / "card_link");
    ASSERT_TRUE(listed) << error_text(listed);

    std::vector<std::string> expected;
    for (auto it = fs::recursive_directory_iterator(card); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(card).native();
        if (it->is_regular_file() && !it->is_symlink()) expected.push_back(rel);
        if (rel == "DCIM/100CANON/inner_link.jpg") expected.push_back(rel);
    }
    std::vector<std::string> got;
    for (const SourceFile& f : *listed) {
        got.push_back(f.relative_path);
        EXPECT_EQ(f.path, dir / "card_link" / f.relative_path);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), files.size() + 1);
}

TEST_F(FsImportIoTest, RelativePathsAreSlashSeparatedFromTheRootAndValidText) {
    write_file(dir / "D" / "DCIM" / "100CANON" / "IMG_1.CR3", "raw");
    const std::string bad_name = "IMG_\xff\xfe.JPG";
    write_file(dir / "D" / "DCIM" / bad_name, "jpeg");
    auto listed = io.check_source_volume(dir / "D" / "DCIM/");  // a trailing slash changes nothing
    ASSERT_TRUE(listed) << error_text(listed);
    ASSERT_EQ(listed->size(), 2u);
    std::sort(listed->begin(), listed->end(),
              [](const SourceFile& a, const SourceFile& b) { return a.relative_path < b.relative_path; });
    EXPECT_EQ((*listed)[0].relative_path, "100CANON/IMG_1.CR3");
    EXPECT_EQ((*listed)[1].relative_path, "IMG_\xEF\xBF\xBD\xEF\xBF\xBD.JPG");
    EXPECT_EQ((*listed)[1].path.filename().native(), bad_name);  // the path keeps the real bytes
}

TEST_F(FsImportIoTest, SourceRootErrors) {
    write_file(dir / "file.jpg", "x");
    const std::string missing = (dir / "no card").native();
    const std::string file = (dir / "file.jpg").native();
    auto a = io.check_source_volume(missing);
    auto b = io.check_source_volume(file);
    EXPECT_EQ(error_text(a), "io error: source volume not found: " + missing);
    EXPECT_EQ(a.error().io.code, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(error_text(b), "io error: source volume is not a directory: " + file);
    EXPECT_EQ(b.error().io.code, std::make_error_code(std::errc::not_a_directory));
}

// A folder the walk cannot read is listed with the reason and passed over; the rest is listed. The
// root itself must be readable.
TEST_F(FsImportIoTest, AnUnreadableFolderIsListedAsSuchAndTheWalkGoesOn) {
    write_file(dir / "card" / "DCIM" / "locked" / "a.jpg", "x");
    write_file(dir / "card" / "DCIM" / "locked" / "deeper" / "b.jpg", "x");
    write_file(dir / "card" / "DCIM" / "open.jpg", "x");
    write_file(dir / "card" / "z.jpg", "x");
    fs::permissions(dir / "card" / "DCIM" / "locked", fs::perms::none);
    ports::ImportIoResult<std::vector<SourceFile>> listed, sealed;
    {
        testing::PermissionsBind bind;
        ASSERT_TRUE(bind.binding());
        listed = io.check_source_volume(dir / "card");
        sealed = io.check_source_volume(dir / "card" / "DCIM" / "locked");
    }
    fs::permissions(dir / "card" / "DCIM" / "locked", fs::perms::owner_all);
    ASSERT_TRUE(listed) << error_text(listed);
    std::vector<SourceFile> sorted = *listed;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
    const std::vector<SourceFile> expected = {
        {"DCIM/locked", dir / "card" / "DCIM" / "locked", "io error: Permission denied"},
        {"DCIM/open.jpg", dir / "card" / "DCIM" / "open.jpg", std::nullopt},
        {"z.jpg", dir / "card" / "z.jpg", std::nullopt},
    };
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(error_text(sealed), "io error: " + (dir / "card" / "DCIM" / "locked").native() + ": Permission denied");
}

TEST_F(FsImportIoTest, StagingFolderAndFolders) {
    auto staging = io.import_temp_dir(dir / "photos" / "2026");
    ASSERT_TRUE(staging) << error_text(staging);
    EXPECT_EQ(*staging, dir / "photos" / "2026" / ".import-temp");
    EXPECT_TRUE(fs::is_directory(*staging));
    EXPECT_TRUE(io.create_dir_all(*staging));  // existing is fine
    write_file(dir / "file", "x");
    EXPECT_FALSE(io.create_dir_all(dir / "file" / "sub"));
    EXPECT_TRUE(io.path_exists(dir / "file"));
    EXPECT_TRUE(io.path_exists(dir / "photos"));
    EXPECT_FALSE(io.path_exists(dir / "nothing"));
}

TEST_F(FsImportIoTest, MoveNeverReplacesWhatIsThere) {
    write_file(dir / "taken.jpg", "old");
    fs::create_directories(dir / "folder.jpg" / "inside");
    fs::create_symlink("nowhere", dir / "dangling.jpg");
    struct Case {
        const char* destination;
        const char* error;
    };
    const Case cases[] = {
        {"taken.jpg", "io error: File exists"},
        {"folder.jpg", "io error: File exists"},
        {"dangling.jpg", "io error: File exists"},
        {"new/sub/free.jpg", "ok"},  // parents are created
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        write_file(dir / "staged", "new");
        auto r = io.move_with_backup(dir / "staged", dir / c.destination);
        EXPECT_EQ(error_text(r), c.error);
        if (r) {
            EXPECT_FALSE(fs::exists(dir / "staged"));
            EXPECT_EQ(read_file(dir / c.destination), "new");
        } else {
            EXPECT_TRUE(r.error().io.code == std::errc::file_exists);
            EXPECT_EQ(read_file(dir / "staged"), "new");  // the source stays where it was
        }
    }
    EXPECT_EQ(read_file(dir / "taken.jpg"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "folder.jpg" / "inside"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.jpg"));
}

TEST_F(FsImportIoTest, ReplacingMoveKeepsAFolderInTheWayUnderItsBackupName) {
    // A file is replaced by the rename itself; nothing else is left behind.
    write_file(dir / "a.jpg", "old");
    write_file(dir / "staged", "new");
    ASSERT_TRUE(move_replacing_with_backup(dir / "staged", dir / "a.jpg"));
    EXPECT_EQ(read_file(dir / "a.jpg"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A folder is renamed aside (the first free number), the file put in its place, and the
    // backup, deleted as a file, stays.
    fs::create_directories(dir / "b.jpg" / "kept");
    fs::create_directories(dir / "b.jpg.move-backup-0");
    write_file(dir / "staged", "new b");
    ASSERT_TRUE(move_replacing_with_backup(dir / "staged", dir / "b.jpg"));
    EXPECT_EQ(read_file(dir / "b.jpg"), "new b");
    EXPECT_TRUE(fs::is_directory(dir / "b.jpg.move-backup-1" / "kept"));
    EXPECT_FALSE(fs::exists(dir / "staged"));

    // A missing source: the rename's own error, the destination untouched.
    EXPECT_EQ(error_text(move_replacing_with_backup(dir / "gone", dir / "c.jpg")),
              "io error: No such file or directory");
}

TEST_F(FsImportIoTest, RemovePath) {
    write_file(dir / "file", "x");
    write_file(dir / "tree" / "a" / "b" / "c.jpg", "x");
    fs::create_directories(dir / "empty");
    for (const char* p : {"file", "tree", "empty", "missing"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(io.remove_path(dir / p));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / p)));
    }
}

// Each file is flushed on its own and then dropped from the cache, each folder flushed, up to 16
// paths at once; the first failure in the paths' order is the answer.
TEST_F(FsImportIoTest, FlushMakesEachFileDurableThenDropsItAtMostSixteenAtOnce) {
    auto calls = std::make_shared<testing::RecordingCalls>(16);
    const FsImportIo recorded(calls);
    std::vector<fs::path> paths;
    for (int i = 0; i < 40; ++i) {
        paths.push_back(dir / ("f" + std::to_string(i)));
        write_file(paths.back(), "data " + std::to_string(i));
    }
    paths.push_back(dir.path());
    EXPECT_TRUE(recorded.flush({}));
    ASSERT_TRUE(recorded.flush(paths));
    for (std::size_t i = 0; i + 1 < paths.size(); ++i)
        EXPECT_EQ(calls->ops_on(paths[i]), (std::vector<std::string>{"fdatasync", "drop"})) << paths[i];
    EXPECT_EQ(calls->ops_on(dir.path()), std::vector<std::string>{"fsync"});
    EXPECT_EQ(calls->most_in_flight(), 16u);

    write_file(dir / "file", "x");  // a path below it fails as not a folder, after the missing one
    for (std::vector<fs::path> with_missing : {std::vector<fs::path>{dir / "missing"}, paths}) {
        with_missing.insert(with_missing.begin() + 1, dir / "missing");
        with_missing.push_back(dir / "file" / "below a file");
        EXPECT_EQ(error_text(io.flush(with_missing)), "io error: No such file or directory");
    }
}

}  // namespace
}  // namespace corlith::platform
