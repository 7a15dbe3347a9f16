/*
 * Checks RAW decoding end to end on DNG files that come with the fixture folder or are written by
 * a test with chosen tags, then opened by path. A full open gives a decoder that can process the
 * sensor data to 16-bit RGB or to linear float RGBA; a thumbnail-only open still serves metadata
 * and the embedded preview but refuses to decode. Opening, decoding and thumbnail extraction
 * return a value or an error, so the tests assert the outcome before reading it. The image loader
 * runs on top, to show how its pixels, info and error texts follow from the decoder's.
 */
#include "domain/image/raw_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "dcraw_emu.hpp"
#include "domain/image/image_loader.hpp"
#include "fixture_folder.hpp"
#include "test_support/time_zone.hpp"

namespace corlith::image {
namespace {

using testing::FixtureFolder;
using Raw = FixtureFolder;

// Each file is decoded by both routes, and the 16-bit result supplies the expected floats for the
// other one. The comparison is exact, so a change of rounding in either route shows up here.
TEST_F(Raw, DecodesMosaicAndLinearDngs) {
    // Large enough that the float output is faulted in ahead of the conversion and converted in
    // many runs on the workers.
    velquin::fixtures::DngOptions large;
    // Both sides are odd, so the 1,082,101 pixels do not divide evenly into runs of an even
    // length.
    large.width = 1201;
    large.height = 901;
    large.preview = false;
    ASSERT_TRUE(velquin::fixtures::write_dng(file("large.dng"), large));
    const struct {
        const char* name;
        std::uint32_t width, height;
    } cases[] = {{"mosaic.dng", 32, 24}, {"linear.dng", 32, 24}, {"large.dng", 1201, 901}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dec = RawDecoder::open(file(c.name));
        ASSERT_TRUE(dec) << dec.error().display();
        EXPECT_TRUE(dec->unpacked());
        auto rgb = dec->decode_rgb16();
        ASSERT_TRUE(rgb) << rgb.error().display();
        EXPECT_EQ(rgb->width, c.width);
        EXPECT_EQ(rgb->height, c.height);
        // The width is widened to size_t before multiplying, so the product is not formed in 32
        // bits. For large.dng it is 1201 * 901 * 3 = 3,246,303 samples.
        EXPECT_EQ(rgb->samples.size(), std::size_t{c.width} * c.height * 3);
        // The loader's one-pass float decode gives exactly the 16-bit samples over 65535.
        auto again = RawDecoder::open(file(c.name));
        ASSERT_TRUE(again);
        // This runs on a second decoder, so the float decode starts from newly opened data and not
        // from the state the 16-bit decode left behind.
        auto rgba = again->decode_linear_rgba();
        ASSERT_TRUE(rgba) << rgba.error().display();
        EXPECT_EQ(rgba->width, rgb->width);
        EXPECT_EQ(rgba->height, rgb->height);
        const std::vector<float> want = raw_rgb16_to_rgba(rgb->samples);
        // The sizes must agree before std::mismatch runs: it is given no end for the second range
        // and would read past want if the decode were longer.
        ASSERT_EQ(rgba->pixels.size(), want.size());
        const auto diff = std::mismatch(rgba->pixels.begin(), rgba->pixels.end(), want.begin());
        // The reported index counts floats, four to a pixel: 4005 would be channel 1 of pixel
        // 1001.
        EXPECT_TRUE(diff.first == rgba->pixels.end()) << "first difference at float " << diff.first - rgba->pixels.begin();
    }
}

// LibRaw's own tool with the same processing options gives the same samples, one for one.
TEST_F(Raw, Rgb16EqualsDcrawEmuSampleForSample) {
    // The comparison needs an external program, so a machine without it skips the test and does
    // not fail it.
    if (!testing::have_dcraw_emu()) GTEST_SKIP() << "dcraw_emu (package libraw-bin) is not installed";
    velquin::fixtures::DngOptions wide;
    wide.width = 301;
    wide.height = 203;
    wide.preview = false;
    ASSERT_TRUE(velquin::fixtures::write_dng(file("wide.dng"), wide));
    for (const char* name : {"mosaic.dng", "linear.dng", "wide.dng"}) {
        SCOPED_TRACE(name);
        const auto peer = testing::dcraw_emu(file(name), file(std::string(name) + ".ppm"));
        ASSERT_TRUE(peer) << "dcraw_emu failed";
        auto dec = RawDecoder::open(file(name));
        ASSERT_TRUE(dec) << dec.error().display();
        auto rgb = dec->decode_rgb16();
        ASSERT_TRUE(rgb) << rgb.error().display();
        ASSERT_EQ(rgb->width, peer->width);
        ASSERT_EQ(rgb->height, peer->height);
        // An equal count is a precondition of the three-iterator std::mismatch below, which trusts
        // the second range to be as long as the first.
        ASSERT_EQ(rgb->samples.size(), peer->samples.size());
        const auto diff = std::mismatch(rgb->samples.begin(), rgb->samples.end(), peer->samples.begin());
        // The streamed text is evaluated only on failure, when both iterators point at a real
        // sample, so the end is not dereferenced.
        EXPECT_TRUE(diff.first == rgb->samples.end()) << "first difference at sample " << diff.first - rgb->samples.begin()
                                                      << ": " << *diff.first << " against " << *diff.second;
    }
}

// LibRaw makes its timestamp from the file's local date and time with mktime, so it depends on the
// machine's zone; the capture time read back must not.
TEST_F(Raw, CaptureTimeIsTheCameraClockInEveryTimeZone) {
    velquin::testing::TimeZoneGuard zone_guard;
    const struct {
        const char* exif;
        const char* shown;
    } dates[] = {{"2024:05:17 14:30:05", "2024-05-17 14:30:05"}, {"2024:01:05 23:59:59", "2024-01-05 23:59:59"}};
    // These are POSIX zone strings that carry their own daylight saving rules, so no zone database
    // is needed. Their sign counts hours west of Greenwich: IST-5:30 is ahead of UTC and <-14>14
    // is fourteen hours behind it. With one date in May and one in January, both the northern and
    // the southern daylight saving rule are in force for one of them.
    const char* zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3", "<-14>14"};
    for (const auto& d : dates) {
        velquin::fixtures::DngOptions o;
        o.date_time = d.exif;
        o.preview = false;
        ASSERT_TRUE(velquin::fixtures::write_dng(file("dated.dng"), o));
        for (const char* zone : zones) {
            SCOPED_TRACE(std::string(zone) + " " + d.exif);
            // The zone has to be set before the open, because LibRaw calls mktime while it reads
            // the file. A leftover offset would show clearly: 23:59:59 moved on by one second
            // already lands on the next day.
            zone_guard.set(zone);
            auto dec = RawDecoder::open_thumbnail_only(file("dated.dng"));
            ASSERT_TRUE(dec) << dec.error().display();
            EXPECT_EQ(dec->read_metadata().date_taken, d.shown);
        }
    }
}

// Without an EXIF lens model the name comes from the maker notes (Canon's lens tag here, which
// LibRaw reads and tidies).
TEST_F(Raw, LensNameFromTheMakerNotesWhenTheLensFieldIsEmpty) {
    velquin::fixtures::DngOptions o;
    o.make = "Canon";
    o.lens_model = "";
    o.maker_note_lens = "EF50mm f/1.8 STM";
    o.preview = false;
    ASSERT_TRUE(velquin::fixtures::write_dng(file("makernote_lens.dng"), o));
    auto dec = RawDecoder::open_thumbnail_only(file("makernote_lens.dng"));
    ASSERT_TRUE(dec) << dec.error().display();
    // The space after EF is not in the tag written above; it comes from LibRaw's tidying.
    EXPECT_EQ(dec->read_metadata().lens_model, "EF 50mm f/1.8 STM");
    // The same options are used again, so the Canon maker note is still present in the second
    // file. That makes the check one of precedence: with both names there, the EXIF field wins.
    o.lens_model = "EXIF Lens 35mm";
    ASSERT_TRUE(velquin::fixtures::write_dng(file("both_lenses.dng"), o));
    auto both = RawDecoder::open_thumbnail_only(file("both_lenses.dng"));
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(both->read_metadata().lens_model, "EXIF Lens 35mm");
}

// Every 16-bit value in each channel, over many conversion runs with a short last one: whichever
// worker writes a pixel, and however many there are, each float is the formula's to the bit.
TEST(RawPixels, EveryValueConvertsExactlyWithAnyThreadCount) {
    // This is 196,615 pixels: three full cycles of the 16-bit range and seven more, so the count
    // is not a multiple of any even run length.
    constexpr std::size_t kCount = 65536 * 3 + 7;
    auto image = std::make_unique<std::uint16_t[][4]>(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        image[i][0] = static_cast<std::uint16_t>(i);
        image[i][1] = static_cast<std::uint16_t>(i * 7 + 3);  // 7 is odd: every value once per 65536
        image[i][2] = static_cast<std::uint16_t>(65535 - i % 65536);
        image[i][3] = 0xBEEF;  // LibRaw's fourth sample, never read into the output
    }
    const std::span<const std::uint16_t[4]> src(image.get(), kCount);
    // Comparing bit patterns is stricter than comparing floats, which would let -0.0 pass for 0.0.
    auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        // The output starts as NaN, whose bits equal none of the expected values, so a pixel that
        // no worker wrote fails the comparison.
        std::vector<float> out(kCount * 4, std::numeric_limits<float>::quiet_NaN());
        // The arena caps how many threads may join the conversion, which lets one machine exercise
        // the single-threaded and the shared case.
        tbb::task_arena(threads).execute([&] { processed_to_rgba(src, out); });
        for (std::size_t i = 0; i < kCount; ++i) {
            for (int c = 0; c < 3; ++c) {
                const float want = static_cast<float>(image[i][c]) / 65535.0f;
                ASSERT_EQ(bits(out[i * 4 + c]), bits(want)) << "pixel " << i << " channel " << c;
            }
            ASSERT_EQ(bits(out[i * 4 + 3]), bits(1.0f)) << "pixel " << i;
        }
    }
    // A call for two pixels, with the expected floats written out. Pixel 0 holds 0, 3 and 65535,
    // and pixel 1 holds 1, 10 and 65534, each divided by 65535 and followed by an alpha of 1.
    std::vector<float> ends(8);
    processed_to_rgba(src.first(2), ends);
    EXPECT_EQ(ends, (std::vector<float>{0.0f, 3.0f / 65535.0f, 1.0f, 1.0f, 1.0f / 65535.0f, 10.0f / 65535.0f,
                                         65534.0f / 65535.0f, 1.0f}));
}

// Room for fewer pixels than given: only whole pixels that fit are written, nothing past the end.
TEST(RawPixels, ConvertsOnlyWhatTheOutputHolds) {
    auto image = std::make_unique<std::uint16_t[][4]>(5);
    for (int i = 0; i < 5; ++i) image[i][0] = image[i][1] = image[i][2] = 65535;
    // Fourteen floats are allocated but only thirteen are handed over. Thirteen hold three whole
    // pixels, so twelve floats are written. Index 12 lies inside the span but belongs to an
    // incomplete pixel, and index 13 lies outside it; both must keep the -1 marker.
    std::vector<float> out(4 * 3 + 2, -1.0f);
    processed_to_rgba(std::span<const std::uint16_t[4]>(image.get(), 5), std::span<float>(out).first(4 * 3 + 1));
    EXPECT_EQ(std::count(out.begin(), out.begin() + 12, 1.0f), 12);
    EXPECT_EQ(out[12], -1.0f);
    EXPECT_EQ(out[13], -1.0f);
}

TEST_F(Raw, MetadataFromTheDngTags) {
    // The thumbnail-only open is enough here, since read_metadata needs no unpacked image data.
    auto dec = RawDecoder::open_thumbnail_only(file("mosaic.dng"));
    ASSERT_TRUE(dec) << dec.error().display();
    const RawMetadata m = dec->read_metadata();
    EXPECT_EQ(m.make, "Velquin Test");
    EXPECT_EQ(m.model, "DNG One");
    EXPECT_EQ(m.lens_make, "Optika");
    EXPECT_EQ(m.lens_model, "50mm F1.8");
    EXPECT_EQ(m.iso, 400u);
    EXPECT_EQ(m.shutter_speed, "1/250s");
    // Optional fields that are dereferenced below are asserted first; the others can be compared
    // directly, as an empty optional is unequal to any value.
    ASSERT_TRUE(m.aperture);
    EXPECT_FLOAT_EQ(*m.aperture, 2.8f);
    EXPECT_EQ(m.focal_length, 50.0f);
    EXPECT_EQ(m.date_taken, "2024-05-17 14:30:05");
    EXPECT_EQ(m.bits_per_sample, 16);
    ASSERT_TRUE(m.gps_latitude && m.gps_longitude);
    EXPECT_NEAR(*m.gps_latitude, 51.5, 1e-9);
    // Western longitudes are negative: 7 minutes and 39 seconds west is -(7/60 + 39/3600) =
    // -0.1275.
    EXPECT_NEAR(*m.gps_longitude, -0.1275, 1e-6);
}

TEST_F(Raw, BlankMakeAndSouthEastGps) {
    velquin::fixtures::DngOptions o;
    // A field of spaces and an empty one must both come back as no value, not as blank text.
    o.make = "    ";
    o.lens_make = "";
    o.latitude_ref = 'S';
    o.longitude_ref = 'E';
    ASSERT_TRUE(velquin::fixtures::write_dng(file("blank.dng"), o));
    auto dec = RawDecoder::open_thumbnail_only(file("blank.dng"));
    ASSERT_TRUE(dec) << dec.error().display();
    const RawMetadata m = dec->read_metadata();
    EXPECT_EQ(m.make, std::nullopt);
    EXPECT_EQ(m.lens_make, std::nullopt);
    ASSERT_TRUE(m.gps_latitude && m.gps_longitude);
    // The magnitudes are those of mosaic.dng, but both signs are reversed by the S and E
    // references.
    EXPECT_NEAR(*m.gps_latitude, -51.5, 1e-9);
    EXPECT_NEAR(*m.gps_longitude, 0.1275, 1e-6);
}

TEST_F(Raw, ThumbnailOnlyJpegPreviews) {
    velquin::fixtures::DngOptions none;
    none.preview = false;
    ASSERT_TRUE(velquin::fixtures::write_dng(file("nopreview.dng"), none));
    const struct {
        // A file without a JPEG preview is a success with an empty optional, not an error, which
        // is why the result is checked in two layers: first the call, then the presence of bytes.
        const char* name;
        bool jpeg;
    } cases[] = {{"mosaic.dng", true}, {"linear.dng", false}, {"nopreview.dng", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of opening must give the same answer, so unpacking the image must not disturb
        // the preview.
        for (bool full : {false, true}) {
            auto dec = full ? RawDecoder::open(file(c.name)) : RawDecoder::open_thumbnail_only(file(c.name));
            ASSERT_TRUE(dec) << dec.error().display();
            auto thumb = dec->extract_thumbnail();
            ASSERT_TRUE(thumb) << thumb.error().display();
            ASSERT_EQ(thumb->has_value(), c.jpeg);
            if (c.jpeg) {
                ASSERT_GT((*thumb)->size(), 4u);
                // FF D8 is the start-of-image marker that opens a JPEG stream; the size check
                // above makes the indexing valid.
                EXPECT_EQ((**thumb)[0], 0xFF);
                EXPECT_EQ((**thumb)[1], 0xD8);
            }
        }
    }
}

TEST_F(Raw, DecodeNeedsTheFullOpen) {
    auto dec = RawDecoder::open_thumbnail_only(file("mosaic.dng"));
    ASSERT_TRUE(dec);
    // unpacked() lets a caller tell the two kinds of decoder apart before asking for a decode.
    EXPECT_FALSE(dec->unpacked());
    auto rgb = dec->decode_rgb16();
    ASSERT_FALSE(rgb);
    EXPECT_EQ(rgb.error().display(),
              "Image not unpacked: open_thumbnail_only decodes skip libraw_unpack; use RawDecoder::open for full decode");
    // Nothing changed: the thumbnail still comes out.
    auto thumb = dec->extract_thumbnail();
    ASSERT_TRUE(thumb && thumb->has_value());
}

// A monochrome linear DNG processes to one colour, which the RGB decode refuses.
TEST_F(Raw, OtherThanThreeColoursIsUnsupported) {
    velquin::fixtures::DngOptions o;
    o.monochrome = true;
    o.preview = false;
    ASSERT_TRUE(velquin::fixtures::write_dng(file("mono.dng"), o));
    auto dec = RawDecoder::open(file("mono.dng"));
    // The open itself succeeds, so the refusal comes from the decode, once the number of colours
    // is known.
    ASSERT_TRUE(dec) << dec.error().display();
    auto rgb = dec->decode_rgb16();
    ASSERT_FALSE(rgb);
    EXPECT_EQ(rgb.error(), RawError::unsupported_format());
    const ImageFileLoader loader;
    auto img = loader.decode_image_file(file("mono.dng"));
    ASSERT_FALSE(img);
    // The loader puts its own prefix before the decoder's text and does not replace it.
    EXPECT_EQ(img.error().display(), "Decode failed: Unsupported format");
}

TEST_F(Raw, OpenFailures) {
    // A PNG under a RAW extension shows that the content decides, not the file name.
    auto not_raw = RawDecoder::open(copy("pattern.png", "pattern.nef"));
    ASSERT_FALSE(not_raw);
    EXPECT_EQ(not_raw.error().display(), "LibRaw error (code -2): Unsupported file format or not RAW file");
    auto missing = RawDecoder::open_thumbnail_only(file("absent.dng"));
    ASSERT_FALSE(missing);
    // Only the kind is compared, which leaves the code and wording for a missing file open.
    EXPECT_EQ(missing.error().kind, RawError::Kind::LibRaw);
    // The explicit length of 7 keeps the characters after the NUL; without it the string would end
    // at "a". The reported position counts from zero, hence 1. Such a name has to be refused up
    // front, since a C string interface would silently open a different, shorter path.
    const std::string with_nul("a\0b.dng", 7);
    auto nul = RawDecoder::open(std::filesystem::path(with_nul));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().display(), "IO error: file name contains a NUL byte at position 1");
}

// Raw data that runs past the end of the file (a cut-short copy with its directory intact).
TEST_F(Raw, RawDataPastTheEndFails) {
    velquin::fixtures::DngOptions o;
    o.preview = false;
    ASSERT_TRUE(velquin::fixtures::write_dng(file("overrun.dng"), o));
    std::vector<std::uint8_t> d;
    {
        // The inner scope closes the input stream before the same file is rewritten below.
        std::ifstream in(file("overrun.dng"), std::ios::binary);
        d.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reads a little-endian 32-bit value. The top byte is cast before its shift, because as a
    // promoted int a byte of 0x80 or more would be shifted into the sign bit.
    auto u32 = [&](std::size_t at) { return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24; };
    // In a TIFF header, bytes 4 to 7 give the offset of the first directory, which starts with a
    // two-byte entry count.
    const std::size_t ifd = u32(4);
    const std::size_t entries = d[ifd] | d[ifd + 1] << 8;
    bool patched = false;
    for (std::size_t i = 0; i < entries; ++i) {
        // Directory entries are 12 bytes each and follow the count: tag at 0, type at 2, value
        // count at 4, and the value or offset at 8.
        const std::size_t e = ifd + 2 + 12 * i;
        if ((d[e] | d[e + 1] << 8) == 273) {  // StripOffsets
            // The strip now starts 100 bytes before the end of the file, so reading the image runs
            // out of data while the file's size and its directory stay intact.
            const std::uint32_t at = static_cast<std::uint32_t>(d.size() - 100);
            for (int k = 0; k < 4; ++k) d[e + 8 + k] = static_cast<std::uint8_t>(at >> (8 * k));
            patched = true;
        }
    }
    // Without this check, a file whose tag was not found would be tested unpatched.
    ASSERT_TRUE(patched);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the loader opens the file.
    std::ofstream(file("overrun.dng"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    const ImageFileLoader loader;
    auto img = loader.decode_image_file(file("overrun.dng"));
    ASSERT_FALSE(img);
    // Only the beginning is fixed, so the test does not depend on which LibRaw code reports the
    // short read.
    EXPECT_TRUE(img.error().display().starts_with("Decode failed: LibRaw error (code ")) << img.error().display();
}

TEST_F(Raw, LoaderFillsInfoFromMetadata) {
    const ImageFileLoader loader;
    auto img = loader.decode_image_file(file("mosaic.dng"));
    ASSERT_TRUE(img) << img.error().display();
    EXPECT_EQ(img->width, 32u);
    EXPECT_EQ(img->height, 24u);
    ASSERT_EQ(img->pixels.size(), std::size_t{32} * 24 * 4);
    for (std::size_t i = 0; i < img->pixels.size(); ++i) {
        // Every fourth float is alpha and must be exactly opaque; the colour samples need only
        // stay within 0 to 1.
        if (i % 4 == 3) {
            ASSERT_EQ(img->pixels[i], 1.0f);
        }
        ASSERT_GE(img->pixels[i], 0.0f);
        ASSERT_LE(img->pixels[i], 1.0f);
    }
    const ImageInfo& info = img->info;
    EXPECT_EQ(info.file_name, "mosaic.dng");
    EXPECT_EQ(info.camera_make, "Velquin Test");
    EXPECT_EQ(info.camera_model, "DNG One");
    EXPECT_EQ(info.lens_model, "50mm F1.8");
    EXPECT_EQ(info.iso, 400u);
    EXPECT_EQ(info.shutter_speed, "1/250s");
    EXPECT_EQ(info.date_taken, "2024-05-17 14:30:05");
    EXPECT_EQ(info.color_space, std::nullopt);
    EXPECT_EQ(info.working_space, WorkingSpace::Srgb);
}

}  // namespace
}  // namespace corlith::image
