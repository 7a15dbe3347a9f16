// The JPEG reader hands rows from libjpeg to workers in blocks through a ring; whatever the number
// of threads, the output must equal decoding one row at a time and converting it in order.
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "domain/image/codec.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/pixel_buffer.hpp"
#include "image_fixtures.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::image {
namespace {

namespace fs = std::filesystem;
namespace fx = velquin::fixtures;

// Tall enough for many more blocks than the ring holds, with a short last block, and large
// enough that output pages are faulted in ahead of the converter.
constexpr std::uint32_t kWidth = 1001, kHeight = 701;

fx::Rgba8 noisy_picture() {
    fx::Rgba8 img = fx::gradient(kWidth, kHeight);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) img.rgba[i + c] = static_cast<std::uint8_t>((img.rgba[i + c] + (rng() & 31)) & 0xFF);
    }
    return img;
}

// One scanline per call, converted as it comes.
std::vector<float> row_by_row(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = gray ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    jpeg_start_decompress(&cinfo);
    const std::uint32_t width = cinfo.output_width;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * cinfo.output_components);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
    std::vector<float> out;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW p = row.data();
        if (jpeg_read_scanlines(&cinfo, &p, 1) != 1) break;
        if (cmyk) {
            for (std::uint32_t x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>(row[x * 4 + c] * row[x * 4 + 3] / 255);
            }
            codec::append_row_u8(out, rgb.data(), width, codec::Layout::Rgb);
        } else {
            codec::append_row_u8(out, row.data(), width, gray ? codec::Layout::Gray : codec::Layout::Rgb);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return out;
}

// Puts the bands where they belong in one image and checks that each row comes exactly once.
class CollectBands final : public codec::BandSink {
public:
    explicit CollectBands(std::uint32_t band_rows) : band_rows_(band_rows) {}

    std::uint32_t start(std::uint32_t width, std::uint32_t height) override {
        ++starts;
        width_ = width;
        pixels.assign(std::size_t{width} * height * 4, -1.0f);
        seen.assign(height, 0);
        return band_rows_;
    }
    void band(std::uint32_t first_row, std::uint32_t count, const codec::BandRows& rows) override {
        // In two pieces, the second from inside the band.
        std::vector<float> floats;
        const std::uint32_t split = count / 3;
        rows.append_floats(0, split, floats);
        rows.append_floats(split, count - split, floats);
        std::lock_guard lock(mutex_);
        ++bands;
        if (first_row % band_rows_ != 0 || first_row + count > seen.size() ||
            (count != band_rows_ && first_row + count != seen.size()) ||
            floats.size() != std::size_t{count} * width_ * 4) {
            misplaced = true;
            return;
        }
        for (std::uint32_t r = first_row; r < first_row + count; ++r) ++seen[r];
        std::copy(floats.begin(), floats.end(), pixels.begin() + std::ptrdiff_t(std::size_t{first_row} * width_ * 4));
    }

    std::vector<float> pixels;
    std::vector<int> seen;
    int starts = 0, bands = 0;
    bool misplaced = false;

private:
    std::uint32_t band_rows_;
    std::uint32_t width_ = 0;
    std::mutex mutex_;
};

class JpegBlocks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_.emplace("velquin-jpeg-blocks");
        dir_ = folder_->path();
        const fx::Rgba8 img = noisy_picture();
        ASSERT_TRUE(fx::write_jpeg(dir_ / "colour.jpg", img, 90));
        ASSERT_TRUE(fx::write_jpeg(dir_ / "gray.jpg", img, 90, true));
        ASSERT_TRUE(fx::write_jpeg_cmyk(dir_ / "cmyk.jpg", img));
        ASSERT_TRUE(fx::write_oriented(dir_ / "turned.jpg", fx::block_picture(), 6));
        ASSERT_TRUE(fx::write_png(dir_ / "picture.png", fx::block_picture()));
    }
    static void TearDownTestSuite() { folder_.reset(); }
    static inline std::optional<::velquin::testing::TempFolder> folder_;
    static inline fs::path dir_;
    ImageFileLoader loader;
};

TEST_F(JpegBlocks, EqualsRowByRowDecodeWithAnyThreadCount) {
    for (const char* name : {"colour.jpg", "gray.jpg", "cmyk.jpg"}) {
        const std::vector<float> reference = row_by_row(dir_ / name);
        ASSERT_EQ(reference.size(), std::size_t{kWidth} * kHeight * 4) << name;
        // One thread leaves the calling thread to convert every block itself.
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::string(name) + " with threads " + std::to_string(threads));
            tbb::task_arena arena(threads);
            arena.execute([&] {
                auto img = loader.decode_image_file(dir_ / name);
                ASSERT_TRUE(img) << img.error().display();
                EXPECT_EQ(img->width, kWidth);
                EXPECT_EQ(img->height, kHeight);
                ASSERT_EQ(img->pixels.size(), reference.size());
                EXPECT_EQ(std::memcmp(img->pixels.data(), reference.data(), reference.size() * sizeof(float)), 0);
            });
        }
    }
}

// A failure deep in the picture, while workers hold blocks, still fails cleanly.
TEST_F(JpegBlocks, TruncatedLargeFileFailsWithAnyThreadCount) {
    const fs::path whole = dir_ / "colour.jpg";
    const fs::path cut = dir_ / "cut.jpg";
    ASSERT_TRUE(fx::write_truncated(whole, cut, fs::file_size(whole) * 3 / 4));
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        tbb::task_arena arena(threads);
        arena.execute([&] {
            auto img = loader.decode_image_file(cut);
            ASSERT_FALSE(img);
            EXPECT_EQ(img.error().kind, ImageError::Kind::DecodeFailed);
        });
    }
}

// Bands of any height, worked on by any number of threads, hold exactly the pixels of the whole decode.
TEST_F(JpegBlocks, BandsHoldTheWholeDecodesPixels) {
    for (const char* name : {"colour.jpg", "gray.jpg", "cmyk.jpg"}) {
        const std::vector<float> reference = row_by_row(dir_ / name);
        for (std::uint32_t band_rows : {16u, 37u, 1000u}) {
            for (int threads : {1, 2, 8}) {
                SCOPED_TRACE(std::string(name) + " in bands of " + std::to_string(band_rows) + " with threads " +
                             std::to_string(threads));
                tbb::task_arena arena(threads);
                arena.execute([&] {
                    CollectBands sink(band_rows);
                    auto done = loader.decode_image_bands(dir_ / name, sink);
                    ASSERT_TRUE(done) << done.error().display();
                    EXPECT_TRUE(*done);
                    EXPECT_FALSE(sink.misplaced);
                    EXPECT_EQ(sink.bands, static_cast<int>((kHeight + band_rows - 1) / band_rows));
                    EXPECT_TRUE(std::all_of(sink.seen.begin(), sink.seen.end(), [](int n) { return n == 1; }));
                    ASSERT_EQ(sink.pixels.size(), reference.size());
                    EXPECT_EQ(std::memcmp(sink.pixels.data(), reference.data(), reference.size() * sizeof(float)), 0);
                });
            }
        }
    }
}

// What cannot come upright in bands is left to the whole decode, before any band.
TEST_F(JpegBlocks, BandsAreDeclinedWhereTheWholeDecodeMustServe) {
    const struct {
        const char* name;
        std::uint32_t band_rows;
        int starts;
    } cases[] = {
        {"turned.jpg", 16, 0},   // stored turned: the whole decode turns it upright
        {"picture.png", 16, 0},  // no band reader for the format
        {"colour.jpg", 0, 1},    // the sink wants no bands
    };
    for (const auto& c : cases) {
        CollectBands sink(c.band_rows);
        auto done = loader.decode_image_bands(dir_ / c.name, sink);
        ASSERT_TRUE(done) << c.name << ": " << done.error().display();
        EXPECT_FALSE(*done) << c.name;
        EXPECT_EQ(sink.starts, c.starts) << c.name;
        EXPECT_EQ(sink.bands, 0) << c.name;
    }
}

// A file that breaks off deep in the picture, while workers hold bands, fails as the whole decode does.
TEST_F(JpegBlocks, TruncatedFileFailsInBandsAsInTheWholeDecode) {
    const fs::path whole = dir_ / "colour.jpg";
    const fs::path cut = dir_ / "cut-bands.jpg";
    ASSERT_TRUE(fx::write_truncated(whole, cut, fs::file_size(whole) * 3 / 4));
    const auto reference = loader.decode_image_file(cut);
    ASSERT_FALSE(reference);
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        tbb::task_arena arena(threads);
        arena.execute([&] {
            CollectBands sink(16);
            auto done = loader.decode_image_bands(cut, sink);
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), reference.error());
        });
    }
    CollectBands sink(16);
    auto missing = loader.decode_image_bands(dir_ / "missing.jpg", sink);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ImageError::Kind::FileNotFound);
}


// While a decode hands out its bands, a parallel loop started elsewhere (the editor's preview, say)
// still gets TBB's workers: the threads waiting for the next band are not TBB's.
TEST_F(JpegBlocks, BandWorkersLeaveTheParallelPoolToOtherLoops) {
    if (tbb::this_task_arena::max_concurrency() < 2) GTEST_SKIP() << "one core";
    // Holds its first band until a loop run from another thread has run on two threads, or
    // has given up (a second or two).
    class HoldingSink final : public codec::BandSink {
    public:
        std::uint32_t start(std::uint32_t, std::uint32_t) override { return 16; }
        void band(std::uint32_t, std::uint32_t, const codec::BandRows&) override {
            if (held.exchange(true)) return;
            std::thread other([this] {
                std::mutex m;
                std::set<std::thread::id> seen;
                std::atomic<bool> two{false};
                tbb::parallel_for(0, 2000, 1, [&](int) {
                    if (two.load()) return;
                    {
                        std::lock_guard lock(m);
                        seen.insert(std::this_thread::get_id());
                        if (seen.size() >= 2) two.store(true);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
                two_threads = two.load();
            });
            other.join();
        }
        std::atomic<bool> held{false};
        bool two_threads = false;
    };
    HoldingSink sink;
    auto done = loader.decode_image_bands(dir_ / "colour.jpg", sink);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_TRUE(*done);
    EXPECT_TRUE(sink.two_threads);
}

// A full-size buffer that a cache let go of, full of stale values and somewhat larger than the
// image, is what the next decode of a large image writes into, and that decode equals one into new
// memory; a buffer too small for the image, or many times its size, is not taken.
TEST(RecycledPixels, ALargeDecodeWritesIntoTheBufferACacheLetGo) {
    velquin::testing::TempFolder folder("velquin-jpeg-recycled");
    constexpr std::uint32_t kSide = 2100;  // 70 MB of floats: a full-size image
    const fs::path path = folder.path() / "large.jpg";
    ASSERT_TRUE(fx::write_jpeg(path, fx::gradient(kSide, kSide), 90));
    const ImageFileLoader loader;
    const auto fresh = loader.decode_image_file(path);
    ASSERT_TRUE(fresh);
    const std::size_t count = std::size_t{kSide} * kSide * 4;
    const struct {
        const char* what;
        std::size_t floats;
        bool taken;
    } cases[] = {
        // The buffers not taken stay kept beside the next ones, and are never what a decode takes.
        {"too small", count - 4, false},
        {"five times the image", 5 * count, false},
        {"somewhat larger", count + count / 8, true},
        {"exactly the image", count, true},
    };
    forget_recycled_pixels();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> stale(c.floats, std::numeric_limits<float>::quiet_NaN());
        const float* buffer = stale.data();
        recycle_pixels(std::move(stale));
        const auto decoded = loader.decode_image_file(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixels.data() == buffer, c.taken);
        ASSERT_EQ(decoded->pixels.size(), fresh->pixels.size());
        EXPECT_EQ(std::memcmp(decoded->pixels.data(), fresh->pixels.data(), count * sizeof(float)), 0);
    }
    forget_recycled_pixels();
}

// Of the buffers kept, a request takes the smallest that holds it and is not more than four times
// its size; one too small for every request, or that no request fits, stays for later ones.
TEST(RecycledPixels, ARequestTakesTheSmallestKeptBufferThatFitsIt) {
    forget_recycled_pixels();
    const std::size_t unit = kRecycledFloats;
    const std::size_t sizes[] = {3 * unit, unit + unit / 2, 2 * unit, 20 * unit};
    std::vector<const float*> kept;
    for (const std::size_t n : sizes) {
        std::vector<float> v;
        v.reserve(n);  // never touched: only its room counts
        kept.push_back(v.data());
        recycle_pixels(std::move(v));
    }
    const struct {
        std::size_t count;
        int taken;  // the index in `sizes`, -1 for a fresh buffer
    } requests[] = {
        {unit + unit / 4, 1},  // 1.5 and 2 and 3 units hold it: the smallest
        {2 * unit, 2},         // exactly a kept buffer's room
        {4 * unit, -1},        // only the 20 units hold it, five times over
        {unit + unit / 8, 0},  // the 3 units are left, under four times the request
        {6 * unit, 3},         // the 20 units, not more than four times over
        {unit, -1},            // nothing left
    };
    std::vector<std::vector<float>> held;  // so that no fresh buffer lands where a taken one was
    held.reserve(std::size(requests));
    for (const auto& r : requests) {
        SCOPED_TRACE(r.count);
        std::vector<float>& v = held.emplace_back();
        reserve_pixels(v, r.count);
        EXPECT_GE(v.capacity(), r.count);
        if (r.taken >= 0) EXPECT_EQ(v.data(), kept[static_cast<std::size_t>(r.taken)]);
        else EXPECT_TRUE(std::find(kept.begin(), kept.end(), v.data()) == kept.end());
    }
    forget_recycled_pixels();
}

}  // namespace
}  // namespace corlith::image
