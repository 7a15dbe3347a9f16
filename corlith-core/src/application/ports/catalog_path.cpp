#include "application/ports/catalog_path.hpp"

#include <system_error>

namespace corlith::ports {

std::filesystem::path catalog_file_path(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // weakly_canonical leaves a relative path relative when none of it exists.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec || resolved.empty()) return absolute.lexically_normal();
    return resolved;
}

}  // namespace corlith::ports
