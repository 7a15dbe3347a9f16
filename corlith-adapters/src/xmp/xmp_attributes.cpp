// The XMP writer's attributes: the vocabulary's rows read from the settings, and the attributes
// kept from an earlier import.
#include "domain/json/text_writer.hpp"
#include "xmp/xmp_mapping.hpp"
#include "xmp/xmp_writer.hpp"

namespace corlith::xmp {
namespace {

void add_number(std::vector<Attribute>& attrs, std::string_view local, float value) {
    std::string name = "crs:";
    name += local;
    attrs.emplace_back(std::move(name), format_xmp_number(value));
}

void add_rows(std::vector<Attribute>& attrs, const edit::EditSettings& s, std::size_t from, std::size_t to) {
    auto rows = number_attributes();
    for (std::size_t i = from; i < to; ++i) {
        float v = rows[i].value(s);
        if (rows[i].always || v != 0) add_number(attrs, rows[i].local_name, v);
    }
}

// Positions of the row groups in number_attributes().
constexpr std::size_t kToneRowsEnd = 16;      // exposure ... parametric shadows
constexpr std::size_t kDetailRowsEnd = 31;    // colour grading, sharpening, noise reduction
constexpr std::size_t kLensRowsEnd = 35;      // distortion ... chromatic aberration
constexpr std::size_t kStraightenRow = 35;

}  // namespace

std::vector<Attribute> settings_attributes(const edit::EditSettings& settings) {
    const edit::EditSettings& s = settings;
    std::vector<Attribute> attrs;
    attrs.reserve(64);

    add_rows(attrs, s, 0, kToneRowsEnd);
    if (!s.tone_curve.points.empty()) attrs.emplace_back("crs:ToneCurve", format_point_list(s.tone_curve.points));
    for (std::size_t i = 0; i < kHslColors.size(); ++i) {
        const std::pair<std::string_view, float> hsl[] = {
            {"HueAdjustment", s.hsl.hue[i]},
            {"SaturationAdjustment", s.hsl.saturation[i]},
            {"LuminanceAdjustment", s.hsl.luminance[i]},
        };
        for (const auto& [prefix, v] : hsl) {
            if (v == 0) continue;
            std::string local(prefix);
            local += kHslColors[i];
            add_number(attrs, local, v);
        }
    }
    add_rows(attrs, s, kToneRowsEnd, kDetailRowsEnd);
    attrs.emplace_back("crs:LensProfileEnable", s.lens_correction.profile_enabled ? "True" : "False");
    add_rows(attrs, s, kDetailRowsEnd, kLensRowsEnd);

    const edit::CropRect& crop = s.crop_rotation.crop;
    add_number(attrs, "CropTop", crop.y);
    add_number(attrs, "CropLeft", crop.x);
    add_number(attrs, "CropRight", crop.x + crop.width);
    add_number(attrs, "CropBottom", crop.y + crop.height);
    add_rows(attrs, s, kStraightenRow, kStraightenRow + 1);

    const edit::EditMetadata& m = s.metadata;
    if (m.rating) {
        std::string v;
        json::write_u64(v, *m.rating);
        attrs.emplace_back("xmp:Rating", std::move(v));
    }
    if (m.color_label) attrs.emplace_back("xmp:Label", std::string(label_name(*m.color_label)));
    if (m.copyright) attrs.emplace_back("dc:rights", *m.copyright);
    if (m.caption) attrs.emplace_back("dc:description", *m.caption);
    return attrs;
}

void add_kept_attributes(const edit::EditSettings& settings, std::vector<Attribute>& attrs, XmpReport& report) {
    // A name that is no XML name, or one already written, would make the packet ill-formed: such
    // entries stay in the record and get a note instead.
    const std::size_t known = attrs.size();
    for (const auto& [name, value] : settings.extra_members) {
        const std::string* text = value.if_string();
        if (!text || !(name.starts_with("crs:") || name.starts_with("xmp:") || name.starts_with("dc:"))) continue;
        if (!is_writable_attribute_name(name)) {
            report.unsupported.push_back({name, "not a valid XML attribute name; preserved in the internal preset"});
            continue;
        }
        // Kept from an import before such names were read: written out, it would override the
        // row's current value on the next import.
        const ForeignName* foreign = name.starts_with("crs:") ? find_foreign_name(name.substr(4)) : nullptr;
        if (foreign && !foreign->row.empty()) {
            std::string reason = "alias of crs:";
            reason += foreign->row;
            reason += "; preserved in the internal preset";
            report.unsupported.push_back({name, std::move(reason)});
            continue;
        }
        bool repeated = false;
        for (std::size_t i = 0; i < known && !repeated; ++i) repeated = attrs[i].first == name;
        if (repeated) {
            report.unsupported.push_back({name, "attribute already written from the settings; preserved in the internal preset"});
            continue;
        }
        attrs.emplace_back(name, *text);
    }
}

}  // namespace corlith::xmp
