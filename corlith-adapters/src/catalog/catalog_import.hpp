// The folder import's listing of candidate files. Registration, the reads of the files and their
// stacks are members of CatalogAdapter, which owns the connection and the lock they need.
#pragma once

#include <string>
#include <vector>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

// The last component of a slash-separated path (all of it when it has no slash).
inline std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The regular files of a folder in listing order, under their canonical paths: its direct entries
// (links to files followed, each registered as its target), or with `recursive` every subfolder
// depth first (links neither followed nor taken); a path that names a file is its own only
// candidate when recursive. Unreadable entries are skipped.
std::vector<std::string> list_import_candidates(const std::string& folder, bool recursive);

}  // namespace corlith::catalog
