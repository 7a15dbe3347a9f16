#pragma once

// A small file system of its own (tmpfs) mounted on a folder, for tests of full and read-only
// media; unmounted with the object. Mounting needs the right to (root in most containers): a test
// asks `mounted()` and skips what it cannot show.

#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace velquin::testing {

class SmallMount {
public:
    SmallMount(const std::filesystem::path& dir, const char* size) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallMount() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool mounted() const { return mounted_; }
    bool make_read_only() { return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

    // Fills the file system with the file "fill" until no more than `room` bytes are left (a
    // multiple of 4096, the page the file system counts in).
    void fill_leaving(std::uintmax_t room) {
        {
            std::ofstream fill(dir_ / "fill", std::ios::binary);
            const std::string block(4096, 'f');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(dir_ / "fill", ec);
        if (!ec && room > 0) std::filesystem::resize_file(dir_ / "fill", size > room ? size - room : 0, ec);
    }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

}  // namespace velquin::testing
