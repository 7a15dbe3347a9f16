// The records of camera and card import that cross the import file port and the volume lister.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corlith::ports {

// A readable volume an import can start from.
struct ImportVolume {
    std::filesystem::path root;
    std::string label;
    bool read_only = false;
    bool operator==(const ImportVolume&) const = default;
};

// One regular file under an import source, in the order the directory walk met it, or a folder
// below the root that could not be read (the walk goes on without its contents).
struct SourceFile {
    std::string relative_path;  // from the source root, "/"-separated, invalid sequences replaced
    std::filesystem::path path;
    std::optional<std::string> unreadable;  // a folder: why it could not be read ("io error: ...")
    bool operator==(const SourceFile&) const = default;
};

// The SHA-256 digest of a file's bytes and their count.
struct FileDigest {
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t size = 0;
    bool operator==(const FileDigest&) const = default;
};

}  // namespace corlith::ports
