// The EXIF an export carries: read from each kind of source file, written anew upright and sRGB.
#include "domain/image/exif.hpp"

#include <gtest/gtest.h>

#include "domain/image/source_metadata.hpp"
#include "image_fixtures.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::image {
namespace {

namespace fx = velquin::fixtures;
namespace fs = std::filesystem;
using D = ExifDirectory;

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at, bool big) {
    return big ? (std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3])
               : (b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24);
}

void expect_camera(const ExifData& e, const fx::CameraExif& want) {
    EXPECT_EQ(exif_text(e, D::Primary, exif_tag::kMake), want.make);
    EXPECT_EQ(exif_text(e, D::Primary, exif_tag::kModel), want.model);
    EXPECT_EQ(exif_text(e, D::Primary, exif_tag::kDateTime), want.date_time);
    EXPECT_EQ(exif_text(e, D::Primary, exif_tag::kArtist), want.artist);
    EXPECT_EQ(exif_text(e, D::Primary, exif_tag::kCopyright), want.copyright);
    EXPECT_EQ(exif_text(e, D::Exif, exif_tag::kDateTimeOriginal), want.date_time);
    EXPECT_EQ(exif_unsigned(e, D::Exif, exif_tag::kIsoSpeed), want.iso);
}

TEST(Exif, WrittenAnewUprightSrgbWithoutWhatDescribedTheSourcesPixels) {
    fx::CameraExif camera;
    camera.orientation = 6;
    camera.maker_note_bytes = 300;
    camera.thumbnail_bytes = 5000;
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const std::vector<std::uint8_t> source = fx::camera_exif(camera, big);
        auto read = parse_exif(source);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->big_endian, big);
        const std::vector<std::uint8_t> block = serialize_exif(*read, 640, 480);
        // The same bytes read with the "Exif" header of a JPEG segment in front.
        std::vector<std::uint8_t> segment{'E', 'x', 'i', 'f', 0, 0};
        segment.insert(segment.end(), block.begin(), block.end());
        auto written = parse_exif(segment);
        ASSERT_TRUE(written);
        expect_camera(*written, camera);
        EXPECT_EQ(exif_unsigned(*written, D::Primary, exif_tag::kOrientation), 1u);
        EXPECT_EQ(exif_unsigned(*written, D::Exif, exif_tag::kColorSpace), 1u);
        EXPECT_EQ(exif_unsigned(*written, D::Exif, exif_tag::kPixelXDimension), 640u);
        EXPECT_EQ(exif_unsigned(*written, D::Exif, exif_tag::kPixelYDimension), 480u);
        EXPECT_EQ(find_exif(*written, D::Exif, exif_tag::kMakerNote), nullptr);
        EXPECT_EQ(find_exif(*written, D::Exif, 0xA005), nullptr);  // the old interoperability pointer
        EXPECT_EQ(written->gps, read->gps);
        EXPECT_EQ(written->gps.size(), 5u);
        // No second directory (the source's thumbnail), and none of its bytes.
        const std::uint32_t first = u32_at(block, 4, big);
        const std::uint32_t entries = big ? (block[first] << 8 | block[first + 1]) : (block[first] | block[first + 1] << 8);
        EXPECT_EQ(u32_at(block, first + 2 + 12 * entries, big), 0u);
        EXPECT_LT(block.size(), 1000u);
        // Writing again what was written gives the same block.
        EXPECT_EQ(serialize_exif(*written, 640, 480), block);
    }
}

TEST(Exif, DamagedBlocksGiveWhatCanBeReadAndNeverMore) {
    fx::CameraExif camera;
    camera.thumbnail_bytes = 100;
    const std::vector<std::uint8_t> whole = fx::camera_exif(camera, true);
    for (std::size_t keep = 0; keep < whole.size(); ++keep) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
        auto read = parse_exif(cut);
        if (!read) continue;
        // Whatever was read is whole and writes a block that reads back the same.
        for (const auto* dir : {&read->primary, &read->exif, &read->gps}) {
            for (const ExifEntry& e : *dir) EXPECT_FALSE(e.value.empty());
        }
        auto again = parse_exif(serialize_exif(*read, 1, 1));
        ASSERT_TRUE(again);
        EXPECT_EQ(exif_text(*again, D::Primary, exif_tag::kMake), exif_text(*read, D::Primary, exif_tag::kMake));
    }
    // A value said to lie beyond the block is left out, the rest kept.
    std::vector<std::uint8_t> wild = whole;
    // The first entry (Make, ASCII, out of line) of the first directory at 8: its offset at 8 + 2 + 8.
    wild[18] = wild[19] = wild[20] = wild[21] = 0x7F;
    auto read = parse_exif(wild);
    ASSERT_TRUE(read);
    EXPECT_FALSE(exif_text(*read, D::Primary, exif_tag::kMake));
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kModel), camera.model);
    EXPECT_FALSE(parse_exif(std::vector<std::uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0}));
}

TEST(Exif, EverySourceKindGivesItsCameraTags) {
    velquin::testing::TempFolder folder("velquin-exif");
    fx::CameraExif camera;
    camera.orientation = 8;
    for (const char* name : {"photo.jpg", "photo.png", "photo.webp", "photo.tif"}) {
        SCOPED_TRACE(name);
        fx::Tagged tags;
        tags.exif = camera;
        const fs::path path = folder.path() / name;
        ASSERT_TRUE(fx::write_tagged(path, fx::block_picture(), tags));
        auto read = read_source_exif(path);
        ASSERT_TRUE(read);
        expect_camera(*read, camera);
    }
    // A camera file built as a TIFF structure: its own first directory and EXIF and GPS directories.
    fx::DngOptions dng;
    const fs::path raw = folder.path() / "shot.dng";
    ASSERT_TRUE(fx::write_dng(raw, dng));
    auto read = read_source_exif(raw);
    ASSERT_TRUE(read);
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kMake), dng.make);
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kModel), dng.model);
    EXPECT_EQ(exif_text(*read, D::Exif, exif_tag::kDateTimeOriginal), dng.date_time);
    EXPECT_EQ(exif_text(*read, D::Exif, exif_tag::kLensModel), dng.lens_model);
    EXPECT_EQ(exif_unsigned(*read, D::Exif, exif_tag::kIsoSpeed), 400u);
    EXPECT_FALSE(read->gps.empty());
    // Files without EXIF, and names of no format that has it.
    fx::Tagged none;
    ASSERT_TRUE(fx::write_tagged(folder.path() / "bare.jpg", fx::block_picture(), none));
    EXPECT_FALSE(read_source_exif(folder.path() / "bare.jpg"));
    EXPECT_FALSE(read_source_exif(folder.path() / "missing.jpg"));
    fs::copy_file(folder.path() / "photo.jpg", folder.path() / "photo.bmp");
    EXPECT_FALSE(read_source_exif(folder.path() / "photo.bmp"));
}

TEST(Exif, ACameraShotBecomesAMinimalBlock) {
    CameraShot shot;
    shot.make = "Maker";
    shot.model = "Body";
    shot.artist = "Someone";
    shot.date_time = "2023:01:02 03:04:05";
    shot.exposure_seconds = 0.004f;
    shot.aperture = 2.8f;
    shot.iso = 99.6f;
    shot.focal_length = 35.0f;
    shot.lens_model = "35mm";
    shot.gps_latitude = -33.8675;
    shot.gps_longitude = 151.207;
    auto e = exif_from_shot(shot);
    ASSERT_TRUE(e);
    auto read = parse_exif(serialize_exif(*e, 10, 10));
    ASSERT_TRUE(read);
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kMake), "Maker");
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kArtist), "Someone");
    EXPECT_EQ(exif_text(*read, D::Exif, exif_tag::kDateTimeOriginal), "2023:01:02 03:04:05");
    EXPECT_EQ(exif_text(*read, D::Exif, exif_tag::kLensModel), "35mm");
    EXPECT_EQ(exif_unsigned(*read, D::Exif, exif_tag::kIsoSpeed), 100u);
    const ExifEntry* exposure = find_exif(*read, D::Exif, exif_tag::kExposureTime);
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->value, (std::vector<std::uint8_t>{1, 0, 0, 0, 250, 0, 0, 0}));  // 1/250
    EXPECT_EQ(exif_text(*read, D::Gps, 0x0001), "S");
    EXPECT_EQ(exif_text(*read, D::Gps, 0x0003), "E");
    EXPECT_FALSE(exif_from_shot(CameraShot{}));
}

}  // namespace
}  // namespace corlith::image
