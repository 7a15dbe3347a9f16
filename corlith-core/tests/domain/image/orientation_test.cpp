// Decoded images are upright: each file stores a picture turned for its orientation and records
// the turn; the loader, the fitted decode of previews and the RAW path all give the picture back.
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "dcraw_emu.hpp"
#include "domain/image/codec.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/srgb.hpp"
#include "fixture_folder.hpp"

namespace corlith::image {
namespace {

namespace fx = velquin::fixtures;
using testing::FixtureFolder;
using Orientation = FixtureFolder;

std::string name_for(int orientation, const char* ext) { return "turned" + std::to_string(orientation) + ext; }

// The colour of the upright picture's block that holds (x, y) of a picture scaled to `width`.
const std::uint8_t* block_colour(const fx::Rgba8& upright, std::uint32_t x, std::uint32_t y, std::uint32_t width) {
    const std::uint32_t ux = x * upright.width / width;
    const std::uint32_t uy = y * upright.width / width;
    return &upright.rgba[(static_cast<std::size_t>(uy) * upright.width + ux) * 4];
}

TEST_F(Orientation, CodecImagesComeOutUpright) {
    const fx::Rgba8 upright = fx::block_picture();
    const ImageFileLoader loader;
    for (const char* ext : {".png", ".webp", ".tif", ".jpg"}) {
        const bool lossy = std::string(ext) == ".jpg";
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(name_for(o, ext));
            ASSERT_TRUE(fx::write_oriented(file(name_for(o, ext)), upright, o));
            auto img = loader.decode_image_file(file(name_for(o, ext)));
            ASSERT_TRUE(img) << img.error().display();
            ASSERT_EQ(img->width, upright.width);
            ASSERT_EQ(img->height, upright.height);
            EXPECT_EQ(img->info.width, upright.width);
            EXPECT_EQ(img->info.height, upright.height);
            for (std::uint32_t y = 0; y < img->height; ++y) {
                for (std::uint32_t x = 0; x < img->width; ++x) {
                    // A lossy file keeps each block's middle; a lossless one every pixel.
                    if (lossy && (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11)) continue;
                    const std::size_t i = (static_cast<std::size_t>(y) * img->width + x) * 4;
                    for (int c = 0; c < 3; ++c) {
                        const float want = srgb_table_u8()[upright.rgba[i + c]];
                        ASSERT_NEAR(img->pixels[i + c], want, lossy ? 0.03f : 0.0f) << x << "," << y << " channel " << c;
                    }
                }
            }
        }
    }
}

TEST_F(Orientation, FittedPicturesComeOutUpright) {
    const fx::Rgba8 upright = fx::block_picture();
    const codec::FitRequest request{160, 100'000'000, true};
    for (const char* ext : {".png", ".tif", ".jpg"}) {
        const bool lossy = std::string(ext) == ".jpg";
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(name_for(o, ext));
            const auto path = file("fitted_" + name_for(o, ext));
            ASSERT_TRUE(fx::write_oriented(path, upright, o));
            auto picture = codec::decode_file_fitted(path, std::string(ext).substr(1), request);
            ASSERT_TRUE(picture) << picture.error();
            ASSERT_EQ(picture->width, 160u);
            ASSERT_EQ(picture->height, 120u);
            // The middle of every block: 16 source pixels are 40 fitted ones.
            for (std::uint32_t y = 20; y < 120; y += 40) {
                for (std::uint32_t x = 20; x < 160; x += 40) {
                    const std::uint8_t* want = block_colour(upright, x, y, 160);
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_NEAR(picture->rgb[(y * 160 + x) * 3 + c], want[c], lossy ? 8 : 0) << x << "," << y;
                    }
                }
            }
        }
    }
}

// The picture with each pixel made a times x times square.
fx::Rgba8 enlarged(const fx::Rgba8& p, std::uint32_t times) {
    fx::Rgba8 out{p.width * times, p.height * times, {}};
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c)
                out.rgba[(std::size_t{y} * out.width + x) * 4 + c] = p.rgba[(std::size_t{y / times} * p.width + x / times) * 4 + c];
    return out;
}

// A reduced decode for previews takes the DCT scale whose longer side still covers the edge asked
// (the full size where half of it would not), turns it upright, and keeps the full upright size in
// the info.
TEST_F(Orientation, ReducedJpegDecodesComeUprightAtTheScaleThatCoversTheEdge) {
    const fx::Rgba8 blocks = fx::block_picture();
    const fx::Rgba8 upright = enlarged(blocks, 16);  // 1024 x 768, blocks of 256
    const ImageFileLoader loader;
    for (int o = 1; o <= 8; ++o) {
        const auto path = file("reduced_" + name_for(o, ".jpg"));
        ASSERT_TRUE(fx::write_oriented(path, upright, o));
        for (auto [edge, w, h] : {std::tuple{100u, 128u, 96u}, {200u, 256u, 192u}, {300u, 512u, 384u}, {600u, 1024u, 768u}}) {
            SCOPED_TRACE(name_for(o, ".jpg") + " edge " + std::to_string(edge));
            auto img = loader.decode_image_reduced(path, edge);
            ASSERT_TRUE(img) << img.error().display();
            EXPECT_EQ(img->reduced, w != upright.width);
            ASSERT_EQ(std::pair(img->width, img->height), std::pair(w, h));
            EXPECT_EQ(std::pair(img->info.width, img->info.height), std::pair(upright.width, upright.height));
            ASSERT_EQ(img->pixels.size(), std::size_t{w} * h * 4);
            // The middle of every block.
            for (std::uint32_t by = 0; by < blocks.height / 16; ++by) {
                for (std::uint32_t bx = 0; bx < blocks.width / 16; ++bx) {
                    const std::uint32_t x = (bx * 16 + 8) * w / blocks.width, y = (by * 16 + 8) * h / blocks.height;
                    const std::uint8_t* want = &blocks.rgba[(std::size_t{by * 16 + 8} * blocks.width + bx * 16 + 8) * 4];
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_NEAR(img->pixels[(std::size_t{y} * w + x) * 4 + c], srgb_table_u8()[want[c]], 0.03f)
                            << x << "," << y << " channel " << c;
                    }
                }
            }
        }
    }
}

// dcraw_emu turns its output by the file's orientation too: the loader's RAW image equals it,
// sample for sample, in every orientation.
TEST_F(Orientation, RawImagesComeOutUprightAsLibRawsOwnToolTurnsThem) {
    if (!testing::have_dcraw_emu()) GTEST_SKIP() << "dcraw_emu (package libraw-bin) is not installed";
    const ImageFileLoader loader;
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        fx::DngOptions dng;
        dng.orientation = o;
        dng.width = 34;
        dng.height = 22;
        const auto path = file(name_for(o, ".dng"));
        ASSERT_TRUE(fx::write_dng(path, dng));
        const auto peer = testing::dcraw_emu(path, file(name_for(o, ".ppm")));
        ASSERT_TRUE(peer) << "dcraw_emu failed";
        auto img = loader.decode_image_file(path);
        ASSERT_TRUE(img) << img.error().display();
        const bool turned = o >= 5;
        EXPECT_EQ(img->width, turned ? 22u : 34u);
        EXPECT_EQ(img->info.width, img->width);
        EXPECT_EQ(img->info.height, img->height);
        ASSERT_EQ(img->width, peer->width);
        ASSERT_EQ(img->height, peer->height);
        for (std::size_t p = 0; p < std::size_t{img->width} * img->height; ++p) {
            for (int c = 0; c < 3; ++c) {
                const auto sample = static_cast<std::uint16_t>(std::lround(img->pixels[p * 4 + c] * 65535.0f));
                ASSERT_EQ(sample, peer->samples[p * 3 + c]) << "pixel " << p << " channel " << c;
            }
        }
    }
}

}  // namespace
}  // namespace corlith::image
