#pragma once

// A fresh folder under the system temporary folder for one test or benchmark, removed with
// everything in it when the object goes. The name prefix tells leftovers of a crashed run apart.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>

namespace velquin::testing {

class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "velquin") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a temporary folder %s\n", pattern.c_str());
            std::abort();
        }
        // Canonical, so paths under it compare equal to the ones the catalog registers.
        std::error_code ec;
        path_ = std::filesystem::canonical(pattern, ec);
        if (ec) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace velquin::testing
