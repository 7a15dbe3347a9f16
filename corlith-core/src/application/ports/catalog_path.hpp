// The form in which the catalog stores a file's path, so that one file is one catalog entry however
// it was reached (a symbolic link, "//", "/./", "..", a relative path).
#pragma once

#include <filesystem>

namespace corlith::ports {

// The path made absolute and resolved as std::filesystem::weakly_canonical resolves it: the part
// that exists through the file system (links followed), the rest lexically. For an existing file
// that is std::filesystem::canonical. A path that cannot be resolved (a component that cannot be
// searched) is made absolute and normalised lexically instead.
std::filesystem::path catalog_file_path(const std::filesystem::path& path);

}  // namespace corlith::ports
