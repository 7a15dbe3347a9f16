// New float buffers: the size and the value, on either side of the size from which the pages are
// faulted in bulk.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai_runtime/mask_buffer.hpp"

namespace corlith::ai_runtime {
namespace {

TEST(FloatBuffer, HoldsTheCountOfTheValueAtEverySize) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{(1 << 18) + 3},
                                std::size_t{3 << 20}}) {
        for (const float value : {0.0f, 1.0f}) {
            const std::vector<float> v = new_float_buffer(n, value);
            ASSERT_EQ(v.size(), n);
            EXPECT_TRUE(std::all_of(v.begin(), v.end(), [&](float x) { return x == value; })) << n << " " << value;
        }
    }
}

}  // namespace
}  // namespace corlith::ai_runtime
