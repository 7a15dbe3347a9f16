/*
 * Replaces a file's contents in one step: the bytes go to a new temporary file beside the
 * destination, which is then renamed over it. The order carries the guarantee: permissions, data,
 * fsync and close come before the rename, so a reader of the path finds the old file or the
 * complete new one. Errors are returned as codes taken from errno.
 */
#include "application/mod/file_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace corlith::session {
namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

// Call it directly after the failing call, before another one can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A descriptor closed on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Reports the error the destructor would drop; fd becomes -1 first, so the descriptor is not
    // closed twice.
    std::error_code close() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0 ? std::error_code{} : last_error();
    }
};

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // write may take only part: 4 of 10 bytes written leaves a span of 6 for the next round.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Hidden, with the process id and a counter, so concurrent exports never share a name.
    std::string name = "." + path.filename().string();
    if (name.size() > 200) name.resize(200);
    const std::filesystem::path temp = folder / (name + "." + std::to_string(::getpid()) + "." +
                                                 std::to_string(g_temp_counter.fetch_add(1)) + ".tmp");
    Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (out.fd < 0) return std::unexpected(last_error());
    // The code is taken before close and unlink run, so they cannot change which error is
    // reported.
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        if (out.fd >= 0) out.close();
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    };
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Set explicitly because the mode given to open is narrowed by the umask.
        if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(last_error());
    }
    if (auto ec = write_all(out.fd, bytes)) return fail(ec);
    if (::fsync(out.fd) != 0) return fail(last_error());
    if (auto ec = out.close()) return fail(ec);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
    // The rename itself reaches the disk with the folder; a folder that cannot be opened is no failure.
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
    return {};
}

}  // namespace corlith::session
