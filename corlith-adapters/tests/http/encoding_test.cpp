// Percent and form encoding, the redaction of secrets, and the publishers' back-off waits.
#include <gtest/gtest.h>

#include "http/backoff.hpp"
#include "http/redaction.hpp"
#include "http/url_encoding.hpp"
#include "http/upload_source.hpp"

namespace corlith::http {
namespace {

// The form set differs from the percent set below at both ends: here * stays and ~ becomes %7E,
// while percent_encode keeps ~ and turns * into %2A. A space is + here and %20 there.
TEST(FormEncoding, KeepsOnlyTheFormSetAndJoinsPairsInOrder) {
    std::vector<NameValue> pairs{{"a b", "x&y=z"}, {"*-._~", "é/+"}, {"empty", ""}};
    EXPECT_EQ(form_encode(pairs), "a+b=x%26y%3Dz&*-._%7E=%C3%A9%2F%2B&empty=");
    EXPECT_EQ(form_encode({}), "");
}

TEST(PercentEncoding, EscapesEveryByteOutsideTheUnreservedSet) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("http://127.0.0.1:5/ a*'"), "http%3A%2F%2F127.0.0.1%3A5%2F%20a%2A%27");
    EXPECT_EQ(percent_encode("\xff\x01"), "%FF%01");
}

// Anything that is not % and two hex digits passes through unchanged, + included. In "%%41" the
// first % is followed by "%4", so it stays, and the scan goes on to read %41 as A, which gives
// "%A".
TEST(PercentDecoding, DecodesPairsOfHexDigitsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%2Fb", "a/b"}, {"a+b", "a+b"}, {"%2f%2F", "//"}, {"100%", "100%"}, {"%4", "%4"},
        {"%zz", "%zz"},   {"%%41", "%A"}, {"", ""},         {"%C3%A9", "\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Backoff, DoublesFromTheBaseUpToTheMaximum) {
    BackoffPolicy p;
    std::vector<std::uint64_t> waits;
    for (std::uint32_t n = 0; n < 8; ++n) waits.push_back(p.delay_ms(n));
    // 250 doubled five times is 8000, so the sixth wait reaches the maximum exactly and later ones
    // stay there.
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{250, 500, 1000, 2000, 4000, 8000, 8000, 8000}));
    EXPECT_EQ(p.delay_ms(4'000'000'000u), 8000u);
    // 2^40 doubled 30 times is 2^70, more than 64 bits hold. With the maximum at the largest
    // value, a wrapped product could not hide behind the cap.
    BackoffPolicy huge{std::uint64_t{1} << 40, ~std::uint64_t{0}, 4};
    EXPECT_EQ(huge.delay_ms(30), ~std::uint64_t{0});  // the product saturates instead of wrapping
}

TEST(UploadFileName, IsTheLastComponentOrPhoto) {
    EXPECT_EQ(upload_file_name("/exports/IMG_1.jpg"), "IMG_1.jpg");
    EXPECT_EQ(upload_file_name("plain.png"), "plain.png");
    EXPECT_EQ(upload_file_name("/exports/"), "photo");
    EXPECT_EQ(upload_file_name("/a/.."), "photo");
    EXPECT_EQ(upload_file_name("/x/bad\xff.jpg"), "bad\xef\xbf\xbd.jpg");
}

TEST(Redaction, HoldsBackEachFormOfASecretAndNothingElse) {
    const Redaction r{"1//a+b c\"d", "c", ""};
    struct Case {
        const char* text;
        const char* redacted;
    } cases[] = {
        {"token 1//a+b c\"d.", "token [redacted]."},
        {"refresh_token=1%2F%2Fa%2Bb+c%22d&x", "refresh_token=[redacted]&x"},
        {"q=1%2F%2Fa%2Bb%20c%22d", "q=[redacted]"},
        {R"({"t":"1//a+b c\"d"})", R"({"t":"[redacted]"})"},
        {R"({"t":"1\/\/a+b c\"d"})", R"({"t":"[redacted]"})"},
        // A short value only where it stands alone, not inside a word.
        {"code=c&column=3 at c", "code=[redacted]&column=3 at [redacted]"},
        {"nothing here", "nothing here"},
    };
    for (const Case& c : cases) EXPECT_EQ(r.apply(c.text), c.redacted) << c.text;
    // Overlapping secrets leave no piece of either.
    EXPECT_EQ(Redaction({"ab-cd", "cd-ef"}).apply("<ab-cd-ef>"), "<[redacted]>");
}

}  // namespace
}  // namespace corlith::http
