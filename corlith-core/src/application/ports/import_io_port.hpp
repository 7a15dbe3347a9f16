// The editing core's port for every file operation of camera and card import. The implementation
// holds no state: any number of calls may run at once.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <vector>

#include "application/ports/import_records.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using errors::ImportIoError;

template <class T>
using ImportIoResult = std::expected<T, ImportIoError>;

class ImportIoPort {
public:
    virtual ~ImportIoPort() = default;

    // Every regular file under the source root, and each folder below it that cannot be read, or
    // the error for a root that is missing, is no directory or cannot be read.
    [[nodiscard]] virtual ImportIoResult<std::vector<SourceFile>> check_source_volume(const std::filesystem::path& root) const = 0;
    // Creates the staging folder inside the destination root and gives its path.
    [[nodiscard]] virtual ImportIoResult<std::filesystem::path> import_temp_dir(const std::filesystem::path& destination_root) const = 0;
    // The folder and its missing parents; an existing folder is success.
    [[nodiscard]] virtual ImportIoResult<void> create_dir_all(const std::filesystem::path& path) const = 0;
    virtual bool path_exists(const std::filesystem::path& path) const = 0;
    // The digest of the bytes copied; Interrupted once `cancel` is seen set.
    [[nodiscard]] virtual ImportIoResult<FileDigest> copy_with_hash(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      const std::atomic<bool>& cancel) const = 0;
    [[nodiscard]] virtual ImportIoResult<FileDigest> hash_file(const std::filesystem::path& path) const = 0;
    // Moves the source into place without replacing anything that is there (an existing destination
    // is the file-exists error); where the file system cannot refuse, whatever was at the
    // destination is kept aside until the move has succeeded.
    [[nodiscard]] virtual ImportIoResult<void> move_with_backup(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination) const = 0;
    // A missing path is removed already.
    [[nodiscard]] virtual ImportIoResult<void> remove_path(const std::filesystem::path& path) const = 0;
    // Makes the named files and folders durable: a file's data, a folder's entries. A flushed file
    // is read back from the medium, not from a cache the copy filled. The import flushes each group
    // of copies before verifying them, and their folders after the moves.
    [[nodiscard]] virtual ImportIoResult<void> flush(const std::vector<std::filesystem::path>& paths) const = 0;
};

}  // namespace corlith::ports
