// Folder import: list the files, register them under their canonical paths, then read each for its
// shot, size and thumbnail outside the lock and store them with its stack.
#include "catalog/catalog_import.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "application/ports/catalog_path.hpp"

namespace corlith::catalog {

namespace {

std::string child_path(const std::string& dir, const char* name) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Depth first in listing order; links are neither followed nor taken; unreadable entries are skipped.
void walk_recursive(const std::string& dir, std::vector<std::string>& out) {
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d) return;
    while (const dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child = child_path(dir, e->d_name);
        struct stat st {};
        if (lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk_recursive(child, out);
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(std::move(child));
        }
    }
}

}  // namespace

std::vector<std::string> list_import_candidates(const std::string& given, bool recursive) {
    // Canonical, so one file is one entry however its folder was spelled. The walk takes no links,
    // so every path below the canonical folder is canonical too; a link the direct listing follows
    // is registered as the file it names.
    const std::string folder = ports::catalog_file_path(given).native();
    std::vector<std::string> out;
    if (recursive) {
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) return out;
        if (S_ISREG(st.st_mode)) {
            out.push_back(folder);
        } else if (S_ISDIR(st.st_mode)) {
            walk_recursive(folder, out);
        }
        return out;
    }
    std::unique_ptr<DIR, DirCloser> d(opendir(folder.c_str()));
    if (!d) return out;
    while (const dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child = child_path(folder, e->d_name);
        struct stat st {};
        if (stat(child.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        struct stat own {};
        if (lstat(child.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) child = ports::catalog_file_path(child).native();
        out.push_back(std::move(child));
    }
    return out;
}

CatalogResult<std::vector<CatalogEntry>> CatalogAdapter::import_catalog_paths(const std::filesystem::path& folder,
                                                                              bool recursive) {
    auto files = register_files(list_import_candidates(folder.native(), recursive));
    if (!files) return std::unexpected(files.error());
    return complete_files(*files);
}

}  // namespace corlith::catalog
