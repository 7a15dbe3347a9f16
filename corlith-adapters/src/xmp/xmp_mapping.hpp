// What the XMP writer and reader share: the attribute vocabulary with the edit-record member behind
// each attribute, the value conversions, the number format and the parse rules for values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/edit/edit_settings.hpp"

namespace corlith::xmp {

inline constexpr std::string_view kCrsNamespace = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kMetaNamespace = "adobe:ns:meta/";

// Fixed notation with two decimals (the exact binary value rounded, ties to even), then trailing
// zeros and a final point removed; "NaN", "inf" and "-inf" for the non-finite values.
std::string format_xmp_number(float value);

// The whole text must be a decimal floating-point literal (or inf, infinity, nan); the nearest f32.
// Values that are not finite are refused as well: no such value may enter an edit record.
std::optional<float> parse_xmp_number(std::string_view text);

// An unsigned decimal integer from 0 to 255, with an optional "+"; the result is capped at 5.
std::optional<std::uint8_t> parse_xmp_rating(std::string_view text);

// "0,0; 64,77; 255,255": the points on the 0 to 255 scale, rounded and clamped.
std::string format_point_list(std::span<const edit::CurvePoint> points);
// Points divided by 255, unclamped; nothing when the text is not a point list.
std::optional<std::vector<edit::CurvePoint>> parse_point_list(std::string_view text);

// Label names by value: Red, Yellow, Green, Blue, Purple (every value above 3 is Purple).
std::string_view label_name(std::uint8_t value);
std::optional<std::uint8_t> label_value(std::string_view name);

// Index of an HSL colour suffix ("Red" ... "Magenta"), exact case.
std::optional<std::size_t> hsl_color_index(std::string_view suffix);
inline constexpr std::array<std::string_view, 8> kHslColors = {"Red",  "Orange", "Yellow", "Green",
                                                               "Aqua", "Blue",   "Purple", "Magenta"};

// A number attribute of the vocabulary: the crs local name and the member it carries. The rows of
// render parameters take their member from the parameter table (the field of the flat name).
struct NumberAttribute {
    std::string_view local_name;
    float* (*member)(edit::EditSettings&);
    float (*value)(const edit::EditSettings&);
    bool always;  // written whatever the value; otherwise only when not equal to 0
};

// The crs number attributes the reader applies (the crop edges excepted), in writing order.
std::span<const NumberAttribute> number_attributes();
const NumberAttribute* find_number_attribute(std::string_view local_name);

// A crs name that files of other programs use for a setting of the vocabulary: the process-version
// names (Exposure2012, ToneCurvePV2012, ...) and the other names of the same settings. Read as the
// row `row` when unit and range agree (with the sign turned when only the direction differs);
// otherwise not applied, for the reason `cause`.
struct ForeignName {
    std::string_view local_name;
    std::string_view row;    // the vocabulary's local name; empty when not applied
    std::string_view cause;  // why it is not applied; empty for an alias
    bool negated = false;    // the row takes the value with its sign turned
};
std::span<const ForeignName> foreign_names();
const ForeignName* find_foreign_name(std::string_view local_name);

// The five XML special characters replaced by their entity references.
std::string xml_escape(std::string_view text);
// For attribute values: as xml_escape, with line feed, tab and carriage return written as "&#10;",
// "&#9;" and "&#13;", the other characters XML 1.0 forbids dropped and malformed UTF-8 made U+FFFD.
std::string xml_escape_value(std::string_view text);
// "crs:", "xmp:" or "dc:" followed by a name the XML reader of any edition takes as a local name.
bool is_writable_attribute_name(std::string_view name);

}  // namespace corlith::xmp
