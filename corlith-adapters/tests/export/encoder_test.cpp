/*
 * Tests that encoded JPEG, PNG, TIFF and WebP files hold the pixels and settings expected of them.
 * Most cases build a picture in memory, encode it, write the bytes to a temporary folder and load
 * them again; the loader's linear floats are then mapped back to bytes and compared, exactly for
 * lossless formats and by noise level for JPEG. A second group encodes the same picture in strips
 * and holds the result against a one-piece encode, by file bytes where those must agree and
 * otherwise by decoded pixels. The strip writers are used in a fixed order: begin, add every
 * strip, join any threads, then write.
 */
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "domain/image/exif.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/srgb.hpp"
#include "export/encoders.hpp"
#include "export/export_adapter.hpp"
#include "image_fixtures.hpp"
#include "temp_folder.hpp"

namespace corlith::adapters {
namespace {

using ports::ExportFormat;
using ports::Rgba8Image;

// Random bytes, with some fully transparent pixels whose colour must survive too.
Rgba8Image random_image(std::uint32_t w, std::uint32_t h) {
    // The seed is fixed and the engine's sequence is set by the C++ standard, so each run sees the
    // same bytes and a failure can be repeated.
    Rgba8Image img{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    std::mt19937 rng(11);
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    // Index 3 is the first pixel's alpha and the step of 28 bytes is seven pixels, so pixels 0, 7,
    // 14 and so on become transparent while their colour bytes stay random.
    for (std::size_t i = 3; i < img.pixels.size(); i += 4 * 7) img.pixels[i] = 0;
    return img;
}

// A smooth picture with some texture, as photographs are.
Rgba8Image smooth_image(std::uint32_t w, std::uint32_t h) {
    Rgba8Image img{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            // The product of sine and cosine lies within -1 to 1, so red stays between 28 and 228
            // and the cast cannot overflow.
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            p[1] = static_cast<std::uint8_t>(x * 255 / w);
            // The arithmetic is unsigned but cannot wrap: y is below h, so at most 149 is taken
            // from 200 and blue stays at 51 or more.
            p[2] = static_cast<std::uint8_t>(200 - y * 150 / h);
            p[3] = 255;
        }
    }
    return img;
}

// The loader gives linear floats; each 8-bit sample maps to exactly one table value.
std::vector<std::uint8_t> back_to_bytes(const image::LoadedImage& img) {
    // Colour samples are looked up in the sRGB curve's table and alpha in the plain one, because
    // alpha is not gamma-coded. The binary search needs both tables in ascending order, and the
    // index of the value found is the original byte.
    const float* curve = image::srgb_table_u8();
    const float* unit = image::unit_table_u8();
    std::vector<std::uint8_t> out(img.pixels.size());
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        const float* table = i % 4 == 3 ? unit : curve;
        const float* hit = std::lower_bound(table, table + 256, img.pixels[i]);
        // The test for the table's end comes first, since a value above the last entry leaves
        // nothing to compare with. A value with no exact match gives 0 and a test failure, and the
        // loop goes on.
        out[i] = hit != table + 256 && *hit == img.pixels[i] ? static_cast<std::uint8_t>(hit - table) : 0;
        if (hit == table + 256 || *hit != img.pixels[i]) ADD_FAILURE() << "value " << img.pixels[i] << " is no 8-bit sample";
    }
    return out;
}

// Peak signal-to-noise ratio in decibels over the colour samples; alpha is skipped because JPEG
// has none. Identical pictures would divide by zero, so they score a fixed 99. As a scale, 40 dB
// is a mean squared error of 65025 / 10000, about 6.5. The second buffer must be at least as long
// as the first.
double psnr(const Rgba8Image& a, const std::vector<std::uint8_t>& b) {
    double se = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.pixels[i]) - double(b[i]);
        se += d * d;
        ++n;
    }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

class Encoders : public testing::TempFolder {
protected:
    // Goes through a real file so that the loader runs as it does for any image, with the
    // extension given by the caller. A later call with the same extension overwrites the file. On
    // failure it records the error and returns an empty image; ASSERT macros cannot be used here,
    // because they return without a value.
    image::LoadedImage decode(const std::vector<std::uint8_t>& bytes, const std::string& ext) {
        const auto path = dir_ / ("out." + ext);
        write_text(path, std::string(bytes.begin(), bytes.end()));
        auto img = image::ImageFileLoader{}.decode_image_file(path);
        EXPECT_TRUE(img.has_value()) << (img ? "" : img.error().display());
        return img ? std::move(*img) : image::LoadedImage{};
    }
    const ExportAdapter adapter;
};

TEST(FloatToByte, ClampsAndTruncates) {
    // The product with 255 is cut off, not rounded: 0.99999 gives 254.997 and so 254, and 0.5
    // gives 127.5 and so 127. Not-a-number becomes 0, and the infinity in the list is clamped like
    // 1.5.
    const struct {
        float v;
        std::uint8_t b;
    } cases[] = {{1.0f, 255}, {0.99999f, 254}, {0.5f, 127}, {-0.25f, 0}, {1.5f, 255}, {0.0f, 0}, {NAN, 0}, {INFINITY, 255}};
    for (const auto& c : cases) EXPECT_EQ(float_to_byte(c.v), c.b) << c.v;
    // Truncation would turn b into b - 1 if the division and multiplication landed just below the
    // whole number, so all 256 values are tried. Other tests rely on this round trip when they
    // feed bytes as floats.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(float_to_byte(static_cast<float>(b) / 255.0f), b);
}

TEST_F(Encoders, LosslessFormatsDecodeToTheSameBytes) {
    const Rgba8Image src = random_image(37, 23);
    const struct {
        ExportFormat format;
        const char* ext;
    } cases[] = {{ExportFormat::Png, "png"}, {ExportFormat::Tiff, "tif"}, {ExportFormat::Webp, "webp"}};
    for (const auto& c : cases) {
        auto bytes = ExportAdapter::encode_rgba8(src, c.format, 8);
        ASSERT_TRUE(bytes.has_value()) << c.ext << ": " << bytes.error().display();
        const image::LoadedImage img = decode(*bytes, c.ext);
        ASSERT_EQ(img.width, src.width) << c.ext;
        ASSERT_EQ(img.height, src.height) << c.ext;
        // The comparison includes the colour under alpha 0, which an encoder that premultiplied or
        // cleared transparent pixels would lose.
        EXPECT_EQ(back_to_bytes(img), src.pixels) << c.ext;
    }
}

TEST_F(Encoders, FloatInputTakesTheSameRoadAsBytes) {
    Rgba8Image src = random_image(16, 9);
    std::vector<float> floats(src.pixels.size());
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = src.pixels[i] / 255.0f;
    // Values out of range and not numbers, converted by the same rule in every lane.
    const float odd[] = {NAN, -1.0f, 2.0f, 0.99999f, 0.5f, INFINITY, -INFINITY, 1.0f, 0.0f, -0.0f, 1e-9f};
    // A step of 5 is coprime to the 4 channels, so the odd values land in red, green, blue and
    // alpha in turn.
    for (std::size_t i = 0; i < floats.size(); i += 5) {
        floats[i] = odd[(i / 5) % std::size(odd)];
        // The byte picture receives the converted value too; without this the two inputs would
        // differ and the files could not be equal.
        src.pixels[i] = float_to_byte(floats[i]);
    }
    for (ExportFormat f : {ExportFormat::Jpeg, ExportFormat::Png, ExportFormat::Tiff, ExportFormat::Webp}) {
        auto from_floats = adapter.encode_image(floats, 16, 9, f, 90);
        ASSERT_TRUE(from_floats.has_value());
        EXPECT_EQ(*from_floats, *ExportAdapter::encode_rgba8(src, f, 90)) << int(f);
    }
    // 16 x 9 pixels of 4 channels need 576 values; the span is one short, and the message must
    // give both numbers.
    const auto short_buffer = adapter.encode_image(std::span(floats).first(floats.size() - 1), 16, 9, ExportFormat::Png, 8);
    ASSERT_FALSE(short_buffer.has_value());
    EXPECT_EQ(short_buffer.error().display(), "Encoding error: the pixel buffer holds 575 values, expected 576");
}

TEST_F(Encoders, JpegAtQuality90KeepsAtLeast40Decibels) {
    // A smooth picture is needed here: random noise is mostly high-frequency detail, which lossy
    // coding discards, and would score far lower.
    const Rgba8Image src = smooth_image(256, 192);
    auto bytes = ExportAdapter::encode_rgba8(src, ExportFormat::Jpeg, 90);
    ASSERT_TRUE(bytes.has_value());
    const image::LoadedImage img = decode(*bytes, "jpg");
    ASSERT_EQ(img.width, 256u);
    ASSERT_EQ(img.height, 192u);
    EXPECT_GE(psnr(src, back_to_bytes(img)), 40.0);
}

TEST_F(Encoders, JpegDropsAlphaAndTakesQualityZeroAsOne) {
    Rgba8Image opaque = smooth_image(64, 48);
    Rgba8Image clear = opaque;
    // The alpha indices are 3, 7, 11, 15 and so on, so every third pixel gets 17 and the others 0.
    // Both partial and full transparency are covered, and neither may change the file.
    for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = static_cast<std::uint8_t>(i % 3 ? 0 : 17);
    // The colour under transparent pixels is written as it is, not composited.
    EXPECT_EQ(*ExportAdapter::encode_rgba8(clear, ExportFormat::Jpeg, 75), *ExportAdapter::encode_rgba8(opaque, ExportFormat::Jpeg, 75));
    EXPECT_EQ(*ExportAdapter::encode_rgba8(opaque, ExportFormat::Jpeg, 0), *ExportAdapter::encode_rgba8(opaque, ExportFormat::Jpeg, 1));
    // Quality scales the tables: lower quality, fewer bytes.
    EXPECT_LT(ExportAdapter::encode_rgba8(opaque, ExportFormat::Jpeg, 20)->size(),
              ExportAdapter::encode_rgba8(opaque, ExportFormat::Jpeg, 95)->size());
}

// Looks for the marker FF DD, which defines a restart interval and here tells a joined file from a
// one-piece one. Compressed scan data cannot imitate it, as an FF there is followed by 00 or a
// restart marker. Writing the bound as i + 1 keeps an empty buffer from wrapping.
bool has_restart_interval(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDD) return true;
    }
    return false;
}

TEST_F(Encoders, JpegStripsDecodeToThePixelsOfAOnePieceEncode) {
    // Partial last strips, widths that are no multiple of the MCU, more than the eight restart
    // numbers, float input, and a strip height the joining refuses (encoded in one piece).
    const struct {
        // 300 rows in strips of 16 make 19 strips, so the restart numbers wrap round more than
        // twice; 70 rows leave a last strip of 6. In the last two cases 24 is no multiple of 16
        // and 64 exceeds the 40 rows, and both must come out without a restart interval.
        std::uint32_t width, height, strip_rows;
        bool floats, joined;
    } cases[] = {{100, 70, 16, false, true},  {41, 300, 16, false, true}, {257, 96, 32, false, true},
                 {64, 64, 48, true, true},     {50, 40, 24, false, false}, {50, 40, 64, false, false}};
    for (const auto& c : cases) {
        const Rgba8Image src = c.width % 2 ? random_image(c.width, c.height) : smooth_image(c.width, c.height);
        std::vector<float> floats;
        // A view carries either bytes or floats, with the other pointer null. The float view is
        // made only after the vector is filled, since growing it could move the data.
        export_codec::Rgba8View view{src.pixels.data(), c.width, c.height, nullptr};
        if (c.floats) {
            for (std::uint8_t b : src.pixels) floats.push_back(b / 255.0f);
            view = {nullptr, c.width, c.height, floats.data()};
        }
        // A strip height of 0 asks for the one-piece encode, which serves as the reference.
        auto whole = export_codec::encode_jpeg_strips(view, 90, 0);
        auto strips = export_codec::encode_jpeg_strips(view, 90, c.strip_rows);
        ASSERT_TRUE(whole && strips) << c.width << "x" << c.height;
        EXPECT_FALSE(has_restart_interval(*whole));
        EXPECT_EQ(has_restart_interval(*strips), c.joined) << c.width << "x" << c.height;
        const image::LoadedImage a = decode(*whole, "jpg");
        const image::LoadedImage b = decode(*strips, "jpg");
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.height, c.height);
        // Exact equality is right even for a lossy format: restart markers reset the entropy
        // coding between strips but leave the quantised coefficients as they are.
        EXPECT_TRUE(a.pixels == b.pixels) << c.width << "x" << c.height << " in strips of " << c.strip_rows;
    }
    // A large image goes through the strips on its own.
    const Rgba8Image big = smooth_image(1280, 1000);
    auto bytes = ExportAdapter::encode_rgba8(big, ExportFormat::Jpeg, 90);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(has_restart_interval(*bytes));
    auto one_piece = export_codec::encode_jpeg_strips({big.pixels.data(), big.width, big.height, nullptr}, 90, 0);
    EXPECT_TRUE(decode(*bytes, "jpg").pixels == decode(*one_piece, "jpg").pixels);
}

// Strips handed over out of order and from several threads make the very file the whole image makes.
TEST_F(Encoders, StripWriterWritesTheWholeImagesFile) {
    const Rgba8Image big = smooth_image(1280, 1000);
    auto want = ExportAdapter::encode_rgba8(big, ExportFormat::Jpeg, 90);
    ASSERT_TRUE(want.has_value());
    ports::ExportOptions jpeg;
    jpeg.format = ExportFormat::Jpeg;
    jpeg.quality = 90;
    jpeg.filename_template = "{image_name}";
    const std::size_t stride = std::size_t{big.width} * 4;
    // Returns a writer that has received its strips, either all of them or all but the bottom one.
    // A null writer is handed back to the caller, whose ASSERT then ends the test.
    auto strips = [&](bool leave_one_out) {
        auto writer = adapter.begin_strips(big.width, big.height, jpeg);
        EXPECT_TRUE(writer);
        if (!writer) return writer;
        const std::uint32_t rows = writer->strip_rows();
        EXPECT_EQ(rows % 16, 0u);
        EXPECT_LT(rows, big.height);
        std::vector<std::thread> threads;
        // Starts one strip beyond the first to be sent, because the body subtracts before use.
        // With 16-row strips, 999 / 16 * 16 = 992 and the start is 1008, so the first strip sent
        // is row 992 with 8 rows. Leaving one out starts at 992 and so sends 976 first. The start
        // is a multiple of the strip height, so the count ends exactly at 0.
        for (std::uint32_t first = (big.height - 1) / rows * rows + (leave_one_out ? 0 : rows); first > 0;) {
            first -= rows;
            // The row is captured by value because the loop changes it while threads run. The rest
            // is captured by reference, which holds only because the threads are joined before
            // this function returns.
            threads.emplace_back([&, first] {
                const std::uint32_t count = std::min(rows, big.height - first);
                writer->add_strip(first, count, {big.pixels.data() + first * stride, count * stride});
            });
        }
        for (std::thread& t : threads) t.join();
        return writer;
    };
    auto writer = strips(false);
    ASSERT_TRUE(writer);
    // The file name comes from the source's stem and the extension from the format, so IMG_7.png
    // is exported as IMG_7.jpg.
    auto written = writer->write(7, dir_ / "shots" / "IMG_7.png", dir_ / "out");
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(written->path, dir_ / "out" / "IMG_7.jpg");
    const std::string file = read_text(written->path);
    EXPECT_TRUE(std::vector<std::uint8_t>(file.begin(), file.end()) == *want);

    // A strip that never came: an encoding error, and nothing written.
    auto incomplete = strips(true);
    ASSERT_TRUE(incomplete);
    auto refused = incomplete->write(8, std::nullopt, dir_ / "missing");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ports::ExportError::Kind::Encoding);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing" / "img_8.jpg"));

    // What is not written in strips: WebP, and JPEGs encoded in one piece.
    ports::ExportOptions webp = jpeg;
    webp.format = ExportFormat::Webp;
    EXPECT_FALSE(adapter.begin_strips(big.width, big.height, webp));
    // At 640 x 480 a JPEG is encoded in one piece, so no writer is given; callers must be ready
    // for null.
    EXPECT_FALSE(adapter.begin_strips(640, 480, jpeg));
}

// PNG strips deflated on their own and joined, in strips of any height: the file decodes to the
// one-piece encode's pixels and carries its chunks before the image data.
TEST_F(Encoders, PngStripsDecodeToThePixelsOfAOnePieceEncode) {
    // The strip heights cover a single strip that is first and last at once, a short last strip
    // (23 rows in fives leave 3), and strips of one row each.
    const struct {
        std::uint32_t width, height, strip_rows;
    } cases[] = {{37, 23, 23}, {37, 23, 5}, {1, 50, 7}, {64, 64, 1}, {200, 150, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in strips of " + std::to_string(c.strip_rows));
        const Rgba8Image src = c.width % 2 ? random_image(c.width, c.height) : smooth_image(c.width, c.height);
        const std::size_t stride = std::size_t{c.width} * 4;
        std::vector<export_codec::PngStrip> strips;
        for (std::uint32_t y = 0; y < c.height; y += c.strip_rows) {
            const std::uint32_t n = std::min(c.strip_rows, c.height - y);
            // The two flags mark the first and the last strip. For 23 rows in fives, y = 0 sets
            // the first flag, and y = 20 with 3 rows sets the last.
            strips.push_back(export_codec::deflate_png_strip(src.pixels.data() + y * stride, c.width, n, y == 0,
                                                             y + n == c.height));
        }
        auto joined = export_codec::join_png_strips(c.width, c.height, strips, {});
        ASSERT_TRUE(joined) << joined.error();
        auto whole = ExportAdapter::encode_rgba8(src, ExportFormat::Png, 8);
        ASSERT_TRUE(whole);
        EXPECT_EQ(back_to_bytes(decode(*joined, "png")), src.pixels);
        // Every chunk before the first IDAT is the one-piece file's.
        const auto idat = [](const std::vector<std::uint8_t>& b) {
            // The 4 taken off steps back over the chunk's length field, which stands before its
            // type and depends on the compressed size, so it must stay out of the comparison.
            return std::search(b.begin(), b.end(), std::begin("IDAT"), std::end("IDAT") - 1) - b.begin() - 4;
        };
        // Equal offsets are required before the next check, which reads as many bytes from the
        // one-piece file as from the joined one.
        ASSERT_EQ(idat(*joined), idat(*whole));
        EXPECT_TRUE(std::equal(joined->begin(), joined->begin() + idat(*joined), whole->begin()));
    }
    // A strip that could not be deflated, or rows missing: no file.
    const Rgba8Image src = random_image(8, 8);
    // The second strip stays default-constructed and stands for a failed deflate. Once it is
    // removed, the remaining strip is sound but covers only 4 of the 8 rows.
    std::vector<export_codec::PngStrip> strips(2);
    strips[0] = export_codec::deflate_png_strip(src.pixels.data(), 8, 4, true, false);
    EXPECT_FALSE(export_codec::join_png_strips(8, 8, strips, {}));
    strips.pop_back();
    EXPECT_FALSE(export_codec::join_png_strips(8, 8, strips, {}));
}

// An uncompressed TIFF's pixels lie in one run after its header: the frame around them, filled,
// is encode_tiff's file byte for byte, with or without the source's EXIF in either byte order.
TEST_F(Encoders, TiffFrameFilledIsTheOnePieceFile) {
    namespace fx = velquin::fixtures;
    const auto exif = [](bool big_endian) {
        export_codec::FileMetadata m;
        m.exif = image::parse_exif(fx::camera_exif(fx::CameraExif{}, big_endian));
        return m;
    };
    export_codec::FileMetadata bare;
    bare.srgb = false;
    const struct {
        std::uint32_t width, height;
        export_codec::FileMetadata metadata;
        const char* what;
    } cases[] = {{37, 23, {}, "sRGB"}, {1, 50, exif(false), "little-endian EXIF"}, {300, 200, exif(true), "big-endian EXIF"},
                 {64, 3, bare, "nothing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + c.what);
        const Rgba8Image src = random_image(c.width, c.height);
        auto frame = export_codec::tiff_frame(c.width, c.height, c.metadata);
        ASSERT_TRUE(frame) << frame.error();
        // The insertion pushes everything behind the header back by the pixels' size. Since the
        // result must equal the whole file, the offsets inside the frame have to count the pixels
        // before they are there.
        frame->insert(frame->begin() + export_codec::kTiffPixelsAt, src.pixels.begin(), src.pixels.end());
        auto whole = export_codec::encode_tiff({src.pixels.data(), c.width, c.height, nullptr}, c.metadata);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_TRUE(*frame == *whole);
    }
}

// Strips handed over as the batch does (on several threads, in any order) or out of order on one:
// the file a PNG or TIFF writer places decodes to the whole image's pixels (TIFF: is its file),
// and a strip that never came or is not one of the writer's fails with nothing written.
TEST_F(Encoders, PngAndTiffStripWritersWriteTheWholeImagesFile) {
    enum class Order { Threads, Backwards };
    const struct {
        ExportFormat format;
        std::uint32_t width, height;
        Order order;
    } cases[] = {
        {ExportFormat::Png, 1280, 1000, Order::Threads},  {ExportFormat::Tiff, 1280, 1000, Order::Threads},
        {ExportFormat::Png, 1, 40000, Order::Backwards},  {ExportFormat::Tiff, 1, 70000, Order::Backwards},
        {ExportFormat::Png, 300, 7, Order::Threads},      {ExportFormat::Tiff, 300, 7, Order::Backwards},
    };
    for (const auto& c : cases) {
        const char* ext = c.format == ExportFormat::Png ? "png" : "tif";
        SCOPED_TRACE(std::string(ext) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const Rgba8Image src = c.width % 2 ? random_image(c.width, c.height) : smooth_image(c.width, c.height);
        ports::ExportOptions options;
        options.format = c.format;
        options.filename_template = "{image_name}";
        const std::size_t stride = std::size_t{c.width} * 4;
        const auto hand_over = [&](bool leave_one_out) {
            auto writer = adapter.begin_strips(c.width, c.height, options);
            EXPECT_TRUE(writer);
            if (!writer) return writer;
            const std::uint32_t rows = writer->strip_rows();
            std::vector<std::uint32_t> firsts;
            // Leaving one out drops the top strip, where the JPEG test drops the bottom one. For a
            // 7-row picture that is the only strip, so the writer receives nothing.
            for (std::uint32_t y = leave_one_out ? rows : 0; y < c.height; y += rows) firsts.push_back(y);
            std::reverse(firsts.begin(), firsts.end());
            const auto add = [&](std::uint32_t first) {
                const std::uint32_t count = std::min(rows, c.height - first);
                writer->add_strip(first, count, {src.pixels.data() + first * stride, count * stride});
            };
            if (c.order == Order::Backwards) {
                for (std::uint32_t first : firsts) add(first);
            } else {
                std::vector<std::thread> threads;
                for (std::uint32_t first : firsts) threads.emplace_back(add, first);
                for (std::thread& t : threads) t.join();
            }
            return writer;
        };
        auto writer = hand_over(false);
        ASSERT_TRUE(writer);
        // If a tall picture came as one strip, the order of the strips would test nothing.
        if (c.height >= 1000) EXPECT_LT(writer->strip_rows(), c.height);
        if (c.height == 7) EXPECT_EQ(writer->strip_rows(), c.height);
        auto written = writer->write(7, dir_ / "shots" / "IMG_7.raw", dir_ / "out");
        ASSERT_TRUE(written.has_value()) << written.error().display();
        EXPECT_EQ(written->path, dir_ / "out" / ("IMG_7." + std::string(ext)));
        const std::string file = read_text(written->path);
        const std::vector<std::uint8_t> bytes(file.begin(), file.end());
        EXPECT_EQ(back_to_bytes(decode(bytes, ext)), src.pixels);
        // Only TIFF is held to identical bytes. It is uncompressed, while PNG strips deflated on
        // their own may compress to different bytes for the same pixels.
        if (c.format == ExportFormat::Tiff) EXPECT_TRUE(bytes == *ExportAdapter::encode_rgba8(src, c.format, 90));
        // Cases of the same format write the same file name, so the folder is cleared to give the
        // next case a fresh start.
        std::filesystem::remove_all(dir_ / "out");

        auto incomplete = hand_over(true);
        ASSERT_TRUE(incomplete);
        auto refused = incomplete->write(8, std::nullopt, dir_ / "missing");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, ports::ExportError::Kind::Encoding);
        auto stray = adapter.begin_strips(c.width, c.height, options);
        ASSERT_TRUE(stray);
        // The data is the picture's real second row at its proper length, but row 1 is not where a
        // strip begins. The failure is looked for in encode, not in this call.
        stray->add_strip(1, 1, {src.pixels.data() + stride, stride});
        EXPECT_FALSE(stray->encode(std::nullopt));
        EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
    }
}

TEST_F(Encoders, JpegTablesAreTheStandardsScaledByQuality) {
    // Annex K luminance table's first entry is 16: 16 * 20 % at quality 90 (200 - 2q), 16 * 5000/25 %
    // at quality 25, each rounded with (v * scale + 50) / 100.
    const struct {
        // The chroma table starts at 17. Quality 90 scales by 20 %: (16 * 20 + 50) / 100 and (17 *
        // 20 + 50) / 100 both give 3. Quality 1 scales by 5000 %, which would make 800 and 850, so
        // both are clamped to 255, the largest 8-bit entry.
        std::uint8_t quality;
        int dc_luma, dc_chroma;
    } cases[] = {{90, 3, 3}, {50, 16, 17}, {25, 32, 34}, {1, 255, 255}};
    for (const auto& c : cases) {
        auto bytes = ExportAdapter::encode_rgba8(smooth_image(16, 16), ExportFormat::Jpeg, c.quality);
        ASSERT_TRUE(bytes.has_value());
        // Find the DQT segments (FF DB): table 0 then table 1, 8-bit precision.
        std::vector<int> firsts;
        // After the marker come two length bytes and one byte for precision and table number, so
        // the first table entry is at offset 5. Requiring two hits also means that each table has
        // a segment of its own.
        for (std::size_t i = 0; i + 5 < bytes->size(); ++i) {
            if ((*bytes)[i] == 0xFF && (*bytes)[i + 1] == 0xDB) firsts.push_back((*bytes)[i + 5]);
        }
        ASSERT_EQ(firsts.size(), 2u) << int(c.quality);
        EXPECT_EQ(firsts[0], c.dc_luma) << int(c.quality);
        EXPECT_EQ(firsts[1], c.dc_chroma) << int(c.quality);
    }
}

TEST_F(Encoders, FormatSettings) {
    const Rgba8Image src = random_image(8, 8);
    // PNG: sRGB said by its chunk (with gAMA and cHRM for older readers), no embedded profile.
    auto png = ExportAdapter::encode_rgba8(src, ExportFormat::Png, 8);
    // Built from iterators, the string keeps the zero bytes in the file, so the search reaches
    // past them.
    const std::string png_text(png->begin(), png->end());
    for (const char* chunk : {"sRGB", "gAMA", "cHRM"}) EXPECT_NE(png_text.find(chunk), std::string::npos) << chunk;
    EXPECT_EQ(png_text.find("iCCP"), std::string::npos);
    // WebP: the lossless bitstream.
    auto webp = ExportAdapter::encode_rgba8(src, ExportFormat::Webp, 8);
    EXPECT_NE(std::string(webp->begin(), webp->end()).find("VP8L"), std::string::npos);
    // TIFF: uncompressed RGBA with unassociated alpha.
    auto tif = ExportAdapter::encode_rgba8(src, ExportFormat::Tiff, 8);
    const auto path = dir_ / "t.tif";
    write_text(path, std::string(tif->begin(), tif->end()));
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField takes untyped variable arguments and writes through them, so these must be
    // 16-bit variables as the library expects. The extra-samples array belongs to the open file
    // and has to be read before TIFFClose.
    std::uint16_t compression = 0, spp = 0, bps = 0, count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &extra);
    EXPECT_EQ(compression, 1);
    EXPECT_EQ(spp, 4);
    EXPECT_EQ(bps, 8);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    TIFFClose(t);
}

TEST_F(Encoders, EncoderFailuresAreEncodingErrors) {
    const Rgba8Image empty{{}, 0, 0};
    for (ExportFormat f : {ExportFormat::Jpeg, ExportFormat::Png, ExportFormat::Tiff, ExportFormat::Webp}) {
        auto r = ExportAdapter::encode_rgba8(empty, f, 90);
        ASSERT_FALSE(r.has_value()) << int(f);
        EXPECT_TRUE(r.error().display().starts_with("Encoding error: ")) << r.error().display();
    }
    // One pixel over WebP's limit of 16383. The buffer has the right size for the picture, so the
    // width is what fails.
    const Rgba8Image wide{std::vector<std::uint8_t>(16384 * 4), 16384, 1};
    EXPECT_EQ(ExportAdapter::encode_rgba8(wide, ExportFormat::Webp, 0).error().display(),
              "Encoding error: picture dimensions too large (at most 16383 pixels per side)");
    // 2 x 2 pixels need 16 bytes, and the buffer is one short.
    const Rgba8Image short_image{std::vector<std::uint8_t>(15), 2, 2};
    EXPECT_EQ(ExportAdapter::encode_rgba8(short_image, ExportFormat::Png, 8).error().display(),
              "Encoding error: the image holds 15 bytes, expected 16");
}

}  // namespace
}  // namespace corlith::adapters
