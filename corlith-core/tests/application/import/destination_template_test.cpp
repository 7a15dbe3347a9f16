// The destination template: what parses and the exact error texts, how a file name and the day
// render, and which rendered destinations stay inside the destination root.
#include "application/import/destination_template.hpp"

#include <gtest/gtest.h>

namespace corlith::import {
namespace {

using namespace std::chrono;
using K = TemplateSegment::Kind;

// Flattens a parse result into one string so that a table can compare it. Literals stand in
// brackets, which shows where one segment ends and the next begins: "x}{ext}y" becomes "[x}]E[y]".
std::string parsed(std::string_view text) {
    auto t = parse_destination_template(text);
    if (!t) return "error: " + t.error().display();
    std::string out;
    for (const TemplateSegment& s : *t) {
        switch (s.kind) {
            case K::Literal: out += "[" + s.text + "]"; break;
            case K::Date: out += "D"; break;
            case K::BaseName: out += "B"; break;
            case K::Ext: out += "E"; break;
        }
    }
    return out;
}

TEST(DestinationTemplate, Parsing) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // A token runs from its opening brace to the next closing one and must match a known name
    // exactly, case and spaces included. In "{{date}" the name is therefore "{date", which is
    // unknown.
    const Case cases[] = {
        {"{date}/{base_name}.{ext}", "D[/]B[.]E"},
        {"", ""},
        {"photos}", "[photos}]"},  // a closing brace outside a token is text
        {"x}{ext}y", "[x}]E[y]"},
        {"{Date}/{name}", "error: unknown token `{Date}` in destination template"},
        {"{date", "error: destination template contains an unclosed `{`"},
        {"a/{base_name", "error: destination template contains an unclosed `{`"},
        {"{}", "error: unknown token `{}` in destination template"},
        {"{ date}", "error: unknown token `{ date}` in destination template"},
        {"{{date}", "error: unknown token `{{date}` in destination template"},  // no escape for a brace
        {"{date}{date}", "DD"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(DestinationTemplate, ContextAndRendering) {
    const auto tmpl = parse_destination_template("{date}/{base_name}.{ext}").value();
    // A fixed day keeps the result independent of the clock. The year 987 below shows that years
    // are padded to four digits, as months and days are to two.
    const year_month_day day = 2026y / December / 14;
    EXPECT_EQ(render_destination(tmpl, template_context("IMG_0001.CR3", day)), "2026-12-14/IMG_0001.CR3");
    EXPECT_EQ(render_destination(tmpl, template_context("x.jpg", 987y / January / 5)), "0987-01-05/x.jpg");
    EXPECT_EQ(render_destination({}, template_context("x.jpg", day)), "");

    struct Case {
        std::string_view name;
        std::string base, ext;
    };
    // The extension is held without its dot; the dot in a rendered name comes from the literal in
    // the template. With no dot in the name, all of it is the base and the extension is empty.
    const Case cases[] = {
        {"IMG_0001.CR3", "IMG_0001", "CR3"},
        {"a.b.JPG", "a.b", "JPG"},  // split at the last dot, case kept
        {"README", "README", ""},
        {".hidden", "", "hidden"},
        {"trail.", "trail", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(template_context(c.name, day), (TemplateContext{c.base, c.ext, day})) << c.name;
}

TEST(DestinationTemplate, DestinationsStayInsideTheRoot) {
    struct Case {
        std::string_view rendered;
        std::optional<std::string> inside;
    };
    // Dot parts are resolved before the check, so what counts is where the path ends up:
    // "a/../b.jpg" stays inside, while "a/../../x.jpg" goes down one level and up two. An empty
    // result is the root itself and is not the same as nullopt, which means refused.
    const Case cases[] = {
        {"2026-12-14/IMG_1.CR3", "2026-12-14/IMG_1.CR3"},
        {"", ""},
        {".", ""},
        {"a/..", ""},
        {"./x.jpg", "x.jpg"},
        {"a//b.jpg", "a/b.jpg"},
        {"a/../b.jpg", "b.jpg"},
        {"..x/y.jpg", "..x/y.jpg"},  // a name that begins with dots is a name
        {"../x.jpg", std::nullopt},
        {"a/../../x.jpg", std::nullopt},
        {"/etc/x.jpg", std::nullopt},
        {"//host/x.jpg", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = destination_inside_root(c.rendered);
        // Compares the native text because std::filesystem::path compares by elements, and
        // "a//b.jpg" would then equal "a/b.jpg" without having been tidied.
        EXPECT_EQ(got ? std::optional<std::string>(got->native()) : std::nullopt, c.inside) << c.rendered;
    }
}

}  // namespace
}  // namespace corlith::import
