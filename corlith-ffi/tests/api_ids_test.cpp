// The generated id header against the core's tables as the core itself reads them at run time:
// every function number and name of the call table, every parameter id with its name, its key in
// the flat parameter map, its default and its control's span.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "bridge/call_table.hpp"
#include "corlith_api_ids.hpp"
#include "domain/model/render_param_rows.hpp"

namespace {

namespace fn = corlith::api_ids::fn;
namespace param = corlith::api_ids::param;
namespace model = corlith::model;
using corlith::bridge::call_table;
using corlith::bridge::find_call;

TEST(ApiIds, EveryFunctionHasTheCallTablesNumberAndName) {
    ASSERT_EQ(fn::kNames.size(), call_table().size());
    for (const auto& row : call_table()) EXPECT_EQ(fn::kNames[static_cast<std::size_t>(row.number - 1)], row.name);

    // Each named constant, spelled as the API definition spells the function.
    struct Named {
        std::int32_t number;
        std::string_view name;
    };
    const Named named[] = {
#define CORLITH_WIRE_RECORD(...)
#define CORLITH_CALL(number, name, ...) {fn::name, #name},
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
    };
    ASSERT_EQ(std::size(named), call_table().size());
    for (const Named& n : named) {
        const auto* row = find_call(n.number);
        ASSERT_NE(row, nullptr) << n.name;
        EXPECT_EQ(row->name, n.name);
    }
}

TEST(ApiIds, EveryParameterHasTheTablesNameKeyDefaultAndRange) {
    EXPECT_EQ(param::kParams.size() + param::kCurves.size(), model::kParamIdCount);
    const model::NodeParams fresh{};
    std::set<int> seen;
    int previous = -1;
    for (const param::Param& p : param::kParams) {
        SCOPED_TRACE(std::string(p.id));
        EXPECT_GT(int(p.number), previous);  // in ParamId order
        previous = p.number;
        seen.insert(p.number);
        const auto id = static_cast<model::ParamId>(p.number);
        EXPECT_EQ(model::parse_param_id(p.id), id);
        EXPECT_EQ(model::param_id_name(id), p.id);
        const model::ParamRow& row = model::kParamRows[model::kParamNames[p.number].row];
        EXPECT_EQ(row.member, p.flatKey);
        const float* value = model::numeric_member(fresh, id);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(p.defaultValue, double(*value));
        ASSERT_TRUE(row.range.has_value());
        EXPECT_EQ(p.min, row.range->min);
        EXPECT_EQ(p.max, row.range->max);
        EXPECT_EQ(param::find(p.id), &p);
    }
    for (const param::Curve& c : param::kCurves) {
        SCOPED_TRACE(std::string(c.id));
        seen.insert(c.number);
        const auto id = static_cast<model::ParamId>(c.number);
        EXPECT_EQ(model::param_id_name(id), c.id);
        EXPECT_TRUE(model::is_curve_param(id));
        EXPECT_EQ(model::kParamRows[model::kParamNames[c.number].row].member, c.flatKey);
        EXPECT_EQ(param::find(c.id), nullptr);
    }
    EXPECT_EQ(seen.size(), model::kParamIdCount);  // each id once
}

}  // namespace
