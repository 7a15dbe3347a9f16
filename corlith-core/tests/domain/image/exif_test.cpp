// The EXIF an export carries: read from each kind of source file, written anew upright and sRGB;
// and the shot the catalog takes from it.
#include "domain/image/exif.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "domain/image/raw_decoder.hpp"
#include "domain/image/shot_metadata.hpp"
#include "domain/image/source_metadata.hpp"
#include "image_fixtures.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::image {
namespace {

namespace fx = velquin::fixtures;
namespace fs = std::filesystem;
using D = ExifDirectory;

// Bytes 1, 2, 3, 4 read as 0x01020304 when big and 0x04030201 otherwise. Nothing checks the
// bounds, so at + 3 must lie inside the block.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at, bool big) {
    return big ? (std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3])
               : (b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24);
}

// The fixture's one date_time is expected in both the primary and the EXIF directory. A missing
// tag reads as an empty optional and fails too. Orientation is left to the callers, since writing
// a block changes it.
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
    // The source carries a rotation, a maker note and a thumbnail, none of which may reach the
    // written block. At 5000 bytes the thumbnail alone would break the limit of 1000 checked
    // below.
    camera.orientation = 6;
    camera.maker_note_bytes = 300;
    camera.thumbnail_bytes = 5000;
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const std::vector<std::uint8_t> source = fx::camera_exif(camera, big);
        auto read = parse_exif(source);
        ASSERT_TRUE(read);
        // The block is written in the byte order it was read in, which is why u32_at gets the same
        // flag further down.
        EXPECT_EQ(read->big_endian, big);
        const std::vector<std::uint8_t> block = serialize_exif(*read, 640, 480);
        // The same bytes read with the "Exif" header of a JPEG segment in front.
        std::vector<std::uint8_t> segment{'E', 'x', 'i', 'f', 0, 0};
        segment.insert(segment.end(), block.begin(), block.end());
        auto written = parse_exif(segment);
        ASSERT_TRUE(written);
        expect_camera(*written, camera);
        // Orientation 1 means upright and ColorSpace 1 means sRGB. The size is the one passed to
        // serialize_exif, not the source's.
        EXPECT_EQ(exif_unsigned(*written, D::Primary, exif_tag::kOrientation), 1u);
        EXPECT_EQ(exif_unsigned(*written, D::Exif, exif_tag::kColorSpace), 1u);
        EXPECT_EQ(exif_unsigned(*written, D::Exif, exif_tag::kPixelXDimension), 640u);
        EXPECT_EQ(exif_unsigned(*written, D::Exif, exif_tag::kPixelYDimension), 480u);
        EXPECT_EQ(find_exif(*written, D::Exif, exif_tag::kMakerNote), nullptr);
        EXPECT_EQ(find_exif(*written, D::Exif, 0xA005), nullptr);  // the old interoperability pointer
        // The place is carried over entry by entry; the count guards against both sides being
        // empty.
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
    // Tries every length from an empty block to one byte short, so the cut falls inside the
    // header, the entries and the values in turn.
    for (std::size_t keep = 0; keep < whole.size(); ++keep) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
        auto read = parse_exif(cut);
        // Refusing a cut block outright is a valid outcome; the checks below hold for those that
        // are accepted.
        if (!read) continue;
        // Whatever was read is whole and writes a block that reads back the same.
        for (const auto* dir : {&read->primary, &read->exif, &read->gps}) {
            // An entry whose value was cut off has to be dropped, not kept with nothing in it.
            for (const ExifEntry& e : *dir) EXPECT_FALSE(e.value.empty());
        }
        auto again = parse_exif(serialize_exif(*read, 1, 1));
        // Even a block that lost most of its entries must be written in a form the parser accepts.
        ASSERT_TRUE(again);
        EXPECT_EQ(exif_text(*again, D::Primary, exif_tag::kMake), exif_text(*read, D::Primary, exif_tag::kMake));
    }
    // A value said to lie beyond the block is left out, the rest kept.
    std::vector<std::uint8_t> wild = whole;
    // The first entry (Make, ASCII, out of line) of the first directory at 8: its offset at 8 + 2 + 8.
    wild[18] = wild[19] = wild[20] = wild[21] = 0x7F;
    // The offset is now 0x7F7F7F7F, the same in either byte order and far beyond the block's end.
    auto read = parse_exif(wild);
    ASSERT_TRUE(read);
    EXPECT_FALSE(exif_text(*read, D::Primary, exif_tag::kMake));
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kModel), camera.model);
    // A classic TIFF header has 42 after its byte order mark; 43 must be refused although the rest
    // is well formed.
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
        // The extension in the path decides which container the same EXIF is wrapped in.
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
    // The number rests on the ISO that DngOptions has by default; changing it in the fixture means
    // changing it here.
    EXPECT_EQ(exif_unsigned(*read, D::Exif, exif_tag::kIsoSpeed), 400u);
    EXPECT_FALSE(read->gps.empty());
    // Files without EXIF, and names of no format that has it.
    fx::Tagged none;
    ASSERT_TRUE(fx::write_tagged(folder.path() / "bare.jpg", fx::block_picture(), none));
    EXPECT_FALSE(read_source_exif(folder.path() / "bare.jpg"));
    // A file that cannot be opened gives nothing, just like one without EXIF.
    EXPECT_FALSE(read_source_exif(folder.path() / "missing.jpg"));
    // These bytes gave EXIF under their .jpg name above, so the refusal comes from the extension
    // alone.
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
    // ISO is stored as a whole number, so 99.6 has to round to 100 and not be cut to 99.
    shot.iso = 99.6f;
    shot.focal_length = 35.0f;
    shot.lens_model = "35mm";
    shot.gps_latitude = -33.8675;
    shot.gps_longitude = 151.207;
    auto e = exif_from_shot(shot);
    ASSERT_TRUE(e);
    // Going through bytes and back checks that the entries made from the shot are well formed, not
    // merely present.
    auto read = parse_exif(serialize_exif(*e, 10, 10));
    ASSERT_TRUE(read);
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kMake), "Maker");
    EXPECT_EQ(exif_text(*read, D::Primary, exif_tag::kArtist), "Someone");
    EXPECT_EQ(exif_text(*read, D::Exif, exif_tag::kDateTimeOriginal), "2023:01:02 03:04:05");
    EXPECT_EQ(exif_text(*read, D::Exif, exif_tag::kLensModel), "35mm");
    EXPECT_EQ(exif_unsigned(*read, D::Exif, exif_tag::kIsoSpeed), 100u);
    const ExifEntry* exposure = find_exif(*read, D::Exif, exif_tag::kExposureTime);
    ASSERT_NE(exposure, nullptr);
    // 0.004 s becomes the fraction 1/250: two 32-bit little-endian numbers, numerator first.
    EXPECT_EQ(exposure->value, (std::vector<std::uint8_t>{1, 0, 0, 0, 250, 0, 0, 0}));  // 1/250
    // EXIF stores coordinates without a sign, so the negative latitude shows up as the letter S
    // and the positive longitude as E. The tags 1 and 3 are the two reference letters.
    EXPECT_EQ(exif_text(*read, D::Gps, 0x0001), "S");
    EXPECT_EQ(exif_text(*read, D::Gps, 0x0003), "E");
    // A shot with no fields set gives no EXIF at all instead of an empty block.
    EXPECT_FALSE(exif_from_shot(CameraShot{}));
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ShotMetadata. That is why the unnamed namespace is closed before it and opened again after it.
// Absent fields print as "-".
void PrintTo(const ShotMetadata& m, std::ostream* os) {
    auto text = [&](const char* name, const std::optional<std::string>& v) { *os << name << "=" << (v ? *v : "-") << " "; };
    auto number = [&](const char* name, const auto& v) {
        *os << name << "=";
        // The unary plus promotes small integer types, so that a byte-sized field would print as a
        // number and not as a character.
        if (v) *os << +*v;
        else *os << "-";
        *os << " ";
    };
    text("make", m.make);
    text("model", m.model);
    text("lens_make", m.lens_make);
    text("lens_model", m.lens_model);
    text("shutter", m.shutter_speed);
    text("date", m.date_taken);
    number("iso", m.iso);
    number("aperture", m.aperture);
    number("focal", m.focal_length);
    number("bits", m.bits_per_sample);
    number("lat", m.gps_latitude);
    number("lon", m.gps_longitude);
}

namespace {

// A file that cannot be opened gives an empty vector, with no error.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Type 2 is ASCII, whose count includes the closing zero byte: "S" is stored with a count of 2.
ExifEntry ascii(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(v.size()), v};
}

// RATIONAL values, little-endian.
ExifEntry rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> values) {
    // Type 5 is RATIONAL, and the count is in fractions, not bytes: degrees, minutes and seconds
    // count 3 and take 24 bytes. The pair 5, 2 is stored as 5 0 0 0 2 0 0 0.
    ExifEntry e{tag, 5, static_cast<std::uint32_t>(values.size()), {}};
    for (auto [num, den] : values) {
        for (std::uint32_t v : {num, den})
            for (int k = 0; k < 4; ++k) e.value.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    return e;
}

// The shot read from a camera's EXIF, little- or big-endian, from a JPEG, PNG, WebP or TIFF file's
// bytes and from its file, in the forms a RAW file's shot takes.
TEST(ShotMetadata, ACamerasExifGivesItsShotFromEveryKindOfFile) {
    velquin::testing::TempFolder folder("velquin-shot");
    fx::CameraExif camera;
    camera.make = "Canon";
    camera.model = "Canon EOS 30D";
    camera.date_time = "2009:07:21 13:03:20";
    camera.exposure_denominator = 400;
    camera.iso = 640;
    ShotMetadata want;
    want.make = "Canon";
    want.model = "Canon EOS 30D";
    // The shot holds finished text: the exposure as a fraction with its unit, and the date with
    // hyphens where EXIF has colons.
    want.shutter_speed = "1/400s";
    want.date_taken = "2009-07-21 13:03:20";
    want.iso = 640;
    want.aperture = 2.8f;  // what the fixture writes
    want.focal_length = 50.0f;
    want.gps_latitude = 51.5;
    // 0 degrees, 7 minutes and 39 seconds west is -0.1275; the last argument makes it negative.
    // Using the same helper for the expected value allows an exact comparison of floating-point
    // numbers.
    want.gps_longitude = raw_format::gps_degrees(0, 7, 39, true);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        auto exif = parse_exif(fx::camera_exif(camera, big));
        ASSERT_TRUE(exif);
        EXPECT_EQ(shot_from_exif(*exif), want);
    }
    for (const char* name : {"photo.jpg", "photo.png", "photo.webp", "photo.tif"}) {
        SCOPED_TRACE(name);
        fx::Tagged tags;
        tags.exif = camera;
        const fs::path path = folder.path() / name;
        ASSERT_TRUE(fx::write_tagged(path, fx::block_picture(), tags));
        // read_bytes_exif takes the extension without its dot.
        const std::string ext = path.extension().string().substr(1);
        auto bytes = file_bytes(path);
        auto exif = read_bytes_exif(bytes, ext);
        ASSERT_TRUE(exif);
        ShotMetadata expected = want;
        if (ext == "tif") {
            // The fixture's TIFF writer records the exposure time, ISO and time of the EXIF directory only.
            expected.aperture = expected.focal_length = std::nullopt;
            expected.gps_latitude = expected.gps_longitude = std::nullopt;
        }
        EXPECT_EQ(shot_from_exif(*exif), expected);
        // Reading by path must agree with reading the bytes, so both ways are held to one expected
        // shot.
        EXPECT_EQ(read_shot_metadata(path), expected);
    }
    // No EXIF, no file, and a RAW file: LibRaw's reading of it.
    fx::Tagged none;
    ASSERT_TRUE(fx::write_tagged(folder.path() / "bare.jpg", fx::block_picture(), none));
    // Failure shows as a shot with every field absent, so callers cannot tell a missing file from
    // one without EXIF.
    EXPECT_EQ(read_shot_metadata(folder.path() / "bare.jpg"), ShotMetadata{});
    EXPECT_EQ(read_shot_metadata(folder.path() / "missing.jpg"), ShotMetadata{});
    EXPECT_FALSE(read_bytes_exif(file_bytes(folder.path() / "bare.jpg"), "jpg"));
    fx::DngOptions dng;
    ASSERT_TRUE(fx::write_dng(folder.path() / "shot.dng", dng));
    auto raw = RawDecoder::open_thumbnail_only(folder.path() / "shot.dng");
    ASSERT_TRUE(raw) << raw.error().display();
    EXPECT_EQ(read_shot_metadata(folder.path() / "shot.dng"), raw->read_metadata());
    // Bytes of a RAW file are refused here, although read_source_exif reads EXIF from a DNG by its
    // path.
    EXPECT_FALSE(read_bytes_exif(file_bytes(folder.path() / "shot.dng"), "dng"));
}

// Tag by tag: what makes a field absent, which capture time counts, and the signs of the place.
TEST(ShotMetadata, EachFieldIsTakenOnlyWhenItMeansSomething) {
    struct Case {
        const char* name;
        std::vector<ExifEntry> primary, exif, gps;
        ShotMetadata want;
    };
    // Lets a row name just the fields it expects. Whole shots are compared, so every field left
    // unset must also be absent from the result.
    auto shot = [](auto set) {
        ShotMetadata m;
        set(m);
        return m;
    };
    // Absence has several causes here: 2019 has no 29 February, hour 24 does not exist, a fraction
    // of 28/0 has no value, and a text of blanks counts as none. Where the original time is
    // unusable the digitised one is tried next, but the modification time never counts.
    const std::vector<Case> cases = {
        {"the original time before the digitised one",
         {ascii(exif_tag::kDateTime, "2020:01:01 00:00:00")},
         {ascii(exif_tag::kDateTimeDigitized, "2019:05:06 07:08:09"), ascii(exif_tag::kDateTimeOriginal, "2018:02:03 04:05:06")},
         {},
         shot([](auto& m) { m.date_taken = "2018-02-03 04:05:06"; })},
        {"an unset camera clock gives way to the digitised time",
         {},
         {ascii(exif_tag::kDateTimeOriginal, "0000:00:00 00:00:00"), ascii(exif_tag::kDateTimeDigitized, "2019:05:06 07:08:09")},
         {},
         shot([](auto& m) { m.date_taken = "2019-05-06 07:08:09"; })},
        {"the modification time alone is no capture time", {ascii(exif_tag::kDateTime, "2020:01:01 00:00:00")}, {}, {}, {}},
        {"dates that are no calendar time",
         {},
         {ascii(exif_tag::kDateTimeOriginal, "2019:02:29 10:00:00"), ascii(exif_tag::kDateTimeDigitized, "2019:01:01 24:00:00")},
         {},
         {}},
        {"a date cut short or with another form",
         {},
         {ascii(exif_tag::kDateTimeOriginal, "2019:01:01 10:00"), ascii(exif_tag::kDateTimeDigitized, "2019-01-01 10:00:00")},
         {},
         {}},
        {"blank texts, zero exposure values",
         {ascii(exif_tag::kMake, "   "), ascii(exif_tag::kModel, "")},
         {rationals(exif_tag::kExposureTime, {{0, 1}}), rationals(exif_tag::kFNumber, {{28, 0}}),
          rationals(exif_tag::kFocalLength, {{0, 10}}),
          ExifEntry{exif_tag::kIsoSpeed, 3, 1, {0, 0}}},
         {},
         {}},
        {"long exposures, lens names",
         {},
         {rationals(exif_tag::kExposureTime, {{5, 2}}), ascii(exif_tag::kLensMake, "Optika"),
          ascii(exif_tag::kLensModel, "35mm F2")},
         {},
         shot([](auto& m) {
             // 5/2 of a second is written as a decimal with two places, where the 1/400 of the
             // test above stays a fraction.
             m.shutter_speed = "2.50s";
             m.lens_make = "Optika";
             m.lens_model = "35mm F2";
         })},
        {"south and east",
         {},
         {},
         {ascii(exif_tag::kGpsLatitudeRef, "S"), rationals(exif_tag::kGpsLatitude, {{33, 1}, {52, 1}, {3, 1}}),
          ascii(exif_tag::kGpsLongitudeRef, "E"), rationals(exif_tag::kGpsLongitude, {{151, 1}, {12, 1}, {30, 1}})},
         shot([](auto& m) {
             // 33 + 52/60 + 3/3600 is 33.8675, negative for south; the longitude is about
             // 151.2083, positive for east.
             m.gps_latitude = raw_format::gps_degrees(33, 52, 3, true);
             m.gps_longitude = raw_format::gps_degrees(151, 12, 30, false);
         })},
        {"half a position is none",
         {},
         {},
         {ascii(exif_tag::kGpsLatitudeRef, "N"), rationals(exif_tag::kGpsLatitude, {{33, 1}, {52, 1}, {3, 1}})},
         {}},
    };
    for (const Case& c : cases) {
        // The byte order is left at its default, which must be little-endian for the values built
        // by rationals to read correctly.
        ExifData data;
        data.primary = c.primary;
        data.exif = c.exif;
        data.gps = c.gps;
        EXPECT_EQ(shot_from_exif(data), c.want) << c.name;
    }
}

// The camera's clock read as UTC; LibRaw's "no time" and anything but the one form give none.
TEST(ShotMetadata, CaptureSecondsOfTheCamerasClock) {
    // Second 0 stands for "no time", so 1 is the smallest result and earlier dates give none. The
    // form is exact: a trailing space, a T or colons in the date are refused, and so are minute 60
    // and 29 February 2023, while the one in leap year 2024 is accepted.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"2009-07-21 13:03:20", 1248181400},
        {"1970-01-01 00:00:01", 1},
        {"2024-02-29 23:59:59", 1709251199},
        {"1970-01-01 00:00:00", std::nullopt},
        {"1969-12-31 23:59:59", std::nullopt},
        {"2009:07:21 13:03:20", std::nullopt},
        {"2009-07-21 13:03:20 ", std::nullopt},
        {"2009-07-21T13:03:20", std::nullopt},
        {"2023-02-29 10:00:00", std::nullopt},
        {"2009-07-21 13:60:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(capture_seconds(text), seconds) << "[" << text << "]";
}

}  // namespace
}  // namespace corlith::image
