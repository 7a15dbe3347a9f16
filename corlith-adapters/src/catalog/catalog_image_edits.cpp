// The records that keep an image's edits with it: its entry found by its exact path, and its
// settings and history written together.
#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

CatalogResult<std::optional<CatalogEntry>> CatalogAdapter::find_catalog_entry_by_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    std::string sql(entry_statement);
    sql += " WHERE i.file_path = ?1";
    auto stmt = conn_.prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto r = stmt->bind(1, std::string_view(path.native())); !r) return std::unexpected(db_error(r.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::optional<CatalogEntry>{};
    auto entry = read_entry_row(*stmt);
    if (!entry) return std::unexpected(entry.error());
    return std::optional<CatalogEntry>(std::move(*entry));
}

CatalogResult<void> CatalogAdapter::save_image_edits(ImageId id, std::string_view settings_json,
                                                     std::string_view history_json) {
    std::lock_guard lock(mutex_);
    auto tx = sqlite::Transaction::begin(conn_, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(db_error(tx.error()));
    const auto bound_id = static_cast<std::int64_t>(id);
    // Every statement binds the image as ?1 and at most one text as ?2; a failure rolls back.
    const auto run = [&](std::string_view sql, std::optional<std::string_view> text) -> CatalogResult<void> {
        auto stmt = conn_.prepare(sql);
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        sqlite::Result<void> r = stmt->bind(1, bound_id);
        if (r && text) r = stmt->bind(2, *text);
        if (r) r = stmt->run();
        if (!r) return std::unexpected(db_error(r.error()));
        return {};
    };
    if (auto r = run("INSERT OR REPLACE INTO edit_settings (image_id, settings_json, updated_at)\n"
                     "VALUES (?1, ?2, strftime('%s', 'now'))",
                     settings_json);
        !r)
        return r;
    // The newest row is the image's history; older ones would only grow with every change.
    if (auto r = run("DELETE FROM command_history WHERE image_id = ?1", std::nullopt); !r) return r;
    if (auto r = run("INSERT INTO command_history (image_id, commands_json) VALUES (?1, ?2)", history_json); !r)
        return r;
    if (auto r = tx->commit(); !r) return std::unexpected(db_error(r.error()));
    return {};
}

}  // namespace corlith::catalog
