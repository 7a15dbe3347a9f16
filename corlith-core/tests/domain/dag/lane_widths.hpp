// The fixture of the tests run once per vector width of the lane code.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "domain/dag/zone_a_lanes.hpp"

namespace corlith::dag::testing {

// A width the processor lacks is skipped before anything runs, since the lane code would fall back
// to a narrower width and prove nothing about its own.
class LaneWidth : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() == 8 && !detail::wide_lanes_available()) GTEST_SKIP() << "no AVX2 on this processor";
        if (GetParam() == 16 && !detail::widest_lanes_available()) GTEST_SKIP() << "no AVX-512 on this processor";
    }
};

inline std::string lane_width_name(const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param) + "lanes";
}

}  // namespace corlith::dag::testing

// One instance per width: 4, 8 (AVX2) and 16 (AVX-512) lanes.
#define CORLITH_LANE_WIDTHS(Fixture) \
    INSTANTIATE_TEST_SUITE_P(Widths, Fixture, ::testing::Values(4, 8, 16), ::corlith::dag::testing::lane_width_name)
