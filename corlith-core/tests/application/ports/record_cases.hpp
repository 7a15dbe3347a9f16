// Table-driven checks of a record's text reader and tree reader, and of its round trips.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"

namespace corlith::ports::testing {

inline constexpr const char* kOk = "<ok>";

struct Case {
    std::string text;
    const char* text_reader;  // the exact message, position included
    const char* tree_reader;  // the exact message; nullptr when the text does not parse
};

template <class T> std::string text_result(std::string_view text) {
    auto r = json::read_text<T>(text);
    return r ? kOk : r.error();
}

template <class T> std::string tree_result(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error();
    auto r = json::read_tree<T>(std::move(*v));
    return r ? kOk : r.error();
}

template <class T> void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_result<T>(c.text), c.text_reader);
        if (c.tree_reader) {
            EXPECT_EQ(tree_result<T>(c.text), c.tree_reader);
        }
    }
}

// Reads the text with both readers, expecting the same record from each.
template <class T> T read_both(std::string_view text) {
    SCOPED_TRACE(text);
    auto a = json::read_text<T>(text);
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error());
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value());
    if (!a || !v) return T{};
    auto b = json::read_tree<T>(std::move(*v));
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error());
    if (b) {
        EXPECT_TRUE(*a == *b);
    }
    return *a;
}

// The text form and the tree form each read back as the record; gives the text.
template <class T> std::string round_trip(const T& record) {
    auto text = json::write_text(record);
    EXPECT_TRUE(text.has_value());
    if (!text) return {};
    auto back = json::read_text<T>(*text);
    EXPECT_TRUE(back.has_value()) << *text << ": " << (back ? "" : back.error());
    if (back) {
        EXPECT_TRUE(*back == record) << *text;
    }
    json::Value tree = json::write_tree(record);
    auto from_tree = json::read_tree<T>(std::move(tree));
    EXPECT_TRUE(from_tree.has_value()) << (from_tree ? "" : from_tree.error());
    if (from_tree) {
        EXPECT_TRUE(*from_tree == record) << *text;
    }
    return *text;
}

// Replaces the first `from` in `text` (which must hold it).
inline std::string with(std::string text, std::string_view from, std::string_view to) {
    auto i = text.find(from);
    EXPECT_NE(i, std::string::npos) << from;
    if (i != std::string::npos) text.replace(i, from.size(), to);
    return text;
}

}  // namespace corlith::ports::testing
