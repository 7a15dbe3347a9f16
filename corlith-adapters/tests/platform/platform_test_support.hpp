// A temporary folder with helpers to write and read files, SHA-256 texts of file contents, and a
// recorder of the system calls that the import's flushes and verifies make.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_import_io.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::platform::testing {

namespace fs = std::filesystem;

class TempDir : public ::velquin::testing::TempFolder {
public:
    TempDir() : TempFolder("velquin-import") {}
};

inline void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

template <class Digest>
std::string hex(const Digest& d) {
    return hex(d.data(), d.size());
}

// While it lives, file permissions bind the calling thread (and threads it starts) even for the
// superuser: the capabilities that override them are dropped from the thread's effective set and
// given back at the end. For an ordinary user permissions bind anyway.
class PermissionsBind {
public:
    PermissionsBind() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~PermissionsBind() {
        if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsBind(const PermissionsBind&) = delete;
    PermissionsBind& operator=(const PermissionsBind&) = delete;

    // False when the superuser's capabilities could not be dropped.
    bool binding() const { return dropped_ || ::geteuid() != 0; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// The SHA-256 of the bytes, computed in one go.
inline std::string sha256_hex(std::string_view bytes) {
    unsigned char md[32];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    return hex(md, len);
}

// The kernel's calls, each noted with the path of the file it was made on, in the order they were
// made: "fdatasync", "fsync", "drop" (POSIX_FADV_DONTNEED), "read" (the first read after an open).
// Other advice and the opens themselves are not noted.
class RecordingCalls final : public FileCalls {
public:
    struct Call {
        std::string op;
        fs::path path;
        bool operator==(const Call&) const = default;
    };

    // The flushes wait until this many are in flight at once, or, should that never happen, a few
    // seconds; once it has happened none waits.
    explicit RecordingCalls(std::size_t hold_until_in_flight = 0) : hold_(hold_until_in_flight) {}

    int open(const char* path, int flags) const override {
        const int fd = FileCalls::open(path, flags);
        std::lock_guard lock(m_);
        if (fd >= 0) open_[fd] = {path, false};
        return fd;
    }
    int fdatasync(int fd) const override { return flush("fdatasync", fd, [&] { return FileCalls::fdatasync(fd); }); }
    int fsync(int fd) const override { return flush("fsync", fd, [&] { return FileCalls::fsync(fd); }); }
    int fadvise(int fd, int advice) const override {
        if (advice == POSIX_FADV_DONTNEED) note("drop", fd);
        return FileCalls::fadvise(fd, advice);
    }
    ssize_t read(int fd, void* buf, std::size_t n) const override {
        {
            std::lock_guard lock(m_);
            auto it = open_.find(fd);
            if (it != open_.end() && !it->second.read) {
                it->second.read = true;
                calls_.push_back({"read", it->second.path});
            }
        }
        return FileCalls::read(fd, buf, n);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    // The operations made on one path, in order.
    std::vector<std::string> ops_on(const fs::path& path) const {
        std::vector<std::string> out;
        for (const Call& c : calls())
            if (c.path == path) out.push_back(c.op);
        return out;
    }
    std::size_t most_in_flight() const {
        std::lock_guard lock(m_);
        return most_;
    }

private:
    struct Open {
        fs::path path;
        bool read = false;
    };

    void note(const char* op, int fd) const {
        std::lock_guard lock(m_);
        auto it = open_.find(fd);
        calls_.push_back({op, it == open_.end() ? fs::path() : it->second.path});
    }

    template <class F>
    int flush(const char* op, int fd, F&& call) const {
        note(op, fd);
        {
            std::unique_lock lock(m_);
            most_ = std::max(most_, ++in_flight_);
            if (in_flight_ >= hold_) released_ = true;
            released_cv_.notify_all();
            if (!released_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; })) released_ = true;
        }
        const int r = call();
        std::lock_guard lock(m_);
        --in_flight_;
        return r;
    }

    const std::size_t hold_;
    mutable std::mutex m_;
    mutable std::condition_variable released_cv_;
    mutable std::map<int, Open> open_;
    mutable std::vector<Call> calls_;
    mutable std::size_t in_flight_ = 0, most_ = 0;
    mutable bool released_ = false;
};

}  // namespace corlith::platform::testing
