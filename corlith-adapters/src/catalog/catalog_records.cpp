// Per-image records: settings, command history, labels, thumbnails and removal.
#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

namespace {

std::int64_t as_i64(ImageId id) { return static_cast<std::int64_t>(id); }

// Maps a prepare error to a CatalogError, so the methods below can return it as it stands.
CatalogResult<sqlite::Statement> prepared(sqlite::Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    return std::move(*stmt);
}

CatalogResult<void> run(sqlite::Statement& stmt) {
    if (auto r = stmt.run(); !r) return std::unexpected(db_error(r.error()));
    return {};
}

// Steps once and reads column 0 of the first row, so a query that can match several rows must
// order them itself. No row is a success holding an empty optional, which keeps "nothing saved"
// apart from a failed read.
CatalogResult<std::optional<std::string>> first_text(sqlite::Statement& stmt) {
    auto row = stmt.step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::optional<std::string>{};
    auto text = stmt.column_text(0);
    if (!text) return std::unexpected(db_error(text.error()));
    return std::optional<std::string>(std::move(*text));
}

// Returns from the function or lambda it stands in, so that one must return a CatalogResult. The
// do/while makes it a single statement that takes a semicolon.
#define TRY_BIND(expr)                                                   \
    do {                                                                 \
        if (auto r_ = (expr); !r_) return std::unexpected(db_error(r_.error())); \
    } while (0)

}  // namespace

CatalogResult<void> CatalogAdapter::save_settings_json(ImageId id, std::string_view json) {
    std::lock_guard lock(mutex_);
    // REPLACE swaps out the old row only where image_id is unique in the table. The whole row is
    // written anew, so a column not listed here would fall back to its default.
    auto stmt = prepared(conn_, "INSERT OR REPLACE INTO edit_settings (image_id, settings_json, updated_at)\n"
                                "VALUES (?1, ?2, strftime('%s', 'now'))");
    if (!stmt) return std::unexpected(stmt.error());
    TRY_BIND(stmt->bind(1, as_i64(id)));
    TRY_BIND(stmt->bind(2, json));
    return run(*stmt);
}

CatalogResult<std::optional<std::string>> CatalogAdapter::load_settings_json(ImageId id) {
    std::lock_guard lock(mutex_);
    auto stmt = prepared(conn_, "SELECT settings_json FROM edit_settings WHERE image_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    TRY_BIND(stmt->bind(1, as_i64(id)));
    return first_text(*stmt);
}

CatalogResult<void> CatalogAdapter::save_command_history(ImageId id, std::string_view json) {
    std::lock_guard lock(mutex_);
    // A plain INSERT: each save adds a row beside the earlier ones, and
    // load_latest_command_history picks the newest.
    auto stmt = prepared(conn_, "INSERT INTO command_history (image_id, commands_json) VALUES (?1, ?2)");
    if (!stmt) return std::unexpected(stmt.error());
    TRY_BIND(stmt->bind(1, as_i64(id)));
    TRY_BIND(stmt->bind(2, json));
    return run(*stmt);
}

// Of rows 7 and 8 saved in the same second, 8 is returned; an image with no history gives an empty
// optional.
CatalogResult<std::optional<std::string>> CatalogAdapter::load_latest_command_history(ImageId id) {
    std::lock_guard lock(mutex_);
    auto stmt = prepared(conn_, "SELECT commands_json FROM command_history\nWHERE image_id = ?1\n"
                                "ORDER BY saved_at DESC, id DESC LIMIT 1");  // within one second, the later save
    if (!stmt) return std::unexpected(stmt.error());
    TRY_BIND(stmt->bind(1, as_i64(id)));
    return first_text(*stmt);
}

// An empty outer optional leaves its column untouched; for color_label and flag, an empty inner
// one writes NULL. A flag of true is stored as 1 and false as 0, which is not the same as cleared.
// rating has one level only, so it can be set but not put back to NULL.
CatalogResult<void> CatalogAdapter::set_image_label_field(ImageId id, std::optional<std::uint8_t> rating,
                                                          std::optional<std::optional<std::uint8_t>> color_label,
                                                          std::optional<std::optional<bool>> flag) {
    std::lock_guard lock(mutex_);
    // TRY_BIND leaves only this lambda, so each call below has to check the result and return it.
    // The lambda relies on the lock taken above.
    auto update = [&](std::string_view sql, const sqlite::Param& value) -> CatalogResult<void> {
        auto stmt = prepared(conn_, sql);
        if (!stmt) return std::unexpected(stmt.error());
        TRY_BIND(stmt->bind(1, value));
        TRY_BIND(stmt->bind(2, as_i64(id)));
        return run(*stmt);
    };
    if (rating) {
        if (auto r = update("UPDATE images SET rating = ?1 WHERE image_id = ?2", std::int64_t{*rating}); !r) return r;
    }
    if (color_label) {
        const sqlite::Param v = *color_label ? sqlite::Param(std::int64_t{**color_label}) : sqlite::Param(nullptr);
        if (auto r = update("UPDATE images SET color_label = ?1 WHERE image_id = ?2", v); !r) return r;
    }
    if (flag) {
        const sqlite::Param v = *flag ? sqlite::Param(std::int64_t{**flag ? 1 : 0}) : sqlite::Param(nullptr);
        if (auto r = update("UPDATE images SET flag = ?1 WHERE image_id = ?2", v); !r) return r;
    }
    return {};
}

CatalogResult<void> CatalogAdapter::remove_catalog_image(ImageId id) {
    std::lock_guard lock(mutex_);
    auto stmt = prepared(conn_, "DELETE FROM images WHERE image_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    TRY_BIND(stmt->bind(1, as_i64(id)));
    if (auto r = run(*stmt); !r) return r;
    // A DELETE that matches no row still succeeds, so the count is what tells an unknown id from a
    // removed image. It is read while the lock of the DELETE is still held.
    if (conn_.changes() == 0) return std::unexpected(CatalogError::not_found(image::image_id_text(id)));
    return {};
}

CatalogResult<std::uint64_t> CatalogAdapter::clear_catalog_images() {
    std::lock_guard lock(mutex_);
    auto tx = sqlite::Transaction::begin(conn_, "BEGIN DEFERRED");
    if (!tx) return std::unexpected(db_error(tx.error()));
    auto stmt = prepared(conn_, "DELETE FROM images");
    if (!stmt) return std::unexpected(stmt.error());  // the transaction rolls back as it goes
    if (auto r = run(*stmt); !r) return std::unexpected(r.error());
    // Read straight after the DELETE, since the count belongs to the latest write; the caller gets
    // it only once the commit has succeeded.
    const auto removed = static_cast<std::uint64_t>(conn_.changes());
    // A failed commit is rolled back, so nothing is half removed.
    if (auto r = tx->commit(); !r) return std::unexpected(db_error(r.error()));
    return removed;
}

CatalogResult<void> CatalogAdapter::save_thumbnail(ImageId id, const std::vector<std::uint8_t>& jpeg) {
    std::lock_guard lock(mutex_);
    auto stmt = prepared(conn_, "INSERT OR REPLACE INTO thumbnails (image_id, data) VALUES (?1, ?2)");
    if (!stmt) return std::unexpected(stmt.error());
    TRY_BIND(stmt->bind(1, as_i64(id)));
    TRY_BIND(stmt->bind_blob(2, jpeg));
    return run(*stmt);
}

CatalogResult<std::optional<std::vector<std::uint8_t>>> CatalogAdapter::load_thumbnail(ImageId id) {
    std::lock_guard lock(mutex_);
    auto stmt = prepared(conn_, "SELECT data FROM thumbnails WHERE image_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    TRY_BIND(stmt->bind(1, as_i64(id)));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    // As in first_text, no row is a success with an empty optional, not an error.
    if (!*row) return std::optional<std::vector<std::uint8_t>>{};
    auto data = stmt->column_blob(0);
    if (!data) return std::unexpected(db_error(data.error()));
    return std::optional<std::vector<std::uint8_t>>(std::move(*data));
}

}  // namespace corlith::catalog
