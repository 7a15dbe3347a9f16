// The pixel size registration stores for each image: the one opening the file reports, upright.
#include <gtest/gtest.h>

#include <map>

#include "catalog_fixture.hpp"
#include "domain/image/image_loader.hpp"
#include "image_fixtures.hpp"

namespace corlith::catalog::testing {
namespace {

namespace fx = velquin::fixtures;

class CatalogImageSizes : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(photos);
        const fx::Rgba8 upright = fx::block_picture();  // 64 x 48: a turn shows in the size
        ASSERT_TRUE(fx::write_oriented(photos / "turned.jpg", upright, 6));
        ASSERT_TRUE(fx::write_oriented(photos / "turned.tif", upright, 8));
        ASSERT_TRUE(fx::write_png(photos / "plain.png", fx::gradient(40, 30)));
        ASSERT_TRUE(fx::write_tiff(photos / "plain.tiff", fx::gradient(30, 50)));
        fx::DngOptions turned;  // 32 x 24, the RAW file a camera held upright writes
        turned.orientation = 6;
        ASSERT_TRUE(fx::write_dng(photos / "turned.dng", turned));
        fx::DngOptions bitmap;  // no JPEG preview, so no thumbnail, yet a size
        bitmap.jpeg_preview = false;
        ASSERT_TRUE(fx::write_dng(photos / "bitmap.dng", bitmap));
        // Registered, yet with no size to give.
        write_text_file(photos / "broken.jpg", "not a picture");
        write_text_file(photos / "broken.nef", "not a raw file");
        write_text_file(photos / "phone.heic", "no reader");
        catalog = open_catalog(dir / "catalog.db");  // the LibRaw reader is the default
        ASSERT_TRUE(catalog);
    }

    std::map<std::string, CatalogEntry> stored() {
        std::map<std::string, CatalogEntry> out;
        for (auto& e : value_of(catalog->search_catalog_entries(CatalogQuery{}))) out.emplace(e.file_name, e);
        return out;
    }

    TempDir dir;
    const fs::path photos = dir / "photos";
    std::unique_ptr<CatalogAdapter> catalog;
};

TEST_F(CatalogImageSizes, EachImageGetsTheSizeOpeningItReports_OthersNone) {
    auto entries = catalog->import_catalog_paths(photos, true);
    ASSERT_TRUE(entries) << entries.error().display();
    ASSERT_EQ(entries->size(), 9u);
    const auto rows = stored();
    for (const CatalogEntry& e : *entries) {
        SCOPED_TRACE(e.file_name);
        // The entries the import answers with are the catalog's.
        EXPECT_EQ(rows.at(e.file_name), e);
        const auto opened = image::ImageFileLoader().decode_image_file(e.file_path);
        EXPECT_EQ(opened.has_value(), !e.file_name.starts_with("broken") && !e.file_name.ends_with(".heic"))
            << (opened ? "" : opened.error().display());
        if (opened) {
            EXPECT_GT(opened->info.width, 0u);
            EXPECT_EQ(e.metadata.width, opened->info.width);
            EXPECT_EQ(e.metadata.height, opened->info.height);
        } else {
            EXPECT_EQ(e.metadata.width, 0u);
            EXPECT_EQ(e.metadata.height, 0u);
        }
    }
    // The turns are the files' own: these sizes are the upright ones.
    EXPECT_EQ(std::pair(rows.at("turned.jpg").metadata.width, rows.at("turned.jpg").metadata.height), std::pair(64u, 48u));
    EXPECT_EQ(std::pair(rows.at("turned.tif").metadata.width, rows.at("turned.tif").metadata.height), std::pair(64u, 48u));
    EXPECT_EQ(std::pair(rows.at("turned.dng").metadata.width, rows.at("turned.dng").metadata.height), std::pair(24u, 32u));
    EXPECT_EQ(value_of(catalog->load_thumbnail(rows.at("bitmap.dng").image_id)), std::nullopt);

    // Every image was read, and its row says so; the files that gave no size have none.
    auto side = side_connection(dir / "catalog.db");
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM image_metadata WHERE metadata_json IS NOT NULL"), 9);
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM image_metadata WHERE width > 0 AND height > 0"), 6);
}

// A catalog made before sizes were stored: a later import gives its rows their sizes, keeps what
// else a row holds, and neither makes thumbnails again nor pairs again.
TEST_F(CatalogImageSizes, ALaterImportCompletesTheSizesOfOlderRows) {
    ASSERT_TRUE(catalog->import_catalog_paths(photos, true));
    const auto before = stored();
    const auto groups = value_of(catalog->list_group_ids());
    ASSERT_FALSE(groups.empty());  // turned.dng with turned.jpg
    auto side = side_connection(dir / "catalog.db");
    exec_ok(side, "DELETE FROM image_metadata");
    exec_ok(side, "INSERT INTO image_metadata (image_id, camera_make) VALUES (" +
                      std::to_string(before.at("plain.png").image_id) + ", 'Kept')");
    exec_ok(side, "UPDATE thumbnails SET data = x'00'");  // a thumbnail made again would show

    auto again = catalog->import_catalog_paths(photos, true);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->empty());
    const auto after = stored();
    for (const auto& [name, e] : before) {
        SCOPED_TRACE(name);
        EXPECT_EQ(after.at(name).metadata.width, e.metadata.width);
        EXPECT_EQ(after.at(name).metadata.height, e.metadata.height);
    }
    EXPECT_EQ(after.at("plain.png").metadata.camera_make, "Kept");
    EXPECT_EQ(query_int(side, "SELECT COUNT(*) FROM thumbnails WHERE data <> x'00'"), 0);
    EXPECT_EQ(value_of(catalog->list_group_ids()), groups);
}

}  // namespace
}  // namespace corlith::catalog::testing
