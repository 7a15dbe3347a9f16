/*
 * Keeps user presets in a SQLite database, one row per preset with the whole package as JSON text
 * beside a few columns for listing. Opening prepares the connection and brings the tables up to
 * the schema version before an adapter exists, so the other methods can rely on them. Those
 * methods share one connection and take the mutex for their whole database work, which also ties a
 * row id or change count to the statement that caused it. SQLite and JSON failures both come back
 * as database errors, most with a prefix naming the step.
 */
#include "presets/preset_store_adapter.hpp"

#include "presets/preset_package.hpp"

namespace corlith::presets {
namespace {

// How long SQLite keeps retrying while another connection holds a lock, before it reports the
// database as busy.
constexpr int kBusyTimeoutMs = 5000;

// Holds the schema version under the key 'schema_version'; the primary key lets the migration
// replace that row rather than add a second.
constexpr const char* kCreateMeta =
    "CREATE TABLE IF NOT EXISTS preset_meta (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value INTEGER NOT NULL\n"
    ")";

// As an INTEGER PRIMARY KEY, preset_id is the row id itself, so an insert that leaves it out is
// given one by SQLite. The name repeats what the package holds, so listing and sorting need not
// parse JSON.
constexpr const char* kCreatePresets =
    "CREATE TABLE IF NOT EXISTS presets (\n"
    "    preset_id INTEGER PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    package_json TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),\n"
    "    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
    ")";

// Nothing is put between prefix and message, so a prefix brings its own ": "; an empty one passes
// the message on unchanged.
PresetStoreError db_error(std::string_view prefix, const sqlite::Error& e) {
    std::string text(prefix);
    text += e.message;
    return PresetStoreError::database(std::move(text));
}

// Prepares, binds and runs one statement; the caller puts its step's prefix on a failure.
sqlite::Result<void> run(sqlite::Connection& conn, std::string_view sql, std::initializer_list<sqlite::Param> params) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(std::span<const sqlite::Param>(params.begin(), params.size())); !b)
        return std::unexpected(b.error());
    return stmt->run();
}

// The statement is finalised before the caller writes.
sqlite::Result<std::int64_t> read_version(sqlite::Connection& conn) {
    // The COALESCE around the subquery yields one row even when the table is empty, so a new store
    // reads as version 0 and the step's row flag needs no check.
    auto stmt = conn.prepare("SELECT COALESCE((SELECT value FROM preset_meta WHERE key = 'schema_version'), 0)");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->column_int64(0);
}

// Ids are unsigned outside; SQLite keeps the same 64 bits as a signed row id.
std::int64_t as_row_id(PresetId id) { return static_cast<std::int64_t>(id); }

}  // namespace

PresetResult<std::unique_ptr<PresetStoreAdapter>> PresetStoreAdapter::open(const std::filesystem::path& path) {
    auto conn = sqlite::Connection::open(path.native(), sqlite::Connection::default_flags);
    if (!conn) return std::unexpected(db_error("Failed to open preset store: ", conn.error()));
    // Set before the first statement, so that the switch to WAL and the migration also wait for a
    // lock.
    conn->set_busy_timeout(kBusyTimeoutMs);
    if (auto r = conn->exec("PRAGMA journal_mode=WAL;"); !r) return std::unexpected(db_error("Failed to set WAL: ", r.error()));
    if (auto r = conn->exec(kCreateMeta); !r) return std::unexpected(db_error("", r.error()));

    auto version = read_version(*conn);
    if (!version) return std::unexpected(db_error("", version.error()));
    // A store at this version or a higher one is opened as it is, with no table touched.
    if (*version < kPresetSchemaVersion) {
        if (auto r = conn->exec(kCreatePresets); !r) return std::unexpected(db_error("Migration 0\u21921 failed: ", r.error()));
        // Written only after the table exists. If the work stops between the two, the version
        // still reads as old and the next open repeats the step, which IF NOT EXISTS allows.
        if (auto r = run(*conn, "INSERT OR REPLACE INTO preset_meta (key, value) VALUES ('schema_version', ?1)",
                         {std::int64_t{kPresetSchemaVersion}});
            !r)
            return std::unexpected(db_error("", r.error()));
    }
    return std::unique_ptr<PresetStoreAdapter>(new PresetStoreAdapter(std::move(*conn)));
}

void PresetStoreAdapter::close() {
    std::lock_guard lock(mutex_);
    conn_.close();
}

PresetResult<PresetId> PresetStoreAdapter::save_preset(const PresetPackage& package) {
    // The text is made before the lock, so a save never holds the store while it serialises.
    auto text = serialize_preset_package(package);
    if (!text) return std::unexpected(PresetStoreError::database("Preset serialize failed: " + text.error()));
    const InternalPreset& p = package.preset;

    std::lock_guard lock(mutex_);
    // Id 0 marks a preset that has no row yet; any other id is written under that id, whether or
    // not its row exists.
    if (p.preset_id != 0) {
        // An upsert rather than a replace: the existing row stays, and with it its created_at,
        // while updated_at moves to now.
        auto r = run(conn_,
                     "INSERT INTO presets (preset_id, name, package_json)\n"
                     "VALUES (?1, ?2, ?3)\n"
                     "ON CONFLICT(preset_id) DO UPDATE SET\n"
                     "name = excluded.name,\n"
                     "package_json = excluded.package_json,\n"
                     "updated_at = strftime('%s', 'now')",
                     {as_row_id(p.preset_id), p.name, *text});
        if (!r) return std::unexpected(db_error("Save failed: ", r.error()));
        return p.preset_id;
    }
    auto r = run(conn_, "INSERT INTO presets (name, package_json) VALUES (?1, ?2)", {p.name, *text});
    if (!r) return std::unexpected(db_error("Insert failed: ", r.error()));
    // Read under the same lock as the insert, since another save on this connection would change
    // it.
    return static_cast<PresetId>(conn_.last_insert_rowid());
}

PresetResult<std::vector<PresetSummary>> PresetStoreAdapter::list_presets() {
    std::lock_guard lock(mutex_);
    // Times are whole seconds, so presets saved within the same second are ordered by name.
    auto stmt = conn_.prepare("SELECT preset_id, name, updated_at FROM presets ORDER BY updated_at DESC, name");
    if (!stmt) return std::unexpected(db_error("Prepare list: ", stmt.error()));
    std::vector<PresetSummary> out;
    for (;;) {
        auto row = stmt->step();
        // A failure at any row gives up the whole list; a partial one is never returned.
        if (!row) return std::unexpected(db_error("Query list: ", row.error()));
        if (!*row) break;
        auto id = stmt->column_int64(0);
        if (!id) return std::unexpected(db_error("", id.error()));
        auto name = stmt->column_text(1);
        if (!name) return std::unexpected(db_error("", name.error()));
        auto updated = stmt->column_int64(2);
        if (!updated) return std::unexpected(db_error("", updated.error()));
        out.push_back({static_cast<PresetId>(*id), std::move(*name), *updated});
    }
    return out;
}

PresetResult<std::optional<PresetPackage>> PresetStoreAdapter::load_preset(PresetId id) {
    std::lock_guard lock(mutex_);
    auto stmt = conn_.prepare("SELECT package_json FROM presets WHERE preset_id = ?1");
    if (!stmt) return std::unexpected(db_error("", stmt.error()));
    if (auto b = stmt->bind(1, as_row_id(id)); !b) return std::unexpected(db_error("", b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("", row.error()));
    // An unknown id is an empty result here, not an error, unlike in delete_preset.
    if (!*row) return std::optional<PresetPackage>{};
    // The view points into the statement's own memory, so it is parsed while the statement is
    // alive and not stepped again.
    auto text = stmt->column_text_view(0);
    if (!text) return std::unexpected(db_error("", text.error()));
    auto package = parse_preset_package_json(*text);
    if (!package) return std::unexpected(PresetStoreError::database("Preset deserialize: " + package.error()));
    return std::optional<PresetPackage>(std::move(*package));
}

PresetResult<void> PresetStoreAdapter::delete_preset(PresetId id) {
    std::lock_guard lock(mutex_);
    if (auto r = run(conn_, "DELETE FROM presets WHERE preset_id = ?1", {as_row_id(id)}); !r)
        return std::unexpected(db_error("Delete failed: ", r.error()));
    // A DELETE that matches no row succeeds in SQLite, so only the change count tells that the id
    // was unknown.
    if (conn_.changes() == 0) return std::unexpected(PresetStoreError::not_found("preset " + ports::preset_id_text(id)));
    return {};
}

}  // namespace corlith::presets
