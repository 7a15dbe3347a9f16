// Folder import, registration: one images row per new file, with the facts of its directory entry,
// and for a file registered before, what an earlier import that ended early left it without.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "catalog/catalog_adapter.hpp"
#include "catalog/catalog_import.hpp"
#include "domain/file_kind/file_kind.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::catalog {

namespace {

bool is_image_name(const std::string& name) {
    const auto ext = file_kind::lower_extension(name);
    return ext && file_kind::is_catalog_extension(*ext);
}

// Rows per transaction, at most: the other stores' connections get the database file between batches.
constexpr std::size_t registration_batch = 512;

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A failure that belongs to the one row (a constraint, a value the statement refuses) rather than to
// the database (locked, read-only, full, unreadable): only the first kind lets the import go on.
bool fails_this_row_only(const sqlite::Error& e) {
    constexpr int too_big = 18, constraint = 19, mismatch = 20, range = 25;
    const int primary = e.code & 0xff;
    return primary == too_big || primary == constraint || primary == mismatch || primary == range;
}

}  // namespace

CatalogResult<std::vector<CatalogAdapter::ImportedFile>> CatalogAdapter::register_files(
    const std::vector<std::string>& candidates) {
    std::vector<ImportedFile> files;
    std::unique_lock lock(mutex_);
    // Rows go in a batch at a time: one commit, so one flush of the log, per batch rather than per
    // file. A batch ends before the lock is let go and before an error is returned, so the rows
    // registered before stay.
    std::optional<sqlite::Transaction> batch;
    std::size_t batched = 0;
    const auto end_batch = [&]() -> CatalogResult<void> {
        batched = 0;
        if (!batch) return {};
        auto committed = batch->commit();
        batch.reset();
        if (!committed) return std::unexpected(db_error(committed.error()));
        return {};
    };
    for (const std::string& path : candidates) {
        if (!is_image_name(last_component(path))) continue;
        if (!batch) {
            auto begun = sqlite::Transaction::begin(conn_, "BEGIN IMMEDIATE");
            if (!begun) return std::unexpected(db_error(begun.error()));
            batch.emplace(std::move(*begun));
        }
        std::string warning;
        auto file = register_file_locked(path, warning);
        if (!file) {
            (void)end_batch();  // the import ends with the first error either way
            return std::unexpected(file.error());
        }
        if (*file) files.push_back(std::move(**file));
        if (!warning.empty()) {
            if (auto ended = end_batch(); !ended) return std::unexpected(ended.error());
            // The sink may call into the catalog, so it is called without the lock.
            lock.unlock();
            warn(warning);
            lock.lock();
        } else if (++batched == registration_batch) {
            if (auto ended = end_batch(); !ended) return std::unexpected(ended.error());
        }
    }
    if (auto ended = end_batch(); !ended) return std::unexpected(ended.error());
    return files;
}

CatalogResult<std::optional<CatalogAdapter::ImportedFile>> CatalogAdapter::register_file_locked(
    const std::string& path, std::string& warning) {
    const std::string name = last_component(path);
    if (!is_image_name(name)) return std::nullopt;
    // A stored path must open its file and travel as JSON text, so byte names are refused.
    if (!text::is_valid_utf8(path)) {
        warning = "Failed to import " + text::repair_utf8(path) + ": file name is not valid UTF-8";
        return std::nullopt;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            // Gone since the listing: skip it and go on.
            warning = "Failed to import " + path + ": " + std::error_code(err, std::system_category()).message();
            return std::nullopt;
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
        // An import that could write nothing must not answer as if the folder held nothing new.
        if (!fails_this_row_only(r.error())) return std::unexpected(db_error(r.error()));
        warning = "Failed to import " + path + ": " + r.error().message;
        return std::nullopt;
    }
    // An ignored insert leaves last_insert_rowid at the previous row, so look at the change count.
    if (conn_.changes() == 1) {
        const std::int64_t id = conn_.last_insert_rowid();
        if (id <= 0) return std::nullopt;
        return ImportedFile{path, static_cast<ImageId>(id), true, true, true, true, true};
    }

    // Registered before. An import that ended early (a kill, a failure) left its rows without
    // thumbnails and stacks, and those are made now. A file's stack is made in the transaction that
    // stores its thumbnail, so only a file without a thumbnail can lack the stack its import would
    // have made: a file registered by an import that ran to its end is not paired again. Rows
    // registered before sizes or shots were stored get theirs now.
    auto found = conn_.prepare(
        "SELECT i.image_id, EXISTS (SELECT 1 FROM thumbnails t WHERE t.image_id = i.image_id), "
        "EXISTS (SELECT 1 FROM asset_group_members m WHERE m.image_id = i.image_id), "
        "EXISTS (SELECT 1 FROM image_metadata d WHERE d.image_id = i.image_id AND d.width > 0 AND d.height > 0), "
        "EXISTS (SELECT 1 FROM image_metadata d WHERE d.image_id = i.image_id AND d.metadata_json IS NOT NULL) "
        "FROM images i WHERE i.file_path = ?1");
    if (!found) return std::unexpected(db_error(found.error()));
    if (auto b = found->bind(1, std::string_view(path)); !b) return std::unexpected(db_error(b.error()));
    auto row = found->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::nullopt;  // removed meanwhile by another connection
    auto cols = found->column_int64s<5>();
    if (!cols) return std::unexpected(db_error(cols.error()));
    const auto [id, has_thumbnail, grouped, has_size, has_shot] = *cols;
    if (has_thumbnail && has_size && has_shot) return std::nullopt;
    const bool pairs = !has_thumbnail && !grouped && file_kind::classify(name) != file_kind::FileKind::Other;
    return ImportedFile{path, static_cast<ImageId>(id), false, !has_thumbnail, pairs, !has_size, !has_shot};
}

}  // namespace corlith::catalog
