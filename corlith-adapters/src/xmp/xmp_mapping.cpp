/*
 * Converts edit values to and from the text of XMP attributes, and holds the two constant tables
 * that tie attribute names to edit settings. Numbers, ratings, labels and point lists each have a
 * formatting or parsing function, and the parsers return nothing on text they refuse instead of
 * substituting a default. The vocabulary table maps a name to accessors into EditSettings; the
 * foreign-name table leads other spellings to a row of that vocabulary or to a reason for not
 * applying them. The escaping functions at the end prepare text for the packet. Nothing here keeps
 * mutable state.
 */
#include "xmp/xmp_mapping.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "domain/edit/flat_params.hpp"
#include "domain/json/text_writer.hpp"
#include "domain/text/ascii.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::xmp {
namespace {

using edit::EditSettings;

// A plain range test, so neither the locale nor a negative char can affect it, unlike
// std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same characters, so the caller's text must outlive it. Text made of
// blanks alone becomes empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Digits only (at least one), an optional "+" before them, at most `max`.
template <class U> std::optional<U> parse_unsigned(std::string_view s, U max) {
    // std::from_chars does not take a leading plus, so it is removed first. A lone "+" is then
    // empty and refused, and a second sign fails the digit test.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (!is_digit(c)) return std::nullopt;
    // Parsed at 64 bits whatever U is, so that an excess is compared and not wrapped: with a max
    // of 255, "300" becomes 300 and is refused. Digit runs too long even for 64 bits come back as
    // an error from from_chars.
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v > max) return std::nullopt;
    return static_cast<U>(v);
}

// The decimal position of the leading significant digit of a checked literal: above 0 when the
// value is at least 1. Tells an overflow from an underflow when the conversion is out of range.
long long leading_exponent(std::string_view mantissa, long long exponent) {
    // "123.4" with exponent 0 gives 3, since three digits stand before the point. "0.001" gives -2
    // for its two zeros after the point, and with exponent 50 it gives 48. Leading zeros before
    // the point are not counted, so "007" gives 1.
    bool seen_point = false, seen_digit = false;
    long long int_digits = 0, leading_frac_zeros = 0;
    for (char c : mantissa) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        if (!seen_point) {
            if (c != '0' || seen_digit) {
                seen_digit = true;
                ++int_digits;
            }
        } else if (!seen_digit) {
            if (c == '0') ++leading_frac_zeros;
            else seen_digit = true;
        }
    }
    return (int_digits > 0 ? int_digits : -leading_frac_zeros) + exponent;
}

}  // namespace

std::string format_xmp_number(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Every float is exact as a double, and to_chars rounds the exact value with ties to even.
    char buf[64];
    // The error code needs no check: the largest float has 39 digits before the point, which with
    // sign, point and two decimals makes 43 characters, well within the buffer. A tie goes to the
    // even digit, so 0.125 becomes "0.12" and 0.375 becomes "0.38".
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 2);
    std::string out(buf, res.ptr);
    // The sign survives even when the digits round to zero: -0.001 is written as "-0".
    if (std::signbit(value) && out.front() != '-') out.insert(out.begin(), '-');
    // Zeros are removed only when there is a point, and the loop stops at it, so "100.00" becomes
    // "100" and never "1". "2.50" becomes "2.5".
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

// The grammar is checked by hand before the conversion, so that an out-of-range result can be
// sorted into overflow or underflow afterwards. The sign is taken off first because from_chars
// accepts no plus, and is put back on the last line; in "+-5" the second sign is then no digit and
// the text is refused.
std::optional<float> parse_xmp_number(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (text::ascii_lower_equals(s, "inf") || text::ascii_lower_equals(s, "infinity") || text::ascii_lower_equals(s, "nan"))
        return std::nullopt;  // well-formed, but never a value a record may hold
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass here, while empty text,
    // a lone sign and "." do not.
    if (digits == 0) return std::nullopt;
    std::string_view mantissa = s.substr(0, i);
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) {
            // Further digits are still consumed but no longer added once the exponent reaches a
            // thousand million. It therefore stays below ten thousand million, and neither this
            // product nor the sum in leading_exponent can overflow.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        // "1e" and "1e+" have no exponent digits and are refused.
        if (i == start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Anything left over, such as a unit or a trailing blank, refuses the whole text. Blanks are
    // not trimmed here.
    if (i != s.size()) return std::nullopt;

    float v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // from_chars reports the same error for values too large and too small, and leaves v
    // untouched. "1e39" has its leading digit at position 40 and is refused; "1e-50" comes to -49
    // and is read as 0.
    if (ec == std::errc::result_out_of_range) {
        if (leading_exponent(mantissa, exponent) > 0) return std::nullopt;  // rounds to an infinity
        v = 0;  // below the smallest subnormal
    } else if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

// Two limits apply in turn: "7" fits in 0 to 255 and is capped to 5, while "300" is refused
// outright. "-1" and "3.0" are refused too, as only digits may follow the optional plus.
std::optional<std::uint8_t> parse_xmp_rating(std::string_view text) {
    auto v = parse_unsigned<std::uint8_t>(text, 255);
    if (!v) return std::nullopt;
    return static_cast<std::uint8_t>(*v < 5 ? *v : 5);
}

std::string format_point_list(std::span<const edit::CurvePoint> points) {
    // The NaN test has to come before llround, which has no defined result for it; NaN compares
    // false with 1 and so reaches that test. Infinities end at 255 or 0 through the comparisons. A
    // coordinate of 0.5 gives 127.5 and is written as 128.
    auto level = [](float c) -> long long {
        if (c > 1) return 255;
        if (std::isnan(c)) return 0;
        // The product of a float and 255 is exact in a double; halves round away from zero.
        return std::llround(static_cast<double>(c < 0 ? 0.0f : c) * 255.0);
    };
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) out += "; ";
        json::write_i64(out, level(points[i].x));
        out += ',';
        json::write_i64(out, level(points[i].y));
    }
    return out;
}

std::optional<std::vector<edit::CurvePoint>> parse_point_list(std::string_view text) {
    std::vector<edit::CurvePoint> points;
    std::size_t start = 0;
    // The bound includes text.size() so that a text ending in a semicolon yields one last empty
    // piece, which is skipped. After the final piece start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = trim(text.substr(start, end - start));
        start = end + 1;
        // Doubled, leading and trailing semicolons are tolerated: "0,0;;255,255;" gives two
        // points.
        if (piece.empty()) continue;
        std::size_t comma = piece.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        // A second comma ends the y value and what follows it is ignored, so "10,20,30" reads as
        // 10,20.
        std::size_t second_end = piece.find(',', comma + 1);
        std::string_view xs = trim(piece.substr(0, comma));
        std::string_view ys = trim(piece.substr(comma + 1, second_end == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : second_end - comma - 1));
        // The limit is that of the integer type and not 255: "510,0" gives x = 2, since this
        // function does not clamp. A minus sign or a decimal point in either number refuses the
        // whole list, not just that point.
        auto x = parse_unsigned<std::uint32_t>(xs, std::numeric_limits<std::uint32_t>::max());
        auto y = parse_unsigned<std::uint32_t>(ys, std::numeric_limits<std::uint32_t>::max());
        if (!x || !y) return std::nullopt;
        points.emplace_back(static_cast<float>(*x / 255.0), static_cast<float>(*y / 255.0));
    }
    // Text without any point is refused, so a caller that gets a list can rely on at least one
    // entry.
    if (points.empty()) return std::nullopt;
    return points;
}

std::string_view label_name(std::uint8_t value) {
    static constexpr std::array<std::string_view, 5> names = {"Red", "Yellow", "Green", "Blue", "Purple"};
    // The cap keeps the index inside the array for any byte. A value of 9 is written as "Purple"
    // and so reads back as 4.
    return names[value < 4 ? value : 4];
}

// The inverse of label_name for 0 to 4. The position in this array is the stored value, so both
// arrays must keep the same order. Case counts: "red" gives nothing.
std::optional<std::uint8_t> label_value(std::string_view name) {
    static constexpr std::array<std::string_view, 5> names = {"Red", "Yellow", "Green", "Blue", "Purple"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

// The index returned is the one settings_attributes uses for the hue, saturation and luminance
// arrays, so the order of kHslColors decides which colour a value belongs to.
std::optional<std::size_t> hsl_color_index(std::string_view suffix) {
    for (std::size_t i = 0; i < kHslColors.size(); ++i)
        if (kHslColors[i] == suffix) return i;
    return std::nullopt;
}

namespace {

// Each macro expands to two initialisers, the writable pointer and the value read, from a single
// path or id, so the two accessors of a row cannot drift apart. The lambdas capture nothing and
// therefore convert to the plain function pointers of NumberAttribute.
#define VELQUIN_XMP_MEMBER(path) \
    [](EditSettings& s) -> float* { return &s.path; }, [](const EditSettings& s) -> float { return s.path; }
// A setting of the render parameter table: the field its flat name sets.
#define VELQUIN_XMP_PARAM(id)                                                                      \
    [](EditSettings& s) -> float* { return edit::flat_field(s, model::ParamId::id); },             \
        [](const EditSettings& s) -> float { return *edit::flat_field(s, model::ParamId::id); }

// The order is part of the contract: settings_attributes writes this table in slices that end at
// positions 16, 31 and 35, with StraightenAngle at 35. A row added or moved needs those constants
// adjusted, or attributes land in the wrong group or are left out. Rows with a false flag are
// skipped when their value is 0.
constexpr NumberAttribute kNumberAttributes[] = {
    {"Exposure", VELQUIN_XMP_PARAM(Exposure), true},
    {"Contrast", VELQUIN_XMP_PARAM(Contrast), true},
    {"Highlights", VELQUIN_XMP_PARAM(Highlights), true},
    {"Shadows", VELQUIN_XMP_PARAM(Shadows), true},
    {"Whites", VELQUIN_XMP_PARAM(Whites), true},
    {"Blacks", VELQUIN_XMP_PARAM(Blacks), true},
    {"Clarity", VELQUIN_XMP_PARAM(Clarity), true},
    {"Dehaze", VELQUIN_XMP_PARAM(Dehaze), true},
    {"Vibrance", VELQUIN_XMP_PARAM(Vibrance), true},
    {"Saturation", VELQUIN_XMP_PARAM(Saturation), true},
    {"Temperature", VELQUIN_XMP_PARAM(Temperature), true},
    {"Tint", VELQUIN_XMP_PARAM(Tint), true},
    {"ParametricHighlights", VELQUIN_XMP_MEMBER(tone_curve.highlights), true},
    {"ParametricLights", VELQUIN_XMP_MEMBER(tone_curve.lights), true},
    {"ParametricDarks", VELQUIN_XMP_MEMBER(tone_curve.darks), true},
    {"ParametricShadows", VELQUIN_XMP_MEMBER(tone_curve.shadows), true},
    {"ColorGradingShadowsHue", VELQUIN_XMP_PARAM(CgShadowsHue), false},
    {"ColorGradingShadowsSat", VELQUIN_XMP_PARAM(CgShadowsSaturation), false},
    {"ColorGradingMidtoneHue", VELQUIN_XMP_PARAM(CgMidtonesHue), false},
    {"ColorGradingMidtoneSat", VELQUIN_XMP_PARAM(CgMidtonesSaturation), false},
    {"ColorGradingHighlightHue", VELQUIN_XMP_PARAM(CgHighlightsHue), false},
    {"ColorGradingHighlightSat", VELQUIN_XMP_PARAM(CgHighlightsSaturation), false},
    {"ColorGradingGlobalHue", VELQUIN_XMP_PARAM(CgGlobalHue), false},
    {"ColorGradingGlobalSat", VELQUIN_XMP_PARAM(CgGlobalSaturation), false},
    {"ColorGradingBalance", VELQUIN_XMP_PARAM(CgBalance), false},
    // Always written: its default is 50, so leaving out a 0 would bring 50 back on reading.
    {"ColorGradingBlending", VELQUIN_XMP_PARAM(CgBlending), true},
    {"Sharpness", VELQUIN_XMP_PARAM(Sharpening), true},
    {"SharpnessRadius", VELQUIN_XMP_MEMBER(detail.sharpening_radius), true},
    {"SharpnessDetail", VELQUIN_XMP_MEMBER(detail.sharpening_detail), true},
    {"NoiseReductionLuminance", VELQUIN_XMP_PARAM(NoiseReductionLuminance), true},
    {"NoiseReductionColor", VELQUIN_XMP_PARAM(NoiseReductionColor), true},
    {"LensManualDistortionAmount", VELQUIN_XMP_MEMBER(lens_correction.distortion), false},
    {"PostCropVignetteAmount", VELQUIN_XMP_MEMBER(lens_correction.vignetting), false},
    {"ChromaticAberrationR", VELQUIN_XMP_MEMBER(lens_correction.chromatic_aberration_red), false},
    {"ChromaticAberrationB", VELQUIN_XMP_MEMBER(lens_correction.chromatic_aberration_blue), false},
    {"StraightenAngle", VELQUIN_XMP_MEMBER(crop_rotation.rotation_degrees), true},
};

#undef VELQUIN_XMP_PARAM
#undef VELQUIN_XMP_MEMBER

// Each alias carries the row's value in the row's own unit: exposure in stops (-5 to 5), the tone
// and clarity amounts -100 to 100 (the same direction, or turned), hues in degrees on the same wheel,
// tint strengths, blending and noise reduction 0 to 100, the balance -100 to 100 towards the
// highlights, the sharpening radius in pixels and the point curves on the 0 to 255 scale.
constexpr ForeignName kForeignNames[] = {
    {"Exposure2012", "Exposure", {}},
    {"Contrast2012", "Contrast", {}},
    // Their negative highlights darken (highlight recovery), ours darken when positive.
    {"Highlights2012", "Highlights", {}, true},
    {"Shadows2012", "Shadows", {}},
    {"Whites2012", "Whites", {}},
    {"Blacks2012", "Blacks", {}},
    {"Clarity2012", "Clarity", {}},
    {"IncrementalTemperature", "Temperature", {}},
    {"IncrementalTint", {}, "positive values shift toward magenta, crs:Tint toward green"},
    {"ToneCurvePV2012", "ToneCurve", {}},
    // No row carries the per-channel curves.
    {"ToneCurveRed", {}, "per-channel point curves are not read by the subset converter"},
    {"ToneCurveGreen", {}, "per-channel point curves are not read by the subset converter"},
    {"ToneCurveBlue", {}, "per-channel point curves are not read by the subset converter"},
    {"ToneCurvePV2012Red", {}, "per-channel point curves are not read by the subset converter"},
    {"ToneCurvePV2012Green", {}, "per-channel point curves are not read by the subset converter"},
    {"ToneCurvePV2012Blue", {}, "per-channel point curves are not read by the subset converter"},
    {"SplitToningShadowHue", "ColorGradingShadowsHue", {}},
    {"SplitToningShadowSaturation", "ColorGradingShadowsSat", {}},
    {"SplitToningHighlightHue", "ColorGradingHighlightHue", {}},
    {"SplitToningHighlightSaturation", "ColorGradingHighlightSat", {}},
    {"SplitToningBalance", "ColorGradingBalance", {}},
    {"ColorGradeShadowHue", "ColorGradingShadowsHue", {}},
    {"ColorGradeShadowSat", "ColorGradingShadowsSat", {}},
    {"ColorGradeShadowLum", {}, "no color grading luminance setting"},
    {"ColorGradeMidtoneHue", "ColorGradingMidtoneHue", {}},
    {"ColorGradeMidtoneSat", "ColorGradingMidtoneSat", {}},
    {"ColorGradeMidtoneLum", {}, "no color grading luminance setting"},
    {"ColorGradeHighlightHue", "ColorGradingHighlightHue", {}},
    {"ColorGradeHighlightSat", "ColorGradingHighlightSat", {}},
    {"ColorGradeHighlightLum", {}, "no color grading luminance setting"},
    // Their global pair tints the whole image towards a hue; ours turns every hue and scales
    // saturation. Same units, different settings.
    {"ColorGradeGlobalHue", {}, "hue of a global tint, crs:ColorGradingGlobalHue turns every hue"},
    {"ColorGradeGlobalSat", {}, "strength of a global tint, crs:ColorGradingGlobalSat scales saturation"},
    {"ColorGradeGlobalLum", {}, "no color grading luminance setting"},
    {"ColorGradeBlending", "ColorGradingBlending", {}},
    {"SharpenRadius", "SharpnessRadius", {}},
    {"SharpenDetail", "SharpnessDetail", {}},
    {"SharpenEdgeMasking", {}, "no sharpening edge masking setting"},
    {"LuminanceSmoothing", "NoiseReductionLuminance", {}},
    {"ColorNoiseReduction", "NoiseReductionColor", {}},
};

// Digits, "-" and "." are allowed only after the first character. A colon is allowed nowhere, so a
// local name cannot bring in a second prefix.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-' || c == '.'; }

// Appends the text with the five special characters replaced; with `clean`, line feed, tab and
// carriage return become character references, the other characters outside XML 1.0's Char
// production are dropped and malformed UTF-8 becomes U+FFFD.
void append_escaped(std::string& out, std::string_view text, bool clean) {
    // Read as unsigned bytes: with a signed char, the bytes of multi-byte sequences would be
    // negative and pass the ASCII test below.
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    auto end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            // Each continue here goes on with the while loop, as p has already moved past the
            // character. Only characters that need no entity leave the switch.
            switch (c) {
                case '&': out += "&amp;"; continue;
                case '<': out += "&lt;"; continue;
                case '>': out += "&gt;"; continue;
                case '"': out += "&quot;"; continue;
                case '\'': out += "&apos;"; continue;
                default: break;
            }
            if (clean && c < 0x20) {
                // A reader turns raw line ends and tabs in an attribute value into blanks; as
                // character references they survive. The other control characters are no XML.
                if (c == '\t') out += "&#9;";
                else if (c == '\n') out += "&#10;";
                else if (c == '\r') out += "&#13;";
                // Control characters other than the three above reach this line with nothing
                // appended, which is how they are dropped. 0x7F is not below 0x20 and stays, as
                // XML 1.0 permits it.
                continue;
            }
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Without clean, bytes from 0x80 up are copied one at a time and unchecked, so malformed
        // UTF-8 passes through as it is.
        if (!clean) {
            out.push_back(static_cast<char>(c));
            ++p;
            continue;
        }
        // The step's length moves p on for valid and invalid input alike, so the loop relies on it
        // being at least 1 and not reaching past end.
        const text::Utf8Step step = text::utf8_step(p, end);
        const std::size_t n = step.length;
        if (!step.valid) {
            out += text::kReplacementCharacter;
            p += n;
            continue;
        }
        // U+FFFE and U+FFFF are no XML characters.
        bool non_char = n == 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
        // The two noncharacters are the byte sequences EF BF BE and EF BF BF. The neighbouring EF
        // BF BD, the replacement character itself, is kept.
        if (!non_char) out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
}

}  // namespace

std::span<const NumberAttribute> number_attributes() { return kNumberAttributes; }

// A linear search with exact case. The pointer leads into the constant table, so it stays valid
// for the whole run and must not be freed; an unknown name gives nullptr.
const NumberAttribute* find_number_attribute(std::string_view local_name) {
    for (const NumberAttribute& a : kNumberAttributes)
        if (a.local_name == local_name) return &a;
    return nullptr;
}

std::span<const ForeignName> foreign_names() { return kForeignNames; }

// A hit does not mean that the name can be applied: callers must check that row is not empty
// first, as add_kept_attributes does. The row "ToneCurve" names the point list, which
// find_number_attribute does not know.
const ForeignName* find_foreign_name(std::string_view local_name) {
    for (const ForeignName& f : kForeignNames)
        if (f.local_name == local_name) return &f;
    return nullptr;
}

// Control characters and malformed bytes are left in place, so the result is valid XML text only
// if the input already consisted of XML characters.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

// A tab between "a" and "b" comes out as "a&#9;b", where xml_escape would leave the raw tab. The
// reserved size is only a starting point, as replacements lengthen the text.
std::string xml_escape_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, true);
    return out;
}

bool is_writable_attribute_name(std::string_view name) {
    // Stays empty when no prefix matches, so a name with an unknown prefix is refused by the same
    // test as a bare "crs:". "crs:My Name" fails on its blank and "crs:2nd" on its leading digit.
    std::string_view local;
    for (std::string_view prefix : {std::string_view("crs:"), std::string_view("xmp:"), std::string_view("dc:")}) {
        if (name.starts_with(prefix)) {
            local = name.substr(prefix.size());
            break;
        }
    }
    // Plain ASCII names only: every XML reader takes them, whatever edition of the name rules it has.
    if (local.empty() || !is_name_start(local.front())) return false;
    for (char c : local)
        if (!is_name_char(c)) return false;
    return true;
}

}  // namespace corlith::xmp
