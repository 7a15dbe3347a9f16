#include "platform/fs_import_io.hpp"
#include "platform/real_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "domain/text/utf8.hpp"

namespace corlith::platform {

namespace {

namespace fs = std::filesystem;
using errors::ImportIoError;
using errors::IoError;

constexpr std::size_t block_size = 65'536;
// A large copy is handed to write-back every so many bytes while it is still being copied, so the
// flush that follows finds little left to write and the disk works while the digest is computed.
constexpr std::uint64_t writeback_step = std::uint64_t{8} << 20;
// Flushes in flight at once: enough that the file system commits many files' flushes together and
// the disk has a queue to work on, few enough that a large group does not start a thread per file.
constexpr std::size_t flushes_in_flight = 16;

std::error_code errno_code(int err) { return {err, std::system_category()}; }
ImportIoError os_error(std::error_code ec) { return ImportIoError::io_error(IoError::from(ec)); }
ImportIoError os_error() { return os_error(errno_code(errno)); }
ImportIoError os_error_text(std::errc kind, std::string text) {
    return ImportIoError::io_error(IoError::with_text(std::make_error_code(kind), std::move(text)));
}

std::string path_text(const fs::path& p) { return text::repair_utf8(p.native()); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Closes now and returns what close reports: a write error the kernel kept until then.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// SHA-256 through OpenSSL's EVP interface; the algorithm is fetched once per process rather than
// looked up again for every file.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, md(), nullptr) == 1; }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return ok_; }
    void update(const void* data, std::size_t n) { ok_ = ok_ && EVP_DigestUpdate(ctx_, data, n) == 1; }
    bool finish(std::array<std::uint8_t, 32>& out) {
        unsigned len = 0;
        ok_ = ok_ && EVP_DigestFinal_ex(ctx_, out.data(), &len) == 1 && len == out.size();
        return ok_;
    }

private:
    static const EVP_MD* md() {
        static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }

    EVP_MD_CTX* ctx_;
    bool ok_ = false;
};

ImportIoError digest_error() { return os_error_text(std::errc::not_supported, "SHA-256 is not available"); }

// read(2), again when a signal interrupted it before anything was read.
ssize_t read_some(const FileCalls& calls, int fd, void* buf, std::size_t n) {
    for (;;) {
        const ssize_t r = calls.read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

ImportIoResult<void> write_all(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error());
        }
        if (w == 0) return std::unexpected(os_error_text(std::errc::io_error, "failed to write whole buffer"));
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// The digest of everything left to read from `fd`.
ImportIoResult<std::array<std::uint8_t, 32>> digest_of(const FileCalls& calls, int fd) {
    std::vector<std::uint8_t> buf(block_size);
    Sha256 sha;
    if (!sha.ok()) return std::unexpected(digest_error());
    for (;;) {
        const ssize_t n = read_some(calls, fd, buf.data(), buf.size());
        if (n < 0) return std::unexpected(os_error());
        if (n == 0) break;
        sha.update(buf.data(), static_cast<std::size_t>(n));
    }
    std::array<std::uint8_t, 32> out{};
    if (!sha.finish(out)) return std::unexpected(digest_error());
    return out;
}

std::string join(const std::string& base, const std::string& rel) {
    if (base.empty() || base.back() == '/') return base + rel;
    return base + "/" + rel;
}

// `target` is `inside` or lies below it (both canonical).
bool lies_inside(const std::string& target, const std::string& inside) {
    if (!target.starts_with(inside)) return false;
    return target.size() == inside.size() || inside.back() == '/' || target[inside.size()] == '/';
}

// One folder of the walk: its path from the root and its entries in listing order.
struct Level {
    std::string rel;
    std::vector<std::pair<std::string, unsigned char>> entries;
    std::size_t next = 0;
};

ImportIoError walk_error(int err, const std::string& folder) {
    const std::error_code ec = errno_code(err);
    return ImportIoError::io_error(IoError::with_text(ec, path_text(folder) + ": " + ec.message()));
}

// Reads a whole folder at once, so one folder handle is open at a time however deep the tree is.
ImportIoResult<void> list_folder(const std::string& full, Level& level) {
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) return std::unexpected(walk_error(errno, full));
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        level.entries.emplace_back(std::string(name), e->d_type);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(walk_error(err, full));
    return {};
}

unsigned char type_of(mode_t mode) {
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISLNK(mode)) return DT_LNK;
    return DT_UNKNOWN;
}

const FileCalls& kernel_calls() {
    static const FileCalls calls;
    return calls;
}

// Makes one path durable and gives 0 or the errno of what failed. A file's pages are clean once
// its data is flushed, so dropping them then leaves the cache without the copy; advice only.
int flush_one(const FileCalls& calls, const fs::path& path) {
    Fd fd(calls.open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return calls.fsync(fd.get()) == 0 ? 0 : errno;
    if (calls.fdatasync(fd.get()) != 0) return errno;
    (void)calls.fadvise(fd.get(), POSIX_FADV_DONTNEED);
    return 0;
}

}  // namespace

int FileCalls::open(const char* path, int flags) const { return ::open(path, flags); }
int FileCalls::fdatasync(int fd) const { return ::fdatasync(fd); }
int FileCalls::fsync(int fd) const { return ::fsync(fd); }
int FileCalls::fadvise(int fd, int advice) const { return ::posix_fadvise(fd, 0, 0, advice); }
ssize_t FileCalls::read(int fd, void* buf, std::size_t n) const { return ::read(fd, buf, n); }

FsImportIo::FsImportIo() : calls_(std::shared_ptr<const FileCalls>(), &kernel_calls()) {}
FsImportIo::FsImportIo(std::shared_ptr<const FileCalls> calls) : calls_(std::move(calls)) {}

ImportIoResult<std::vector<SourceFile>> FsImportIo::check_source_volume(const fs::path& root) const {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        // A loop of links or a folder without search permission is there, but cannot be read.
        if (errno != ENOENT && errno != ENOTDIR) {
            const std::error_code ec = errno_code(errno);
            return std::unexpected(ImportIoError::io_error(
                IoError::with_text(ec, "source volume cannot be read: " + path_text(root) + ": " + ec.message())));
        }
        return std::unexpected(
            os_error_text(std::errc::no_such_file_or_directory, "source volume not found: " + path_text(root)));
    }
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(os_error_text(std::errc::not_a_directory,
                                             "source volume is not a directory: " + path_text(root)));

    const std::string& base = root.native();
    std::string inside = canonical_text(base);
    if (inside.empty()) inside = base;

    std::vector<SourceFile> out;
    std::vector<Level> stack(1);
    if (auto r = list_folder(base, stack.back()); !r) return std::unexpected(r.error());
    // Depth first, each folder entered where the listing meets it, with an explicit stack so that
    // no depth of tree can exhaust the call stack.
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        auto [name, type] = std::move(top.entries[top.next++]);
        std::string rel = top.rel.empty() ? std::move(name) : top.rel + "/" + name;
        std::string full = join(base, rel);
        if (type == DT_UNKNOWN) {
            struct stat lst {};
            if (::lstat(full.c_str(), &lst) != 0) continue;
            type = type_of(lst.st_mode);
        }
        if (type == DT_DIR) {
            Level below{std::move(rel), {}, 0};
            if (auto r = list_folder(full, below); !r) {
                // One folder the walk cannot read costs its contents, not the whole import.
                out.push_back({text::repair_utf8(below.rel), fs::path(std::move(full)), os_error(r.error().io.code).display()});
                continue;
            }
            stack.push_back(std::move(below));
            continue;
        }
        if (type == DT_LNK) {
            struct stat target {};
            if (::stat(full.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
            if (!lies_inside(canonical_text(full), inside)) continue;
        } else if (type != DT_REG) {
            continue;
        }
        out.push_back({text::repair_utf8(rel), fs::path(std::move(full))});
    }
    return out;
}

ImportIoResult<fs::path> FsImportIo::import_temp_dir(const fs::path& destination_root) const {
    fs::path staging = destination_root / ".import-temp";
    if (auto r = create_dir_all(staging); !r) return std::unexpected(r.error());
    return staging;
}

ImportIoResult<void> FsImportIo::create_dir_all(const fs::path& path) const {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
}

bool FsImportIo::path_exists(const fs::path& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

ImportIoResult<FileDigest> FsImportIo::copy_with_hash(const fs::path& source, const fs::path& destination,
                                                      const std::atomic<bool>& cancel) const {
    if (destination.has_parent_path()) {
        if (auto r = create_dir_all(destination.parent_path()); !r) return std::unexpected(r.error());
    }
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return std::unexpected(os_error());
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.ok()) return std::unexpected(os_error());
    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<std::uint8_t> buf(block_size);
    Sha256 sha;
    if (!sha.ok()) return std::unexpected(digest_error());
    std::uint64_t copied = 0;
    std::uint64_t handed_to_writeback = 0;
    for (;;) {
        if (cancel.load()) return std::unexpected(ImportIoError::interrupted());
        const ssize_t n = read_some(kernel_calls(), in.get(), buf.data(), buf.size());
        if (n < 0) return std::unexpected(os_error());
        if (n == 0) break;
        sha.update(buf.data(), static_cast<std::size_t>(n));
        if (auto w = write_all(out.get(), buf.data(), static_cast<std::size_t>(n)); !w)
            return std::unexpected(w.error());
        copied += static_cast<std::uint64_t>(n);
        if (copied - handed_to_writeback >= writeback_step) {
            // Advice only: a file system without it simply writes back later.
            (void)::sync_file_range(out.get(), static_cast<off_t>(handed_to_writeback),
                                    static_cast<off_t>(copied - handed_to_writeback), SYNC_FILE_RANGE_WRITE);
            handed_to_writeback = copied;
        }
    }
    FileDigest digest;
    if (!sha.finish(digest.sha256)) return std::unexpected(digest_error());
    digest.size = copied;
    if (out.close() != 0) return std::unexpected(os_error());
    return digest;
}

ImportIoResult<FileDigest> FsImportIo::hash_file(const fs::path& path) const {
    Fd in(calls_->open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return std::unexpected(os_error());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(os_error());
    // Read ahead of the hash: a flushed copy comes from the medium, no longer from the cache.
    (void)calls_->fadvise(in.get(), POSIX_FADV_SEQUENTIAL);
    (void)calls_->fadvise(in.get(), POSIX_FADV_WILLNEED);
    auto digest = digest_of(*calls_, in.get());
    if (!digest) return std::unexpected(digest.error());
    // The size the file had before it was read, not the count of bytes read.
    return FileDigest{*digest, static_cast<std::uint64_t>(st.st_size)};
}

ImportIoResult<void> FsImportIo::move_with_backup(const fs::path& source, const fs::path& destination) const {
    if (destination.has_parent_path()) {
        if (auto r = create_dir_all(destination.parent_path()); !r) return std::unexpected(r.error());
    }
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP)
        return std::unexpected(os_error(errno_code(err)));
    // The file system cannot refuse to replace: look first, so that only a file appearing in this
    // instant could still be replaced.
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) return std::unexpected(os_error(errno_code(EEXIST)));
    return move_replacing_with_backup(source, destination);
}

ImportIoResult<void> move_replacing_with_backup(const fs::path& source, const fs::path& destination) {
    if (destination.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return std::unexpected(os_error(ec));
    }
    if (::rename(source.c_str(), destination.c_str()) == 0) return {};
    const int rename_err = errno;
    struct stat st {};
    if (::lstat(destination.c_str(), &st) != 0) return std::unexpected(os_error(errno_code(rename_err)));

    // Something the rename cannot replace is in the way: keep it aside until the move has succeeded.
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const std::string name = destination.filename().native();
    fs::path backup = folder / (name + ".move-backup");
    for (int n = 0; n < 10'000; ++n) {
        fs::path candidate = folder / (name + ".move-backup-" + std::to_string(n));
        if (::lstat(candidate.c_str(), &st) != 0) {
            backup = std::move(candidate);
            break;
        }
    }
    if (::rename(destination.c_str(), backup.c_str()) != 0) return std::unexpected(os_error());
    if (::rename(source.c_str(), destination.c_str()) != 0) {
        const int err = errno;
        (void)::rename(backup.c_str(), destination.c_str());
        return std::unexpected(os_error(errno_code(err)));
    }
    // Deleted as a file: a folder that was in the way stays under its backup name.
    (void)::unlink(backup.c_str());
    return {};
}

ImportIoResult<void> FsImportIo::remove_path(const fs::path& path) const {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    // Not a file: a folder, most often an empty staging folder.
    if (::rmdir(path.c_str()) == 0) return {};
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
}

ImportIoResult<void> FsImportIo::flush(const std::vector<fs::path>& paths) const {
    std::vector<int> errors(paths.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < paths.size();) errors[i] = flush_one(*calls_, paths[i]);
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t wanted = std::min(paths.size(), flushes_in_flight);
        for (std::size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to be had: fewer flushes at once
            }
        }
        work();
    }
    // The first failure in the order the paths were given.
    for (const int err : errors)
        if (err != 0) return std::unexpected(os_error(errno_code(err)));
    return {};
}

}  // namespace corlith::platform
