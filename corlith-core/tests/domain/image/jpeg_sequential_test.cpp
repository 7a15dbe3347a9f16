// A progressive JPEG is decoded from a sequential stream of its coefficients after its first read:
// every decode must give what the progressive file itself gives, and a changed file must never be
// served from what was kept of it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/image/codec.hpp"
#include "image_fixtures.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::image::codec {
namespace {

namespace fs = std::filesystem;
namespace fx = velquin::fixtures;

// Odd sizes, so the scaled decodes and the chroma planes have partial blocks at the edges.
constexpr std::uint32_t kWidth = 1203, kHeight = 805;

// The stream with an APP1 EXIF segment recording `orientation` right after SOI.
std::vector<std::uint8_t> with_exif(std::vector<std::uint8_t> jpeg, int orientation) {
    // An EXIF segment opens with this six-byte identifier, and the block with the orientation
    // follows directly after it.
    std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<std::uint8_t> block = fx::exif_block(orientation);
    payload.insert(payload.end(), block.begin(), block.end());
    // The segment length counts its own two bytes but not the 0xFF 0xE1 marker, and is stored high
    // byte first: a payload of 40 bytes gives 42, written 0x00 0x2A.
    const std::size_t length = payload.size() + 2;
    std::vector<std::uint8_t> segment = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length & 0xFF)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    // Offset 2 is just past the two SOI bytes, so the stream must hold at least those.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Size and modification time, read from the disk at the moment of the call; after a rewrite it has
// to be called again to match the file.
FileIdentity identity_of(const fs::path& path) {
    return FileIdentity{fs::file_size(path), fs::last_write_time(path)};
}

// Kept forms outlive a single decode call, so they are dropped before and after each test;
// otherwise an entry from one test could answer a lookup in another. The folder is an ordinary
// member, so each test also gets a new one.
class JpegSequential : public ::testing::Test {
protected:
    void SetUp() override { forget_sequential_forms(); }
    void TearDown() override { forget_sequential_forms(); }
    velquin::testing::TempFolder dir{"velquin-jpeg-sequential"};
};

// Decodes the same picture from both streams and compares the floats or bytes exactly, with no
// tolerance: the sequential form carries the same coefficients, so even a rounding difference is a
// failure.
TEST_F(JpegSequential, DecodesToTheProgressivePixelsAtEveryScale) {
    const std::vector<std::uint8_t> progressive = fx::encode_jpeg(fx::photo(kWidth, kHeight, 3), 92, true);
    ASSERT_TRUE(jpeg_is_progressive(progressive));
    const auto sequential = jpeg_sequential_form(progressive);
    ASSERT_TRUE(sequential.has_value());
    EXPECT_FALSE(jpeg_is_progressive(*sequential));
    // Full size, 1/2, 1/4 and 1/8 of the converting decode, and TurboJPEG's scaled preview decode.
    for (const std::uint32_t edge : {0u, kWidth / 2, kWidth / 4, kWidth / 8}) {
        // With a width of 1203 the edges are 0, 601, 300 and 150. The division rounds down while
        // libjpeg rounds scaled sizes up (602, 301, 151), so each reduced size still reaches the
        // edge asked for.
        SCOPED_TRACE("min long edge " + std::to_string(edge));
        const auto a = decode_jpeg_reduced(progressive, edge);
        const auto b = decode_jpeg_reduced(*sequential, edge);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->image.width, b->image.width);
        ASSERT_EQ(a->image.height, b->image.height);
        EXPECT_TRUE(a->image.pixels == b->image.pixels);
        // The unreduced width has to survive as well, whatever scale was decoded.
        EXPECT_EQ(a->full_width, b->full_width);
    }
    for (const std::uint32_t edge : {1024u, 300u, 150u}) {
        SCOPED_TRACE("preview edge " + std::to_string(edge));
        const FitRequest request{edge, std::uint64_t{1} << 30, true};
        const auto a = decode_jpeg_scaled(progressive, request);
        const auto b = decode_jpeg_scaled(*sequential, request);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->width, b->width);
        EXPECT_TRUE(a->rgb == b->rgb);
    }
}

TEST_F(JpegSequential, KeepsTheMarkersAndGreyStreams) {
    // Orientation 6 differs from the default of 1, so a lost EXIF segment cannot pass unnoticed
    // below.
    const std::vector<std::uint8_t> progressive = with_exif(fx::encode_jpeg(fx::photo(301, 207, 5), 90, true), 6);
    const auto sequential = jpeg_sequential_form(progressive);
    ASSERT_TRUE(sequential.has_value());
    const Bytes exif = jpeg_exif(*sequential);
    // Equal sizes are asserted first, which keeps the memcmp that follows inside both blocks.
    ASSERT_EQ(exif.size(), jpeg_exif(progressive).size());
    EXPECT_EQ(0, std::memcmp(exif.data(), jpeg_exif(progressive).data(), exif.size()));
    EXPECT_EQ(exif_orientation(exif), 6);

    const fs::path grey = dir.path() / "grey.jpg";
    // The first flag asks for grey and the second for a progressive file.
    ASSERT_TRUE(fx::write_jpeg(grey, fx::photo(301, 207, 6), 90, true, true));
    // Called on the spot, so the name holds the file's bytes and the stream is closed again before
    // they are used.
    const auto path_bytes = [&] {
        std::ifstream in(grey, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    const auto grey_sequential = jpeg_sequential_form(path_bytes);
    ASSERT_TRUE(grey_sequential.has_value());
    const auto a = decode_jpeg_reduced(path_bytes, 0);
    const auto b = decode_jpeg_reduced(*grey_sequential, 0);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->image.pixels == b->image.pixels);
}

TEST_F(JpegSequential, LeavesOtherStreamsToTheDecoders) {
    const fx::Rgba8 picture = fx::photo(301, 207, 7);
    const std::vector<std::uint8_t> progressive = fx::encode_jpeg(picture, 90, true);
    const fs::path cmyk = dir.path() / "cmyk.jpg";
    ASSERT_TRUE(fx::write_jpeg_cmyk(cmyk, picture));
    std::ifstream in(cmyk, std::ios::binary);
    const std::vector<std::uint8_t> cmyk_bytes(std::istreambuf_iterator<char>(in), {});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each row must yield no sequential form: one is already sequential, one has four colour
    // components, one stops halfway, and the last two do not even begin with SOI.
    const Case cases[] = {
        {"baseline", fx::encode_jpeg(picture, 90, false)},
        {"CMYK", cmyk_bytes},
        {"truncated progressive", std::vector<std::uint8_t>(progressive.begin(), progressive.begin() + progressive.size() / 2)},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jpeg_sequential_form(c.bytes).has_value());
    }
}

// The first decode by path leaves a sequential form behind, and later decodes at any size may use
// it. The references are decoded from bytes in memory, with no path to look up, so they show what
// the stored file itself gives.
TEST_F(JpegSequential, FileDecodesServeTheKeptFormWhileTheFileIsUnchanged) {
    const fs::path path = dir.path() / "shot.jpg";
    ASSERT_TRUE(fx::write_jpeg(path, fx::photo(640, 480, 8), 90, false, true));
    const auto first = decode_file_reduced(path, "jpg", 320);
    ASSERT_TRUE(first.has_value());
    const auto kept = kept_sequential_form(path, identity_of(path));
    ASSERT_TRUE(kept.has_value());
    // The lookup answers on two levels: an empty optional means nothing is known of the file, a
    // null pointer means it is known to have no sequential form.
    ASSERT_NE(*kept, nullptr);
    // Every file decode after the first gives the progressive file's own pixels.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> original(std::istreambuf_iterator<char>(in), {});
    const auto reference = decode_jpeg_reduced(original, 320);
    ASSERT_TRUE(reference.has_value());
    EXPECT_TRUE(first->image.pixels == reference->image.pixels);
    const auto again = decode_file_reduced(path, "jpg", 320);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->image.pixels == reference->image.pixels);
    const auto full = decode_file(path, "jpg");
    const auto full_reference = decode_jpeg(original);
    ASSERT_TRUE(full && full_reference);
    EXPECT_TRUE(full->pixels == full_reference->pixels);

    // Another picture in the same file: its own pixels, not the kept ones.
    const fs::file_time_type before = fs::last_write_time(path);
    // Same dimensions and quality, so only the pixels can tell the new picture from the old one.
    ASSERT_TRUE(fx::write_jpeg(path, fx::photo(640, 480, 9), 90, false, true));
    // Moves the time two seconds on, so the identity differs even if the new file has the same
    // size and was written within one tick of the file system's clock.
    fs::last_write_time(path, before + std::chrono::seconds(2));
    const auto changed = decode_file_reduced(path, "jpg", 320);
    std::ifstream in2(path, std::ios::binary);
    const std::vector<std::uint8_t> rewritten(std::istreambuf_iterator<char>(in2), {});
    const auto changed_reference = decode_jpeg_reduced(rewritten, 320);
    ASSERT_TRUE(changed && changed_reference);
    EXPECT_TRUE(changed->image.pixels == changed_reference->image.pixels);
    // Shows that the two pictures really differ; without this, stale pixels could satisfy the
    // comparison above.
    EXPECT_FALSE(changed->image.pixels == reference->image.pixels);
}

// The stream with `junk` bytes inserted before its second scan: libjpeg warns of extraneous data
// and decodes on, as the decoders let it.
std::vector<std::uint8_t> with_junk_before_second_scan(std::vector<std::uint8_t> jpeg) {
    // Counts SOS markers (0xFF 0xDA) from just after SOI. The count rises only on a match, because
    // && stops before the increment otherwise, and a stream with fewer than two scans comes back
    // unchanged.
    int scans = 0;
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && ++scans == 2) {
            const std::uint8_t junk[] = {0x12, 0x34, 0x56};
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(i), std::begin(junk), std::end(junk));
            break;
        }
    }
    return jpeg;
}

// The junk makes the conversion refuse the stream while the ordinary decoder still reads it with a
// warning. The refusal itself is then remembered for the file.
TEST_F(JpegSequential, AFileWithoutOneIsDecodedAsStoredAndNotTriedAgain) {
    const fs::path path = dir.path() / "warned.jpg";
    const std::vector<std::uint8_t> bytes =
        with_junk_before_second_scan(fx::encode_jpeg(fx::photo(320, 240, 4), 90, true));
    write_bytes(path, bytes);
    ASSERT_FALSE(jpeg_sequential_form(bytes).has_value());
    std::vector<std::string> warnings;
    // The sink writes into the vector by reference and the source holds a pointer to the sink, so
    // both must live until the decode returns.
    const WarningSink sink = [&](std::string_view w) { warnings.emplace_back(w); };
    const Source source{"warned.jpg", &sink};
    const auto decoded = decode_file_reduced(path, "jpg", 0, source);
    const auto reference = decode_jpeg_reduced(bytes, 0);
    ASSERT_TRUE(decoded && reference);
    EXPECT_TRUE(decoded->image.pixels == reference->image.pixels);
    EXPECT_FALSE(warnings.empty()) << "the warning of the stream as stored reaches the sink";
    const auto known = kept_sequential_form(path, identity_of(path));
    ASSERT_TRUE(known.has_value());
    // An entry holding null, as opposed to no entry: this is what spares later decodes another
    // attempt.
    EXPECT_EQ(*known, nullptr);
}

// Fills the store directly through its keep and lookup calls. Most names used here have no file
// behind them, which works because the caller passes the identity in; one real file supplies it
// for all.
TEST_F(JpegSequential, KeptFormsStayWithinTheirBudget) {
    const fs::path a = dir.path() / "a.jpg";
    ASSERT_TRUE(fx::write_jpeg(a, fx::photo(64, 48, 1), 90, false, true));
    const FileIdentity id = identity_of(a);
    auto bytes = [](std::size_t n) { return std::make_shared<const std::vector<std::uint8_t>>(n, std::uint8_t{0}); };
    // True only for an entry with bytes. A successful lookup also counts as a use, so calling this
    // changes which entry goes next.
    auto held = [&](const char* name, const FileIdentity& identity) {
        const auto known = kept_sequential_form(dir.path() / name, identity);
        return known.has_value() && *known != nullptr;
    };
    // Rounded down, so three of these fit the budget together and a fourth goes over it.
    const std::size_t third = kKeptSequentialBytes / 3;
    for (const char* name : {"0", "1", "2"}) keep_sequential_form(dir.path() / name, id, bytes(third));
    // The one used last stays when a fourth comes; the least recently used goes.
    ASSERT_TRUE(held("0", id));
    // Looking up "0" just now made it the most recent, which leaves "1" as the oldest and the one
    // to make room.
    keep_sequential_form(dir.path() / "3", id, bytes(third));
    EXPECT_TRUE(held("0", id));
    EXPECT_FALSE(held("1", id));
    EXPECT_TRUE(held("3", id));
    // One larger than the whole budget is not kept; another identity of the file finds nothing.
    keep_sequential_form(dir.path() / "big", id, bytes(kKeptSequentialBytes + 1));
    // One byte over the budget is enough for the form to be turned away.
    EXPECT_FALSE(kept_sequential_form(dir.path() / "big", id).has_value());
    // The size alone is changed here, with the same path and time, and that is already a different
    // identity.
    EXPECT_FALSE(kept_sequential_form(dir.path() / "0", FileIdentity{id.size + 1, id.modified}).has_value());
    // Files known to have none take no bytes, and there are at most so many of them.
    for (std::size_t i = 0; i <= kKeptSequentialFiles; ++i) {
        // The loop bound is inclusive, so one more entry is added than may be kept, and the first
        // of them, "none0", has to go.
        keep_sequential_form(dir.path() / ("none" + std::to_string(i)), id, nullptr);
    }
    // No value at all, not a null pointer: the store has forgotten the file, and the next decode
    // would have to find out again.
    EXPECT_FALSE(kept_sequential_form(dir.path() / "none0", id).has_value());
    EXPECT_TRUE(kept_sequential_form(dir.path() / ("none" + std::to_string(kKeptSequentialFiles)), id).has_value());
}

}  // namespace
}  // namespace corlith::image::codec
