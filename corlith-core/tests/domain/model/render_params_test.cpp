#include "domain/model/render_params.hpp"

#include <gtest/gtest.h>

namespace corlith::model {
namespace {
TEST(ParamTable, Builds) { EXPECT_EQ(kParamCount, 76u); }
}  // namespace
}  // namespace corlith::model
