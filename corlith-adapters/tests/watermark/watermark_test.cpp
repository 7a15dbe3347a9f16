/*
 * Checks the watermark renderer in two ways: its helper functions with worked numbers, and whole
 * renders over small pictures. In a render each layer's source becomes a picture, is scaled to a
 * fraction of the target's width, placed by anchor and offset, and blended with its opacity. Most
 * placement tests use a pure red asset and compare character maps, one made from the output and
 * one from the expected rectangles. Assets are files in the fixture's temporary folder and have to
 * be written before the render that names them.
 */
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "domain/export/lanczos.hpp"
#include "image_fixtures.hpp"
#include "temp_folder.hpp"
#include "watermark/watermark_renderer_adapter.hpp"


namespace corlith::adapters {
namespace {

namespace fs = std::filesystem;
using ports::Rgba8Image;
using ports::WatermarkAnchor;
using ports::WatermarkLayer;

// A picture of one colour, copied in as red, green, blue and alpha for every pixel.
Rgba8Image flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
    Rgba8Image img{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) std::memcpy(&img.pixels[i], c.data(), 4);
    return img;
}

// Pixels lie row by row, four bytes each, without padding. Nothing checks x and y, and the pointer
// is valid only as long as the image is.
const std::uint8_t* px(const Rgba8Image& img, std::uint32_t x, std::uint32_t y) {
    return img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
}

// The date is fixed, so a text layer with a date placeholder draws the same on every run.
ports::NameTemplateContext ctx(std::string name = "IMG_1") {
    return {std::move(name), std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{2}}};
}

// The order differs from the struct: what the tests vary least comes last and has a default,
// namely one untiled copy at full opacity without offset.
WatermarkLayer layer(ports::WatermarkSource source, float scale, WatermarkAnchor at = WatermarkAnchor::TopLeft,
                     ports::WatermarkTiling tiling = ports::WatermarkSingle{}, float opacity = 1.0f,
                     ports::WatermarkOffset offset = {}) {
    return {std::move(source), opacity, scale, at, offset, tiling};
}

class Watermarks : public testing::TempFolder {
protected:
    // An opaque red w x h PNG.
    std::string red_png(std::uint32_t w, std::uint32_t h, const std::string& name = "red.png") {
        // All bytes start at 0, so only red and alpha have to be set below.
        velquin::fixtures::Rgba8 img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            img.rgba[i] = 255;
            img.rgba[i + 3] = 255;
        }
        EXPECT_TRUE(velquin::fixtures::write_png(dir_ / name, img));
        return (dir_ / name).string();
    }
    // The set of red pixels of a picture, row by row as '#' and '.'.
    static std::string red_map(const Rgba8Image& img) {
        std::string out;
        for (std::uint32_t y = 0; y < img.height; ++y) {
            for (std::uint32_t x = 0; x < img.width; ++x) {
                const std::uint8_t* p = px(img, x, y);
                // Pure red gives '#', a pixel with full red and green gives '.', and the rest give
                // '?'. The expected maps never contain '?', so a half blended or wrongly resampled
                // pixel fails the comparison.
                out += p[0] == 255 && p[1] == 0 && p[2] == 0 ? '#' : p[0] == 255 && p[1] == 255 ? '.' : '?';
            }
            out += '\n';
        }
        return out;
    }
    // Draws the expected map from rectangles given as x, y, width, height. They are signed so that
    // one may start outside the picture: {-2, -1, 4, 2} leaves just two pixels in the top row.
    static std::string map_of(std::uint32_t W, std::uint32_t H, const std::vector<std::array<std::int64_t, 4>>& rects) {
        std::string out;
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                bool in = false;
                // The right and bottom edges are exclusive, and overlapping rectangles simply
                // merge.
                for (const auto& r : rects) in |= std::int64_t(x) >= r[0] && std::int64_t(x) < r[0] + r[2] && std::int64_t(y) >= r[1] && std::int64_t(y) < r[1] + r[3];
                out += in ? '#' : '.';
            }
            out += '\n';
        }
        return out;
    }
    const WatermarkRendererAdapter adapter;
};

TEST(TextDocument, ExactDocumentAndCanvas) {
    // The expected sizes fit a width of size * (0.65 * characters + 1) and a height of 1.6 * size,
    // both rounded up. Here that is 48 * 2.95 = 141.6, so 142, and 76.8, so 77.
    const auto doc = watermark::text_document("A&B", 48, 8192);
    EXPECT_EQ(doc.svg,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"142\" height=\"77\"><text x=\"0\" y=\"48\" "
              "font-family=\"Arial, Helvetica, sans-serif\" font-size=\"48px\" fill=\"black\">A&amp;B</text></svg>");
    // The width counts characters, not bytes: the two characters in five bytes give 10 * 2.3 = 23.
    // Sizes below 1 and NaN are drawn as 1, and an empty text still gets a canvas, 20 x 32 for
    // size 20.
    const struct {
        std::string text;
        float size;
        std::uint32_t w, h;
        std::string shown_size, content;
    } cases[] = {
        {"<\"'>", 12.5f, 45, 20, "12.5", "&lt;&quot;&apos;&gt;"},
        {"\xc3\xa4\xe2\x82\xac", 10, 23, 16, "10", "\xc3\xa4\xe2\x82\xac"},  // two characters, five bytes
        {"x", 0.25f, 2, 2, "1", "x"},                                      // at least 1
        {"x", NAN, 2, 2, "1", "x"},
        {"", 20, 20, 32, "20", ""},
    };
    for (const auto& c : cases) {
        const auto d = watermark::text_document(c.text, c.size, 8192);
        EXPECT_EQ(d.width, c.w) << c.text;
        EXPECT_EQ(d.height, c.h) << c.text;
        EXPECT_NE(d.svg.find("width=\"" + std::to_string(c.w) + "\" height=\"" + std::to_string(c.h) + "\""), std::string::npos);
        // The baseline sits at the font size, so y and font-size show the same number, written
        // without trailing zeros.
        EXPECT_NE(d.svg.find("y=\"" + c.shown_size + "\""), std::string::npos) << d.svg;
        EXPECT_NE(d.svg.find("font-size=\"" + c.shown_size + "px\" fill=\"black\">" + c.content + "</text>"), std::string::npos) << d.svg;
    }
}

TEST(TextDocument, HugeTextsAreHeldWithinTheSideLimit) {
    // Three ways to grow too large: a huge font, a long text and an infinite size. By the widths
    // above, 20000 characters at size 48 would need about 624000 pixels.
    for (auto [text, size] : {std::pair{std::string("big"), 1e6f}, {std::string(20000, 'w'), 48.0f}, {std::string("x"), INFINITY}}) {
        const auto d = watermark::text_document(text, size, 8192);
        EXPECT_LE(d.width, 8192u) << text.size();
        EXPECT_LE(d.height, 8192u) << text.size();
        EXPECT_GT(std::max(d.width, d.height), 7000u) << text.size();  // the long side stays near the limit
        // The text is fitted by making the font smaller.
        EXPECT_LT(d.font_size, size);
    }
}

// All cases use a picture of 100 x 80. Bottom right with a 30 x 20 layer and an offset of -20 each
// way gives 100 - 30 - 20 = 50 and 80 - 20 - 20 = 40. A layer larger than the picture gets a
// negative point when centred: (100 - 131) / 2 is -15. The last case holds the extreme 32-bit
// offsets, which must come through unchanged.
TEST(AnchorPoint, SevenAnchorsWithOffsets) {
    const struct {
        WatermarkAnchor anchor;
        std::uint32_t w, h;
        ports::WatermarkOffset offset;
        watermark::Point want;
    } cases[] = {
        {WatermarkAnchor::TopLeft, 30, 20, {}, {0, 0}},
        {WatermarkAnchor::TopCenter, 30, 20, {}, {35, 0}},
        {WatermarkAnchor::TopRight, 30, 20, {}, {70, 0}},
        {WatermarkAnchor::Center, 31, 21, {}, {34, 29}},
        {WatermarkAnchor::BottomLeft, 30, 20, {}, {0, 60}},
        {WatermarkAnchor::BottomCenter, 30, 20, {}, {35, 60}},
        {WatermarkAnchor::BottomRight, 30, 20, {-20, -20}, {50, 40}},
        {WatermarkAnchor::Center, 131, 83, {}, {-15, -1}},  // halves toward zero
        {WatermarkAnchor::TopLeft, 1, 1, {-2147483647 - 1, 2147483647}, {-2147483648LL, 2147483647}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watermark::anchor_point(c.anchor, 100, 80, c.w, c.h, c.offset), c.want) << int(c.anchor);
    }
}

TEST(ScaledSize, AFractionOfThePictureWidth) {
    // The height follows from the asset's own proportions: 0.25 of 640 is 160 wide, and 160 * 50 /
    // 100 is 80 high.
    EXPECT_EQ(watermark::scaled_size(1.0f, 640, 100, 50), (watermark::Size{640, 320}));
    EXPECT_EQ(watermark::scaled_size(0.25f, 640, 100, 50), (watermark::Size{160, 80}));
    // 0.001 of 640 is 0.64 and the height would be smaller still, yet neither side may become 0.
    EXPECT_EQ(watermark::scaled_size(0.001f, 640, 100, 50), (watermark::Size{1, 1}));
    EXPECT_EQ(watermark::scaled_size(0.5f, 5, 3, 3), (watermark::Size{3, 3}));  // 2.5 rounds away from zero
}

// Colours are not premultiplied. In the first case the layer's weight is 128 / 255 * 0.5, about
// 0.251, so white drops to 191. Over a fully transparent picture the layer's colour stays whole
// and only alpha becomes 128. In the last case alpha is 0.25 + 0.502 * 0.75 = 0.627, or 160, and
// the picture's 100 is weighted by 0.376 / 0.627, which gives 60.
TEST(Blend, StraightAlphaOver) {
    const struct {
        std::array<std::uint8_t, 4> picture, layer;
        float opacity;
        std::array<std::uint8_t, 4> want;
    } cases[] = {
        {{255, 255, 255, 255}, {0, 0, 0, 128}, 0.5f, {191, 191, 191, 255}},
        {{0, 0, 0, 0}, {255, 0, 0, 255}, 0.5f, {255, 0, 0, 128}},
        {{10, 20, 30, 255}, {200, 100, 0, 255}, 1.0f, {200, 100, 0, 255}},
        {{10, 20, 30, 40}, {200, 100, 0, 0}, 1.0f, {10, 20, 30, 40}},  // alpha 0 leaves the pixel
        {{100, 100, 100, 128}, {0, 0, 255, 255}, 0.25f, {60, 60, 162, 160}},
    };
    for (const auto& c : cases) {
        Rgba8Image picture = flat(1, 1, c.picture);
        // Blend changes the picture in place, so the result is read from the first argument.
        watermark::blend(picture, flat(1, 1, c.layer), 0, 0, c.opacity);
        EXPECT_EQ(std::vector<std::uint8_t>(c.want.begin(), c.want.end()), picture.pixels) << int(c.layer[3]);
    }
}

TEST_F(Watermarks, EveryAnchorPlacesTheLayerExactly) {
    const std::string red = red_png(4, 2);
    const Rgba8Image white = flat(20, 10, {255, 255, 255, 255});
    // Expected corners for a 4 x 2 layer on 20 x 10: centred means (20 - 4) / 2 = 8 and (10 - 2) /
    // 2 = 4, and the far edges are 16 and 8. Offsets are added to these for every anchor, so
    // moving inward from the bottom right takes negative ones.
    const struct {
        WatermarkAnchor anchor;
        ports::WatermarkOffset offset;
        std::int64_t x, y;
    } cases[] = {
        {WatermarkAnchor::TopLeft, {}, 0, 0},     {WatermarkAnchor::TopCenter, {}, 8, 0},
        {WatermarkAnchor::TopRight, {}, 16, 0},   {WatermarkAnchor::Center, {}, 8, 4},
        {WatermarkAnchor::BottomLeft, {}, 0, 8},  {WatermarkAnchor::BottomCenter, {}, 8, 8},
        {WatermarkAnchor::BottomRight, {}, 16, 8}, {WatermarkAnchor::BottomRight, {-3, -2}, 13, 6},
        {WatermarkAnchor::TopLeft, {-2, -1}, -2, -1},  // clipped at the edges
    };
    for (const auto& c : cases) {
        // Scale 0.2 of 20 pixels is the layer's own width: no resampling.
        auto out = adapter.render(white, {layer(ports::WatermarkRaster{red}, 0.2f, c.anchor, ports::WatermarkSingle{}, 1.0f, c.offset)}, ctx());
        ASSERT_TRUE(out.has_value()) << out.error().display();
        EXPECT_EQ(red_map(*out), map_of(20, 10, {{c.x, c.y, 4, 2}})) << int(c.anchor);
    }
}

TEST_F(Watermarks, TilesRepeatRightAndDownFromTheAnchor) {
    const std::string red = red_png(4, 2);
    const Rgba8Image white = flat(20, 10, {255, 255, 255, 255});
    // hg and vg are the gaps between copies, so with this asset copies start every 4 + hg pixels
    // across and every 2 + vg down.
    auto tiled = [&](WatermarkAnchor at, std::uint32_t hg, std::uint32_t vg, ports::WatermarkOffset off = {}) {
        auto out = adapter.render(white, {layer(ports::WatermarkRaster{red}, 0.2f, at, ports::WatermarkTile{hg, vg}, 1.0f, off)}, ctx());
        EXPECT_TRUE(out.has_value());
        return red_map(*out);
    };
    // Gaps of 2 and 1 give steps of 6 and 3. The last column starts at 18 and the last row at 9,
    // so both are cut off by the picture's edge.
    std::vector<std::array<std::int64_t, 4>> grid;
    for (std::int64_t y = 0; y < 10; y += 3) {
        for (std::int64_t x = 0; x < 20; x += 6) grid.push_back({x, y, 4, 2});
    }
    EXPECT_EQ(tiled(WatermarkAnchor::TopLeft, 2, 1), map_of(20, 10, grid));
    // Without gaps the copies touch, and the whole picture turns red with no seam.
    EXPECT_EQ(tiled(WatermarkAnchor::TopLeft, 0, 0), map_of(20, 10, {{0, 0, 20, 10}}));
    // From the centre only the lower right quarter is covered.
    EXPECT_EQ(tiled(WatermarkAnchor::Center, 0, 0), map_of(20, 10, {{8, 4, 12, 6}}));
    // A far negative offset still covers the picture, without walking every copy before it.
    EXPECT_EQ(tiled(WatermarkAnchor::TopLeft, 0, 0, {-2147483647, -2147483647}), map_of(20, 10, {{0, 0, 20, 10}}));
}

// The asset has one colour, so resampling must give back exactly that colour up to the layer's
// edge. Ringing or a soft border would show as '?' in the map.
TEST_F(Watermarks, ScaledLayersAreResampled) {
    const std::string red = red_png(4, 2);
    const Rgba8Image white = flat(20, 10, {255, 255, 255, 255});
    // 0.5 of 20 pixels: a 10 x 5 layer, flat red after Lanczos3.
    auto out = adapter.render(white, {layer(ports::WatermarkRaster{red}, 0.5f, WatermarkAnchor::BottomRight)}, ctx());
    ASSERT_TRUE(out.has_value());
    // The 4 x 2 asset keeps its proportions at 10 x 5, and its bottom right place on 20 x 10 is
    // therefore (10, 5).
    EXPECT_EQ(red_map(*out), map_of(20, 10, {{10, 5, 10, 5}}));
    // Scale 1 is exactly the picture's width.
    out = adapter.render(white, {layer(ports::WatermarkRaster{red}, 1.0f, WatermarkAnchor::TopLeft)}, ctx());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(red_map(*out), map_of(20, 10, {{0, 0, 20, 10}}));
}

TEST_F(Watermarks, LayersFarLargerThanThePictureShowTheSamePixels) {
    // A gradient asset, so resampling shows in every pixel.
    velquin::fixtures::Rgba8 asset = velquin::fixtures::gradient(7, 5);
    ASSERT_TRUE(velquin::fixtures::write_png(dir_ / "g.png", asset));
    // An opaque black picture, so at opacity 0.7 the blended values still depend on the asset's
    // colours.
    const Rgba8Image picture = flat(24, 16, {0, 0, 0, 255});
    // The output must equal a full resample of the layer, even though only a small window of it is
    // visible.
    for (auto [scale, at, tiling] : {std::tuple{9.0f, WatermarkAnchor::Center, ports::WatermarkTiling{ports::WatermarkSingle{}}},
                                     {3.5f, WatermarkAnchor::BottomRight, ports::WatermarkTiling{ports::WatermarkTile{5, 3}}}}) {
        auto out = adapter.render(picture, {layer(ports::WatermarkRaster{(dir_ / "g.png").string()}, scale, at, tiling, 0.7f)}, ctx());
        ASSERT_TRUE(out.has_value());
        // The same through a whole resample of the layer.
        auto src = adapter.render(flat(7, 5, {0, 0, 0, 0}), {layer(ports::WatermarkRaster{(dir_ / "g.png").string()}, 1.0f)}, ctx());
        // Scale 9 makes the layer 216 x 154 for a 24 x 16 picture, and scale 3.5 makes it 84 x 60.
        const watermark::Size size = watermark::scaled_size(scale, 24, 7, 5);
        const Rgba8Image whole = exporting::resample_lanczos3(*src, size.width, size.height);
        Rgba8Image want = picture;
        // The points are far outside: (-96, -69) for the centred layer and (-60, -44) for the
        // tiled one. With gaps of 5 and 3 the next copies would start at x = 29 and y = 19, beyond
        // the picture, so blending one copy is enough.
        const auto p = watermark::anchor_point(at, 24, 16, size.width, size.height, {});
        // Tiled too, the anchor's copy alone reaches into the picture.
        watermark::blend(want, whole, p.x, p.y, 0.7f);
        EXPECT_EQ(out->pixels, want.pixels) << scale;
    }
}

TEST_F(Watermarks, TextLayersDrawDarkGlyphsWhereAnchored) {
    const Rgba8Image white = flat(200, 100, {255, 255, 255, 255});
    // The layer is fitted to 0.5 of 200 pixels, so the drawn text is 100 wide whatever its font
    // size.
    auto out = adapter.render(white, {layer(ports::WatermarkText{"{image_name} {date}", 48}, 0.5f, WatermarkAnchor::BottomRight)},
                              ctx("Hello"));
    ASSERT_TRUE(out.has_value()) << out.error().display();
    // Counts are used instead of exact pixels, because the glyph shapes depend on the installed
    // font. The inside box starts at y = 60 to leave room for taller fonts.
    std::size_t dark_inside = 0, changed_outside = 0;
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            const std::uint8_t* p = px(*out, x, y);
            const bool inside = x >= 100 && y >= 60;  // 100 wide, about 12 high, at the bottom right
            if (inside && p[0] < 128) ++dark_inside;
            if (!inside && p[0] != 255) ++changed_outside;
            EXPECT_EQ(p[0], p[1]);  // black text over white stays grey
            EXPECT_EQ(p[3], 255);
        }
    }
    EXPECT_GT(dark_inside, 30u);
    // Nothing may be drawn outside the box, not even a faint edge pixel.
    EXPECT_EQ(changed_outside, 0u);
    // The right edge of the cropped text touches the picture's right edge.
    std::size_t dark_last_columns = 0;
    // Looks at the last two columns, and any pixel that is not pure white counts, since the final
    // stroke may be just a faint edge.
    for (std::uint32_t y = 60; y < 100; ++y) dark_last_columns += px(*out, 199, y)[0] < 255 || px(*out, 198, y)[0] < 255;
    EXPECT_GT(dark_last_columns, 0u);
}

TEST_F(Watermarks, OpacityAndScaleAreCheckedFirst) {
    const Rgba8Image white = flat(4, 4, {255, 255, 255, 255});
    // This file does not exist, so a render that tried to load it before checking the numbers
    // would answer with an IO error instead of the expected text.
    const ports::WatermarkRaster missing{(dir_ / "missing.png").string()};
    // Opacity is checked before scale: with 1.5 and 0 both wrong, the opacity is reported. An
    // opacity of 0 does not excuse a bad scale.
    const struct {
        float opacity, scale;
        std::string error;  // empty: renders unchanged
    } cases[] = {
        {1.5f, 1, "Invalid layer opacity 1.5 (must be within 0.0..=1.0)"},
        {-0.1f, 1, "Invalid layer opacity -0.1 (must be within 0.0..=1.0)"},
        {NAN, 1, "Invalid layer opacity NaN (must be within 0.0..=1.0)"},
        {0.5f, 0, "Invalid layer scale 0 (must be > 0.0)"},
        {0.5f, -1, "Invalid layer scale -1 (must be > 0.0)"},
        {0.5f, INFINITY, "Invalid layer scale inf (must be > 0.0)"},
        {1.5f, 0, "Invalid layer opacity 1.5 (must be within 0.0..=1.0)"},
        {0, 0, "Invalid layer scale 0 (must be > 0.0)"},
        {0, 1, ""},  // opacity 0: validated, never loaded
    };
    for (const auto& c : cases) {
        auto out = adapter.render(white, {layer(missing, c.scale, WatermarkAnchor::TopLeft, ports::WatermarkSingle{}, c.opacity)}, ctx());
        // Success here also shows that a layer with opacity 0 never touches its file, since that
        // file is missing.
        if (c.error.empty()) {
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(*out, white);
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error().display(), c.error);
        }
    }
    // No layers: an unchanged copy.
    EXPECT_EQ(*adapter.render(white, {}, ctx()), white);
}

TEST_F(Watermarks, RasterAssetErrors) {
    const Rgba8Image white = flat(4, 4, {255, 255, 255, 255});
    // Returns the error text, or an empty string if the render succeeded, which matches none of
    // the expected messages.
    const auto fail = [&](const std::string& path) {
        auto out = adapter.render(white, {layer(ports::WatermarkRaster{path}, 0.5f)}, ctx());
        EXPECT_FALSE(out.has_value()) << path;
        return out ? std::string() : out.error().display();
    };
    const std::string missing = (dir_ / "missing.png").string();
    EXPECT_EQ(fail(missing), "IO error reading watermark asset " + missing + ": No such file or directory");
    const std::string big = (dir_ / "big.png").string();
    { std::ofstream create(big); }
    // Stretches the empty file to one byte over 64 MiB without writing that data. The content is
    // no PNG, so the size has to be checked before decoding for this message to appear.
    fs::resize_file(big, 67108865);
    EXPECT_EQ(fail(big), "Watermark asset " + big + " exceeds size limit of 67108864 bytes");
    const std::string junk = (dir_ / "junk.png").string();
    write_text(junk, "not a png");
    // The end of the message comes from the decoder, so only the part before it is compared.
    EXPECT_TRUE(fail(junk).starts_with("Watermark asset " + junk + " decode failed: ")) << fail(junk);
    // One pixel over the side limit; a single row keeps the file small.
    const std::string wide = red_png(16385, 1, "wide.png");
    EXPECT_EQ(fail(wide), "Watermark asset " + wide + " exceeds dimension limit of 16384px per side");
    // At the limit it is drawn.
    EXPECT_TRUE(adapter.render(white, {layer(ports::WatermarkRaster{red_png(16384, 1, "edge.png")}, 0.5f)}, ctx()).has_value());
}

TEST_F(Watermarks, RasterAssetsKeepTheirColoursAndAlpha) {
    // The picture gets the asset's own size and the scale is 1, so nothing is resampled and every
    // visible pixel can be compared byte for byte.
    velquin::fixtures::Rgba8 asset = velquin::fixtures::sample_pattern();
    ASSERT_TRUE(velquin::fixtures::write_png(dir_ / "p.png", asset));
    // Onto a transparent picture at full opacity, "over" gives the asset back.
    auto out = adapter.render(flat(asset.width, asset.height, {0, 0, 0, 0}),
                              {layer(ports::WatermarkRaster{(dir_ / "p.png").string()}, 1.0f)}, ctx());
    ASSERT_TRUE(out.has_value());
    for (std::size_t i = 0; i < asset.rgba.size(); i += 4) {
        // A fully transparent pixel leaves the picture as it was, so the asset's hidden colour
        // cannot come back.
        if (asset.rgba[i + 3] == 0) continue;
        EXPECT_EQ(std::vector<std::uint8_t>(out->pixels.begin() + i, out->pixels.begin() + i + 4),
                  std::vector<std::uint8_t>(asset.rgba.begin() + i, asset.rgba.begin() + i + 4)) << i / 4;
    }
}

TEST_F(Watermarks, RendersMayRunAtOnce) {
    const Rgba8Image white = flat(160, 80, {255, 255, 255, 255});
    const std::vector<WatermarkLayer> layers = {layer(ports::WatermarkText{"Velquin {date}", 32}, 0.6f, WatermarkAnchor::Center)};
    // One render before the threads start is the reference for the twelve that follow.
    const Rgba8Image want = *adapter.render(white, layers, ctx());
    std::vector<std::thread> threads;
    // The threads only count differences, and the check itself runs on the main thread afterwards.
    std::atomic<int> differing{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                auto out = adapter.render(white, layers, ctx());
                // A failed render counts as a difference too, and testing it first keeps the empty
                // result from being read.
                if (!out || *out != want) ++differing;
            }
        });
    }
    // Every thread has to end before the count is read, and before the locals they use by
    // reference go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
}

// The result depends on the fonts of the machine, so two families are accepted; the name must not
// be empty even so.
TEST_F(Watermarks, SansSerifFamilyIsChosenFromTheInstalledFonts) {
    const std::string& family = adapter.sans_serif_family();
    EXPECT_FALSE(family.empty());
    // The build installs DejaVu; only an installed Arial comes before it.
    EXPECT_TRUE(family == "Arial" || family == "DejaVu Sans") << family;
}

}  // namespace
}  // namespace corlith::adapters
