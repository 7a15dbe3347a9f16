#include "domain/model/render_param_rows.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace corlith::model {
namespace {

// The rows, laid out one after another with each member's own alignment, fill NodeParams exactly:
// a member declared outside the table would leave a gap or a larger record.
TEST(ParamTable, RowsCoverEveryByteOfNodeParams) {
    const NodeParams p;
    const auto* base = reinterpret_cast<const char*>(&p);
    std::size_t end = 0;
    std::size_t rows = 0;
    for_each_param([&](const ParamRow& row, auto member) {
        using T = std::remove_cvref_t<decltype(p.*member)>;
        const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(p.*member)) - base);
        const std::size_t aligned = (end + alignof(T) - 1) / alignof(T) * alignof(T);
        EXPECT_EQ(offset, aligned) << row.member;
        end = offset + sizeof(T);
        ++rows;
    });
    EXPECT_EQ(rows, kParamCount);
    EXPECT_EQ((end + alignof(NodeParams) - 1) / alignof(NodeParams) * alignof(NodeParams), sizeof(NodeParams));
}

template <class T> T changed(const T& v) {
    if constexpr (std::is_same_v<T, float>) return v + 1.0f;
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_same_v<T, CurvePoints>) return CurvePoints{{0.5f, 0.5f}};
    else if constexpr (std::is_same_v<T, OptionalText>) return std::string();
    else return static_cast<T>(3);
}

TEST(AtDefaults, OnlyTheChangedMembersGroupLeavesItsDefaults) {
    constexpr auto kGroups = static_cast<std::size_t>(ParamGroup::Unread) + 1;
    for (std::size_t g = 0; g < kGroups; ++g) EXPECT_TRUE(at_defaults(NodeParams{}, static_cast<ParamGroup>(g)));
    for_each_param([&](const ParamRow& row, auto member) {
        NodeParams p;
        p.*member = changed(p.*member);
        for (std::size_t g = 0; g < kGroups; ++g) {
            EXPECT_EQ(at_defaults(p, static_cast<ParamGroup>(g)), static_cast<ParamGroup>(g) != row.group)
                << row.member << " in group " << g;
        }
    });
    // Numbers compare as numbers: -0 is the default 0, NaN is a change.
    NodeParams p;
    p.temperature = -0.0f;
    EXPECT_TRUE(at_defaults(p, ParamGroup::WhiteBalance));
    p.tint = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(at_defaults(p, ParamGroup::WhiteBalance));
}

}  // namespace
}  // namespace corlith::model
