/*
 * Checks the colour profile adapter: loading profile files, building 3D lookup tables as raw
 * half-float bytes, encoding pixels with the sRGB curve in place and telling colours outside the
 * gamut. A table request pairs a size with a tag, and its result goes through a cache whose count
 * the tests read to see what was kept. Table values are compared as 16-bit patterns, so a
 * difference of one unit in the last place fails.
 */
#include "color_profile/color_profile_adapter.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/temp_folder.hpp"

namespace corlith::adapters {
namespace {

// An entry is four 16-bit halves, low byte first, hence 8 bytes per entry and 2 per channel. Entry
// 1, channel 2 is read from bytes 12 and 13.
std::uint16_t half_at(const Lut3d& lut, std::size_t entry, int channel) {
    const std::size_t at = entry * 8 + static_cast<std::size_t>(channel) * 2;
    return static_cast<std::uint16_t>(lut.data[at] | (lut.data[at + 1] << 8));
}

// GoogleTest builds a new fixture for each test, so the exact cache counts below depend only on
// the requests of that test.
class ColorProfile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("velquin-profile");
        dir = folder_->path();
    }
    void TearDown() override { folder_.reset(); }

    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // before the path is handed to the adapter.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }

    std::optional<::velquin::testing::TempFolder> folder_;
    std::filesystem::path dir;
    ColorProfileAdapter adapter{new_lut_cache()};
};

// The bytes are no real profile, yet they load unchanged: loading does not parse them. Only the
// last extension is dropped, a name that is just a leading dot and letters is its own stem, and
// 0xFF, which cannot occur in UTF-8, brings the fallback description.
TEST_F(ColorProfile, LoadsProfileFilesByStem) {
    const struct {
        const char* name;
        const char* description;
    } cases[] = {
        {"Display P3.icc", "Display P3"}, {".icc", ".icc"}, {"a.b.icm", "a.b"}, {"plain", "plain"},
        {"bad\xff.icc", "Unknown Profile"},
    };
    for (const auto& c : cases) {
        // The explicit length keeps the zero byte and what follows it; without it the string would
        // end after "icc".
        auto p = adapter.load_profile(write(c.name, std::string("icc\0data", 8)));
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->description, c.description);
        EXPECT_EQ(p->color_space, "RGB");
        EXPECT_EQ(p->data, (std::vector<std::uint8_t>{'i', 'c', 'c', 0, 'd', 'a', 't', 'a'}));
    }
}

// A missing file reports its path, while a path that exists but cannot be read as a file reports
// the system's error text.
TEST_F(ColorProfile, LoadFailures) {
    auto missing = adapter.load_profile(dir / "absent.icc");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (ProfileError{ProfileError::Kind::NotFound, (dir / "absent.icc").string()}));
    std::filesystem::create_directory(dir / "folder.icc");
    auto folder = adapter.load_profile(dir / "folder.icc");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ProfileError::Kind::ReadFailed);
    EXPECT_EQ(folder.error().display(), "Cannot read profile: Is a directory");
}

TEST_F(ColorProfile, BuiltInDescriptors) {
    EXPECT_EQ(adapter.srgb_profile(), (ProfileDescriptor{"sRGB IEC61966-2.1", "RGB", {}}));
    EXPECT_EQ(adapter.working_profile(), (ProfileDescriptor{"Linear ProPhoto RGB", "RGB", {}}));
}

// Blue runs fastest: the entry for (r, g, b) is r * n * n + g * n + b, each channel holding index
// / (n - 1). The fourth channel stays 0.
TEST_F(ColorProfile, IdentityTableBitPatterns) {
    const auto srgb = adapter.srgb_profile();
    auto two = adapter.lut_from_working(srgb, {2, 9});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size, 2u);
    EXPECT_EQ(two->tag, 9);
    ASSERT_EQ(two->data.size(), 64u);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(half_at(*two, 0, c), 0);
    EXPECT_EQ(half_at(*two, 1, 2), 0x3C00);  // B = 1
    EXPECT_EQ(half_at(*two, 1, 0), 0);
    EXPECT_EQ(half_at(*two, 4, 0), 0x3C00);  // R = 1
    EXPECT_EQ(half_at(*two, 7, 3), 0);

    auto three = adapter.lut_for_conversion(srgb, srgb, {3, 0});
    ASSERT_TRUE(three);
    EXPECT_EQ(half_at(*three, 1, 2), 0x3800);  // 0.5
    auto four = adapter.lut_for_conversion(srgb, srgb, {4, 0});
    ASSERT_TRUE(four);
    EXPECT_EQ(half_at(*four, 1, 2), 0x3555);  // 1/3, truncated
    EXPECT_EQ(half_at(*four, 2, 2), 0x3955);  // 2/3
    // Entry 57 of the size 4 table is r = 3, g = 2, b = 1, so red is 3/3 and green 2/3.
    EXPECT_EQ(half_at(*four, 16 * 3 + 4 * 2 + 1, 0), 0x3C00);
    EXPECT_EQ(half_at(*four, 16 * 3 + 4 * 2 + 1, 1), 0x3955);

    // With one point per axis n - 1 is 0, and the colour channels are expected as NaN (0x7E00),
    // not as an error. Size 0 also succeeds, with no data.
    auto one = adapter.lut_for_conversion(srgb, srgb, {1, 0});
    ASSERT_TRUE(one);
    ASSERT_EQ(one->data.size(), 8u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(half_at(*one, 0, c), 0x7E00);
    EXPECT_EQ(half_at(*one, 0, 3), 0);
    auto zero = adapter.lut_for_conversion(srgb, srgb, {0, 0});
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->data.empty());
}

// A size whose table cannot exist (n^3 x 8 bytes overflows at 2^21) is refused, not built.
TEST_F(ColorProfile, OversizedTablesAreRefused) {
    const auto srgb = adapter.srgb_profile();
    // 513 overflows nothing (about 1.08 billion bytes) but is refused as well. At 2^21 the byte
    // count is 2^66, which would wrap to 0 in 64 bits.
    for (std::uint32_t size : {513u, 1u << 21, 0xFFFFFFFFu}) {
        auto lut = adapter.lut_for_conversion(srgb, srgb, {size, 0});
        ASSERT_FALSE(lut) << size;
        EXPECT_EQ(lut.error().kind, ProfileError::Kind::ReadFailed);
    }
    EXPECT_EQ(adapter.cache().count(), 0u);
}

// Truncation keeps 0.99999994 below 1 and finite values too large for a half at 0x7BFF, the
// largest finite one; only a real infinity gives 0x7C00. Subnormal halves count in steps of 2^-24:
// 1.5 * 2^-15 is 768 steps, 0x0300, and 2^-25 is less than one step, so 0.
TEST(HalfFloat, TruncatesTowardZero) {
    const struct {
        float v;
        std::uint16_t h;
    } cases[] = {
        {0.0f, 0x0000},      {-0.0f, 0x8000},       {1.0f, 0x3C00},       {-2.0f, 0xC000},
        {0.5f, 0x3800},      {1.0f / 3.0f, 0x3555}, {0.99999994f, 0x3BFF}, {65504.0f, 0x7BFF},
        {1e6f, 0x7BFF},      {std::numeric_limits<float>::infinity(), 0x7C00},
        {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -25), 0x0000}, {std::ldexp(1.5f, -15), 0x0300},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00}, {1e-40f, 0x0000},
    };
    for (const auto& c : cases) EXPECT_EQ(f32_to_f16_truncate(c.v), c.h) << c.v;
}

TEST_F(ColorProfile, CacheKeepsSixteenTablesAndReturnsCopies) {
    const auto srgb = adapter.srgb_profile();
    auto first = adapter.lut_for_conversion(srgb, srgb, {5, 1});
    EXPECT_EQ(adapter.cache().count(), 1u);
    // The same size with another tag finds the cached table: the tag is no part of the key, and
    // the result carries the tag of its own request.
    auto again = adapter.lut_for_conversion(srgb, srgb, {5, 2});
    ASSERT_TRUE(first && again);
    EXPECT_EQ(again->data, first->data);
    EXPECT_EQ(again->tag, 2);
    EXPECT_EQ(adapter.cache().count(), 1u);
    // Sizes 6 to 21 are sixteen new keys on top of size 5, seventeen in all, so one has to leave.
    for (std::uint32_t size = 6; size < 6 + 16; ++size) ASSERT_TRUE(adapter.lut_for_conversion(srgb, srgb, {size, 0}));
    EXPECT_EQ(adapter.cache().count(), 16u);
    // The smallest key went first: size 5 is built again, equal to before.
    auto rebuilt = adapter.lut_for_conversion(srgb, srgb, {5, 0});
    EXPECT_EQ(rebuilt->data, first->data);
    EXPECT_EQ(adapter.cache().count(), 16u);
}

TEST_F(ColorProfile, ConcurrentRequestsAgree) {
    const auto srgb = adapter.srgb_profile();
    std::vector<std::thread> threads;
    std::vector<std::vector<std::uint8_t>> results(8);
    for (int t = 0; t < 8; ++t) {
        // The results are sized beforehand, so each thread writes its own element without a lock;
        // t is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] { results[t] = adapter.lut_for_conversion(srgb, srgb, {9, 0})->data; });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

TEST_F(ColorProfile, EncodesTheSrgbCurveOnColourChannels) {
    // Groups of four with the fourth value left alone: 0.25 and 7.0 pass through, and the last two
    // values form the incomplete group. Negative input follows the linear part of the curve
    // without clamping, -1 * 12.92 = -12.92.
    std::vector<float> px{0.0031308f, 0.5f, 1.0f, 0.25f, 0.0f, -1.0f, 0.5f, 7.0f, 0.5f, 0.5f};
    ASSERT_TRUE(adapter.encode_srgb_in_place(px));
    EXPECT_NEAR(px[0], 0.0404499f, 1e-7f);
    EXPECT_NEAR(px[1], 0.7353569f, 5e-7f);
    EXPECT_EQ(px[2], 1.0f);  // white stays white
    EXPECT_EQ(px[3], 0.25f);
    EXPECT_EQ(px[4], 0.0f);
    EXPECT_EQ(px[5], -12.92f);
    EXPECT_EQ(px[7], 7.0f);
    // A trailing group of fewer than three values stays.
    EXPECT_EQ(px[8], 0.5f);
    EXPECT_EQ(px[9], 0.5f);
}

// Both ends, 0 and 1, are inside. NaN must count as outside, though a plain "below 0 or above 1"
// test would be false for it.
TEST_F(ColorProfile, OutOfGamut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(adapter.is_out_of_gamut(0.0f, 0.5f, 1.0f));
    EXPECT_TRUE(adapter.is_out_of_gamut(1.0001f, 0.5f, 0.5f));
    EXPECT_TRUE(adapter.is_out_of_gamut(-0.0001f, 0.0f, 0.0f));
    EXPECT_TRUE(adapter.is_out_of_gamut(0.5f, nan, 0.5f));
}

}  // namespace
}  // namespace corlith::adapters
