/*
 * Imports a folder holding three generated DNGs and one file that is no raw image, then loads each
 * entry's thumbnail from the catalog. Only the DNG with an embedded JPEG preview yields one, and
 * it must equal what the scaler makes of that same preview, extracted again directly through the
 * decoder.
 */
#include <gtest/gtest.h>

#include "catalog/raw_thumbnail_reader.hpp"
#include "catalog_fixture.hpp"
#include "domain/image/raw_decoder.hpp"
#include "image_fixtures.hpp"

namespace corlith::catalog::testing {
namespace {

namespace fx = velquin::fixtures;

// A camera's preview is scaled like every other thumbnail: a full-size one would put megabytes
// into every catalog row.
TEST(CatalogRawThumbnail, TheEmbeddedJpegIsScaledTo160_OtherPreviewsGiveNone) {
    TempDir dir;
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);
    fx::DngOptions jpeg_preview;
    fx::DngOptions bitmap_preview;
    bitmap_preview.jpeg_preview = false;
    fx::DngOptions no_preview;
    no_preview.preview = false;
    ASSERT_TRUE(fx::write_dng(photos / "jpeg.dng", jpeg_preview));
    ASSERT_TRUE(fx::write_dng(photos / "bitmap.DNG", bitmap_preview));
    ASSERT_TRUE(fx::write_dng(photos / "none.dng", no_preview));
    // An undecodable file is still imported, which is why four entries are expected below; it
    // merely has no thumbnail.
    write_text_file(photos / "broken.nef", "not a raw file");

    auto catalog = open_catalog(dir / "catalog.db");  // the LibRaw reader is the default
    ASSERT_TRUE(catalog);
    auto entries = value_of(catalog->import_catalog_paths(photos, true));
    ASSERT_EQ(entries.size(), 4u);
    for (const auto& e : entries) {
        auto thumb = value_of(catalog->load_thumbnail(e.image_id));
        if (e.file_name != "jpeg.dng") {
            EXPECT_EQ(thumb, std::nullopt) << e.file_name;
            continue;
        }
        ASSERT_TRUE(thumb);
        auto decoder = image::RawDecoder::open_thumbnail_only(e.file_path);
        ASSERT_TRUE(decoder);
        auto embedded = decoder->extract_thumbnail();
        ASSERT_TRUE(embedded && *embedded);
        EXPECT_EQ(jpeg_size(**embedded), std::make_pair(64, 48));
        // The 64x48 preview is enlarged 2.5 times, so a small preview is not stored as it is.
        EXPECT_EQ(jpeg_size(*thumb), std::make_pair(160, 120));
        EXPECT_EQ(thumb, jpeg_thumbnail(**embedded));
    }
}

}  // namespace
}  // namespace corlith::catalog::testing
