#include "domain/json/value.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "domain/json/reader.hpp"

namespace corlith::json {
namespace {

// A value owns its text, list or object: copies are deep, a moved-from value is null, and a member
// may be taken up into the value that holds it.
TEST(ValueTree, OwnershipAndTakingAMemberUp) {
    Value tree = *parse(R"({"a":[1,{"b":"deep"}],"c":-2.5})");
    Value copy = tree;
    (*copy.if_object())["a"] = Value("changed");
    EXPECT_EQ(to_text(tree), R"({"a":[1,{"b":"deep"}],"c":-2.5})");
    EXPECT_EQ(to_text(copy), R"({"a":"changed","c":-2.5})");

    Value moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());
    EXPECT_EQ(to_text(moved), R"({"a":"changed","c":-2.5})");

    // The list inside the object, then the object inside the list, replace their holders.
    tree = std::move((*tree.if_object())["a"]);
    EXPECT_EQ(to_text(tree), R"([1,{"b":"deep"}])");
    tree = std::move((*tree.if_array())[1]);
    EXPECT_EQ(to_text(tree), R"({"b":"deep"})");
    tree = tree;
    EXPECT_EQ(to_text(tree), R"({"b":"deep"})");
    tree = *tree.if_object()->begin()->second.if_string();
    EXPECT_EQ(tree, Value("deep"));
}

TEST(ValueTree, EqualityKeepsNumberKinds) {
    EXPECT_EQ(Value(1), Value(std::uint64_t{1}));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(-1), Value(-1.0));
    EXPECT_EQ(Value(std::int64_t{5}).kind(), Kind::UInt);
    EXPECT_EQ(*parse("[1,\"x\",{\"k\":null}]"), Value(Array{Value(1), Value("x"), Value(Object{{"k", Value()}})}));
    EXPECT_NE(*parse("[1,\"x\"]"), *parse("[1,\"y\"]"));
    EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
}

}  // namespace
}  // namespace corlith::json
