/*
 * Checks apply_crop_rotation on small images whose pixels reveal where they came from. The order
 * under test is crop first, then the clockwise turn, then the flips. Quarter turns must move
 * pixels exactly and are compared with land, a separate forward mapping, while free angles are
 * checked by output size, flat colour, transparent corners and direction. Float images must follow
 * the same geometry as 8-bit ones, and is_identity must recognise settings that change nothing.
 */
#include "domain/export/crop_rotation.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace corlith::exporting {
namespace {

using model::Rgba8Image;

// Every pixel tells where it came from: R = x, G = y, B = 7, A = 200 + x.
Rgba8Image coded(std::uint32_t w, std::uint32_t h) {
    // The cast makes the size product 64-bit on the usual platforms before it can overflow 32
    // bits.
    Rgba8Image img{std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), w, h};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
            // Fits in a byte only while x is at most 55; wider images would repeat alpha values.
            p[3] = static_cast<std::uint8_t>(200 + x);
        }
    }
    return img;
}

// Points at the four bytes of a pixel. The coordinates must lie inside the image, which is why the
// tests assert the output size before using it, and the pointer is valid only while the image
// lives.
const std::uint8_t* at(const Rgba8Image& img, std::uint32_t x, std::uint32_t y) {
    return img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
}

// The default crop stands for the full frame, so callers name only what they vary.
edit::CropRotation geometry(float degrees, bool flip_h = false, bool flip_v = false, edit::CropRect crop = {}) {
    edit::CropRotation g;
    g.crop = crop;
    g.rotation_degrees = degrees;
    g.flip_horizontal = flip_h;
    g.flip_vertical = flip_v;
    return g;
}

// Where input pixel (x, y) of a w x h image lands after `quarters` clockwise quarter turns and
// the flips, derived forwards (the code maps backwards).
void land(int quarters, bool flip_h, bool flip_v, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
          std::uint32_t& ox, std::uint32_t& oy, std::uint32_t& ow, std::uint32_t& oh) {
    ow = w;
    oh = h;
    ox = x;
    oy = y;
    for (int i = 0; i < quarters; ++i) {
        // One clockwise turn sends (x, y) to (h - 1 - y, x). In a 5 x 3 image the pixel (0, 0)
        // goes to (2, 0) of a 3 x 5 one. Both new coordinates are computed before either old one
        // is overwritten.
        const std::uint32_t nx = oh - 1 - oy, ny = ox;
        ox = nx;
        oy = ny;
        // The next turn needs the height of the image as already turned.
        std::swap(ow, oh);
    }
    // The flips act on the turned image, so they mirror within the swapped width and height.
    if (flip_h) ox = ow - 1 - ox;
    if (flip_v) oy = oh - 1 - oy;
}

TEST(CropRotation, QuarterTurnsAndFlipsMovePixelsExactly) {
    const Rgba8Image src = coded(5, 3);
    // Angles are equivalent modulo 360: -90 is three clockwise quarters and 450 is one.
    const struct {
        float degrees;
        int quarters;
    } turns[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {-90, 3}, {-180, 2}, {450, 1}, {360, 0}, {-720, 0}};
    for (const auto& t : turns) {
        // Bit 0 is the horizontal flip and bit 1 the vertical one, so four rounds cover all
        // combinations.
        for (int flips = 0; flips < 4; ++flips) {
            const bool fh = flips & 1, fv = flips & 2;
            const Rgba8Image out = apply_crop_rotation(src, geometry(t.degrees, fh, fv));
            const std::string what = std::to_string(t.degrees) + " degrees, flips " + std::to_string(flips);
            std::uint32_t ox, oy, ow, oh;
            // Called for the output size alone; the position of pixel (0, 0) is not used yet.
            land(t.quarters, fh, fv, 5, 3, 0, 0, ox, oy, ow, oh);
            ASSERT_EQ(out.width, ow) << what;
            ASSERT_EQ(out.height, oh) << what;
            // Loops over input pixels. Each has its own x and y code, so a misplaced pixel cannot
            // match by chance.
            for (std::uint32_t y = 0; y < 3; ++y) {
                for (std::uint32_t x = 0; x < 5; ++x) {
                    land(t.quarters, fh, fv, 5, 3, x, y, ox, oy, ow, oh);
                    EXPECT_EQ(0, std::memcmp(at(out, ox, oy), at(src, x, y), 4)) << what << " pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(CropRotation, CropRectangleAtWholePixels) {
    const Rgba8Image src = coded(6, 4);
    const float inf = std::numeric_limits<float>::infinity();
    // Both edges are rounded and the size is their difference. For the third row on 6 x 4, the
    // left and right edges 1.5 and 4.5 become 2 and 5, giving width 3, while top 1 and bottom 3
    // give height 2.
    const struct {
        edit::CropRect crop;
        std::uint32_t left, top, width, height;
    } cases[] = {
        {{0, 0, 1, 1}, 0, 0, 6, 4},
        {{1.0f / 3, 0.5f, 2.0f / 3, 0.5f}, 2, 2, 4, 2},
        {{0.25f, 0.25f, 0.5f, 0.5f}, 2, 1, 3, 2},      // 1.5 and 4.5 round away from zero
        {{-0.5f, -1, 3, 3}, 0, 0, 6, 4},               // clamped to the image
        {{0.5f, 0.5f, 0, 0}, 3, 2, 1, 1},              // at least one pixel
        {{1.2f, 1.2f, 0.5f, 0.5f}, 5, 3, 1, 1},        // outside: the last pixel
        {{inf, 0, 0.5f, 0.5f}, 0, 0, 6, 4},            // not finite: the full frame
    };
    for (const auto& c : cases) {
        const Rgba8Image out = apply_crop_rotation(src, geometry(0, false, false, c.crop));
        ASSERT_EQ(out.width, c.width) << c.crop.x << "," << c.crop.y;
        ASSERT_EQ(out.height, c.height) << c.crop.x << "," << c.crop.y;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                EXPECT_EQ(0, std::memcmp(at(out, x, y), at(src, c.left + x, c.top + y), 4));
            }
        }
    }
}

TEST(CropRotation, CropComesBeforeTheTurn) {
    // The right half of a 4 x 2 image turned clockwise: 2 x 2, its top row the half's bottom row.
    const Rgba8Image out = apply_crop_rotation(coded(4, 2), geometry(90, false, false, {0.5f, 0, 0.5f, 1}));
    // The size alone shows the order: turning first would give 2 x 4, and its right half would be
    // 1 x 4.
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 2u);
    // Source pixel (2, 1) must arrive at (0, 0), since 2 - 1 - 1 = 0 and x = 2 is the half's first
    // column.
    EXPECT_EQ(at(out, 0, 0)[0], 2);
    EXPECT_EQ(at(out, 0, 0)[1], 1);
    EXPECT_EQ(at(out, 1, 0)[0], 2);
    EXPECT_EQ(at(out, 1, 0)[1], 0);
    EXPECT_EQ(at(out, 0, 1)[0], 3);
    EXPECT_EQ(at(out, 0, 1)[1], 1);
}

TEST(CropRotation, FreeAngleGivesTheBoundingBoxSampledBilinearly) {
    // The box is w * |cos| + h * |sin| by w * |sin| + h * |cos|, rounded up. For 10 x 6 at 30
    // degrees that is 11.66 by 10.20, so 12 x 11; at 120 degrees the two swap.
    const struct {
        std::uint32_t w, h;
        float degrees;
        std::uint32_t ow, oh;
    } cases[] = {{4, 4, 45, 6, 6}, {10, 6, 30, 12, 11}, {10, 6, -30, 12, 11}, {10, 6, 120, 11, 12}};
    for (const auto& c : cases) {
        Rgba8Image src{std::vector<std::uint8_t>(static_cast<std::size_t>(c.w) * c.h * 4), c.w, c.h};
        // With one opaque colour everywhere, blending neighbours inside the image must return that
        // same colour.
        for (std::size_t i = 0; i < src.pixels.size(); i += 4) {
            src.pixels[i] = 40;
            src.pixels[i + 1] = 90;
            src.pixels[i + 2] = 250;
            src.pixels[i + 3] = 255;
        }
        const Rgba8Image out = apply_crop_rotation(src, geometry(c.degrees));
        ASSERT_EQ(out.width, c.ow) << c.degrees;
        ASSERT_EQ(out.height, c.oh) << c.degrees;
        // Inside the turned rectangle the flat colour stays exact; the corners are transparent.
        const std::uint8_t* mid = at(out, c.ow / 2, c.oh / 2);
        EXPECT_EQ(mid[0], 40);
        EXPECT_EQ(mid[1], 90);
        EXPECT_EQ(mid[2], 250);
        EXPECT_EQ(mid[3], 255);
        for (auto [x, y] : {std::pair{0u, 0u}, {c.ow - 1, 0u}, {0u, c.oh - 1}, {c.ow - 1, c.oh - 1}}) {
            EXPECT_EQ(at(out, x, y)[3], 0) << c.degrees << " corner " << x << "," << y;
        }
    }
}

TEST(CropRotation, FreeAngleTurnsClockwise) {
    // A 9 x 3 bar whose left end is dark and right end bright, turned by 60 degrees clockwise:
    // the bright end comes to lie below the centre, the dark end above it.
    Rgba8Image src{std::vector<std::uint8_t>(9 * 3 * 4), 9, 3};
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 9; ++x) {
            std::uint8_t* p = src.pixels.data() + (y * 9 + x) * 4;
            // A grey ramp from 0 at x = 0 to 240 at x = 8, with 120 in the middle column.
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 30);
            p[3] = 255;
        }
    }
    const Rgba8Image out = apply_crop_rotation(src, geometry(60));
    const std::uint32_t cx = out.width / 2;
    // Walks the centre column inwards from both ends, past the transparent pixels, to the first
    // covered pixel on each side.
    std::uint32_t top = 0, bottom = out.height - 1;
    while (at(out, cx, top)[3] == 0) ++top;
    while (at(out, cx, bottom)[3] == 0) --bottom;
    // 120 is the bar's middle value, so a turn the other way would fail both comparisons.
    EXPECT_LT(at(out, cx, top)[0], 120);
    EXPECT_GT(at(out, cx, bottom)[0], 120);
}

TEST(CropRotation, FloatImagesFollowTheSameGeometry) {
    const Rgba8Image src8 = coded(5, 3);
    // The bytes become floats without scaling, so 203 stays 203.0f.
    image::FloatImage src{std::vector<float>(src8.pixels.begin(), src8.pixels.end()), 5, 3, 4};
    // Quarter turns only copy pixels, which allows exact float comparison.
    for (float degrees : {90.0f, 180.0f, 270.0f}) {
        const auto g = geometry(degrees, true, false, {0.2f, 0, 0.8f, 1});
        const Rgba8Image want = apply_crop_rotation(src8, g);
        const image::FloatImage got = apply_crop_rotation(src, g);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        for (std::size_t i = 0; i < want.pixels.size(); ++i) EXPECT_EQ(got.pixels[i], static_cast<float>(want.pixels[i]));
    }
}

TEST(CropRotation, IdentityLeavesTheImage) {
    const Rgba8Image src = coded(3, 2);
    EXPECT_TRUE(is_identity(geometry(0)));
    // A full turn counts as no turn, while a flip or a partial crop alone is enough to make a
    // change.
    EXPECT_TRUE(is_identity(geometry(360)));
    EXPECT_FALSE(is_identity(geometry(0, true)));
    EXPECT_FALSE(is_identity(geometry(0, false, false, {0, 0, 0.5f, 1})));
    EXPECT_EQ(apply_crop_rotation(src, geometry(-360)), src);
}

}  // namespace
}  // namespace corlith::exporting
