// What both cloud publishers share about the files they upload: reading a source whole, its
// upload name, and the cache of items uploaded before in this process.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "application/ports/publish_records.hpp"

namespace corlith::http {

// Size and modification time of a file as it was read.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct SourceFile {
    std::string bytes;
    FileStamp stamp;
};

// The artifact of a rendered source, the asset of an original one.
const std::string& source_path(const ports::PublishSource& source);

// The whole file, or the system's description of why it could not be read.
[[nodiscard]] std::expected<SourceFile, std::string> read_source_file(const std::string& path);

// The last component of the path (ill-formed UTF-8 replaced), or "photo" when there is none.
std::string upload_file_name(std::string_view path);

// Idempotency key to the remote id of the item uploaded under it. An entry also remembers the
// stamp of the file it was made from, so a file that was exported again under the same key is
// uploaded again instead of being reported as published already.
class UploadCache {
public:
    // The remembered id, unless the file at `path` now has another size or modification time. A
    // file that cannot be looked at keeps its entry: nothing is read for a known key.
    std::optional<std::string> find_unchanged(const std::string& key, const std::string& path) const;
    // The remembered id whatever the file.
    std::optional<std::string> find(const std::string& key) const;
    void store(const std::string& key, std::string remote_id, FileStamp stamp);

private:
    struct Entry {
        std::string remote_id;
        FileStamp stamp;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corlith::http
