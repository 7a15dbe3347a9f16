// The shot registration stores for each image (camera, lens, exposure, capture time, place): what
// the loader reads, through LibRaw for RAW files and from the EXIF of the others, and the capture
// time that sorts the catalog and pairs RAW files with their JPEGs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "catalog/catalog_shot_fill.hpp"
#include "catalog/raw_thumbnail_reader.hpp"
#include "catalog_fixture.hpp"
#include "domain/image/image_loader.hpp"
#include "image_fixtures.hpp"
#include "test_support/time_zone.hpp"

namespace corlith::catalog::testing {
namespace {

namespace fx = velquin::fixtures;

// 2009-07-21 13:03:20 on the camera's clock, read as UTC.
constexpr std::int64_t shot_time = 1'248'181'400;
constexpr std::int64_t file_time = 1'700'000'000;

// The values of a Canon EOS 30D's CR2 file, in a DNG.
fx::DngOptions canon_30d() {
    fx::DngOptions o;
    o.make = "Canon";
    o.model = "Canon EOS 30D";
    o.iso = 640;
    o.fnumber = 22;
    o.exposure = 1.0f / 400;
    o.focal_length = 17;
    o.date_time = "2009:07:21 13:03:20";
    return o;
}

fx::CameraExif camera_jpeg() {
    fx::CameraExif e;
    e.make = "Canon";
    e.model = "Canon EOS 30D";
    e.date_time = "2009:07:21 13:03:20";
    e.iso = 640;
    e.exposure_denominator = 400;
    return e;
}

std::map<std::string, CatalogEntry> by_name(const std::vector<CatalogEntry>& entries) {
    std::map<std::string, CatalogEntry> out;
    for (const auto& e : entries) out.emplace(e.file_name, e);
    return out;
}

class CatalogShots : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(photos);
        ASSERT_TRUE(fx::write_dng(photos / "IMG_5952.dng", canon_30d()));
        fx::Tagged tagged;
        tagged.exif = camera_jpeg();
        ASSERT_TRUE(fx::write_tagged(photos / "IMG_5952.JPG", fx::block_picture(), tagged));
        ASSERT_TRUE(fx::write_tagged(photos / "scan.tif", fx::block_picture(), tagged));
        ASSERT_TRUE(fx::write_png(photos / "screen.png", fx::gradient(40, 30)));
        write_text_file(photos / "broken.nef", "not a raw file");
        for (const char* name : {"IMG_5952.dng", "IMG_5952.JPG", "scan.tif", "screen.png", "broken.nef"})
            set_mtime(photos / name, file_time);
    }

    std::map<std::string, CatalogEntry> stored(CatalogAdapter& catalog) {
        return by_name(value_of(catalog.search_catalog_entries(CatalogQuery{})));
    }

    TempDir dir;
    const fs::path photos = dir / "photos";
};

// The machine's time zone changes nothing: the capture time is the camera's clock as the file
// records it. A file with no capture time keeps its file time, marked as such.
TEST_F(CatalogShots, EachImageGetsTheShotItsFileRecords_InEveryTimeZone) {
    velquin::testing::TimeZoneGuard zone;
    for (const char* tz : {"UTC0", "PST8PDT,M3.2.0,M11.1.0", "<-14>14", "IST-5:30"}) {
        SCOPED_TRACE(tz);
        zone.set(tz);
        TempDir db;
        auto catalog = open_catalog(db / "catalog.db");
        ASSERT_TRUE(catalog);
        auto imported = catalog->import_catalog_paths(photos, true);
        ASSERT_TRUE(imported) << imported.error().display();
        const auto entries = by_name(*imported);
        ASSERT_EQ(entries.size(), 5u);
        // The entries the import answers with are the catalog's.
        EXPECT_EQ(stored(*catalog), entries);

        // The RAW file: what the loader reads of it, each field.
        const image::ImageInfo& raw = entries.at("IMG_5952.dng").metadata;
        const auto loaded = image::ImageFileLoader().decode_image_file(photos / "IMG_5952.dng");
        ASSERT_TRUE(loaded) << loaded.error().display();
        image::ImageInfo expected = loaded->info;
        expected.file_path = raw.file_path;
        expected.working_space = std::nullopt;  // the loader's own, never stored
        EXPECT_EQ(raw, expected);
        EXPECT_EQ(raw.camera_make, "Canon");
        EXPECT_EQ(raw.iso, 640u);
        EXPECT_EQ(raw.aperture, 22.0f);
        EXPECT_EQ(raw.shutter_speed, "1/400s");
        EXPECT_EQ(raw.focal_length, 17.0f);
        EXPECT_EQ(raw.lens_model, "50mm F1.8");
        EXPECT_EQ(raw.date_taken, "2009-07-21 13:03:20");
        ASSERT_TRUE(raw.gps_latitude && raw.gps_longitude);
        EXPECT_DOUBLE_EQ(*raw.gps_latitude, 51.5);
        EXPECT_NEAR(*raw.gps_longitude, -0.1275, 1e-6);

        // JPEG and TIFF files from their EXIF.
        for (const char* name : {"IMG_5952.JPG", "scan.tif"}) {
            SCOPED_TRACE(name);
            const image::ImageInfo& m = entries.at(name).metadata;
            EXPECT_EQ(m.camera_make, "Canon");
            EXPECT_EQ(m.camera_model, "Canon EOS 30D");
            EXPECT_EQ(m.iso, 640u);
            EXPECT_EQ(m.shutter_speed, "1/400s");
            EXPECT_EQ(m.date_taken, "2009-07-21 13:03:20");
            EXPECT_EQ(std::pair(m.width, m.height), std::pair(64u, 48u));
        }
        EXPECT_EQ(entries.at("IMG_5952.JPG").metadata.aperture, 2.8f);
        ASSERT_TRUE(entries.at("IMG_5952.JPG").metadata.gps_latitude);
        EXPECT_DOUBLE_EQ(*entries.at("IMG_5952.JPG").metadata.gps_latitude, 51.5);

        for (const char* name : {"IMG_5952.dng", "IMG_5952.JPG", "scan.tif"}) {
            EXPECT_EQ(entries.at(name).capture_time, shot_time) << name;
            EXPECT_FALSE(entries.at(name).capture_time_fallback) << name;
            EXPECT_EQ(entries.at(name).last_modified, file_time) << name;
        }
        for (const char* name : {"screen.png", "broken.nef"}) {
            const CatalogEntry& e = entries.at(name);
            EXPECT_EQ(e.capture_time, file_time) << name;
            EXPECT_TRUE(e.capture_time_fallback) << name;
            EXPECT_EQ(e.metadata.camera_make, std::nullopt) << name;
            EXPECT_EQ(e.metadata.date_taken, std::nullopt) << name;
        }
        // Sorted by capture time, the shots of 2009 come before the files of 2023.
        CatalogQuery by_capture;
        by_capture.sort = ports::CatalogSortField::CaptureTime;
        const auto sorted = value_of(catalog->search_catalog_entries(by_capture));
        ASSERT_EQ(sorted.size(), 5u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(sorted[i].capture_time_fallback) << sorted[i].file_name;
    }
}

// RAW files pair with their JPEGs by the time each records, not by when it was copied: a pair copied
// days apart stacks, a pair shot 13 hours apart does not, whatever their file times.
TEST_F(CatalogShots, PairingComparesTheCaptureTimesTheFilesRecord) {
    const fs::path other = dir / "other";
    fs::create_directories(other);
    fx::DngOptions late = canon_30d();
    late.date_time = "2009:07:22 02:03:21";  // 13 hours and a second later
    ASSERT_TRUE(fx::write_dng(other / "IMG_7000.dng", late));
    fx::Tagged tagged;
    tagged.exif = camera_jpeg();
    ASSERT_TRUE(fx::write_tagged(other / "IMG_7000.jpg", fx::block_picture(), tagged));
    set_mtime(other / "IMG_7000.dng", file_time);
    set_mtime(other / "IMG_7000.jpg", file_time);
    set_mtime(photos / "IMG_5952.JPG", file_time + 3 * 86400);

    auto catalog = open_catalog(dir / "catalog.db");
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(catalog->import_catalog_paths(photos, true));
    ASSERT_TRUE(catalog->import_catalog_paths(other, true));
    const auto entries = stored(*catalog);
    const auto groups = value_of(catalog->list_group_ids());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].primary_image_id, static_cast<std::int64_t>(entries.at("IMG_5952.dng").image_id));
    EXPECT_EQ(groups[0].member_image_ids,
              std::vector<std::int64_t>{static_cast<std::int64_t>(entries.at("IMG_5952.JPG").image_id)});
}

// Makes a catalog look as one made before shots were stored: sizes and thumbnails, nothing else,
// the file times as capture times. A thumbnail made again would show as a new value.
void forget_shots(const fs::path& db) {
    auto side = side_connection(db);
    exec_ok(side, "UPDATE image_metadata SET camera_make = NULL, camera_model = NULL, lens_make = NULL, "
                  "lens_model = NULL, iso = NULL, aperture = NULL, shutter_speed = NULL, focal_length = NULL, "
                  "date_taken = NULL, gps_latitude = NULL, gps_longitude = NULL, bits_per_sample = NULL, "
                  "metadata_json = NULL");
    exec_ok(side, "UPDATE images SET capture_time = last_modified, capture_time_fallback = 1");
    exec_ok(side, "UPDATE thumbnails SET data = x'00'");
}

// An older catalog gets its shots from the next import of its folder, without its thumbnails made
// again, its stacks made again or any image added; the import after that reads nothing.
TEST_F(CatalogShots, TheNextImportGivesOlderRowsTheirShots) {
    auto catalog = open_catalog(dir / "catalog.db");
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(catalog->import_catalog_paths(photos, true));
    const auto complete = stored(*catalog);
    const auto groups = value_of(catalog->list_group_ids());
    forget_shots(dir / "catalog.db");
    ASSERT_NE(stored(*catalog), complete);

    auto again = catalog->import_catalog_paths(photos, true);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(stored(*catalog), complete);
    EXPECT_EQ(value_of(catalog->list_group_ids()), groups);
    auto side = side_connection(dir / "catalog.db");
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails WHERE data <> x'00'"), 0);
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM image_metadata WHERE metadata_json IS NULL"), 0);
}

// Stands in for LibRaw's shot reads of the background pass and holds each one until let go, so a
// test can look at the catalog while the pass is reading a file.
class HeldRawReader final : public RawThumbnailReader {
public:
    std::optional<std::vector<std::uint8_t>> embedded_jpeg(const fs::path& path) const override {
        return real_.embedded_jpeg(path);
    }
    std::optional<EmbeddedPreview> embedded_preview(const fs::path& path) const override {
        return real_.embedded_preview(path);
    }
    std::optional<image::ShotMetadata> shot_metadata(const fs::path& path) const override {
        std::unique_lock lock(mutex_);
        ++reading_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return real_.shot_metadata(path);
    }
    // Waits (ten seconds at most) until a read is held.
    bool wait_for_read() const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reading_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    LibRawThumbnailReader real_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int reading_ = 0;
    bool released_ = false;
};

// The one-time pass at start-up: it returns at once, reads without holding the catalog (a search
// answers while it reads), fills every row an import would, and finds nothing left to read after.
TEST_F(CatalogShots, TheBackgroundPassFillsOlderRowsWithoutHoldingTheCatalog) {
    auto reader = std::make_shared<HeldRawReader>();
    CatalogOptions options;
    options.raw_thumbnails = reader;
    std::shared_ptr<CatalogAdapter> catalog = open_catalog(dir / "catalog.db", options);
    ASSERT_TRUE(catalog);
    reader->release();
    ASSERT_TRUE(catalog->import_catalog_paths(photos, true));
    const auto complete = stored(*catalog);
    catalog.reset();
    forget_shots(dir / "catalog.db");
    fs::remove(photos / "screen.png");  // a file that is not there is left for a later pass

    reader = std::make_shared<HeldRawReader>();
    options.raw_thumbnails = reader;
    catalog = open_catalog(dir / "catalog.db", options);
    ASSERT_TRUE(catalog);
    std::promise<CatalogResult<std::uint64_t>> done;
    auto finished = done.get_future();
    auto fill = CatalogShotFill::start(catalog, [&](CatalogResult<std::uint64_t> r) { done.set_value(std::move(r)); });
    ASSERT_TRUE(fill);
    ASSERT_TRUE(reader->wait_for_read());
    auto search = std::async(std::launch::async, [&] { return catalog->search_catalog_entries(CatalogQuery{}); });
    ASSERT_EQ(search.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(search.get()->size(), 5u);
    reader->release();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto filled = finished.get();
    ASSERT_TRUE(filled) << filled.error().display();
    EXPECT_EQ(*filled, 4u);

    auto now = stored(*catalog);
    EXPECT_TRUE(now.at("screen.png").capture_time_fallback);
    now.erase("screen.png");
    auto want = complete;
    want.erase("screen.png");
    EXPECT_EQ(now, want);
    auto side = side_connection(dir / "catalog.db");
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails WHERE data <> x'00'"), 0);
    const std::atomic<bool> go_on{false};
    EXPECT_EQ(value_of(catalog->fill_missing_shots(go_on)), 0u);
}

// A pass told to stop (at shutdown) ends after the file it is reading, storing nothing more; the
// rows it did not store are read by the next pass.
TEST_F(CatalogShots, AStoppedPassEndsAfterTheFileItReads) {
    auto reader = std::make_shared<HeldRawReader>();
    CatalogOptions options;
    options.raw_thumbnails = reader;
    auto catalog = open_catalog(dir / "catalog.db", options);
    ASSERT_TRUE(catalog);
    reader->release();
    ASSERT_TRUE(catalog->import_catalog_paths(photos, true));
    catalog.reset();
    forget_shots(dir / "catalog.db");

    reader = std::make_shared<HeldRawReader>();
    options.raw_thumbnails = reader;
    catalog = open_catalog(dir / "catalog.db", options);
    ASSERT_TRUE(catalog);
    std::atomic<bool> stop{false};
    auto pass = std::async(std::launch::async, [&] { return catalog->fill_missing_shots(stop); });
    ASSERT_TRUE(reader->wait_for_read());
    stop = true;
    reader->release();
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(value_of(pass.get()), 0u);
    auto side = side_connection(dir / "catalog.db");
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM image_metadata WHERE metadata_json IS NULL"), 5);

    const std::atomic<bool> go_on{false};
    EXPECT_EQ(value_of(catalog->fill_missing_shots(go_on)), 5u);
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM image_metadata WHERE metadata_json IS NULL"), 0);
}

}  // namespace
}  // namespace corlith::catalog::testing
