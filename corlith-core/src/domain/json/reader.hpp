// One-pass JSON text reader: the lexer under every text reader and the tree parser.
//
// Errors are sticky: the first failure records its message with " at line L column C" and every
// later call returns false. Lines count from 1 (on line feeds only); the column counts the bytes of
// the line up to and including the byte where the error was found:
//   - fail(): the byte in view, which cannot stand there (a line feed in view belongs to its line);
//   - fail_after(): the last byte of the token just read (the closing quote of a key or string, the
//     last digit of a number, the last letter of a literal), for errors about that token;
//   - at the end of the text, its last byte (column 0 when that byte ends a line or there is none).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "domain/json/errors.hpp"
#include "domain/json/value.hpp"

namespace corlith::json {

struct Number {
    enum Kind : std::uint8_t { UInt, Int, Float };
    Kind kind = UInt;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class Reader {
public:
    // Values that are read or kept may nest this deep, minus one.
    static constexpr int kDepthBudget = 128;
    // The tree parser, and a tree's destructor, copy, comparison and writer, recurse once per level
    // with the budget as their only bound (skipping is iterative), so it stays far within what a
    // worker thread's stack holds.
    static_assert(kDepthBudget <= 1024, "the tree code recurses once per level of nesting");

    explicit Reader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // Next byte after whitespace, not consumed; -1 at the end of the text.
    int peek_ws() {
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++p_;
                continue;
            }
            return c;
        }
        return -1;
    }
    int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    void bump() { ++p_; }

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    std::string take_error() { return std::move(error_); }

    // Records `message` at the byte in view; always returns false.
    bool fail(std::string_view message);
    // Records `message` at the last byte read; always returns false.
    bool fail_after(std::string_view message);
    // Records `message` without a position.
    bool fail_unpositioned(std::string_view message);

    // Nesting budget for a "[" or "{" about to be opened.
    bool enter() {
        if (--remaining_depth_ == 0) return fail("recursion limit exceeded");
        ++open_;
        return true;
    }
    void leave() {
        ++remaining_depth_;
        --open_;
    }
    // True while no list or object is open: the value being read is the whole text.
    bool at_top() const { return open_ == 0; }

    // At '"': reads a string. The view points into the text or into a scratch buffer that the next
    // string read reuses.
    bool parse_string(std::string_view& out);
    // At '-' or a digit. Without `convert` only the number's form is checked.
    bool parse_number(Number& out, bool convert = true);
    // At 't', 'f' or 'n' (anything else fails with "expected value").
    bool parse_literal(Value& out);

    // Reads the value here into a tree (under the depth budget).
    bool parse_value(Value& out);
    // Skips the value here, checking that it is well formed; iterative, and outside the budget.
    bool skip_value();
    // Reads the scalar here to describe it in an error (a list or object is only peeked at).
    bool describe(Found& out);
    // Records `message` about what describe() found: at a scalar's last byte, at a list's or an
    // object's opening bracket.
    bool fail_found(const Found& found, std::string_view message) {
        return found.kind == Found::Seq || found.kind == Found::Map ? fail(message) : fail_after(message);
    }

    // Object iteration, after "{" was consumed: `has` is false at "}" (not consumed). On a member,
    // `key` holds its name, read up to its closing quote, so that an error about the key points
    // there; colon() then reads the ":" before the value.
    bool next_key(bool& first, bool& has, std::string_view& key);
    bool colon();
    // List iteration, after "[" was consumed: `has` is false at "]" (not consumed).
    bool next_element(bool& first, bool& has);
    // After the last element a fixed-length reader wants: "]" ends it, anything else is surplus.
    bool end_fixed_list();
    // After the value: only whitespace may follow.
    bool finish();

private:
    static constexpr int kClose = 256;  // no byte
    int next_item(bool& first, char close, std::string_view eof_message, std::string_view sep_message);
    bool parse_escape();
    bool skip_key_and_colon();
    bool fail_upto(std::string_view message, std::size_t upto, bool in_view);

    const char* begin_;
    const char* p_;
    const char* end_;
    int remaining_depth_ = kDepthBudget;
    int open_ = 0;
    bool failed_ = false;
    std::string error_;
    std::string scratch_;
};

// Parses a whole text into a value tree: one value, whitespace around it allowed.
[[nodiscard]] std::expected<Value, std::string> parse(std::string_view text);

}  // namespace corlith::json
