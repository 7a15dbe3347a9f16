// Opening the catalog store, its schema and the migrations to the current version.
#include "catalog/catalog_adapter.hpp"

#include <cstdio>
#include <system_error>

#include "catalog/raw_thumbnail_reader.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::catalog {

namespace {

constexpr const char* base_script = R"sql(
CREATE TABLE IF NOT EXISTS images (
    image_id INTEGER PRIMARY KEY,
    file_path TEXT NOT NULL UNIQUE,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL DEFAULT 0,
    rating INTEGER NOT NULL DEFAULT 0 CHECK(rating >= 0 AND rating <= 5),
    color_label INTEGER CHECK(color_label >= 0 AND color_label <= 4),
    flag INTEGER,
    last_modified INTEGER NOT NULL DEFAULT 0,
    imported_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS image_metadata (
    image_id INTEGER PRIMARY KEY REFERENCES images(image_id) ON DELETE CASCADE,
    width INTEGER NOT NULL DEFAULT 0,
    height INTEGER NOT NULL DEFAULT 0,
    camera_make TEXT,
    camera_model TEXT,
    lens_make TEXT,
    lens_model TEXT,
    iso INTEGER,
    aperture REAL,
    shutter_speed TEXT,
    focal_length REAL,
    date_taken TEXT,
    gps_latitude REAL,
    gps_longitude REAL,
    color_space TEXT,
    bits_per_sample INTEGER,
    metadata_json TEXT -- Full EXIF/JSON blob for future expansion
);
CREATE TABLE IF NOT EXISTS edit_settings (
    image_id INTEGER PRIMARY KEY REFERENCES images(image_id) ON DELETE CASCADE,
    settings_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE TABLE IF NOT EXISTS command_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    image_id INTEGER NOT NULL REFERENCES images(image_id) ON DELETE CASCADE,
    commands_json TEXT NOT NULL,
    saved_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE TABLE IF NOT EXISTS thumbnails (
    image_id INTEGER PRIMARY KEY REFERENCES images(image_id) ON DELETE CASCADE,
    data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS catalog_meta (
    key TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_images_folder ON images(file_path);
CREATE INDEX IF NOT EXISTS idx_images_rating ON images(rating);
CREATE INDEX IF NOT EXISTS idx_images_imported ON images(imported_at);
)sql";

constexpr const char* fts_script = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS images_fts USING fts5(
    file_name, file_path, content='images', content_rowid='image_id'
);
CREATE TRIGGER IF NOT EXISTS images_ai AFTER INSERT ON images BEGIN
    INSERT INTO images_fts(rowid, file_name, file_path) VALUES (new.image_id, new.file_name, new.file_path);
END;
CREATE TRIGGER IF NOT EXISTS images_ad AFTER DELETE ON images BEGIN
    INSERT INTO images_fts(images_fts, rowid, file_name, file_path)
    VALUES ('delete', old.image_id, old.file_name, old.file_path);
END;
CREATE TRIGGER IF NOT EXISTS images_au AFTER UPDATE ON images BEGIN
    INSERT INTO images_fts(images_fts, rowid, file_name, file_path)
    VALUES ('delete', old.image_id, old.file_name, old.file_path);
    INSERT INTO images_fts(rowid, file_name, file_path) VALUES (new.image_id, new.file_name, new.file_path);
END;
)sql";

constexpr const char* migration1_schema = R"sql(
CREATE TABLE IF NOT EXISTS asset_groups (
    group_id INTEGER PRIMARY KEY,
    primary_image_id INTEGER NOT NULL REFERENCES images(image_id) ON DELETE CASCADE,
    stack_state INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE TABLE IF NOT EXISTS asset_group_members (
    group_id INTEGER NOT NULL REFERENCES asset_groups(group_id) ON DELETE CASCADE,
    image_id INTEGER NOT NULL UNIQUE REFERENCES images(image_id) ON DELETE CASCADE,
    PRIMARY KEY (group_id, image_id)
);
CREATE INDEX IF NOT EXISTS idx_group_members_group ON asset_group_members(group_id);
)sql";

// An image that already heads a group gets no second one: if an earlier run stopped between the two
// statements, the first would otherwise make a duplicate group whose membership the second cannot insert.
constexpr const char* migration1_backfill = R"sql(
INSERT INTO asset_groups (primary_image_id)
SELECT image_id FROM images
WHERE image_id NOT IN (SELECT image_id FROM asset_group_members)
  AND image_id NOT IN (SELECT primary_image_id FROM asset_groups);
INSERT INTO asset_group_members (group_id, image_id)
SELECT g.group_id, g.primary_image_id FROM asset_groups g
WHERE g.primary_image_id NOT IN (SELECT image_id FROM asset_group_members);
)sql";

constexpr const char* migration2_drop_fts = R"sql(
DROP TRIGGER IF EXISTS images_ai;
DROP TRIGGER IF EXISTS images_ad;
DROP TRIGGER IF EXISTS images_au;
DROP TABLE IF EXISTS images_fts;
)sql";

// Indexes that only speed searches up: one per sort key and direction, so a page of a large catalog is
// read in order instead of sorting every row. An index's entries end in the row id, ascending in both
// forms, which is the tie order the search asks for. They need the columns of version 2.
constexpr const char* sort_indexes_script = R"sql(
CREATE INDEX IF NOT EXISTS idx_images_sort_capture ON images(COALESCE(capture_time, last_modified));
CREATE INDEX IF NOT EXISTS idx_images_sort_capture_desc ON images(COALESCE(capture_time, last_modified) DESC);
CREATE INDEX IF NOT EXISTS idx_images_sort_file_name ON images(file_name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_images_sort_file_name_desc ON images(file_name COLLATE NOCASE DESC);
CREATE INDEX IF NOT EXISTS idx_images_sort_modified ON images(last_modified);
CREATE INDEX IF NOT EXISTS idx_images_sort_modified_desc ON images(last_modified DESC);
CREATE INDEX IF NOT EXISTS idx_images_sort_flag ON images(flag);
CREATE INDEX IF NOT EXISTS idx_images_sort_flag_desc ON images(flag DESC);
CREATE INDEX IF NOT EXISTS idx_images_sort_color_label ON images(color_label);
CREATE INDEX IF NOT EXISTS idx_images_sort_color_label_desc ON images(color_label DESC);
)sql";

// The stored schema version: 0 for a file without the version table or its row (new, or from before
// versions were kept). Reads only, so a catalog of a newer version can be refused untouched.
sqlite::Result<std::int64_t> stored_schema_version(sqlite::Connection& conn) {
    auto tables = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'catalog_meta'");
    if (!tables) return std::unexpected(tables.error());
    if (auto counted = tables->step(); !counted) return std::unexpected(counted.error());
    auto n = tables->column_int64(0);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return 0;
    auto stmt = conn.prepare("SELECT value FROM catalog_meta WHERE key = 'schema_version'");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return 0;
    return stmt->column_int64(0);
}

// A newer program may have changed what the tables mean: this one neither reads nor writes it.
CatalogError newer_schema(std::int64_t version) {
    return CatalogError::database("Unsupported catalog schema version " + std::to_string(version) +
                                  " (this build supports up to " + std::to_string(current_schema_version) +
                                  "); the catalog was left unchanged");
}

}  // namespace

CatalogError db_error(const sqlite::Error& e) { return CatalogError::database(e.message); }

CatalogAdapter::CatalogAdapter(sqlite::Connection conn, CatalogOptions options)
    : conn_(std::move(conn)), options_(std::move(options)) {
    if (!options_.raw_thumbnails) options_.raw_thumbnails = std::make_shared<LibRawThumbnailReader>();
}

void CatalogAdapter::warn(std::string_view line) const {
    if (options_.warn) {
        options_.warn(line);
    } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

CatalogResult<std::unique_ptr<CatalogAdapter>> CatalogAdapter::open(const std::filesystem::path& path,
                                                                    CatalogOptions options) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(CatalogError::io_error(ec));
    }
    const std::string& native = path.native();
    if (!text::is_valid_utf8(native)) {
        return std::unexpected(CatalogError::database("Failed to open database: path is not valid UTF-8"));
    }
    auto conn = sqlite::Connection::open(native, sqlite::Connection::default_flags);
    if (!conn) return std::unexpected(CatalogError::database("Failed to open database: " + conn.error().message));
    // The library falls back to reading a file it may not write: such a catalog would start as if
    // healthy and lose every edit, so it is refused here.
    auto unwritable = [&](std::string_view cause) {
        std::string text = "Failed to open database: ";
        text += native;
        text += " cannot be written (";
        text += cause;
        text += ")";
        return std::unexpected(CatalogError::database(std::move(text)));
    };
    if (conn->is_read_only()) return unwritable("the file or its medium is read-only");
    conn->set_busy_timeout(busy_timeout_ms);
    // Before anything is written: switching the journal alone rewrites the file's header.
    {
        auto version = stored_schema_version(*conn);
        if (!version) {
            // A log's index that cannot be made beside the file: a read-only folder or medium.
            if (sqlite::is_write_refusal(version.error())) return unwritable(version.error().message);
            return std::unexpected(db_error(version.error()));
        }
        if (*version > current_schema_version) return std::unexpected(newer_schema(*version));
    }
    if (auto r = conn->exec("PRAGMA journal_mode=WAL;"); !r) {
        // The log and its index beside the file could not be made: a read-only folder or medium.
        if (sqlite::is_write_refusal(r.error())) return unwritable(r.error().message);
        return std::unexpected(db_error(r.error()));
    }
    if (auto r = conn->exec("PRAGMA foreign_keys=ON;"); !r) return std::unexpected(db_error(r.error()));
    // Room for the pages of a large catalog's listings (the library's default holds about 2 MiB).
    if (auto r = conn->exec("PRAGMA cache_size=-16384;"); !r) return std::unexpected(db_error(r.error()));

    std::unique_ptr<CatalogAdapter> adapter(new CatalogAdapter(std::move(*conn), std::move(options)));
    if (auto r = adapter->migrate_catalog_schema(); !r) return std::unexpected(r.error());
    return adapter;
}

CatalogResult<void> CatalogAdapter::ensure_fts() {
    if (auto r = conn_.exec(fts_script); !r) return std::unexpected(db_error(r.error()));
    return {};
}

CatalogResult<void> CatalogAdapter::write_schema_version(std::int64_t version) {
    auto stmt = conn_.prepare("INSERT OR REPLACE INTO catalog_meta (key, value) VALUES ('schema_version', ?1)");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto r = stmt->bind(1, version); !r) return std::unexpected(db_error(r.error()));
    if (auto r = stmt->run(); !r) return std::unexpected(db_error(r.error()));
    return {};
}

void CatalogAdapter::ensure_sort_indexes() {
    // Searches give the same results without them, only slower, so a catalog that cannot take them
    // now (a full disk, another connection writing) still opens; the next open tries again.
    // One transaction: a single commit on the first open, none of them half made.
    auto tx = sqlite::Transaction::begin(conn_);
    if (!tx) return;
    if (conn_.exec(sort_indexes_script)) (void)tx->commit();
}

CatalogResult<std::int64_t> CatalogAdapter::count_schema_objects(const char* condition) {
    std::string sql = "SELECT COUNT(*) FROM sqlite_master WHERE ";
    sql += condition;
    auto stmt = conn_.prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    auto n = stmt->column_int64(0);
    if (!n) return std::unexpected(db_error(n.error()));
    return *n;
}

void CatalogAdapter::close() {
    std::lock_guard lock(mutex_);
    conn_.close();
}

CatalogResult<void> CatalogAdapter::migrate_catalog_schema() {
    std::lock_guard lock(mutex_);
    open_warnings_.clear();
    // A catalog whose full-text table or one of its triggers is gone would open, and its searches
    // would find nothing (or its imports fail on a trigger without its table): what is missing is
    // made again, filled from the images and reported. Looked at before anything is created.
    auto had_images = count_schema_objects("type = 'table' AND name = 'images'");
    if (!had_images) return std::unexpected(had_images.error());
    auto fts_objects = count_schema_objects(
        "(type = 'table' AND name = 'images_fts') OR "
        "(type = 'trigger' AND name IN ('images_ai', 'images_ad', 'images_au'))");
    if (!fts_objects) return std::unexpected(fts_objects.error());
    const bool fts_lost = *had_images > 0 && *fts_objects < 4;
    auto stored = stored_schema_version(conn_);
    if (!stored) return std::unexpected(db_error(stored.error()));
    const std::int64_t version = *stored;
    if (version > current_schema_version) return std::unexpected(newer_schema(version));

    // Each step commits on its own and is harmless to repeat, so an interrupted migration
    // is completed by the next open.
    if (auto r = conn_.exec(base_script); !r) return std::unexpected(db_error(r.error()));
    if (auto r = ensure_fts(); !r) return r;

    if (version == current_schema_version && fts_lost) {
        // Below the current version the migration drops and rebuilds the index anyway.
        if (auto r = conn_.exec("INSERT INTO images_fts(images_fts) VALUES('rebuild');"); !r) {
            return std::unexpected(db_error(r.error()));
        }
        open_warnings_.push_back(std::string(kSearchIndexRebuilt));
    }
    if (version == current_schema_version) {
        ensure_sort_indexes();
        return {};
    }

    if (version <= 0) {
        if (auto r = conn_.exec(migration1_schema); !r) return std::unexpected(db_error(r.error()));
        if (auto r = conn_.exec(migration1_backfill); !r) return std::unexpected(db_error(r.error()));
        if (auto r = write_schema_version(1); !r) return r;
    }

    if (auto r = conn_.exec(migration2_drop_fts); !r) return std::unexpected(db_error(r.error()));
    bool has_capture = false;
    bool has_fallback = false;
    {
        auto stmt = conn_.prepare("PRAGMA table_info(images)");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(db_error(row.error()));
            if (!*row) break;
            auto name = stmt->column_text(1);
            if (!name) return std::unexpected(db_error(name.error()));
            has_capture = has_capture || *name == "capture_time";
            has_fallback = has_fallback || *name == "capture_time_fallback";
        }
    }
    if (!has_capture) {
        if (auto r = conn_.exec("ALTER TABLE images ADD COLUMN capture_time INTEGER;"); !r) {
            return std::unexpected(db_error(r.error()));
        }
    }
    if (!has_fallback) {
        if (auto r = conn_.exec("ALTER TABLE images ADD COLUMN capture_time_fallback INTEGER NOT NULL DEFAULT 0;");
            !r) {
            return std::unexpected(db_error(r.error()));
        }
    }
    if (auto r = conn_.exec("UPDATE images\nSET capture_time = last_modified, capture_time_fallback = 1\n"
                            "WHERE capture_time IS NULL;");
        !r) {
        return std::unexpected(db_error(r.error()));
    }
    if (auto r = ensure_fts(); !r) return r;
    if (auto r = conn_.exec("INSERT INTO images_fts(images_fts) VALUES('rebuild');"); !r) {
        return std::unexpected(db_error(r.error()));
    }
    if (auto r = write_schema_version(2); !r) return r;
    ensure_sort_indexes();
    return {};
}

}  // namespace corlith::catalog
