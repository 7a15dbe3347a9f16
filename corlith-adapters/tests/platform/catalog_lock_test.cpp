// The catalog lock between processes (a forked child holds it) and within one process (holds are
// shared, whatever the path's spelling), and the lock file's life.
#include "platform/catalog_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "test_support/temp_folder.hpp"

namespace corlith::platform {
namespace {

namespace fs = std::filesystem;

// A child process that takes the lock on `db`, says so on a pipe and waits to be killed.
class OtherHolder {
public:
    explicit OtherHolder(const fs::path& db) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            auto taken = CatalogLock::acquire(db);
            const char answer = taken && taken->lock && taken->first ? 'y' : 'n';
            (void)!::write(fds[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char answer = 0;
        holding_ = pid_ > 0 && ::read(fds[0], &answer, 1) == 1 && answer == 'y';
        ::close(fds[0]);
    }
    ~OtherHolder() { kill(); }

    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }
    // Ends the child at once: no clean-up of its own runs.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// Whether a lock of its own on the file would be refused, as any other opener's would.
bool locked(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
}

TEST(CatalogLock, AnotherProcessIsRefusedWithTheHoldersIdUntilItEnds) {
    velquin::testing::TempFolder dir("velquin-lock");
    const fs::path db = dir / "catalog.db";
    OtherHolder other(db);
    ASSERT_TRUE(other.holding());

    auto refused = CatalogLock::acquire(db);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CatalogLockError::Kind::HeldElsewhere);
    EXPECT_EQ(refused.error().holder_pid, std::optional<std::int64_t>(other.pid()));

    // Killed, the holder leaves its file behind but not its lock.
    EXPECT_TRUE(locked(CatalogLock::lock_file(db)));
    other.kill();
    EXPECT_TRUE(fs::exists(CatalogLock::lock_file(db)));
    EXPECT_FALSE(locked(CatalogLock::lock_file(db)));
    auto taken = CatalogLock::acquire(db);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->lock);
    EXPECT_TRUE(taken->first);
    std::ifstream in(CatalogLock::lock_file(db));
    std::int64_t written = 0;
    in >> written;
    EXPECT_EQ(written, ::getpid());
}

// Every opener of one process shares its hold, also through another spelling of the path; the
// last one to let go removes the file, and the next taker is the first again.
TEST(CatalogLock, HoldsWithinAProcessAreSharedAndTheLastRemovesTheFile) {
    velquin::testing::TempFolder dir("velquin-lock");
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const fs::path db = dir / "real" / "catalog.db";

    auto first = CatalogLock::acquire(db);
    ASSERT_TRUE(first && first->lock);
    EXPECT_TRUE(first->first);
    auto second = CatalogLock::acquire(dir / "link" / "catalog.db");
    ASSERT_TRUE(second && second->lock);
    EXPECT_FALSE(second->first);

    first->lock.reset();
    EXPECT_TRUE(locked(CatalogLock::lock_file(db)));

    second->lock.reset();
    EXPECT_FALSE(fs::exists(CatalogLock::lock_file(db)));
    auto again = CatalogLock::acquire(db);
    ASSERT_TRUE(again && again->lock);
    EXPECT_TRUE(again->first);
}

// A folder that takes no file cannot hold the catalog's log either: no lock, and no error of its
// own, so that the catalog's open says what is wrong. A name that is a link is not followed.
TEST(CatalogLock, AFolderWithoutRoomForTheFileAndALinkInItsPlace) {
    velquin::testing::TempFolder dir("velquin-lock");
    if (::geteuid() != 0) {
        fs::create_directories(dir / "closed");
        fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec);
        auto taken = CatalogLock::acquire(dir / "closed" / "catalog.db");
        ASSERT_TRUE(taken);
        EXPECT_FALSE(taken->lock);
        fs::permissions(dir / "closed", fs::perms::owner_all);
    }
    fs::create_symlink(dir / "elsewhere", CatalogLock::lock_file(dir / "catalog.db"));
    auto linked = CatalogLock::acquire(dir / "catalog.db");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind, CatalogLockError::Kind::Io);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace corlith::platform
