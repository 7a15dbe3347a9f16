// Folder import: list, register, make thumbnails outside the lock, stack RAW files with their JPEGs.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "catalog/catalog_adapter.hpp"
#include "catalog/file_kind.hpp"
#include "sqlite/utf8.hpp"

namespace corlith::catalog {

namespace {

constexpr std::size_t thumbnail_chunk = 32;
constexpr std::int64_t pair_window_seconds = 43200;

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

std::vector<std::string> list_candidates(const std::string& folder, bool recursive) {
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
        if (stat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(std::move(child));
    }
    return out;
}

std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

struct Inserted {
    std::string path;
    ImageId id;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> CatalogAdapter::make_thumbnail(const std::filesystem::path& path) const {
    return make_file_thumbnail(path, options_.raw_thumbnails.get());
}

CatalogResult<std::vector<CatalogEntry>> CatalogAdapter::import_catalog_paths(const std::filesystem::path& folder,
                                                                              bool recursive) {
    const std::vector<std::string> candidates = list_candidates(folder.native(), recursive);

    std::vector<Inserted> inserted;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& path : candidates) {
            const std::string name = last_component(path);
            const auto ext = lower_extension(name);
            if (!ext || !is_accepted_extension(*ext)) continue;
            // A stored path must open its file and travel as JSON text, so byte names are refused.
            if (!sqlite::is_valid_utf8(path)) {
                warn("Failed to import " + sqlite::lossy_utf8(path) + ": file name is not valid UTF-8");
                continue;
            }
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) {
                const int err = errno;
                if (err == ENOENT || err == ENOTDIR) {
                    // Gone since the listing: skip it and go on.
                    warn("Failed to import " + path + ": " + std::error_code(err, std::system_category()).message());
                    continue;
                }
                return std::unexpected(CatalogError::io_error(std::error_code(err, std::system_category())));
            }
            const std::int64_t mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;

            auto stmt = conn_.prepare(
                "INSERT OR IGNORE INTO images (file_path, file_name, file_size, last_modified, imported_at, "
                "capture_time, capture_time_fallback) VALUES (?1, ?2, ?3, ?4, ?5, ?4, 1)");
            sqlite::Result<void> r = stmt ? sqlite::Result<void>{} : std::unexpected(stmt.error());
            if (r) r = stmt->bind(1, std::string_view(path));
            if (r) r = stmt->bind(2, std::string_view(name));
            if (r) r = stmt->bind(3, static_cast<std::int64_t>(st.st_size));
            if (r) r = stmt->bind(4, mtime);
            if (r) r = stmt->bind(5, now_seconds());
            if (r) r = stmt->run();
            if (!r) {
                warn("Failed to import " + path + ": " + r.error().message);
                continue;
            }
            // An ignored insert leaves last_insert_rowid at the previous row, so look at the change count.
            if (conn_.changes() == 1) {
                const std::int64_t id = conn_.last_insert_rowid();
                if (id > 0) inserted.push_back({path, static_cast<ImageId>(id)});
            }
        }
    }

    std::vector<CatalogEntry> entries;
    for (std::size_t start = 0; start < inserted.size(); start += thumbnail_chunk) {
        const std::size_t end = std::min(inserted.size(), start + thumbnail_chunk);
        std::vector<std::optional<std::vector<std::uint8_t>>> thumbs;
        thumbs.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) thumbs.push_back(make_thumbnail(inserted[i].path));

        std::lock_guard lock(mutex_);
        for (std::size_t i = start; i < end; ++i) {
            const auto& thumb = thumbs[i - start];
            if (!thumb) continue;
            auto stmt = conn_.prepare("INSERT OR REPLACE INTO thumbnails (image_id, data) VALUES (?1, ?2)");
            if (!stmt) continue;
            if (!stmt->bind(1, static_cast<std::int64_t>(inserted[i].id)) || !stmt->bind_blob(2, *thumb)) continue;
            (void)stmt->run();  // a thumbnail that cannot be stored is simply missing
        }
        for (std::size_t i = start; i < end; ++i) {
            auto entry = load_entry_locked(inserted[i].id);
            if (entry && *entry) entries.push_back(std::move(**entry));
        }
    }

    struct Candidate {
        std::string stem;
        FileKind kind;
        std::int64_t time;
    };
    std::vector<Candidate> cands;
    cands.reserve(entries.size());
    for (const auto& e : entries) {
        cands.push_back({file_stem(e.file_name), classify_file_kind(e.file_name), e.capture_time});
    }
    std::unordered_set<ImageId> grouped;
    for (std::size_t r = 0; r < entries.size(); ++r) {
        if (cands[r].kind != FileKind::Raw || grouped.contains(entries[r].image_id)) continue;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (j == r || cands[j].kind != FileKind::Jpeg || grouped.contains(entries[j].image_id)) continue;
            if (cands[j].stem != cands[r].stem) continue;
            const std::int64_t dt = cands[j].time - cands[r].time;
            if (dt > pair_window_seconds || dt < -pair_window_seconds) continue;
            // The RAW file is the stack's primary.
            auto g = ensure_image_group(entries[r].image_id, {entries[j].image_id});
            if (!g) return std::unexpected(g.error());
            grouped.insert(entries[r].image_id);
            grouped.insert(entries[j].image_id);
            break;
        }
    }
    return entries;
}

}  // namespace corlith::catalog
