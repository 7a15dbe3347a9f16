// Every TIFF layout keeps its samples and its colours: each fixture decodes to the picture it stands
// for, as linear floats through the loader and as 8-bit RGB through the fitted decode of previews.
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "domain/image/codec.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/srgb.hpp"
#include "fixture_folder.hpp"

namespace corlith::image {
namespace {

namespace fx = velquin::fixtures;
using fx::TiffAlpha;
using fx::TiffColour;
using testing::FixtureFolder;

// Chooses the source picture of a layout, since not every layout can hold the alpha pattern
// without loss.
enum class Picture { Alpha, FewColours, Smooth };

// One row of the test table. The name is also the file name in the fixture folder, so it must be
// unique, and the tolerance applies to linear floats.
struct Layout {
    const char* name;
    fx::TiffLayout layout;
    Picture picture = Picture::Alpha;  // palettes take the 15-colour pattern, JPEG a smooth one
    float tolerance = 0.0f;            // 0: exact
};

// Builds the picture afresh on each call. The writer and the expected values both go through here,
// so they start from the same pixels.
fx::Rgba8 picture_of(Picture p) {
    if (p == Picture::Alpha) return fx::alpha_pattern();
    if (p == Picture::FewColours) return fx::sample_pattern();
    fx::Rgba8 img{40, 24, {}};
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // The ramps stay inside a byte at this size: red ends at 60 + 39 x 3 = 177 and green
            // at 40 + 23 x 5 = 155. A larger picture could wrap around and put a sharp edge into
            // the smooth image.
            img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(60 + x * 3), static_cast<std::uint8_t>(40 + y * 5), 128, 255});
        }
    }
    return img;
}

// Fills a layout in one expression so that the table keeps one line per file. Compression is on
// unless the last argument turns it off.
fx::TiffLayout make(TiffColour colour, int bits, TiffAlpha alpha, bool tiled, bool planar, bool compress = true) {
    fx::TiffLayout l;
    l.colour = colour;
    l.bits = bits;
    l.alpha = alpha;
    l.tiled = tiled;
    l.planar = planar;
    l.compress = compress;
    return l;
}

// The single list behind the written files and both decode tests: a new row is written, loaded and
// previewed without further code. The truncation test also uses tiles_rgb16_uncompressed.tif by
// name, so that row has to stay.
const std::vector<Layout>& layouts() {
    using C = TiffColour;
    using A = TiffAlpha;
    // Built on the first call and kept, so the returned reference stays valid for the whole run.
    static const std::vector<Layout> all = {
        {"strips_rgb8.tif", make(C::Rgb, 8, A::None, false, false, false)},
        {"strips_rgb16.tif", make(C::Rgb, 16, A::None, false, false)},
        {"strips_rgbf.tif", make(C::Rgb, 32, A::None, false, false)},
        {"strips_rgba8_assoc.tif", make(C::Rgb, 8, A::Associated, false, false)},
        {"strips_rgba8_unspecified.tif", make(C::Rgb, 8, A::Unspecified, false, false)},
        {"strips_rgbaf_assoc.tif", make(C::Rgb, 32, A::Associated, false, false), Picture::Alpha, 1e-6f},
        {"planes_rgba8_unassoc.tif", make(C::Rgb, 8, A::Unassociated, false, true)},
        {"planes_rgba16_assoc.tif", make(C::Rgb, 16, A::Associated, false, true)},
        {"tiles_rgb8.tif", make(C::Rgb, 8, A::None, true, false)},
        {"tiles_rgb16_uncompressed.tif", make(C::Rgb, 16, A::None, true, false, false)},
        {"tiles_rgba8_unassoc.tif", make(C::Rgb, 8, A::Unassociated, true, false)},
        {"tiles_rgba16_assoc.tif", make(C::Rgb, 16, A::Associated, true, false)},
        {"tiles_planes_rgba16_unassoc.tif", make(C::Rgb, 16, A::Unassociated, true, true)},
        {"tiles_planes_rgbf.tif", make(C::Rgb, 32, A::None, true, true)},
        {"strips_gray8.tif", make(C::Gray, 8, A::None, false, false)},
        {"tiles_gray16.tif", make(C::Gray, 16, A::None, true, false)},
        {"planes_grayf_alpha.tif", make(C::Gray, 32, A::Unassociated, false, true)},
        {"strips_gray8_alpha_assoc.tif", make(C::Gray, 8, A::Associated, false, false)},
        {"strips_white8.tif", make(C::GrayMinIsWhite, 8, A::None, false, false)},
        {"strips_white1.tif", make(C::GrayMinIsWhite, 1, A::None, false, false)},
        {"tiles_gray2.tif", make(C::Gray, 2, A::None, true, false)},
        {"strips_gray4.tif", make(C::Gray, 4, A::None, false, false)},
        {"strips_palette8.tif", make(C::Palette, 8, A::None, false, false), Picture::FewColours},
        {"tiles_palette4.tif", make(C::Palette, 4, A::None, true, false), Picture::FewColours},
        {"strips_cmyk8.tif", make(C::Cmyk, 8, A::None, false, false)},
        {"strips_ycbcr_jpeg.tif", make(C::YCbCrJpeg, 8, A::None, false, false), Picture::Smooth, 0.03f},
        {"tiles_ycbcr_jpeg.tif", make(C::YCbCrJpeg, 8, A::None, true, false), Picture::Smooth, 0.03f},
    };
    return all;
}

class TiffLayouts : public FixtureFolder {
protected:
    // Writes the files once for the suite. This function hides the base class's own, so the base
    // has to be called explicitly, and before file() is used for the first path.
    static void SetUpTestSuite() {
        FixtureFolder::SetUpTestSuite();
        for (const Layout& l : layouts()) {
            auto written = fx::write_tiff(file(l.name), picture_of(l.picture), l.layout);
            ASSERT_TRUE(written) << l.name << ": " << written.error();
        }
    }

    // The expected picture is derived from the source and the layout together, because a layout
    // with few bits or without alpha cannot give back the source unchanged.
    static fx::Rgba8 truth(const Layout& l) {
        return fx::tiff_truth(picture_of(l.picture), l.layout);
    }
};

TEST_F(TiffLayouts, DecodeToTheSamplesAndColoursTheyStandFor) {
    std::vector<std::string> warnings;
    std::mutex lock;
    // The sink appends under a lock, so the list stays whole even if lines come from more than one
    // thread.
    const ImageFileLoader loader([&](std::string_view line) {
        std::lock_guard hold(lock);
        warnings.emplace_back(line);
    });
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        const fx::Rgba8 want = truth(l);
        auto img = loader.decode_image_file(file(l.name));
        ASSERT_TRUE(img) << img.error().display();
        ASSERT_EQ(img->width, want.width);
        ASSERT_EQ(img->height, want.height);
        // Both sides count four channels per pixel, so equal sizes make the single index below
        // valid for both.
        ASSERT_EQ(img->pixels.size(), want.rgba.size());
        for (std::size_t i = 0; i < want.rgba.size(); ++i) {
            // 16-bit samples of s x 257 and float samples of s / 255 give the same floats as s.
            const float expected = i % 4 == 3 ? unit_table_u8()[want.rgba[i]] : srgb_table_u8()[want.rgba[i]];
            if (l.tolerance == 0.0f) {
                ASSERT_EQ(img->pixels[i], expected) << "pixel " << i / 4 << " channel " << i % 4;
            } else {
                ASSERT_NEAR(img->pixels[i], expected, l.tolerance) << "pixel " << i / 4 << " channel " << i % 4;
            }
        }
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// Previews read the same layouts: at their own size, the fitted picture is the 8-bit colour of
// every pixel, alpha dropped and never multiplied in.
TEST_F(TiffLayouts, FittedDecodeGivesTheSameColoursInEightBits) {
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.name);
        const fx::Rgba8 want = truth(l);
        // The longer side of the picture is passed as the limit, 40 for the smooth 40 x 24 one, so
        // that no scaling blurs the comparison.
        const codec::FitRequest request{std::max(want.width, want.height), 1'000'000, true};
        auto picture = codec::decode_file_fitted(file(l.name), "tif", request);
        ASSERT_TRUE(picture) << picture.error();
        ASSERT_EQ(picture->width, want.width);
        ASSERT_EQ(picture->height, want.height);
        for (std::size_t p = 0; p < std::size_t{want.width} * want.height; ++p) {
            for (int c = 0; c < 3; ++c) {
                // The preview has three bytes per pixel and the truth four: green of pixel 2 is
                // rgb[7] against rgba[9].
                const int got = picture->rgb[p * 3 + c];
                const int expected = want.rgba[p * 4 + c];
                // Any tolerance other than zero turns into 8 levels here, so the associated float
                // layout with 1e-6 is compared as loosely as the JPEG ones.
                ASSERT_NEAR(got, expected, l.tolerance == 0.0f ? 0 : 8) << "pixel " << p << " channel " << c;
            }
        }
    }
}

// libtiff's messages reach the sink (never standard error) and name the file.
TEST_F(TiffLayouts, WarningsGoToTheSinkAndMessagesNameTheFile) {
    // An unknown private tag is a warning in libtiff's directory reader.
    {
        TIFF* tif = TIFFOpen(file("private_tag.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        static const TIFFFieldInfo info[] = {{65000, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("Private")}};
        // The writing handle must know the tag before TIFFSetField accepts it. The registration
        // belongs to this handle, so a later reader meets 65000 as unknown.
        ASSERT_EQ(TIFFMergeFieldInfo(tif, info, 1), 0);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, 65000, 7);
        const std::uint8_t row[2] = {10, 200};
        // libtiff takes a non-const buffer and returns -1 on failure.
        ASSERT_GE(TIFFWriteScanline(tif, const_cast<std::uint8_t*>(row), 0, 0), 0);
        // Closing writes out the directory with the tags, so it has to come before the loader
        // opens the file.
        TIFFClose(tif);
    }
    std::vector<std::string> warnings;
    const ImageFileLoader loader([&](std::string_view line) { warnings.emplace_back(line); });
    ::testing::internal::CaptureStderr();
    auto img = loader.decode_image_file(file("private_tag.tif"));
    // Fetching the text also ends the capture. It is done before any assertion on the result,
    // since an early return would leave standard error captured.
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(stderr_text, "");
    ASSERT_FALSE(warnings.empty());
    // The prefix is the full path followed by a colon, and the tag number shows that the line is
    // about the private tag.
    EXPECT_TRUE(warnings[0].starts_with(file("private_tag.tif").string() + ": ")) << warnings[0];
    EXPECT_NE(warnings[0].find("65000"), std::string::npos) << warnings[0];

    // A file cut short: libtiff's error, named by the path and not by a placeholder.
    ASSERT_TRUE(fx::write_truncated(file("tiles_rgb16_uncompressed.tif"), file("cut_tiles.tif"), 600));
    ::testing::internal::CaptureStderr();
    // The cut file is a copy of the start of a fixture from the suite's set-up, and it goes
    // through the same loader as the valid file above.
    auto cut = loader.decode_image_file(file("cut_tiles.tif"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().display().starts_with("Decode failed: " + file("cut_tiles.tif").string() + ": "))
        << cut.error().display();
}

}  // namespace
}  // namespace corlith::image
