// What the folder import's steps share: the listing of candidate files and the stacking of the
// entries an import added. Registration and thumbnails are members of CatalogAdapter, which
// owns the connection and the lock they need.
#pragma once

#include <string>
#include <vector>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

// The regular files of a folder in listing order, under their canonical paths: its direct entries
// (links to files followed, each registered as its target), or with `recursive` every subfolder
// depth first (links neither followed nor taken); a path that names a file is its own only
// candidate when recursive. Unreadable entries are skipped.
std::vector<std::string> list_import_candidates(const std::string& folder, bool recursive);

// Stacks each RAW entry with the first JPEG entry of the same stem taken within twelve hours of it
// that is in no stack yet, the RAW file as the primary; a RAW entry that finds none joins the stack
// of the first such JPEG an earlier RAW took (a RAW, its DNG and their JPEG make one stack). An
// entry joins one stack at most.
[[nodiscard]] CatalogResult<void> stack_raw_with_jpeg(ports::CatalogPort& catalog, const std::vector<CatalogEntry>& entries);

}  // namespace corlith::catalog
