#include "domain/image/srgb.hpp"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

namespace corlith::image {
namespace {

TEST(SrgbDecode, SampleValues) {
    const struct {
        int sample;
        float expected;
    } cases[] = {
        {0, 0.0f}, {10, 0.0030353f}, {11, 0.0033465f}, {128, 0.2158605f}, {255, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(srgb_table_u8()[c.sample], c.expected, 5e-7f) << c.sample;
    }
    EXPECT_EQ(srgb_table_u8()[255], 1.0f);
    EXPECT_EQ(unit_table_u8()[128], 128.0f / 255.0f);
}

// The tables stand in for the formula: every entry must be the formula's float, bit for bit.
TEST(SrgbDecode, TablesEqualTheFormulaExactly) {
    for (int s = 0; s < 256; ++s) {
        const float v = static_cast<float>(s) / 255.0f;
        const float f = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(srgb_table_u8()[s]), std::bit_cast<std::uint32_t>(f)) << s;
        ASSERT_EQ(unit_table_u8()[s], v);
    }
    for (int s = 0; s < 65536; ++s) {
        const float v = static_cast<float>(s) / 65535.0f;
        const float f = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(srgb_table_u16()[s]), std::bit_cast<std::uint32_t>(f)) << s;
        ASSERT_EQ(unit_table_u16()[s], v);
    }
}

TEST(SrgbDecode, FloatSourcesUseTheFormula) {
    EXPECT_EQ(srgb_to_linear(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(srgb_to_linear(2.0f), std::pow((2.0f + 0.055f) / 1.055f, 2.4f));
    EXPECT_EQ(srgb_to_linear(-1.0f), -1.0f / 12.92f);
}

}  // namespace
}  // namespace corlith::image
