// Thumbnails through the image loader's codec layer: upright, within its limits, never throwing,
// always a 160-pixel JPEG of quality 80.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "catalog/raw_thumbnail_reader.hpp"
#include "catalog_fixture.hpp"
#include "image_fixtures.hpp"

namespace corlith::catalog::testing {
namespace {

namespace fx = velquin::fixtures;

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int ss = 0, cs = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &d.width, &d.height, &ss, &cs) == 0) {
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) d = {};
    }
    tjDestroy(tj);
    return d;
}

// The middle of each block of the 64 x 48 block picture, fitted to 160 x 120, has its colour.
void expect_upright_blocks(const std::vector<std::uint8_t>& thumb, const std::string& what) {
    const fx::Rgba8 upright = fx::block_picture();
    const Decoded d = decode(thumb);
    ASSERT_EQ(d.width, 160) << what;
    ASSERT_EQ(d.height, 120) << what;
    for (int by = 0; by < 3; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            const std::uint8_t* want = &upright.rgba[((by * 16 + 8) * 64 + bx * 16 + 8) * 4];
            const std::uint8_t* got = &d.rgb[((by * 40 + 20) * 160 + bx * 40 + 20) * 3];
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12) << what << " block " << bx << "," << by;
        }
    }
}

TEST(CatalogThumbnailFiles, ThumbnailsAreUprightInEveryOrientation) {
    TempDir dir;
    const fx::Rgba8 upright = fx::block_picture();
    const LibRawThumbnailReader raw;
    for (int o = 1; o <= 8; ++o) {
        for (const char* ext : {".jpg", ".png", ".tif"}) {
            const fs::path p = dir / ("turned" + std::to_string(o) + ext);
            ASSERT_TRUE(fx::write_oriented(p, upright, o));
            auto thumb = make_file_thumbnail(p, &raw);
            ASSERT_TRUE(thumb) << p;
            expect_upright_blocks(*thumb, p.filename().string());
        }
        // A RAW file's preview is stored as the sensor saw it; the file's orientation turns it.
        fx::DngOptions dng;
        dng.orientation = o;
        dng.preview_picture = fx::stored_for_orientation(upright, o);
        const fs::path p = dir / ("turned" + std::to_string(o) + ".dng");
        ASSERT_TRUE(fx::write_dng(p, dng));
        auto thumb = make_file_thumbnail(p, &raw);
        ASSERT_TRUE(thumb) << p;
        expect_upright_blocks(*thumb, p.filename().string());
    }
}

// A large JPEG in any orientation is decoded at the DCT scale that still covers the thumbnail
// (a quarter of 1024 x 768), and its thumbnail comes upright with the file's upright size.
TEST(CatalogThumbnailFiles, ALargeJpegIsDecodedScaledAndComesUpright) {
    TempDir dir;
    const fx::Rgba8 blocks = fx::block_picture();
    fx::Rgba8 upright{blocks.width * 16, blocks.height * 16, {}};
    upright.rgba.resize(std::size_t{upright.width} * upright.height * 4);
    for (std::uint32_t y = 0; y < upright.height; ++y)
        for (std::uint32_t x = 0; x < upright.width; ++x)
            for (int c = 0; c < 4; ++c)
                upright.rgba[(std::size_t{y} * upright.width + x) * 4 + c] = blocks.rgba[(std::size_t{y / 16} * blocks.width + x / 16) * 4 + c];
    for (int o = 1; o <= 8; ++o) {
        const fs::path p = dir / ("large" + std::to_string(o) + ".jpg");
        ASSERT_TRUE(fx::write_oriented(p, upright, o));
        std::ifstream in(p, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto scaled = decode_jpeg_for_thumbnail(bytes);
        ASSERT_TRUE(scaled) << p;
        const bool sideways = o >= 5;
        EXPECT_EQ(std::pair(scaled->width, scaled->height), sideways ? std::pair(192u, 256u) : std::pair(256u, 192u))
            << "the file's rows at a quarter of their size, " << p.filename();
        const FileThumbnail thumb = read_file_thumbnail(p, nullptr);
        ASSERT_TRUE(thumb.jpeg) << p;
        EXPECT_EQ(std::pair(thumb.width, thumb.height), std::pair(1024u, 768u)) << p.filename();
        expect_upright_blocks(*thumb.jpeg, p.filename().string());
    }
}

// The quantisation tables of a JPEG, in file order.
std::vector<std::uint8_t> quant_tables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        if (jpeg[i] != 0xFF) return {};
        const std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xDA) break;
        const std::size_t len = jpeg[i + 2] << 8 | jpeg[i + 3];
        if (marker == 0xDB) out.insert(out.end(), jpeg.begin() + i + 4, jpeg.begin() + i + 2 + len);
        i += 2 + len;
    }
    return out;
}

TEST(CatalogThumbnailFiles, EveryThumbnailHasQuality80) {
    TempDir dir;
    // libjpeg's tables scaled for quality 80, as any encoder at that quality writes them.
    const auto reference = quant_tables(compress_jpeg(gradient_rgb(16, 16), 16, 16, TJPF_RGB, TJSAMP_420, 80));
    ASSERT_FALSE(reference.empty());
    ASSERT_NE(reference, quant_tables(compress_jpeg(gradient_rgb(16, 16), 16, 16, TJPF_RGB, TJSAMP_420, 79)));
    const fx::Rgba8 picture = fx::block_picture();
    ASSERT_TRUE(fx::write_jpeg(dir / "q.jpg", picture, 95));
    ASSERT_TRUE(fx::write_png(dir / "q.png", picture));
    ASSERT_TRUE(fx::write_tiff(dir / "q.tif", picture));
    ASSERT_TRUE(fx::write_dng(dir / "q.dng", fx::DngOptions{}));
    const LibRawThumbnailReader raw;
    for (const char* name : {"q.jpg", "q.png", "q.tif", "q.dng"}) {
        auto thumb = make_file_thumbnail(dir / name, &raw);
        ASSERT_TRUE(thumb) << name;
        EXPECT_EQ(quant_tables(*thumb), reference) << name;
    }
}

// A path that is not a regular file, or a file too large to read, has no thumbnail and throws nothing.
TEST(CatalogThumbnailFiles, FoldersPipesAndHugeFilesGetNone) {
    TempDir dir;
    const LibRawThumbnailReader raw;
    for (const char* name : {"x.jpg", "x.png", "x.tif", "x.nef"}) {
        fs::create_directories(dir / name);
        EXPECT_EQ(make_file_thumbnail(dir / name, &raw), std::nullopt) << name;
    }
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_EQ(make_file_thumbnail(dir / "pipe.jpg", &raw), std::nullopt);
    // Sparse: 5 GiB on paper, no space on disk; refused before it is read.
    for (const char* name : {"huge.jpg", "huge.png", "huge.tif"}) {
        { std::ofstream(dir / name) << "x"; }
        fs::resize_file(dir / name, std::uintmax_t{5} << 30);
        EXPECT_EQ(make_file_thumbnail(dir / name, &raw), std::nullopt) << name;
    }
    // The import's own entry point for a file that turned into a folder after listing.
    auto catalog = open_catalog(dir / "catalog.db");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->make_thumbnail(dir / "x.jpg").jpeg, std::nullopt);
}

void write_bilevel_png(const fs::path& p, std::uint32_t w, std::uint32_t h) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<std::uint8_t> row((w + 7) / 8, 0xF0);
    for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void write_bilevel_tiff(const fs::path& p, std::uint32_t w, std::uint32_t h) {
    TIFF* tif = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 512);
    std::vector<std::uint8_t> row((w + 7) / 8, 0xF0);
    for (std::uint32_t y = 0; y < h; ++y) ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    TIFFClose(tif);
}

// Decodable files, small on disk, declaring 100,010,000 pixels: no thumbnail. The same files at a
// size under the cap get one.
TEST(CatalogThumbnailFiles, PngAndTiffAbove100MegapixelsGetNone) {
    TempDir dir;
    write_bilevel_png(dir / "over.png", 10001, 10000);
    write_bilevel_tiff(dir / "over.tif", 10001, 10000);
    write_bilevel_png(dir / "under.png", 1000, 1000);
    write_bilevel_tiff(dir / "under.tif", 1000, 1000);
    EXPECT_EQ(make_file_thumbnail(dir / "over.png", nullptr), std::nullopt);
    EXPECT_EQ(make_file_thumbnail(dir / "over.tif", nullptr), std::nullopt);
    EXPECT_TRUE(make_file_thumbnail(dir / "under.png", nullptr));
    EXPECT_TRUE(make_file_thumbnail(dir / "under.tif", nullptr));
}

// 16-bit samples are sRGB-encoded like 8-bit ones (as the loader reads them): reduced to 8 bits,
// not brightened as if they were linear light.
TEST(CatalogThumbnailFiles, SixteenBitPngKeepsItsTones) {
    TempDir dir;
    std::vector<std::uint16_t> samples(64 * 48);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 64) < 32 ? 16000 : 40000;
    ASSERT_TRUE(fx::write_png_gray16(dir / "deep.png", 64, 48, samples));
    auto thumb = make_file_thumbnail(dir / "deep.png", nullptr);
    ASSERT_TRUE(thumb);
    const Decoded d = decode(*thumb);
    ASSERT_EQ(d.width, 160);
    EXPECT_NEAR(d.rgb[(60 * 160 + 40) * 3], 62, 2);   // 16000 / 257
    EXPECT_NEAR(d.rgb[(60 * 160 + 120) * 3], 156, 2);  // 40000 / 257
}

}  // namespace
}  // namespace corlith::catalog::testing
