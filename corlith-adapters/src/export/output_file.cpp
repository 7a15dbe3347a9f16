/*
 * Writes a file so that its target name never shows half-written bytes: they go to a hidden
 * temporary beside the target, are flushed, and the temporary is then renamed into place. Each
 * temporary's name holds the writer's process id and a number from one shared counter, and the
 * cleanup reads that id back to delete files whose process has ended. The rest manages large
 * buffers, either by faulting in a vector's reserved pages early or by mapping pages directly.
 */
#include "export/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace corlith::adapters::export_file {

namespace {

constexpr std::size_t kNameMax = 255;

// Keeps parallel writes to one target from sharing a temporary. Only uniqueness matters, so
// relaxed increments are enough.
std::atomic<std::uint64_t> g_counter{0};

// Read this before any other system call, which could change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::string decimal(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may accept fewer bytes than asked, so the loop resumes at `done`. An empty span
        // succeeds without a call.
        const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself survive a crash. Failures are ignored because the file is already in
// place.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Moves `from` to `to` unless `to` exists; false with EEXIST when it does.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link fails on an existing name just as atomically.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // Neither: check, then rename.
    if (path_taken(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

void reserve_bytes(std::vector<std::uint8_t>& bytes, std::size_t count) {
    bytes.reserve(count);
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes.capacity() < 8 * kHuge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.capacity();
    // Rounds inward, so only whole 2 MiB pages inside the unused capacity are touched. With start
    // at 5 MiB and end at 23 MiB, this gives 6 to 22 MiB, or 8 pages.
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
    if (last <= first) return;
    // Must come before populating, which fixes the page size. Both results are ignored, since
    // untouched pages are still faulted in on first use.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (last - first) / kHuge, 2), [&](const tbb::blocked_range<std::size_t>& r) {
        madvise(reinterpret_cast<void*>(first + r.begin() * kHuge), (r.end() - r.begin()) * kHuge, MADV_POPULATE_WRITE);
    });
#endif
}

PageBytes::PageBytes(std::size_t capacity) {
    // mmap rejects a zero length. Here and on a failed mapping the members keep their initial
    // values and nothing is thrown.
    if (capacity == 0) return;
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = capacity;
}

PageBytes::~PageBytes() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
}

// The source is left null, so only one object ever unmaps the pages.
PageBytes::PageBytes(PageBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBytes& PageBytes::operator=(PageBytes&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool path_taken(const std::filesystem::path& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as taken.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string temporary_name(const std::string& file_name, std::uint64_t counter) {
    const std::string tail = "." + decimal(static_cast<std::uint64_t>(::getpid())) + "." + decimal(counter) + ".tmp";
    std::string head = file_name;
    // For pid 1234 and counter 7 the tail ".1234.7.tmp" has 11 bytes, leaving 243 for the name
    // after the leading dot.
    const std::size_t room = kNameMax - 1 - tail.size();
    if (head.size() > room) {
        std::size_t cut = room;
        // Never split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
        head.resize(cut);
    }
    return "." + head + tail;
}

std::expected<Placed, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                              std::span<const std::uint8_t> bytes, bool replace) {
    // A rename cannot cross file systems, so the temporary shares the target's folder. A bare
    // "a.jpg" has no parent and uses ".".
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::filesystem::path temp =
        folder / temporary_name(path.filename().string(), g_counter.fetch_add(1, std::memory_order_relaxed));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(last_error());
    // `opened` is false once close has been called: Linux frees the descriptor even when close
    // fails, and a second close could hit another thread's file.
    const auto fail = [&](std::error_code ec, bool opened) -> std::expected<Placed, std::error_code> {
        if (opened) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    };
    if (!write_all(fd, bytes)) return fail(last_error(), true);
    // Without this flush before the rename, a crash could leave the final name on incomplete data.
    if (::fsync(fd) != 0) return fail(last_error(), true);
    if (::close(fd) != 0) return fail(last_error(), false);
    if (replace) {
        if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error(), false);
    } else if (!rename_no_replace(temp, path)) {
        // Saved before unlink can overwrite errno. An existing target is reported as a result, not
        // an error.
        const std::error_code ec = last_error();
        ::unlink(temp.c_str());
        if (ec == std::errc::file_exists) return Placed::Taken;
        return std::unexpected(ec);
    }
    sync_folder(folder);
    return Placed::Written;
}

namespace {

// The process id in ".<name>.<pid>.<counter>.tmp", when the name has that form.
std::optional<pid_t> temporary_owner(std::string_view name) {
    constexpr std::string_view kTail = ".tmp";
    if (name.size() < 1 + kTail.size() || name.front() != '.' || !name.ends_with(kTail)) return std::nullopt;
    std::string_view rest = name.substr(0, name.size() - kTail.size());
    // Parsed from the right because the file name may hold dots: ".my.photo.jpg.1234.7.tmp" gives
    // counter 7, then pid 1234.
    const std::size_t counter_dot = rest.rfind('.');
    if (counter_dot == std::string_view::npos || counter_dot == 0) return std::nullopt;
    const std::string_view counter = rest.substr(counter_dot + 1);
    rest = rest.substr(0, counter_dot);
    const std::size_t pid_dot = rest.rfind('.');
    if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
    const std::string_view pid_text = rest.substr(pid_dot + 1);
    auto all_digits = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!all_digits(counter) || !all_digits(pid_text)) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // Rejects ids too large for pid_t, and zero, which kill would take as the caller's whole
    // process group.
    if (ec != std::errc{} || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Signal 0 only tests for existence. EPERM means the process exists but belongs to someone else.
bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::optional<pid_t> owner = temporary_owner(name);
        // This process's own temporaries stay, since another thread may still be writing them.
        if (!owner || *owner == ::getpid() || process_running(*owner)) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace corlith::adapters::export_file
