#include <gtest/gtest.h>
#include "bridge/prepare.hpp"
TEST(Tmp, Builds) { EXPECT_EQ(corlith::bridge::call_table().size(), 68u); printf("%08x\n", (unsigned)corlith::bridge::kApiContentHash); }
