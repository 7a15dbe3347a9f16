/*
 * Pins the exact text that image ids, errors and working spaces turn into, by comparing each
 * result with a literal. The checks share no state, so any of them can run alone.
 */
#include "domain/image/image_info.hpp"

#include <gtest/gtest.h>

namespace corlith::image {
namespace {

TEST(ImageId, TextFormIsImgAndDecimal) {
    EXPECT_EQ(image_id_text(1), "img_1");
    // The largest unsigned 64-bit value, 2^64 - 1; a conversion through a signed type would print
    // -1 here.
    EXPECT_EQ(image_id_text(18446744073709551615u), "img_18446744073709551615");
}

TEST(ImageError, DisplaysPrefixAndText) {
    const struct {
        ImageError error;
        const char* display;
    } cases[] = {
        {ImageError::file_not_found("/a/b.jpg"), "File not found: /a/b.jpg"},
        {ImageError::unsupported_format("xyz"), "Unsupported format: xyz"},
        {ImageError::decode_failed("bad data"), "Decode failed: bad data"},
        {ImageError::io("disk"), "IO error: disk"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(WorkingSpace, Names) {
    EXPECT_EQ(working_space_name(WorkingSpace::Srgb), "Srgb");
    EXPECT_EQ(working_space_name(WorkingSpace::ProPhoto), "ProPhoto");
}

}  // namespace
}  // namespace corlith::image
