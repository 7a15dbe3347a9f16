/*
 * Draws SVG watermark files over a white picture and checks which documents are accepted and which
 * are refused, and why. The helpers wrap a body in an svg element, write it to the temporary
 * folder and build a layer that names the file by its path. The adapter reads that file when it
 * renders, so a refusal comes out of render as an error. Accepted documents are judged by a few
 * pixels, refused ones by the full error text with path and reason. The last test puts a generated
 * text document through the same safety check without a file.
 */
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.hpp"
#include "watermark/svg_safety.hpp"
#include "watermark/watermark_renderer_adapter.hpp"

namespace corlith::adapters {
namespace {

using ports::Rgba8Image;

// Every byte is 255, alpha included, so the picture is opaque. The width is widened to size_t
// first, so the product is not computed in 32 bits.
Rgba8Image white(std::uint32_t w, std::uint32_t h) {
    return {std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255), w, h};
}

// Full opacity, top left corner, no offset and no tiling, so the layer covers the picture from
// pixel (0, 0) and the pixel checks need no further arithmetic.
ports::WatermarkLayer svg_layer(const std::string& path, float scale) {
    return {ports::WatermarkSvg{path}, 1.0f, scale, ports::WatermarkAnchor::TopLeft, {}, ports::WatermarkSingle{}};
}

// Render asks for a context whatever the layer is. The documents here contain no placeholders, so
// its values do not matter.
const ports::NameTemplateContext kContext{"IMG_1", std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{1}, std::chrono::day{1}}};

// The body goes in unescaped, so a case can place any markup there. root_attributes replaces the
// default size rather than adding to it: a case that passes its own has to state width and height
// again if it wants them. The xlink prefix is always declared, so xlink:href parses.
std::string svg(const std::string& body, const std::string& root_attributes = "width=\"10\" height=\"10\"") {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + root_attributes + ">" +
           body + "</svg>";
}

class SvgAssets : public testing::TempFolder {
protected:
    // The default name is reused, so each case overwrites the file of the one before. The loops
    // therefore rely on every render reading the file afresh.
    std::string file(const std::string& content, const std::string& name = "a.svg") {
        write_text(dir_ / name, content);
        return (dir_ / name).string();
    }
    const WatermarkRendererAdapter adapter;
};

// Every document must paint the top left 10 x 10 pixels pure red, whatever way it uses to get
// there: a plain fill, a gradient or element of its own, or a style rule. References that start
// with # stay inside the document and are allowed.
TEST_F(SvgAssets, SafeDocumentsRenderAtTheirSize) {
    const struct {
        // The first string names the case in failure messages only.
        std::string what, document;
    } cases[] = {
        {"plain rectangle", svg("<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/>")},
        {"local gradient through url(#)", svg("<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/>"
                                              "<stop offset=\"1\" stop-color=\"red\"/></linearGradient></defs>"
                                              "<rect width=\"10\" height=\"10\" fill=\"url( '#g' )\"/>")},
        {"local use and style element", svg("<style>.r{fill:#f00}</style><defs><rect id=\"r\" class=\"r\" width=\"10\" "
                                            "height=\"10\"/></defs><use xlink:href=\"#r\"/>")},
        {"sizes from the viewBox", svg("<rect width=\"5\" height=\"5\" fill=\"red\"/>", "viewBox=\"0 0 5 5\" width=\"100%\"")},
        {"foreign attributes may hold paths", svg("<rect width=\"10\" height=\"10\" fill=\"red\"/>",
                                                  "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" "
                                                  "inkscape:export-filename=\"C:\\out\\logo.png\" width=\"10\" height=\"10\"")},
    };
    for (const auto& c : cases) {
        // Scale 0.5 of a 20-pixel picture is the document's own 10 pixels (5 for the viewBox case: scaled).
        auto out = adapter.render(white(20, 20), {svg_layer(file(c.document), 0.5f)}, kContext);
        ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().display();
        EXPECT_EQ(out->pixels[0], 255) << c.what;
        // Red is 255 in both white and red pixels, so green is the channel that tells them apart.
        // Pixel (9, 9) starts at byte (9 * 20 + 9) * 4 = 756, and its green is byte 757.
        EXPECT_EQ(out->pixels[1], 0) << c.what;
        EXPECT_EQ(out->pixels[(9 * 20 + 9) * 4 + 1], 0) << c.what;    // inside the 10 x 10 layer
        EXPECT_EQ(out->pixels[(10 * 20 + 10) * 4 + 1], 255) << c.what;  // outside it
    }
}

// The same few reasons must be found behind many spellings. Upper case and a namespace prefix do
// not hide an element, nor do quotes, leading blanks or a CDATA border hide a reference. A
// relative path is refused like a full address, and so is an SVG embedded as data.
TEST_F(SvgAssets, HostileDocumentsAreRefused) {
    // A valid shape that would draw without trouble, so the refusal has to come from what a case
    // adds to it.
    const std::string rect = "<rect width=\"10\" height=\"10\" fill=\"red\"/>";
    // Sizes are rounded up before they are compared: 8192.2 is reported as 8193 and refused,
    // although it is less than one pixel over the limit. CSS escapes have a reason of their own,
    // because the check refuses the backslash instead of working out what it spells. Any entity
    // declaration is refused, whether it expands inside the document or names a file.
    const struct {
        std::string what, document, reason;
    } cases[] = {
        {"script", svg("<script>alert(1)</script>" + rect), "contains a <script> element"},
        {"script in upper case", svg("<SCRIPT>alert(1)</SCRIPT>" + rect), "contains a <script> element"},
        {"script in another prefix", "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"><s:script/></s:svg>",
         "contains a <script> element"},
        {"event attribute", svg("<rect width=\"10\" height=\"10\" onload=\"alert(1)\"/>"), "contains an event handler attribute"},
        {"event attribute in upper case", svg("<rect width=\"1\" height=\"1\" OnClick=\"x()\"/>"), "contains an event handler attribute"},
        {"http href", svg("<image href=\"http://example.invalid/a.png\" width=\"5\" height=\"5\"/>"), "contains an external resource reference"},
        {"protocol-relative href in apostrophes", svg("<image href='//example.invalid/a.png' width='5' height='5'/>"),
         "contains an external resource reference"},
        {"file: href", svg("<image xlink:href=\"file:///etc/passwd\" width=\"5\" height=\"5\"/>"), "contains an external resource reference"},
        {"relative href", svg("<use href=\"other.svg#a\"/>"), "contains an external resource reference"},
        {"href with blanks before the scheme", svg("<image href=\" https://x.invalid/a.png\" width=\"5\" height=\"5\"/>"),
         "contains an external resource reference"},
        {"svg as data", svg("<image href=\"data:image/svg+xml;base64,PHN2Zz4=\" width=\"5\" height=\"5\"/>"),
         "contains an external resource reference"},
        {"xinclude", svg("<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"/etc/passwd\" parse=\"text\"/>"),
         "contains an external resource reference"},
        {"CSS url() in a style attribute", svg("<rect width=\"10\" height=\"10\" style=\"fill:URL(http://x.invalid/p)\"/>"),
         "contains an external resource reference"},
        {"CSS url() in a presentation attribute", svg("<rect width=\"10\" height=\"10\" fill=\"url(file:///etc/passwd#a)\"/>"),
         "contains an external resource reference"},
        {"CSS url() in a style element", svg("<style>rect{fill:url(\"other.svg#g\")}</style>" + rect),
         "contains an external resource reference"},
        {"CSS url() split across CDATA", svg("<style><![CDATA[rect{fill:url(]]>//x.invalid/g)}</style>" + rect),
         "contains an external resource reference"},
        {"CSS @import", svg("<style>@import 'x.css';</style>" + rect), "contains an external resource reference"},
        {"CSS escape", svg("<style>rect{fill:\\75rl(x.svg#g)}</style>" + rect), "contains an escape sequence in CSS"},
        // Attribute values are CSS to the renderer: every escape that spells url( is refused there too.
        {"hex escape in a style attribute", svg("<rect width=\"10\" height=\"10\" style=\"fill:u\\72l(http://x.invalid/p)\"/>"),
         "contains an escape sequence in CSS"},
        {"hex escape ended by a space", svg("<rect width=\"10\" height=\"10\" style=\"fill:\\75 rl(http://x.invalid/p)\"/>"),
         "contains an escape sequence in CSS"},
        {"six-digit upper-case hex escape", svg("<rect width=\"10\" height=\"10\" style=\"fill:\\000055RL(//x.invalid/p)\"/>"),
         "contains an escape sequence in CSS"},
        {"escaped letter", svg("<rect width=\"10\" height=\"10\" style=\"fill:u\\rl(http://x.invalid/p)\"/>"),
         "contains an escape sequence in CSS"},
        {"backslash as a character reference", svg("<rect width=\"10\" height=\"10\" style=\"fill:u&#92;72l(x.svg#g)\"/>"),
         "contains an escape sequence in CSS"},
        {"escape in a presentation attribute", svg("<rect width=\"10\" height=\"10\" mask=\"\\75rl(x.svg#m)\"/>"),
         "contains an escape sequence in CSS"},
        {"style sheet instruction", "<?xml-stylesheet href=\"x.css\"?>" + svg(rect), "contains an external resource reference"},
        {"external DTD", "<!DOCTYPE svg SYSTEM \"http://example.invalid/x.dtd\">" + svg(rect), "contains an external resource reference"},
        {"entity expansion",
         "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>" + svg("<text>&b;</text>"),
         "contains an entity declaration"},
        {"external entity", "<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + svg("<text>&x;</text>"),
         "contains an entity declaration"},
        {"unparseable", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>",
         "parse failed: mismatched tag at line 1"},
        {"too large a canvas", svg(rect, "width=\"9000\" height=\"10\""), "rendered size 9000x10 exceeds the 8192px limit"},
        {"fractional size rounding past the limit", svg(rect, "width=\"8192.2\" height=\"1\""),
         "rendered size 8193x1 exceeds the 8192px limit"},
    };
    for (const auto& c : cases) {
        const std::string path = file(c.document);
        auto out = adapter.render(white(20, 20), {svg_layer(path, 0.5f)}, kContext);
        // error() may only be asked of a failed render, so a document that was drawn is reported
        // here and the loop goes on with the remaining cases.
        if (out.has_value()) {
            ADD_FAILURE() << c.what << " was rendered";
            continue;
        }
        // The reason is compared as the end of the full message, so a document refused for the
        // wrong cause fails as well.
        EXPECT_EQ(out.error().display(), "Unsafe or unparseable SVG " + path + ": " + c.reason) << c.what;
    }
}

TEST_F(SvgAssets, FileLimits) {
    // One byte over 2 MiB, padded with a comment.
    const std::string head = svg("<rect width=\"10\" height=\"10\" fill=\"red\"/>") + "<!--";
    // The head already ends in the opening of the comment, and the 3 stands for its closing "-->".
    // Head, filler and closing together give exactly 2097152 + 1 bytes.
    std::string big = head + std::string(2097152 + 1 - head.size() - 3, 'x') + "-->";
    ASSERT_EQ(big.size(), 2097153u);
    const std::string path = file(big);
    auto out = adapter.render(white(4, 4), {svg_layer(path, 0.5f)}, kContext);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().display(),
              "Unsafe or unparseable SVG " + path + ": file is 2097153 bytes, exceeding the 2097152 byte limit");
    // Takes out one filler character just after the comment opens, so the document stays well
    // formed and is now exactly 2097152 bytes. That size must still be accepted, so the limit is
    // inclusive.
    big.erase(head.size(), 1);
    EXPECT_TRUE(adapter.render(white(4, 4), {svg_layer(file(big), 0.5f)}, kContext).has_value());
    // A file that cannot be read is an IO error with the system's message, not an unsafe document.
    const std::string missing = (dir_ / "none.svg").string();
    out = adapter.render(white(4, 4), {svg_layer(missing, 0.5f)}, kContext);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().display(), "IO error reading watermark asset " + missing + ": No such file or directory");
}

TEST(SvgSafety, TheTextLayerDocumentIsSafe) {
    // The text holds markup characters on purpose: unescaped, they would break the document and it
    // would be reported. An empty optional means that no problem was found.
    EXPECT_EQ(watermark::svg_safety_problem(watermark::text_document("a <b> & 'c'", 20, 8192).svg), std::nullopt);
}

}  // namespace
}  // namespace corlith::adapters
