/*
 * Checks the path from a name template to a finished file name, first in its single steps and then
 * as a whole. Rendering puts the image name and the date into the template, cleaning replaces or
 * strips characters, a check for device names follows, and the extension is joined on last. The
 * larger tests are tables run through one loop, with a text in the failure message that tells
 * which row broke. The context's date is fixed, so the expected names can be written out in full.
 */
#include "domain/name_template/name_template.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corlith::name_template {
namespace {

using namespace std::chrono;
using Kind = DestinationNameError::Kind;

// The date is the same for every caller; 9 March has a one-digit month and day, so a missing zero
// would show in the rendered name.
NameTemplateContext context(std::string image_name = "IMG_0042") {
    return {std::move(image_name), year_month_day{year{2024}, month{3}, day{9}}};
}

// Replacement is plain text search, not brace matching: in {{image_name}} the inner placeholder is
// found and the outer braces stay, which gives {n}.
TEST(RenderNameTemplate, Tokens) {
    const struct {
        std::string templ, image_name, want;
    } cases[] = {
        {"{image_name}_{date}", "IMG_0042", "IMG_0042_2024-03-09"},
        {"{date}{date}-{image_name}{image_name}", "a", "2024-03-092024-03-09-aa"},
        // Only the two exact, case-sensitive placeholders mean something.
        {"{Date}_{image}_{IMAGE_NAME}_{date", "x", "{Date}_{image}_{IMAGE_NAME}_{date"},
        // The image name goes in first, so a {date} inside it is replaced too...
        {"{image_name}", "shot {date}", "shot 2024-03-09"},
        // ...but an {image_name} inside it is not looked at again.
        {"{image_name}", "{image_name}", "{image_name}"},
        {"{{image_name}}", "n", "{n}"},
        {"", "n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(render_name_template(c.templ, context(c.image_name)), c.want) << c.templ;
}

// Year 33 comes out as 0033, so the date part has the same width for both years.
TEST(RenderNameTemplate, DateHasFourDigitYearAndTwoDigitMonthAndDay) {
    EXPECT_EQ(format_date(year_month_day{year{33}, month{1}, day{2}}), "0033-01-02");
    EXPECT_EQ(format_date(year_month_day{year{2025}, month{12}, day{31}}), "2025-12-31");
}

// The rows also fix the order of the checks. A rendered template that is all white space is
// BlankTemplate, while "..." passes that check and becomes EmptyName once its dots are stripped.
// With a template, white space goes from both ends; a plain stem keeps its leading blank, so "
// sunset " gives " sunset.jpg".
TEST(ResolveDestinationName, NamesAndErrors) {
    // Without a `templ` the name comes from `stem`; with one, the stem does not appear in the
    // result. `reserved` is the name the error must carry. Rows for the other error kinds leave it
    // out and so expect an empty name there.
    struct Case {
        std::string what;
        std::optional<std::string> templ;
        std::string stem, extension, image_name;
        std::string want;  // the file name, or empty when `error` is set
        std::optional<Kind> error;
        std::string reserved = {};
    };
    // Longer than the 255 units common file systems allow for one name, so any shortening would
    // show.
    const std::string long_name(300, 'n');
    // Some literals are split, as in "a\x01" "b", because a hex escape takes in all hex digits
    // that follow: joined, \x01b would be the single character 0x1B.
    const Case cases[] = {
        {"template with both tokens", "{image_name}_{date}", "img_1", "jpg", "IMG_0042", "IMG_0042_2024-03-09.jpg", {}},
        {"no template: the stem as it stands", std::nullopt, " sunset ", "jpg", "x", " sunset.jpg", {}},
        {"empty extension", std::nullopt, "sunset", "", "x", "sunset", {}},
        {"extension taken as given", std::nullopt, "a", "t:f", "x", "a.t:f", {}},
        {"forbidden characters", "{image_name}", "s", "png", "a:b?c", "a_b_c.png", {}},
        {"every forbidden ASCII character", "\"*/:<>?\\|", "s", "", "x", "_________", {}},
        {"control characters", "a\x01" "b\x1f" "c\x7f" "d\xc2\x80" "e\xc2\x9f" "f\xc2\xa0g", "s", "", "x",
         "a_b_c_d_e_f\xc2\xa0g", {}},
        {"other Unicode kept", "Fotos \xc3\xa4\xe2\x82\xac \xf0\x9f\x93\xb7", "s", "webp", "x",
         "Fotos \xc3\xa4\xe2\x82\xac \xf0\x9f\x93\xb7.webp", {}},
        {"trailing dots and blanks", "report. . ", "s", "tif", "x", "report.tif", {}},
        {"Unicode white space trimmed", "\xe3\x80\x80\t{image_name}\xe2\x80\xa8\xc2\x85", "s", "jpg", "pic", "pic.jpg", {}},
        {"zero-width space is no white space", "\xe2\x80\x8bpic", "s", "jpg", "x", "\xe2\x80\x8bpic.jpg", {}},
        {"long names are kept whole", long_name, "s", "jpg", "x", long_name + ".jpg", {}},
        {"invalid UTF-8 becomes U+FFFD", std::nullopt, "a\xff" "b", "png", "x", "a\xef\xbf\xbd" "b.png", {}},
        // Cut sequences, a surrogate, an overlong form and one cut at the end.
        {"one U+FFFD per maximal ill-formed part", std::nullopt, "a\xe2\x82" "b\xed\xa0\x80" "c\xc0\xaf" "d\xf0\x9f\x93",
         "png", "x",
         "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd" "d\xef\xbf\xbd.png", {}},
        {"ill-formed bytes are no white space", "\xa0 {image_name} \xff", "s", "jpg", "pic",
         "\xef\xbf\xbd pic \xef\xbf\xbd.jpg", {}},
        {"blank template", "  \t ", "s", "jpg", "x", "", Kind::BlankTemplate},
        {"empty template", "", "s", "jpg", "x", "", Kind::BlankTemplate},
        {"image name of blanks", "{image_name}", "s", "jpg", "\xe2\x80\x83 ", "", Kind::BlankTemplate},
        {"only dots and blanks", "...", "s", "jpg", "x", "", Kind::EmptyName},
        {"empty stem without template", std::nullopt, "", "jpg", "x", "", Kind::EmptyName},
        {"reserved con", "{image_name}", "s", "jpg", "con", "", Kind::ReservedName, "con"},
        {"reserved CON.jpg", "CON.jpg", "s", "jpg", "x", "", Kind::ReservedName, "CON.jpg"},
        {"reserved Com3", "Com3", "s", "png", "x", "", Kind::ReservedName, "Com3"},
        {"reserved lpt9 with a blank", "lpt9 .png", "s", "png", "x", "", Kind::ReservedName, "lpt9 .png"},
        {"reserved after cleaning carries the name before", "nul. ", "s", "png", "x", "", Kind::ReservedName, "nul."},
        {"reserved stem without template", std::nullopt, "aux", "png", "x", "", Kind::ReservedName, "aux"},
        {"CONSOLE is free", "CONSOLE", "s", "png", "x", "CONSOLE.png", {}},
        {"COM0 is free", "COM0", "s", "png", "x", "COM0.png", {}},
        {"COM10 is free", "COM10", "s", "png", "x", "COM10.png", {}},
        {".CON is free", ".CON", "s", "png", "x", ".CON.png", {}},
    };
    for (const Case& c : cases) {
        const auto got = resolve_destination_name(c.stem, c.extension, c.templ, context(c.image_name));
        if (c.error) {
            // ASSERT ends the test here, since error() may be read only when there is no name. The
            // message reads *got only when the assertion fails, which is just when a name exists.
            ASSERT_FALSE(got.has_value()) << c.what << ": " << *got;
            EXPECT_EQ(got.error().kind, *c.error) << c.what;
            EXPECT_EQ(got.error().name, c.reserved) << c.what;
        } else {
            ASSERT_TRUE(got.has_value()) << c.what;
            EXPECT_EQ(*got, c.want) << c.what;
        }
    }
}

// A reserved name's message is the bare name, without any explanation. The parentheses around each
// braced value keep the preprocessor from splitting the macro's arguments at the comma inside the
// braces.
TEST(ResolveDestinationName, ErrorTextsOfTheExport) {
    EXPECT_EQ((DestinationNameError{Kind::BlankTemplate, {}}).message(), "filename template resolved to a blank name");
    EXPECT_EQ((DestinationNameError{Kind::EmptyName, {}}).message(), "resolved filename is empty");
    EXPECT_EQ((DestinationNameError{Kind::ReservedName, "con"}).message(), "con");
}

// What counts is the part before the first dot, without its trailing blanks and in either case:
// "lpt9.tar.gz" is judged as lpt9 and "CON  .x" as CON. A leading blank or dot makes the name
// free, and COM and LPT need exactly one digit from 1 to 9.
TEST(IsReservedDeviceName, Table) {
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"CON", true},      {"con", true},       {"cOn.txt", true},  {"PRN", true},     {"AUX", true},
        {"NUL", true},      {"COM1", true},      {"com9", true},     {"LPT1", true},    {"lpt9.tar.gz", true},
        {"CON  .x", true},  {"COM0", false},     {"LPT0", false},    {"COM10", false},  {"CONSOLE", false},
        {".CON", false},    {"", false},         {" CON", false},    {"  .x", false},   {"CO", false},
        {"COMA", false},    {"N\xc3\xbcL", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_reserved_device_name(c.name), c.reserved) << '"' << c.name << '"';
}

// Cleaning succeeds for a device name and merely flags it; resolve_destination_name is where it
// becomes an error. Failure here means that nothing was left of the name.
TEST(SanitizeFileName, ReportsReservedAfterCleaning) {
    const auto r = sanitize_file_name("lpt1 . ");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "lpt1");
    EXPECT_TRUE(r->reserved);
    EXPECT_EQ(sanitize_file_name(" . .").error().kind, Kind::EmptyName);
}

}  // namespace
}  // namespace corlith::name_template
