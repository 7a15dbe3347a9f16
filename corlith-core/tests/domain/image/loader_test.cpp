/*
 * Decodes small fixture pictures through the image loader and compares size, metadata, pixel
 * values and exact error text with what the fixtures are known to hold. Expected pixels come from
 * the same sRGB and unit tables that define the linear float RGBA output, so lossless formats are
 * compared for equality and lossy ones within a tolerance. Failure cases build damaged,
 * mislabelled or oversized files byte by byte in the fixture folder and check which error comes
 * back. Other tests cover the fitted decode against the reduced one, image ids across failures and
 * threads, extension routing, and the conversion of RAW samples.
 */
#include "domain/image/image_loader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sys/stat.h>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "domain/image/srgb.hpp"
#include "fixture_folder.hpp"

namespace corlith::image {
namespace {

namespace fx = velquin::fixtures;
using testing::FixtureFolder;

class Loader : public FixtureFolder {
protected:
    // Built without a warning callback; the tests that count or read warnings construct their own
    // loader with one.
    ImageFileLoader loader;
};

// Binary mode and stream buffer iterators keep every byte, including those that formatted input
// would skip as white space. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the path held before, so a test may write the same name again.
void write_all_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// How a lossless fixture's 8-bit pattern sample s reaches the loader.
enum class Depth { U8, U16, F32, Approx };

// Gives the linear value a stored sample must decode to. A 16-bit fixture holds s * 257, which
// repeats the byte in both halves: 255 becomes 65535 and 128 becomes 32896, so full scale stays
// full scale. Float files go through the curve itself instead of a table, and Approx uses the
// 8-bit table as the centre of its tolerance.
float expected_colour(std::uint8_t s, Depth depth) {
    if (depth == Depth::U16) return srgb_table_u16()[s * 257];
    if (depth == Depth::F32) return srgb_to_linear(static_cast<float>(s) / 255.0f);
    return srgb_table_u8()[s];
}

// Alpha is scaled to 0..1 without the sRGB curve, hence the unit tables. F32 has no branch of its
// own because the float fixture is listed without alpha.
float expected_alpha(std::uint8_t s, Depth depth) {
    if (depth == Depth::U16) return unit_table_u16()[s * 257];
    return unit_table_u8()[s];
}

// Runs one pattern through each listed container, so a difference between two formats shows up as
// a decoding difference and not as different source data. The table says what each format can
// keep: sample depth, alpha, or grey alone. A failed ASSERT ends the whole test, so later rows are
// then not tried.
TEST_F(Loader, DecodesEveryCodecFormatToLinearRgba) {
    const struct {
        const char* name;
        Depth depth;
        bool alpha;
        bool gray;  // grey of the red channel
    } cases[] = {
        {"pattern.png", Depth::U8, true, false},       {"pattern_interlaced.png", Depth::U8, true, false},
        {"palette.png", Depth::U8, true, false},
        {"pattern.tif", Depth::U8, true, false},       {"pattern16.tiff", Depth::U16, false, false},
        {"planar.tif", Depth::U8, false, false},       {"float.tif", Depth::F32, false, false},
        {"pattern.webp", Depth::U8, true, false},      {"pattern.exr", Depth::Approx, true, false},
        {"pattern.gif", Depth::U8, false, false},      {"pattern.bmp", Depth::U8, true, false},
        {"pattern.tga", Depth::U8, true, false},       {"pattern.hdr", Depth::Approx, false, false},
        {"pattern.ppm", Depth::U8, false, false},      {"pattern_ascii.ppm", Depth::U8, false, false},
        {"pattern16.pgm", Depth::U16, false, true},    {"pattern.pam", Depth::U8, true, false},
        {"pattern.ff", Depth::U16, true, false},       {"pattern.ico", Depth::U8, true, false},
        {"pattern_png.ico", Depth::U8, true, false},   {"pattern.dds", Depth::U8, true, false},
    };
    const fx::Rgba8 p = fx::sample_pattern();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = loader.decode_image_file(file(c.name));
        ASSERT_TRUE(img) << img.error().display();
        ASSERT_EQ(img->width, p.width);
        ASSERT_EQ(img->height, p.height);
        ASSERT_EQ(img->channels, 4u);
        ASSERT_EQ(img->pixels.size(), static_cast<std::size_t>(p.width) * p.height * 4);
        EXPECT_EQ(img->info.width, p.width);
        EXPECT_EQ(img->info.file_name, c.name);
        EXPECT_EQ(img->info.file_path, file(c.name));
        EXPECT_EQ(img->info.camera_make, std::nullopt);
        EXPECT_EQ(img->info.working_space, WorkingSpace::Srgb);
        for (std::size_t i = 0; i < p.rgba.size(); ++i) {
            const bool is_alpha = i % 4 == 3;
            // In a grey file all three colour channels must equal the value made from red, so the
            // index steps back to the start of its pixel: i = 6 is the blue of pixel 1 and reads 6
            // - 2 = 4, its red. Alpha keeps its own index.
            std::uint8_t s = p.rgba[c.gray && !is_alpha ? i - i % 4 : i];
            // A format without alpha must come out fully opaque, even where the source pattern is
            // transparent.
            float want = is_alpha ? (c.alpha ? expected_alpha(s, c.depth) : 1.0f) : expected_colour(s, c.depth);
            if (c.depth == Depth::Approx) {
                // The allowance has a fixed part for dark values and a part that grows with
                // brightness: 0.01 at black, 0.02 at 0.5 and 0.03 at 1.0.
                ASSERT_NEAR(img->pixels[i], want, 0.01f + want * 0.02f) << "value " << i;
            } else {
                // Exact float equality is intended: expected and decoded values are meant to come
                // from the same conversion, so even a rounding difference is a failure.
                ASSERT_EQ(img->pixels[i], want) << "value " << i;
            }
        }
    }
}

// These fixtures hold the 32 x 24 gradient or its grey form. Each is held only to what its
// encoding promises: size and opacity for all four, equal channels for grey, the exact red channel
// for the tiled TIFF, and near colours for CMYK.
TEST_F(Loader, DecodesJpegAndTiledTiff) {
    const fx::Rgba8 g = fx::gradient(32, 24);
    for (const char* name : {"gradient.jpg", "gray.jpg", "tiled.tif", "cmyk.jpg"}) {
        SCOPED_TRACE(name);
        auto img = loader.decode_image_file(file(name));
        ASSERT_TRUE(img) << img.error().display();
        EXPECT_EQ(img->width, 32u);
        EXPECT_EQ(img->height, 24u);
        for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
            ASSERT_EQ(img->pixels[i + 3], 1.0f);
            if (std::string(name) == "gray.jpg") {
                ASSERT_EQ(img->pixels[i], img->pixels[i + 1]);
                ASSERT_EQ(img->pixels[i], img->pixels[i + 2]);
            }
            if (std::string(name) == "tiled.tif") {
                ASSERT_EQ(img->pixels[i], srgb_table_u8()[g.rgba[i]]);
            }
            if (std::string(name) == "cmyk.jpg") {  // inverted CMYK with K = 255 is the RGB picture
                for (int c = 0; c < 3; ++c) {
                    // JPEG loses detail, so the colours are compared within 0.05 in linear light.
                    ASSERT_NEAR(img->pixels[i + c], srgb_table_u8()[g.rgba[i + c]], 0.05f) << i;
                }
            }
        }
    }
}

TEST_F(Loader, Grey16BitPngGivesEqualChannels) {
    auto img = loader.decode_image_file(file("gray16.png"));
    ASSERT_TRUE(img) << img.error().display();
    // Three pixels in one row, four floats each.
    ASSERT_EQ(img->pixels.size(), 12u);
    const std::uint16_t samples[] = {0, 1000, 65535};
    for (int x = 0; x < 3; ++x) {
        // The samples are already 16 bits wide, so they index the table directly, without the
        // factor 257 used for widened 8-bit patterns.
        EXPECT_EQ(img->pixels[x * 4], srgb_table_u16()[samples[x]]);
        EXPECT_EQ(img->pixels[x * 4 + 1], img->pixels[x * 4]);
        EXPECT_EQ(img->pixels[x * 4 + 2], img->pixels[x * 4]);
        EXPECT_EQ(img->pixels[x * 4 + 3], 1.0f);
    }
    // The last sample, 65535, must be exactly 1.0 and not merely close to it; this checks the
    // table's end as well as the decoder.
    EXPECT_EQ(img->pixels[8], 1.0f);
}

// Every fixture cut short (empty, header only, half) fails with the decoder's reason.
TEST_F(Loader, TruncatedFilesFailToDecode) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        // The shortened copies are written into the folder being walked, so the walk may meet
        // them. Skipping their prefix keeps them from being cut again.
        if (name.starts_with("cut")) continue;
        const std::size_t size = std::filesystem::file_size(entry.path());
        for (std::size_t keep : {std::size_t{0}, std::size_t{8}, size / 2}) {
            char digits[24];
            // to_chars writes no terminating NUL, so the string is built from the pointer pair. 24
            // characters are enough for a 64-bit size, which has at most 20 digits.
            const auto end = std::to_chars(digits, digits + sizeof digits, keep).ptr;
            const auto cut = dir_ / ("cut" + std::string(digits, end) + "_" + name);
            ASSERT_TRUE(fx::write_truncated(entry.path(), cut, keep));
            auto img = loader.decode_image_file(cut);
            ASSERT_FALSE(img) << name << " cut to " << keep << " bytes decoded";
            EXPECT_EQ(img.error().kind, ImageError::Kind::DecodeFailed) << name;
            EXPECT_TRUE(img.error().display().starts_with("Decode failed: ")) << img.error().display();
            EXPECT_GT(img.error().text.size(), 0u) << name;
            // Removed at once, so at most one shortened copy normally exists while the folder is
            // being walked.
            std::filesystem::remove(cut);
        }
    }
}

// A header within the limit whose body is missing fails before its output is reserved.
TEST_F(Loader, TinyHeaderClaimingHugeBodyFails) {
    // The header declares 22222232 x 12 = 266,666,784 pixels, but only two digits of body follow.
    // As four floats a pixel the result would need about 4.3 GB, so the missing data has to be
    // noticed before the output is set aside.
    const std::string header = "P1 22222232 12\n01";
    write_all_bytes(dir_ / "claims.pbm", std::vector<std::uint8_t>(header.begin(), header.end()));
    auto img = loader.decode_image_file(dir_ / "claims.pbm");
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().display(), "Decode failed: unexpected end of file");
}

TEST_F(Loader, FormatComesFromTheExtensionNotTheContents) {
    // PNG bytes under a JPEG name go to the JPEG reader, which refuses them.
    auto as_jpeg = loader.decode_image_file(copy("pattern.png", "really_png.jpg"));
    ASSERT_FALSE(as_jpeg);
    EXPECT_EQ(as_jpeg.error().display(), "Decode failed: Not a JPEG file: starts with 0x89 0x50");
    // Any letter case routes alike.
    auto upper = loader.decode_image_file(copy("gradient.jpg", "photo.JPG"));
    ASSERT_TRUE(upper) << upper.error().display();
    auto raw_png = loader.decode_image_file(copy("pattern.png", "photo.Cr2"));
    ASSERT_FALSE(raw_png);
    EXPECT_EQ(raw_png.error().display(),
              "Decode failed: LibRaw error (code -2): Unsupported file format or not RAW file");
    auto raw_upper = loader.decode_image_file(copy("mosaic.dng", "MOSAIC.DNG"));
    ASSERT_TRUE(raw_upper) << raw_upper.error().display();
    EXPECT_EQ(raw_upper->info.camera_make, "Velquin Test");
}

// Stray bytes between markers are a warning that viewers pass over; lost scan data is not.
TEST_F(Loader, JpegWarningsThatLoseNoDataAreTolerated) {
    auto jpeg = read_all(file("gradient.jpg"));
    ASSERT_EQ(jpeg[2], 0xFF);
    // A JPEG segment's big-endian length counts its own two bytes but not the marker. The start
    // marker and the segment's marker take 4 bytes, so a length of 16 puts the next marker at
    // offset 20. Inserting exactly there leaves both segments whole.
    const std::size_t after_first_segment = 4 + (jpeg[4] << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(after_first_segment), {0x00, 0x00});
    write_all_bytes(dir_ / "stray.jpg", jpeg);
    auto img = loader.decode_image_file(dir_ / "stray.jpg");
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(img->width, 32u);
}

// Stray bytes after the first segment: a warning that loses no data.
std::vector<std::uint8_t> with_stray_bytes(std::vector<std::uint8_t> jpeg) {
    const std::size_t after_first_segment = 4 + (jpeg[4] << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(after_first_segment), {0x00, 0x00});
    return jpeg;
}

// The fits made while decoding are the fits of the reduced decode (or the whole one, where half the
// size would not cover the edge), value for value, whatever the colours the file stores; for an
// image no larger than an edge, or rows not stored upright, there are none, and the warnings of the
// decode that then serves are not given twice.
TEST_F(Loader, FitsMadeWhileDecodingAreTheFitsOfTheReducedDecode) {
    // Half of the longer side, 699, rounds up to 350 rows, so half size covers both edges tested
    // below, 300 and 350.
    const fx::Rgba8 picture = fx::photo(467, 699, 7);
    // Half of 500 is 250, less than either edge, so this picture cannot be reduced.
    const fx::Rgba8 small = fx::photo(500, 333, 8);  // decoded whole
    const fx::Rgba8 tiny = fx::photo(200, 133, 9);   // no larger than an edge
    // Both helpers return the path so that writing a file can sit inside the case table. They use
    // EXPECT because ASSERT returns without a value and so does not compile in a lambda that
    // returns one.
    auto tagged = [&](const std::string& name, const fx::Rgba8& img, fx::Tagged tags) {
        EXPECT_TRUE(fx::write_tagged(dir_ / name, img, tags));
        return dir_ / name;
    };
    auto written = [&](const std::string& name, fx::Status status) {
        EXPECT_TRUE(status);
        return dir_ / name;
    };
    write_all_bytes(dir_ / "fits_stray.jpg", with_stray_bytes(fx::encode_jpeg(picture)));
    write_all_bytes(dir_ / "fits_small_stray.jpg", with_stray_bytes(fx::encode_jpeg(small)));
    write_all_bytes(dir_ / "fits_tiny_stray.jpg", with_stray_bytes(fx::encode_jpeg(tiny)));
    // `fitted` says whether fits are expected at all. `warnings` counts what the fits call itself
    // reports, not what a later decode would.
    struct Case {
        std::filesystem::path path;
        bool fitted;
        int warnings;  // from the fits' decode
    };
    // The picture turned by orientation 6, the tiny pictures and the PNG expect no fits. The tiny
    // file with stray bytes still expects zero warnings, while the larger ones with the same
    // defect expect one, because there the fits' decode is the one that serves.
    const Case cases[] = {
        {written("fits_rgb.jpg", fx::write_jpeg(dir_ / "fits_rgb.jpg", picture, 92)), true, 0},
        {written("fits_progressive.jpg", fx::write_jpeg(dir_ / "fits_progressive.jpg", picture, 92, false, true)), true, 0},
        {written("fits_grey.jpg", fx::write_jpeg(dir_ / "fits_grey.jpg", picture, 92, true)), true, 0},
        {written("fits_cmyk.jpg", fx::write_jpeg_cmyk(dir_ / "fits_cmyk.jpg", picture)), true, 0},
        {tagged("fits_p3.jpg", picture, {.exif = {}, .icc = fx::display_p3_profile()}), true, 0},
        {tagged("fits_lut.jpg", picture, {.exif = {}, .icc = fx::lut_profile()}), true, 0},
        {dir_ / "fits_stray.jpg", true, 1},
        {written("fits_turned.jpg", fx::write_oriented(dir_ / "fits_turned.jpg", picture, 6)), false, 0},
        {written("fits_small.jpg", fx::write_jpeg(dir_ / "fits_small.jpg", small, 92)), true, 0},
        {dir_ / "fits_small_stray.jpg", true, 1},
        {written("fits_tiny.jpg", fx::write_jpeg(dir_ / "fits_tiny.jpg", tiny, 92)), false, 0},
        {dir_ / "fits_tiny_stray.jpg", false, 0},
        {written("fits_rgb.png", fx::write_png(dir_ / "fits_rgb.png", picture)), false, 0},
    };
    // 350: the half-size decode (350 rows) just covers it, and some of its rows are taken twice.
    const std::vector<std::uint32_t> rows_350 = fit_sampling(234, 350, 467, 699, 350).rows;
    // Checks the premise of the 350 case: two equal neighbours in the row list mean one source row
    // feeds two output rows. Without such a pair the case would no longer exercise repeated rows.
    ASSERT_NE(std::adjacent_find(rows_350.begin(), rows_350.end()), rows_350.end());
    for (const std::uint32_t edge : {300u, 350u}) {
        // The edges are neither sorted nor distinct. Each fit must land at the index of its own
        // edge, and a repeated edge must give a full result both times.
        const std::array<std::uint32_t, 3> edges{edge, 120u, edge};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.filename().string() + " edge " + std::to_string(edge));
            int warnings = 0;
            // A new loader for each case counts only that case's warnings. It holds a reference to
            // the counter, which is declared first and so outlives it.
            const ImageFileLoader counting([&warnings](std::string_view) { ++warnings; });
            auto fits = counting.decode_image_fits(c.path, edge, edges);
            ASSERT_TRUE(fits) << fits.error().display();
            EXPECT_EQ(warnings, c.warnings);
            // The result has two layers: the outer one fails on an error, while the inner one is
            // empty when the file is readable but gets no fits.
            ASSERT_EQ(fits->has_value(), c.fitted);
            if (!c.fitted) continue;
            auto reduced = loader.decode_image_reduced(c.path, edge);
            ASSERT_TRUE(reduced) << reduced.error().display();
            const LoadedFits& got = **fits;
            EXPECT_EQ(std::pair(got.info.width, got.info.height), std::pair(reduced->info.width, reduced->info.height));
            EXPECT_EQ(got.info.file_name, reduced->info.file_name);
            EXPECT_EQ(got.info.working_space, WorkingSpace::Srgb);
            // The ids come from two different loader objects and must still differ, so they have
            // to be unique beyond a single loader.
            EXPECT_NE(got.id, reduced->id);
            ASSERT_EQ(got.fits.size(), edges.size());
            for (std::size_t f = 0; f < edges.size(); ++f) {
                // Rebuilds the fit the slow way, from the finished reduced pixels. The full size
                // is passed as well as the reduced one, since the output shape and sampling follow
                // the original proportions.
                const FloatImage want = resize_to_fit_reduced(reduced->pixels, reduced->width, reduced->height, 4,
                                                              reduced->info.width, reduced->info.height, edges[f]);
                EXPECT_EQ(std::pair(got.fits[f].width, got.fits[f].height), std::pair(want.width, want.height));
                EXPECT_EQ(got.fits[f].channels, 4);
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pixel
                // vectors.
                EXPECT_TRUE(got.fits[f].pixels == want.pixels) << "fit " << f;
            }
        }
    }
    auto missing = loader.decode_image_fits(dir_ / "fits_none.jpg", 300, std::array<std::uint32_t, 1>{300u});
    ASSERT_FALSE(missing);
    // A missing file must give the same error through both calls, so a caller can switch between
    // them without handling failures differently.
    EXPECT_EQ(missing.error(), loader.decode_image_reduced(dir_ / "fits_none.jpg", 300).error());
}

TEST_F(Loader, UnknownExtensionsFailInTheCodecPath) {
    const struct {
        const char* name;
        const char* display;
    } cases[] = {
        {"b.heic", "Decode failed: the image format \"heic\" is not supported"},
        {"noextension", "Decode failed: the image format could not be determined from the extension"},
        {".png", "Decode failed: the image format could not be determined from the extension"},
    };
    // Each name holds valid PNG bytes, so a failure can come only from the name. A name that
    // starts with its only dot, such as .png, counts as having no extension.
    for (const auto& c : cases) {
        auto img = loader.decode_image_file(copy("pattern.png", c.name));
        ASSERT_FALSE(img) << c.name;
        EXPECT_EQ(img.error().display(), c.display);
    }
}

TEST_F(Loader, MissingFilesAndFolders) {
    auto missing = loader.decode_image_file(dir_ / "absent.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ImageError::file_not_found((dir_ / "absent.png").string()));
    auto in_missing_folder = loader.decode_image_file(dir_ / "nowhere" / "a.png");
    ASSERT_FALSE(in_missing_folder);
    EXPECT_EQ(in_missing_folder.error().kind, ImageError::Kind::FileNotFound);
    // A bad byte in a missing path is shown as U+FFFD.
    auto bad_name = loader.decode_image_file(dir_ / "x\xff.png");
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().display(), "File not found: " + dir_.string() + "/x\xEF\xBF\xBD.png");
    // A folder exists, so it passes the first step and fails to decode.
    std::filesystem::create_directory(dir_ / "folder.png");
    auto folder = loader.decode_image_file(dir_ / "folder.png");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ImageError::Kind::DecodeFailed);
    std::filesystem::create_directory(dir_ / "folder.dng");
    auto raw_folder = loader.decode_image_file(dir_ / "folder.dng");
    ASSERT_FALSE(raw_folder);
    EXPECT_EQ(raw_folder.error().kind, ImageError::Kind::DecodeFailed);
}

// Paths that exist but cannot be looked at, and a NUL, which would have the file calls open the
// shorter path before it: neither is "not found", and the path is named.
TEST_F(Loader, PathsThatCannotBeRead) {
    // The link points to itself, so resolving it never reaches a file. That must be reported as an
    // IO error, because the entry does exist.
    std::filesystem::create_symlink("loop.png", dir_ / "loop.png");
    auto loop = loader.decode_image_file(dir_ / "loop.png");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().display(), "IO error: too many levels of symbolic links: " + (dir_ / "loop.png").string());
    // The part before the NUL is a real, readable PNG. Were the path cut there, the file calls
    // would succeed on a file the caller did not name.
    const std::string existing = copy("pattern.png", "p.png").string();
    // One tail leads to the codec readers and the other to the RAW reader, so both routes have to
    // make the check. The reported position counts from zero and therefore equals the length of
    // the part before the NUL.
    for (const std::string& tail : {std::string(".jpg"), std::string("/x.dng")}) {
        auto cut = loader.decode_image_file(existing + '\0' + tail);
        ASSERT_FALSE(cut) << tail;
        EXPECT_EQ(cut.error().display(),
                  "IO error: path contains a NUL character (U+0000) at position " + std::to_string(existing.size()));
    }
}

// A pipe would block the reader and a device would never end: neither is opened.
TEST_F(Loader, PipesAreNotRead) {
    for (const char* name : {"pipe.png", "pipe.dng"}) {
        // Nothing ever opens the writing end, so a loader that opened the pipe for blocking reads
        // would hang here instead of failing.
        ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0);
        auto img = loader.decode_image_file(dir_ / name);
        ASSERT_FALSE(img) << name;
        EXPECT_EQ(img.error().kind, ImageError::Kind::DecodeFailed);
        EXPECT_TRUE(img.error().text.ends_with("not a regular file")) << img.error().display();
    }
}

TEST_F(Loader, FileNameThatIsNotUtf8IsUnknown) {
    // The byte 0xE9 followed by a dot is not valid UTF-8. Only the display name falls back to
    // "unknown"; the stored path must keep the original bytes so the file can still be found.
    auto img = loader.decode_image_file(copy("pattern.png", "caf\xe9.png"));
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(img->info.file_name, "unknown");
    EXPECT_EQ(img->info.file_path.native(), (dir_ / "caf\xe9.png").native());
    auto raw = loader.decode_image_file(copy("mosaic.dng", "caf\xe9.dng"));
    ASSERT_TRUE(raw) << raw.error().display();
    EXPECT_EQ(raw->info.file_name, "unknown");
}

TEST_F(Loader, IdsAdvanceOnlyOnSuccess) {
    auto a = loader.decode_image_file(file("pattern.png"));
    ASSERT_TRUE(a);
    EXPECT_FALSE(loader.decode_image_file(dir_ / "absent.png"));
    EXPECT_FALSE(loader.decode_image_file(copy("pattern.png", "bad.jpg")));
    auto b = loader.decode_image_file(file("pattern.png"));
    ASSERT_TRUE(b);
    // Exactly one more, although two decodes failed in between: a failed decode may not use up an
    // id. This holds only while nothing else decodes in the same process at the same time.
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_GE(a->id, 1u);
}

// Eight threads share one loader. Each writes only to its own slot of vectors that were sized
// beforehand, so the results need no lock.
TEST_F(Loader, ConcurrentDecodesDrawDistinctIds) {
    constexpr int kThreads = 8;
    std::vector<std::vector<ImageId>> ids(kThreads);
    std::vector<std::vector<float>> first(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (const char* name : {"pattern.png", "mosaic.dng", "gradient.jpg", "pattern.tga"}) {
                auto img = loader.decode_image_file(file(name));
                // A failure just ends this thread's work; the short id list is then caught by the
                // size check after the join.
                if (!img) return;
                ids[t].push_back(img->id);
                // The id is taken before the pixels are moved out. The RAW picture is kept to show
                // that simultaneous decodes do not disturb each other's values.
                if (std::string(name) == "mosaic.dng") first[t] = std::move(img->pixels);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<ImageId> all;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(ids[t].size(), 4u) << "thread " << t;
        all.insert(ids[t].begin(), ids[t].end());
        EXPECT_EQ(first[t], first[0]);
    }
    // A set drops duplicates, so 8 threads with 4 images each give 32 entries only if no id was
    // handed out twice.
    EXPECT_EQ(all.size(), std::size_t{kThreads} * 4);
}

// The CRC-32 that PNG stores after each chunk, worked out bit by bit. The test files need correct
// checksums so that they are refused for their declared size and not for a damaged header.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch: c = 1 becomes 0xEDB88320, and c = 2 becomes 1.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A little-endian TIFF of one uncompressed strip of 8-bit samples that declares width x height
// and holds no pixels: grey (photometric 1), RGB (2) or CMYK (5) by `samples`.
std::vector<std::uint8_t> empty_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t samples) {
    // Little-endian mark, the TIFF number 42, and the offset of the directory, which follows
    // directly at byte 8.
    std::vector<std::uint8_t> t{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](std::uint32_t v) {
        t.push_back(static_cast<std::uint8_t>(v));
        t.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    constexpr std::uint16_t kShort = 3, kLong = 4;
    constexpr std::uint32_t kEntries = 9;
    // The header takes 8 bytes, the entry count 2, nine entries 12 each and the closing offset 4,
    // which gives 122. With three samples the pixel data then starts at 122 + 6 = 128.
    const std::uint32_t bits_at = 8 + 2 + kEntries * 12 + 4;  // the bits of each sample, after the directory
    const std::uint32_t data_at = bits_at + 2u * samples;
    const std::uint16_t photometric = samples == 1 ? 1 : samples == 3 ? 2 : 5;
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        put32(value);  // a short value sits in the low half, as little-endian files store it
    };
    // This count must match the number of entry calls below, since the offsets above are derived
    // from it. TIFF also requires the entries in ascending tag order.
    put16(kEntries);
    entry(256, kLong, 1, width);
    entry(257, kLong, 1, height);
    // A single 16-bit value fits in the entry itself; three or four do not, so the entry then
    // holds the offset of the list written after the directory.
    entry(258, kShort, samples, samples == 1 ? 8u : bits_at);
    entry(259, kShort, 1, 1);  // no compression
    entry(262, kShort, 1, photometric);
    entry(273, kLong, 1, data_at);
    entry(277, kShort, 1, samples);
    entry(278, kLong, 1, height);  // one strip
    // The product must fit in 32 bits. The largest use here, 30000 x 30000 x 4 = 3,600,000,000,
    // does.
    entry(279, kLong, 1, width * height * samples);
    // A zero offset ends the chain of directories.
    put32(0);
    for (std::uint16_t i = 0; i < samples; ++i) put16(8);
    // A few bytes of filler, so that the strip's offset points inside the file.
    for (int i = 0; i < 16; ++i) t.push_back(0);
    return t;
}

// Huge declared sizes are refused from the header, before any pixel buffer exists.
TEST_F(Loader, DeclaredSizeAbove512MiBIsRefused) {
    const std::string limit = "Decode failed: image is larger than the decoding memory limit of 512 MiB";
    // farbfeld: 20000 x 20000 x 8 bytes.
    write_all_bytes(dir_ / "huge.ff", {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20});
    // JPEG: the frame header patched to 65000 x 65000.
    auto jpeg = read_all(file("gradient.jpg"));
    // Finds the first baseline frame marker. After it come two length bytes and one precision
    // byte, so height is at i + 5 and width at i + 7, high byte first: 0xFDE8 is 65000. The loop
    // bound keeps i + 8 inside the data.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0xFD;
            jpeg[i + 6] = 0xE8;
            jpeg[i + 7] = 0xFD;
            jpeg[i + 8] = 0xE8;
            break;
        }
    }
    write_all_bytes(dir_ / "huge.jpg", jpeg);
    // PNG: an IHDR of 20000 x 20000 RGBA.
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    // The array starts at the chunk type because the checksum covers type and data but not the
    // length, which was already written with the signature. 0x4E20 is 20000, so the pixels would
    // need 1.6 GB.
    const std::uint8_t ihdr[] = {'I', 'H', 'D', 'R', 0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0};
    png.insert(png.end(), ihdr, ihdr + sizeof ihdr);
    const std::uint32_t crc = crc32(ihdr, sizeof ihdr);
    // PNG stores the checksum with its highest byte first.
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
    const std::uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};  // an empty data chunk ends the header
    png.insert(png.end(), idat, idat + sizeof idat);
    // Skips the four length bytes, which the checksum leaves out.
    const std::uint32_t idat_crc = crc32(idat + 4, 4);
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(idat_crc >> s));
    write_all_bytes(dir_ / "huge.png", png);
    // TIFF: 30000 x 30000 read by our own strip reader (grey, RGB) and by libtiff's RGBA reader (CMYK).
    write_all_bytes(dir_ / "huge_grey.tif", empty_tiff(30000, 30000, 1));
    write_all_bytes(dir_ / "huge_rgb.tif", empty_tiff(30000, 30000, 3));
    write_all_bytes(dir_ / "huge_cmyk.tif", empty_tiff(30000, 30000, 4));
    // Even the grey TIFF, the smallest of these at one byte a sample, declares 900,000,000 bytes
    // against a limit of 536,870,912. All six must give the same text, whichever reader refuses
    // them.
    for (const char* name : {"huge.ff", "huge.jpg", "huge.png", "huge_grey.tif", "huge_rgb.tif", "huge_cmyk.tif"}) {
        auto img = loader.decode_image_file(dir_ / name);
        ASSERT_FALSE(img) << name;
        EXPECT_EQ(img.error().display(), limit) << name;
    }
}

// libpng allocates a chunk's declared length before reading it: a tiny file claiming a 1 GB chunk
// must not get its gigabyte. The allocation is refused (libpng warns and skips the chunk), and the
// cut-short file fails.
TEST_F(Loader, PngChunkClaimingMoreThanTheFileHoldsIsNotAllocated) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    // A valid 3 x 4 RGBA header, small enough that the picture's own size cannot be the reason for
    // the failure.
    const std::uint8_t ihdr[] = {'I', 'H', 'D', 'R', 0, 0, 0, 3, 0, 0, 0, 4, 8, 6, 0, 0, 0};
    png.insert(png.end(), ihdr, ihdr + sizeof ihdr);
    const std::uint32_t crc = crc32(ihdr, sizeof ihdr);
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
    // The length 0x3C000026 claims 1,006,632,998 bytes, of which eight follow before the file
    // ends.
    png.insert(png.end(), {0x3C, 0x00, 0x00, 0x26, 'e', 'X', 'I', 'f', 'I', 'I', 0x2A, 0, 8, 0, 0, 0});
    write_all_bytes(dir_ / "chunk_claim.png", png);
    std::vector<std::string> warnings;
    // The warnings are copied into strings, because a string_view need not stay valid after the
    // callback returns.
    const ImageFileLoader warned([&](std::string_view line) { warnings.emplace_back(line); });
    auto img = warned.decode_image_file(dir_ / "chunk_claim.png");
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().display(), "Decode failed: unexpected end of file");
    // libpng's own check only warns ("chunk data is too large") and goes on to allocate; the
    // allocation itself is refused.
    const std::string refused = (dir_ / "chunk_claim.png").string() + ": Out of memory";
    // Searches the whole list, since other warnings may come before or after the refusal.
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), refused), warnings.end()) << ::testing::PrintToString(warnings);
}

TEST(LoaderExtensions, SupportedPathsInAnyCase) {
    const ImageFileLoader loader;
    const struct {
        const char* path;
        bool supported;
    } cases[] = {
        {"IMG_1.CR2", true}, {"a.Jpeg", true},    {"/x/y/photo.tif", true}, {"z.raf", true},
        {"b.heic", false},   {".jpg", false},     {"noext", false},         {"..", false},
        {"dir.jpg/", false}, {"a.", false},       {"a.jpg.txt", false},     {"a.\xff", false},
        {"a.txt.NEF", true}, {"/a.b/c", false},   {".hidden.png", true},
    };
    // Only the text after the last dot of the last path component counts: a.txt.NEF is accepted,
    // a.jpg.txt is not, and the dot in /a.b/c belongs to a folder.
    for (const auto& c : cases) EXPECT_EQ(loader.is_supported_image_path(c.path), c.supported) << c.path;
    const auto ext = loader.supported_extensions();
    // Fixes the size of the list and the places of a few entries, so adding or reordering
    // extensions has to be matched here.
    ASSERT_EQ(ext.size(), 15u);
    EXPECT_EQ(ext[0], "jpg");
    EXPECT_EQ(ext[4], "tif");
    EXPECT_EQ(ext[5], "cr2");
    EXPECT_EQ(ext[14], "srw");
}

TEST(LoaderExtensions, ExtensionOfAPath) {
    EXPECT_EQ(path_extension("a.JPG"), "JPG");
    // A trailing dot gives an empty extension, whereas a name without one gives no value at all;
    // callers can tell the two apart.
    EXPECT_EQ(path_extension("a."), "");
    EXPECT_EQ(path_extension(".bashrc"), std::nullopt);
    EXPECT_EQ(path_extension(".."), std::nullopt);
    EXPECT_EQ(path_extension("x/.config.json"), "json");
    EXPECT_EQ(path_extension("archive.tar.gz"), "gz");
}

TEST(RawPixels, SamplesBecomeUnitFloatsWithOpaqueAlpha) {
    // Seven samples make two whole pixels, and the seventh is dropped, so the result has 8 floats
    // and not 12.
    const std::vector<std::uint16_t> samples{65535, 32768, 0, 1, 2, 3, 9};  // a trailing partial group
    const auto px = raw_rgb16_to_rgba(samples);
    ASSERT_EQ(px.size(), 8u);
    EXPECT_EQ(px[0], 1.0f);
    // Samples are divided by 65535 with no sRGB curve, so 32768 becomes about 0.500008.
    EXPECT_EQ(px[1], 32768.0f / 65535.0f);
    EXPECT_EQ(px[2], 0.0f);
    EXPECT_EQ(px[3], 1.0f);
    EXPECT_EQ(px[4], 1.0f / 65535.0f);
    EXPECT_EQ(px[7], 1.0f);
}

}  // namespace
}  // namespace corlith::image
