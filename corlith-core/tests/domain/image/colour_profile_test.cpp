// Embedded colour profiles on input: the loader's colours against what Little CMS makes of the same
// code values for a screen (sRGB), compared as Lab.
#include <lcms2.h>

#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

#include "domain/image/codec.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/srgb.hpp"
#include "image_fixtures.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::image {
namespace {

namespace fx = velquin::fixtures;
namespace fs = std::filesystem;

// Little CMS writes TYPE_Lab_DBL output straight into an array of these, so the struct must stay
// exactly three doubles in the order L, a, b.
struct Lab {
    double L = 0, a = 0, b = 0;
};

// Plain Euclidean distance in Lab: a difference of 1 in each of the three gives about 1.73, still
// under the limit of 2 used below.
double delta_e(const Lab& x, const Lab& y) { return std::hypot(x.L - y.L, x.a - y.a, x.b - y.b); }

// Lab (D50) of sRGB-encoded colours, three floats each.
std::vector<Lab> lab_of_srgb(const std::vector<float>& rgb) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // A null white point selects D50.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_FLT, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<Lab> out(rgb.size() / 3);
    // The last argument counts pixels, not floats, hence the size of out and not of rgb.
    cmsDoTransform(t, rgb.data(), out.data(), static_cast<cmsUInt32Number>(out.size()));
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return out;
}

// The loader's pixels are linear light; 0.5 becomes about 0.735 here. The clamp cuts off colours
// outside sRGB, as the 8-bit output of managed_colours does, so both sides of the comparison lose
// the same.
float encode_srgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Side of a chart patch in pixels. Six patches across and four down make the chart 96 x 64; the
// loops below rely on this matching the fixture's chart.
constexpr std::uint32_t kSide = 16;

// Each patch's centre (8 x 8 pixels, clear of JPEG's chroma edges) as sRGB-encoded colour.
std::vector<float> patch_colours(const LoadedImage& img) {
    std::vector<float> out;
    for (std::uint32_t py = 0; py < 4; ++py) {
        for (std::uint32_t px = 0; px < 6; ++px) {
            double sum[3] = {0, 0, 0};
            // Four pixels are left out on each side: the second patch across spans 16 to 31 and is
            // read from 20 to 27. The 64 samples are the divisor below.
            for (std::uint32_t y = py * kSide + 4; y < py * kSide + 12; ++y) {
                for (std::uint32_t x = px * kSide + 4; x < px * kSide + 12; ++x) {
                    for (int c = 0; c < 3; ++c) sum[c] += img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4 + c];
                }
            }
            // The mean is taken in linear light and encoded afterwards; the curve is not linear,
            // so the other order would give another colour.
            for (int c = 0; c < 3; ++c) out.push_back(encode_srgb(static_cast<float>(sum[c] / 64)));
        }
    }
    return out;
}

// What a colour-managed viewer shows: the chart's code values through the profile to 8-bit sRGB.
std::vector<float> managed_colours(const std::vector<std::uint8_t>& icc) {
    const fx::Rgba8 chart = fx::colour_chart();
    std::vector<std::uint8_t> codes;
    for (std::uint32_t py = 0; py < 4; ++py) {
        for (std::uint32_t px = 0; px < 6; ++px) {
            // One corner pixel stands for the patch, since the chart comes straight from the
            // fixture and no codec has altered it.
            const std::uint8_t* p = &chart.rgba[(static_cast<std::size_t>(py * kSide) * chart.width + px * kSide) * 4];
            // Alpha is dropped, as TYPE_RGB_8 reads three bytes a pixel.
            codes.insert(codes.end(), p, p + 3);
        }
    }
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<std::uint8_t> shown(codes.size());
    cmsDoTransform(t, codes.data(), shown.data(), static_cast<cmsUInt32Number>(codes.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(srgb);
    std::vector<float> out;
    for (const std::uint8_t v : shown) out.push_back(v / 255.0f);
    return out;
}

// A test first writes the chart into the folder under a name whose extension picks the format,
// then decodes it. GoogleTest builds a new fixture object for each test, so files are shared only
// within one test.
class ColourProfiles : public ::testing::Test {
protected:
    ColourProfiles() : folder_("velquin-profiles") {}

    // The default chunk is the most profile data one JPEG segment holds: 65535 less 2 bytes of
    // length and 14 of ICC header. An empty icc writes a file without a profile.
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& icc, std::size_t jpeg_chunk = 65519) {
        fx::Tagged tags;
        tags.icc = icc;
        tags.jpeg_icc_chunk = jpeg_chunk;
        const fs::path path = folder_.path() / name;
        auto written = fx::write_tagged(path, fx::colour_chart(), tags);
        EXPECT_TRUE(written) << written.error();
        return path;
    }

    LoadedImage decode(const fs::path& path, std::vector<std::string>* warnings = nullptr) {
        std::mutex m;
        const ImageFileLoader loader([&](std::string_view line) {
            // The lock allows warnings to arrive from several threads at once.
            std::lock_guard lock(m);
            if (warnings != nullptr) warnings->emplace_back(line);
        });
        auto img = loader.decode_image_file(path);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. A
        // failed decode therefore goes on and returns an empty image, which callers must expect.
        EXPECT_TRUE(img) << (img ? "" : img.error().display());
        return img ? std::move(*img) : LoadedImage{};
    }

    velquin::testing::TempFolder folder_;
};

TEST_F(ColourProfiles, EmbeddedProfilesGiveTheColoursAColourManagedViewerShows) {
    const std::vector<std::uint8_t> p3 = fx::display_p3_profile(), adobe = fx::adobe_rgb_profile(),
                                    lut = fx::lut_profile();
    const struct {
        const char* name;
        const std::vector<std::uint8_t>* icc;
        std::size_t jpeg_chunk;
    } cases[] = {
        {"p3.jpg", &p3, 65519},
        {"p3_split.jpg", &p3, 200},  // the profile over several APP2 segments
        {"p3.png", &p3, 0},
        {"p3.tif", &p3, 0},
        {"p3.webp", &p3, 0},
        {"adobe.png", &adobe, 0},    // curves other than sRGB's
        {"adobe.jpg", &adobe, 65519},
        {"lut.png", &lut, 0},        // a lookup-table profile, through Little CMS itself
        {"lut.tif", &lut, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        const LoadedImage img = decode(write(c.name, *c.icc, c.jpeg_chunk), &warnings);
        // Has to stop the test here after a failed decode: patch_colours indexes the pixels
        // without checking the size.
        ASSERT_EQ(img.width, 96u);
        // A warning would mean that the profile was set aside and the colours taken as sRGB.
        EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
        // Both sides go through the same sRGB to Lab step, so what remains is the loader's
        // conversion against Little CMS's, plus JPEG loss and 8-bit rounding, for which the limit
        // of 2 leaves room.
        const std::vector<Lab> got = lab_of_srgb(patch_colours(img));
        const std::vector<Lab> want = lab_of_srgb(managed_colours(*c.icc));
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            worst = std::max(worst, delta_e(got[i], want[i]));
            EXPECT_LT(delta_e(got[i], want[i]), 2.0) << "patch " << i;
        }
        // The grey patches stay grey, and every colour is a colour-managed one: taken as sRGB,
        // the saturated patches would be far off.
        EXPECT_LT(worst, 2.0);
    }
}

TEST_F(ColourProfiles, JpegBandsCarryTheConvertedColours) {
    class Collect final : public codec::BandSink {
    public:
        std::uint32_t start(std::uint32_t w, std::uint32_t h) override {
            width = w;
            // A row that no band delivers keeps -1 and so fails the comparison at the end.
            pixels.assign(std::size_t{w} * h * 4, -1.0f);
            return 16;
        }
        void band(std::uint32_t first, std::uint32_t count, const codec::BandRows& rows) override {
            std::vector<float> out;
            // Rows are numbered within the band here, from 0, while first places the band in the
            // image. Unpacking happens before the lock, so bands from several threads wait for
            // each other only while copying.
            rows.append_floats(0, count, out);
            std::lock_guard lock(m);
            // Four floats a pixel: at a width of 96 a band starting at row 16 lands at 16 * 96 * 4
            // = 6144.
            std::copy(out.begin(), out.end(), pixels.begin() + std::size_t{first} * width * 4);
        }
        std::mutex m;
        std::uint32_t width = 0;
        std::vector<float> pixels;
    };
    const fs::path path = write("bands.jpg", fx::display_p3_profile());
    Collect sink;
    auto done = ImageFileLoader{}.decode_image_bands(path, sink);
    // The call must report no error and also hold true.
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(sink.pixels, decode(path).pixels);
}

TEST_F(ColourProfiles, WithoutAUsableProfileTheColoursAreTakenAsSrgb) {
    const std::vector<std::uint8_t> garbage(300, 0x5A);
    const std::vector<std::uint8_t> srgb = fx::srgb_profile(), gray = fx::gray_profile(), cmyk = fx::cmyk_profile();
    constexpr const char* kUnreadable = "the embedded colour profile cannot be read; the colours are taken as sRGB";
    constexpr const char* kNotRgb = "the embedded colour profile does not describe RGB colours; the colours are taken as sRGB";
    const struct {
        const char* name;
        const std::vector<std::uint8_t>* icc;
        const char* warning;  // none where the file's library refuses the profile itself
    } cases[] = {
        {"none.png", nullptr, nullptr},       {"none.jpg", nullptr, nullptr},
        {"srgb.png", &srgb, nullptr},         {"srgb.jpg", &srgb, nullptr},       {"srgb.webp", &srgb, nullptr},
        {"garbage.jpg", &garbage, kUnreadable}, {"garbage.tif", &garbage, kUnreadable},
        {"garbage.webp", &garbage, kUnreadable}, {"garbage.png", &garbage, nullptr},
        {"gray.jpg", &gray, kNotRgb},         {"gray.webp", &gray, kNotRgb},      {"cmyk.tif", &cmyk, kNotRgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = write(c.name, c.icc ? *c.icc : std::vector<std::uint8_t>{});
        // The same format and encoder settings give both files the same compression loss, so even
        // the JPEG and WebP rows can be compared exactly. The prefix keeps this file from
        // overwriting the first.
        const fs::path plain = write(std::string("plain_") + c.name, {});
        std::vector<std::string> warnings;
        const LoadedImage img = decode(path, &warnings);
        // Exactly the colours of the same file without a profile.
        EXPECT_EQ(img.pixels, decode(plain).pixels);
        if (c.warning != nullptr) {
            const std::string want = path.string() + ": " + c.warning;
            // The message begins with the file's path and is searched for, since other warnings
            // may stand beside it.
            EXPECT_NE(std::find(warnings.begin(), warnings.end(), want), warnings.end()) << ::testing::PrintToString(warnings);
        }
    }
    // Without a profile a code value is the sRGB curve's, as ever.
    const LoadedImage png = decode(folder_.path() / "none.png");
    const fx::Rgba8 chart = fx::colour_chart();
    for (std::size_t i = 0; i < chart.rgba.size(); i += 4) {
        // PNG is lossless, so each code value must give exactly its table entry. Alpha is not
        // compared.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(png.pixels[i + c], srgb_table_u8()[chart.rgba[i + c]]);
    }
}

}  // namespace
}  // namespace corlith::image
