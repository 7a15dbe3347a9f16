/*
 * Loads a file for upload as bytes plus a stamp of size and modification time, derives its upload
 * name, and remembers which remote id each key received. The stamp ties the parts together:
 * read_source_file takes it from the open file, and UploadCache compares one kept with an entry
 * against the file on disk. The cache's methods share one map behind a mutex.
 */
#include "http/upload_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domain/text/utf8.hpp"

namespace corlith::http {
namespace {

// Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2'000'000'005.
FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

// Returns a reference into `source`, which must therefore outlive the result.
const std::string& source_path(const ports::PublishSource& source) {
    if (const auto* r = std::get_if<ports::PublishRendered>(&source)) return r->artifact_path;
    return std::get<ports::PublishOriginal>(source).asset_path;
}

std::expected<SourceFile, std::string> read_source_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    // Taken from the descriptor before the first read, so it describes the file that was opened,
    // and a write made during the read still shows as a later change.
    if (::fstat(fd, &st) < 0) {
        // close may overwrite errno, so the code is kept first.
        int e = errno;
        ::close(fd);
        return std::unexpected(std::string(std::strerror(e)));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string(std::strerror(EISDIR)));
    }
    SourceFile out;
    out.stamp = stamp_of(st);
    int error = 0;
    // Reads into `p` until it is full or the file ends; the bytes are not zero-filled first.
    auto fill = [&](char* p, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::read(fd, p + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error = errno;
                break;
            }
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    };
    // A file that reports size 0 is still read, by the append loop below.
    std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // The string ends up as long as `fill` reports, so a file that shrank comes out shorter than
    // `expected` and skips the loop.
    out.bytes.resize_and_overwrite(expected, fill);
    // A file that grew since fstat is read to its end.
    if (!error && out.bytes.size() == expected) {
        char more[65536];
        for (std::size_t n; !error && (n = fill(more, sizeof more)) > 0;) out.bytes.append(more, n);
    }
    ::close(fd);
    if (error) return std::unexpected(std::string(std::strerror(error)));
    return out;
}

std::string upload_file_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A path such as "a/b/" leaves an empty last component.
    if (last.empty() || last == "." || last == "..") return "photo";
    return text::repair_utf8(last);
}

std::optional<std::string> UploadCache::find_unchanged(const std::string& key, const std::string& path) const {
    std::optional<FileStamp> now;
    struct stat st {};
    // Looked up before locking, so a slow disk does not hold up other users of the cache.
    if (::stat(path.c_str(), &st) == 0) now = stamp_of(st);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (now && *now != it->second.stamp) return std::nullopt;
    return it->second.remote_id;
}

std::optional<std::string> UploadCache::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.remote_id;
}

void UploadCache::store(const std::string& key, std::string remote_id, FileStamp stamp) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(key, Entry{std::move(remote_id), stamp});
}

}  // namespace corlith::http
