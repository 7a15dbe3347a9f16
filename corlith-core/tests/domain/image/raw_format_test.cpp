/*
 * Pins the small conversions that turn LibRaw's raw numbers and character arrays into display
 * values, and the texts of RawError. The helpers are called directly with literal input, so no
 * image file is involved. Apart from the GPS conversion they return an optional, and input with no
 * sensible reading gives an empty one.
 */
#include "domain/image/raw_decoder.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corlith::image {
namespace {

// Times under a second become a rounded reciprocal: 1 / 0.3 is 3.33, shown as 1/3s. From one
// second up, two decimals are shown. For 1e-30 the reciprocal is beyond 64 bits and is held at the
// largest signed value.
TEST(RawFormat, ShutterSpeedTexts) {
    const struct {
        float seconds;
        std::optional<std::string> text;
    } cases[] = {
        {0.004f, "1/250s"}, {0.3f, "1/3s"},     {1.0f, "1.00s"},   {2.5f, "2.50s"}, {30.0f, "30.00s"},
        {0.0f, std::nullopt}, {-1.0f, std::nullopt}, {0.5f, "1/2s"}, {1e-30f, "1/9223372036854775807s"},
    };
    for (const auto& c : cases) EXPECT_EQ(raw_format::shutter_speed(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(raw_format::shutter_speed(std::numeric_limits<float>::quiet_NaN()), std::nullopt);
}

TEST(RawFormat, UtcTimestamps) {
    EXPECT_EQ(raw_format::utc_timestamp(0), "1970-01-01 00:00:00");
    EXPECT_EQ(raw_format::utc_timestamp(1715956205), "2024-05-17 14:30:05");
    EXPECT_EQ(raw_format::utc_timestamp(951782400), "2000-02-29 00:00:00");
    // Negative times must round down to the day before: -1 is second 86,399 of the last day of
    // 1969, not a negative time of day.
    EXPECT_EQ(raw_format::utc_timestamp(-1), "1969-12-31 23:59:59");
    // Years below 1000 keep four digits.
    EXPECT_EQ(raw_format::utc_timestamp(-50000000000LL), "0385-07-25 07:06:40");
    // The year would be far beyond any four-digit form, so there is no text.
    EXPECT_EQ(raw_format::utc_timestamp(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

TEST(RawFormat, FixedSizeFields) {
    // The text ends at the first NUL, so the leftover x and y are ignored.
    const char canon[8] = {'C', 'a', 'n', 'o', 'n', '\0', 'x', 'y'};
    EXPECT_EQ(raw_format::fixed_field(canon, sizeof canon), "Canon");
    // The Z sits behind the NUL and does not save the field from counting as blank.
    const char blanks[6] = {' ', ' ', '\t', ' ', '\0', 'Z'};
    EXPECT_EQ(raw_format::fixed_field(blanks, sizeof blanks), std::nullopt);
    const char empty[4] = {};
    EXPECT_EQ(raw_format::fixed_field(empty, sizeof empty), std::nullopt);
    const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: the whole field
    EXPECT_EQ(raw_format::fixed_field(full, sizeof full), "abcd");
    // Blanks only matter when nothing else is there; around real text they are kept.
    const char padded[8] = {' ', 'N', 'i', 'k', ' ', '\0'};
    EXPECT_EQ(raw_format::fixed_field(padded, sizeof padded), " Nik ");
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, encoded as EF BF BD. The expected
    // literal is split because B is a hex digit and would otherwise join the last escape.
    const char broken[4] = {'A', '\xff', 'B', '\0'};
    EXPECT_EQ(raw_format::fixed_field(broken, sizeof broken), "A\xEF\xBF\xBD" "B");
    const char nbsp[3] = {'\xc2', '\xa0', '\0'};  // Unicode white space only
    EXPECT_EQ(raw_format::fixed_field(nbsp, sizeof nbsp), std::nullopt);
}

TEST(RawFormat, IsoRounding) {
    EXPECT_EQ(raw_format::iso(99.5f), 100u);
    EXPECT_EQ(raw_format::iso(100.4f), 100u);
    EXPECT_EQ(raw_format::iso(0.0f), std::nullopt);
    EXPECT_EQ(raw_format::iso(-5.0f), std::nullopt);
    // Values beyond the range are held at the 32-bit maximum, since converting such a float
    // directly is undefined.
    EXPECT_EQ(raw_format::iso(1e20f), std::numeric_limits<std::uint32_t>::max());
}

TEST(RawFormat, GpsSigns) {
    EXPECT_DOUBLE_EQ(raw_format::gps_degrees(51, 30, 0, false), 51.5);
    // The flag carries the sign on its own, because zero degrees could not: 7/60 + 39/3600 is
    // 0.1275, negated.
    EXPECT_DOUBLE_EQ(raw_format::gps_degrees(0, 7, 39, true), -0.1275);
    EXPECT_DOUBLE_EQ(raw_format::gps_degrees(33, 51, 36, true), -(33.0 + 51.0 / 60.0 + 36.0 / 3600.0));
}

TEST(RawError, DisplayTexts) {
    EXPECT_EQ(RawError::io("denied").display(), "IO error: denied");
    EXPECT_EQ(RawError::libraw(-2, "Unsupported file format or not RAW file").display(),
              "LibRaw error (code -2): Unsupported file format or not RAW file");
    EXPECT_EQ(RawError::unsupported_format().display(), "Unsupported format");
    EXPECT_EQ(RawError::not_unpacked().display(),
              "Image not unpacked: open_thumbnail_only decodes skip libraw_unpack; use RawDecoder::open for full decode");
    // from_code supplies the message for the code itself, and equality covers the code and the
    // message together.
    EXPECT_EQ(RawError::from_code(-2), RawError::libraw(-2, "Unsupported file format or not RAW file"));
}

}  // namespace
}  // namespace corlith::image
