// What a read of an image file gives its catalog row: the pixel size, and the shot (camera, lens,
// exposure, capture time, place) in the image's metadata row, with the capture time on the image.
// A row whose shot was read holds a JSON object in metadata_json ("{}": nothing beyond the
// columns), so a file that records no shot is not read again; catalogs older than shots are filled
// in by the next import of a folder or by the pass below.
#include <algorithm>
#include <vector>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

namespace {

constexpr std::string_view shot_read_marker = "{}";
// Images read per batch of the pass: each batch holds the lock for one short transaction.
constexpr std::int64_t fill_batch = 32;
// Ids looked through per query of the pass, at most.
constexpr std::int64_t fill_window = 4096;

sqlite::Result<void> bind_text(sqlite::Statement& s, int index, const std::optional<std::string>& v) {
    return v ? s.bind(index, std::string_view(*v)) : s.bind(index, nullptr);
}

template <class T>
sqlite::Result<void> bind_integer(sqlite::Statement& s, int index, const std::optional<T>& v) {
    return v ? s.bind(index, static_cast<std::int64_t>(*v)) : s.bind(index, nullptr);
}

template <class T>
sqlite::Result<void> bind_real(sqlite::Statement& s, int index, const std::optional<T>& v) {
    return v ? s.bind_real(index, static_cast<double>(*v)) : s.bind(index, nullptr);
}

}  // namespace

sqlite::Result<void> CatalogAdapter::store_read_locked(ImageId id, const FileThumbnail& read, bool store_size) {
    const bool sized = store_size && read.width > 0 && read.height > 0;
    if (!sized && !read.shot) return {};
    // The values read replace the row's; what the read did not give (a size it was not asked for,
    // a field the file does not record) keeps what the row holds.
    auto stmt = conn_.prepare(
        "INSERT INTO image_metadata (image_id, width, height, camera_make, camera_model, lens_make, lens_model, "
        "iso, aperture, shutter_speed, focal_length, date_taken, gps_latitude, gps_longitude, bits_per_sample, "
        "metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
        "ON CONFLICT (image_id) DO UPDATE SET "
        "width = CASE WHEN excluded.width > 0 AND excluded.height > 0 THEN excluded.width ELSE width END, "
        "height = CASE WHEN excluded.width > 0 AND excluded.height > 0 THEN excluded.height ELSE height END, "
        "camera_make = COALESCE(excluded.camera_make, camera_make), "
        "camera_model = COALESCE(excluded.camera_model, camera_model), "
        "lens_make = COALESCE(excluded.lens_make, lens_make), "
        "lens_model = COALESCE(excluded.lens_model, lens_model), "
        "iso = COALESCE(excluded.iso, iso), aperture = COALESCE(excluded.aperture, aperture), "
        "shutter_speed = COALESCE(excluded.shutter_speed, shutter_speed), "
        "focal_length = COALESCE(excluded.focal_length, focal_length), "
        "date_taken = COALESCE(excluded.date_taken, date_taken), "
        "gps_latitude = COALESCE(excluded.gps_latitude, gps_latitude), "
        "gps_longitude = COALESCE(excluded.gps_longitude, gps_longitude), "
        "bits_per_sample = COALESCE(excluded.bits_per_sample, bits_per_sample), "
        "metadata_json = COALESCE(metadata_json, excluded.metadata_json)");
    if (!stmt) return std::unexpected(stmt.error());
    const image::ShotMetadata none;
    const image::ShotMetadata& m = read.shot ? *read.shot : none;
    sqlite::Result<void> r = stmt->bind(1, static_cast<std::int64_t>(id));
    if (r) r = stmt->bind(2, static_cast<std::int64_t>(sized ? read.width : 0));
    if (r) r = stmt->bind(3, static_cast<std::int64_t>(sized ? read.height : 0));
    if (r) r = bind_text(*stmt, 4, m.make);
    if (r) r = bind_text(*stmt, 5, m.model);
    if (r) r = bind_text(*stmt, 6, m.lens_make);
    if (r) r = bind_text(*stmt, 7, m.lens_model);
    if (r) r = bind_integer(*stmt, 8, m.iso);
    if (r) r = bind_real(*stmt, 9, m.aperture);
    if (r) r = bind_text(*stmt, 10, m.shutter_speed);
    if (r) r = bind_real(*stmt, 11, m.focal_length);
    if (r) r = bind_text(*stmt, 12, m.date_taken);
    if (r) r = bind_real(*stmt, 13, m.gps_latitude);
    if (r) r = bind_real(*stmt, 14, m.gps_longitude);
    if (r) r = bind_integer(*stmt, 15, m.bits_per_sample);
    if (r) r = read.shot ? stmt->bind(16, shot_read_marker) : stmt->bind(16, nullptr);
    if (r) r = stmt->run();
    if (!r) return r;

    // The file's own capture time replaces the file time it was registered with.
    const auto taken = m.date_taken ? image::capture_seconds(*m.date_taken) : std::nullopt;
    if (!taken) return {};
    auto capture = conn_.prepare("UPDATE images SET capture_time = ?2, capture_time_fallback = 0 WHERE image_id = ?1");
    if (!capture) return std::unexpected(capture.error());
    r = capture->bind(1, static_cast<std::int64_t>(id));
    if (r) r = capture->bind(2, *taken);
    if (r) r = capture->run();
    return r;
}

CatalogResult<std::uint64_t> CatalogAdapter::fill_missing_shots(const std::atomic<bool>& stop) {
    std::uint64_t stored = 0;
    std::int64_t last = 0;
    {
        std::lock_guard lock(mutex_);
        auto stmt = conn_.prepare("SELECT COALESCE(MAX(image_id), 0) FROM images");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        auto n = stmt->column_int64(0);
        if (!n) return std::unexpected(db_error(n.error()));
        last = *n;  // images registered later are read by their import
    }
    std::int64_t after = 0;  // images are taken in id order, each once
    while (!stop.load() && after < last) {
        struct Image {
            ImageId id;
            std::string path;
        };
        std::vector<Image> batch;
        {
            // A window of ids at a time, so that a large catalog whose images mostly have their
            // shots never holds the lock for a long scan.
            std::lock_guard lock(mutex_);
            auto stmt = conn_.prepare(
                "SELECT i.image_id, i.file_path FROM images i LEFT JOIN image_metadata d ON d.image_id = i.image_id "
                "WHERE i.image_id > ?1 AND i.image_id <= ?2 AND d.metadata_json IS NULL ORDER BY i.image_id LIMIT ?3");
            if (!stmt) return std::unexpected(db_error(stmt.error()));
            const std::int64_t window_end = after + std::min<std::int64_t>(last - after, fill_window);
            if (auto b = stmt->bind(1, after); !b) return std::unexpected(db_error(b.error()));
            if (auto b = stmt->bind(2, window_end); !b) return std::unexpected(db_error(b.error()));
            if (auto b = stmt->bind(3, fill_batch); !b) return std::unexpected(db_error(b.error()));
            for (;;) {
                auto row = stmt->step();
                if (!row) return std::unexpected(db_error(row.error()));
                if (!*row) break;
                auto id = stmt->column_int64(0);
                if (!id) return std::unexpected(db_error(id.error()));
                auto path = stmt->column_text(1);
                if (!path) return std::unexpected(db_error(path.error()));
                batch.push_back({static_cast<ImageId>(*id), std::move(*path)});
            }
            if (batch.empty()) {
                after = window_end;
                continue;
            }
        }
        after = static_cast<std::int64_t>(batch.back().id);

        std::vector<std::pair<ImageId, FileThumbnail>> reads;
        for (const Image& image : batch) {
            if (stop.load()) return stored;
            FileThumbnail read = read_file_shot(image.path, options_.raw_thumbnails.get());
            if (read.shot) reads.emplace_back(image.id, std::move(read));
        }
        if (stop.load()) return stored;
        if (reads.empty()) continue;
        std::lock_guard lock(mutex_);
        auto tx = sqlite::Transaction::begin(conn_, "BEGIN IMMEDIATE");
        if (!tx) return std::unexpected(db_error(tx.error()));
        std::uint64_t in_batch = 0;
        for (const auto& [id, read] : reads) {
            // An image removed since it was listed has no row to take its shot.
            auto r = store_read_locked(id, read, false);
            if (r) ++in_batch;
            else if (!conn_.in_transaction()) return std::unexpected(db_error(r.error()));
        }
        if (auto c = tx->commit(); !c) return std::unexpected(db_error(c.error()));
        stored += in_batch;
    }
    return stored;
}

}  // namespace corlith::catalog
