// The vectorisable exponential against the C library's.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "ai_runtime/fast_exp.hpp"

namespace corlith::ai_runtime {
namespace {

// The variant without range handling gives the same bits inside the range.
TEST(FastExp, WithinOneUnitOfTheLibraryOverTheWholeRange) {
    int worst = 0;
    for (float x = -86.6f; x < 88.72f; x += 0.00137f) {
        const float a = exp_f32(x), b = std::exp(x);
        const int ulps = std::abs(std::bit_cast<std::int32_t>(a) - std::bit_cast<std::int32_t>(b));
        worst = std::max(worst, ulps);
        ASSERT_LE(ulps, 1) << x;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(exp_f32_in_range(x)), std::bit_cast<std::uint32_t>(a)) << x;
    }
    EXPECT_LE(worst, 1);
}

TEST(FastExp, SpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(exp_f32(0.0f), 1.0f);
    EXPECT_EQ(exp_f32(-0.0f), 1.0f);
    EXPECT_EQ(exp_f32(88.72f), std::exp(88.72f));  // near the top, still finite
    EXPECT_EQ(exp_f32(89.0f), inf);
    EXPECT_EQ(exp_f32(inf), inf);
    EXPECT_EQ(exp_f32(-inf), 0.0f);
    EXPECT_EQ(exp_f32(-100.0f), 0.0f);
    EXPECT_TRUE(std::isnan(exp_f32(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(sigmoid_f32(0.0f), 0.5f);
    EXPECT_EQ(sigmoid_f32(-inf), 0.0f);
    EXPECT_EQ(sigmoid_f32(inf), 1.0f);
}

}  // namespace
}  // namespace corlith::ai_runtime
