// One running program per catalog: an exclusive lock (flock) on a file beside the database, held
// for as long as the process works on it. The kernel drops the lock when the process ends, however
// it ends, so a crash or a kill never leaves a catalog locked. Within one process the lock is
// shared: the stores of one process, and a second start-up in it, open the catalog again freely.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace corlith::platform {

struct CatalogLockError {
    enum class Kind : std::uint8_t { HeldElsewhere, Io };
    Kind kind = Kind::Io;
    std::optional<std::int64_t> holder_pid;  // HeldElsewhere: the holder's process id, when it could be read
    std::error_code io;                      // Io: why the lock file could not be used
};

class CatalogLock {
public:
    struct Taken {
        // No lock when the folder cannot take a file (read-only medium or folder): nothing can
        // write the catalog there either, and its open says so.
        std::shared_ptr<CatalogLock> lock;
        // No other hold of this process: whatever the catalog's stores record as under way was
        // left by a process that has ended.
        bool first = false;
    };

    // "<database>-lock", beside the database.
    static std::filesystem::path lock_file(const std::filesystem::path& database);

    // The lock of the catalog at `database`: taken, shared with this process's own hold, or
    // refused because another process holds it.
    [[nodiscard]] static std::expected<Taken, CatalogLockError> acquire(const std::filesystem::path& database);

    // The process's last hold removes the lock file, then lets the lock go.
    ~CatalogLock();
    CatalogLock(const CatalogLock&) = delete;
    CatalogLock& operator=(const CatalogLock&) = delete;

    struct Held;

private:
    explicit CatalogLock(Held* held) : held_(held) {}
    Held* held_;
};

}  // namespace corlith::platform
