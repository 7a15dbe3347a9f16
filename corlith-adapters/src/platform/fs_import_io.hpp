// The import's file operations on the local file system: listing a source tree, staging, copying
// with a SHA-256 digest in 64 KiB blocks, flushing, hashing, moving into place and removing. Holds
// no state but the table of system calls its flushes and verifies go through.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "application/ports/import_io_port.hpp"

namespace corlith::platform {

using ports::FileDigest;
using ports::ImportIoResult;
using ports::SourceFile;

// The system calls by which a flush reaches the medium and a verify reads what it holds; by default
// the kernel's. A test puts a recorder in their place to see their order. Any number of calls may
// run at once.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int open(const char* path, int flags) const;
    virtual int fdatasync(int fd) const;
    virtual int fsync(int fd) const;
    virtual int fadvise(int fd, int advice) const;  // posix_fadvise over the whole file
    virtual ssize_t read(int fd, void* buf, std::size_t n) const;
};

class FsImportIo final : public ports::ImportIoPort {
public:
    FsImportIo();
    explicit FsImportIo(std::shared_ptr<const FileCalls> calls);

    // Regular files below the root, depth first in the order each folder lists them. Links below the
    // root are not followed into folders; a link to a file counts when its target lies inside the
    // source root, so an import never reaches files the source does not hold. A folder below the
    // root that cannot be read is listed as unreadable, with the reason, and the walk goes on.
    [[nodiscard]] ImportIoResult<std::vector<SourceFile>> check_source_volume(const std::filesystem::path& root) const override;
    [[nodiscard]] ImportIoResult<std::filesystem::path> import_temp_dir(const std::filesystem::path& destination_root) const override;
    [[nodiscard]] ImportIoResult<void> create_dir_all(const std::filesystem::path& path) const override;
    bool path_exists(const std::filesystem::path& path) const override;
    [[nodiscard]] ImportIoResult<FileDigest> copy_with_hash(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              const std::atomic<bool>& cancel) const override;
    // Reads the file from the start; after a flush that is what the medium holds.
    [[nodiscard]] ImportIoResult<FileDigest> hash_file(const std::filesystem::path& path) const override;
    [[nodiscard]] ImportIoResult<void> move_with_backup(const std::filesystem::path& source,
                                          const std::filesystem::path& destination) const override;
    [[nodiscard]] ImportIoResult<void> remove_path(const std::filesystem::path& path) const override;
    // Each file's data with fdatasync, after which its pages are dropped from the page cache, so a
    // later read comes from the medium; a folder's entries with fsync. Up to 16 paths at once: only
    // these files are written out (a file system's whole flush would wait for every other writer's
    // data), and the file system joins flushes that wait together into one journal commit.
    [[nodiscard]] ImportIoResult<void> flush(const std::vector<std::filesystem::path>& paths) const override;

private:
    std::shared_ptr<const FileCalls> calls_;
};

// The move where the file system cannot refuse to replace: the platform rename, which replaces a
// file; when something it cannot replace is in the way (a folder), that is renamed aside to
// "<name>.move-backup-<n>", the source put in its place and the backup deleted as a file.
[[nodiscard]] ImportIoResult<void> move_replacing_with_backup(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

}  // namespace corlith::platform
