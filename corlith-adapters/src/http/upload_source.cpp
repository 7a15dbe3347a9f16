#include "http/upload_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domain/image/utf8.hpp"

namespace corlith::http {
namespace {

FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

const std::string& source_path(const ports::PublishSource& source) {
    if (const auto* r = std::get_if<ports::PublishRendered>(&source)) return r->artifact_path;
    return std::get<ports::PublishOriginal>(source).asset_path;
}

std::expected<SourceFile, std::string> read_source_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) < 0) {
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
    // Sized from the file, grown when it turns out longer.
    out.bytes.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
    std::size_t used = 0;
    for (;;) {
        if (used == out.bytes.size()) out.bytes.resize(used + 65536);
        ssize_t n = ::read(fd, out.bytes.data() + used, out.bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(e)));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.bytes.resize(used);
    return out;
}

std::string upload_file_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return "photo";
    return image::utf8::repair(last);
}

std::optional<std::string> UploadCache::find_unchanged(const std::string& key, const std::string& path) const {
    std::optional<FileStamp> now;
    struct stat st {};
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
