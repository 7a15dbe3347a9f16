// New float buffers: the size and the value, on either side of the size from which the pages are
// faulted and written on the workers, also where the allocator hands back memory that held other
// values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ai_runtime/mask_buffer.hpp"

namespace corlith::ai_runtime {
namespace {

TEST(FloatBuffer, HoldsTheCountOfTheValueAtEverySize) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{(1 << 18) + 3},
                                std::size_t{3 << 20}}) {
        for (const float value : {0.0f, 1.0f, -0.0f}) {
            { const model::MaskValues dirty(n, 7.5f); }  // freed: its memory is likely the next buffer's
            const model::MaskValues v = new_float_buffer(n, value);
            ASSERT_EQ(v.size(), n);
            EXPECT_TRUE(std::all_of(v.begin(), v.end(), [&](float x) {
                return x == value && std::signbit(x) == std::signbit(value);
            })) << n << " " << value;
        }
        EXPECT_EQ(new_float_buffer_for_overwrite(n).size(), n);
    }
}

}  // namespace
}  // namespace corlith::ai_runtime
