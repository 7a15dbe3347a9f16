// The import's file operations on the local file system: listing a source tree, staging, copying
// with a SHA-256 digest in 64 KiB blocks, hashing, moving into place and removing. Holds no state.
#pragma once

#include <filesystem>
#include <vector>

#include "application/ports/import_io_port.hpp"

namespace corlith::platform {

using ports::FileDigest;
using ports::ImportIoResult;
using ports::SourceFile;

class FsImportIo final : public ports::ImportIoPort {
public:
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
    [[nodiscard]] ImportIoResult<FileDigest> hash_file(const std::filesystem::path& path) const override;
    [[nodiscard]] ImportIoResult<void> move_with_backup(const std::filesystem::path& source,
                                          const std::filesystem::path& destination) const override;
    [[nodiscard]] ImportIoResult<void> remove_path(const std::filesystem::path& path) const override;
    [[nodiscard]] ImportIoResult<void> flush(const std::vector<std::filesystem::path>& paths) const override;
};

// The move where the file system cannot refuse to replace: the platform rename, which replaces a
// file; when something it cannot replace is in the way (a folder), that is renamed aside to
// "<name>.move-backup-<n>", the source put in its place and the backup deleted as a file.
[[nodiscard]] ImportIoResult<void> move_replacing_with_backup(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

}  // namespace corlith::platform
