// Table-driven checks of the text reader and the tree reader on the same texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"

namespace corlith::edit::testing {

inline constexpr const char* kOk = "<ok>";

template <class T> std::string text_result(std::string_view text) {
    auto r = json::read_text<T>(text);
    return r ? kOk : r.error();
}

// The tree reader's answer for the same text, parsed first.
template <class T> std::string tree_result(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error();
    auto r = json::read_tree<T>(std::move(*v));
    return r ? kOk : r.error();
}

struct Case {
    const char* text;
    const char* text_reader;  // exact message, position included; nullptr to skip
    const char* tree_reader;  // exact message; nullptr to skip (text does not parse)
};

template <class T, std::size_t N> void check_both(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.text_reader) {
            EXPECT_EQ(text_result<T>(c.text), c.text_reader);
        }
        if (c.tree_reader) {
            EXPECT_EQ(tree_result<T>(c.text), c.tree_reader);
        }
    }
}

// Reads with both readers and expects the same record from each.
template <class T> T read_both(std::string_view text) {
    auto a = json::read_text<T>(text);
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value());
    auto b = json::read_tree<T>(std::move(*v));
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error());
    if (a && b) {
        EXPECT_TRUE(*a == *b);
    }
    return a ? *a : T{};
}

}  // namespace corlith::edit::testing
