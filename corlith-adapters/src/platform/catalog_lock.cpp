#include "platform/catalog_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <list>
#include <mutex>
#include <string>

namespace corlith::platform {

// One lock file this process holds, with the number of holds on it.
struct CatalogLock::Held {
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;
    std::filesystem::path path;
    int holds = 0;
};

namespace {

// The process's held locks, found again by the file's identity (not its spelling, which links and
// relative paths vary), so that a second opener in the process shares the hold instead of meeting
// its own lock. Never destroyed: holds may still be let go while static destructors run.
struct Registry {
    std::mutex mutex;
    std::list<CatalogLock::Held> held;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// A file that was removed, or replaced by another, after it was opened locks nothing any other
// opener would see.
bool still_named(const std::filesystem::path& path, const struct stat& opened) {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

// The holder writes its process id into the file once it has the lock.
std::optional<std::int64_t> read_holder(int fd) {
    char text[32];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    if (n <= 0) return std::nullopt;
    std::int64_t pid = 0;
    const auto [end, ec] = std::from_chars(text, text + n, pid);
    if (ec != std::errc() || end == text || pid <= 0) return std::nullopt;
    return pid;
}

void write_holder(int fd) {
    char text[24];
    char* end = std::to_chars(text, text + sizeof text - 1, static_cast<std::int64_t>(::getpid())).ptr;
    *end++ = '\n';
    // Without it the lock still holds; a refused opener then cannot name this process.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text, static_cast<std::size_t>(end - text), 0);
}

std::unexpected<CatalogLockError> io_failure(int error) {
    return std::unexpected(CatalogLockError{CatalogLockError::Kind::Io, std::nullopt, std::error_code(error, std::generic_category())});
}

}  // namespace

std::filesystem::path CatalogLock::lock_file(const std::filesystem::path& database) {
    std::filesystem::path path = database;
    path += "-lock";
    return path;
}

std::expected<CatalogLock::Taken, CatalogLockError> CatalogLock::acquire(const std::filesystem::path& database) {
    const std::filesystem::path path = lock_file(database);
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    // A holder that lets go removes its file; one opened just before that is tried again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Close-on-exec: a program started from here (the browser of a sign-in) must not keep the
        // lock after this process ends.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno == EROFS || errno == EACCES) return Taken{};
            return io_failure(errno);
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            return io_failure(error);
        }
        for (Held& h : r.held) {
            if (h.device == opened.st_dev && h.inode == opened.st_ino) {
                ::close(fd);
                ++h.holds;
                return Taken{std::shared_ptr<CatalogLock>(new CatalogLock(&h)), false};
            }
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                CatalogLockError held{CatalogLockError::Kind::HeldElsewhere, read_holder(fd), {}};
                ::close(fd);
                return std::unexpected(held);
            }
            ::close(fd);
            if (error == EINTR) continue;
            return io_failure(error);
        }
        if (!still_named(path, opened)) {
            ::close(fd);
            continue;
        }
        write_holder(fd);
        Held& h = r.held.emplace_back(Held{opened.st_dev, opened.st_ino, fd, path, 1});
        return Taken{std::shared_ptr<CatalogLock>(new CatalogLock(&h)), true};
    }
    return io_failure(EAGAIN);
}

CatalogLock::~CatalogLock() {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    if (--held_->holds > 0) return;
    // Removed while still locked, so no other process can take a lock on the name meanwhile and
    // lose it to the removal; one that opened it before sees that it is gone and opens afresh.
    struct stat opened {};
    if (::fstat(held_->fd, &opened) == 0 && still_named(held_->path, opened)) ::unlink(held_->path.c_str());
    ::close(held_->fd);
    r.held.remove_if([this](const Held& h) { return &h == held_; });
}

}  // namespace corlith::platform
