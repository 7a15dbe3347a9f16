// Edit settings to an XMP packet: the attribute list in vocabulary order, then the fixed layout.
#include <cmath>
#include <utility>
#include <vector>

#include "domain/json/text_writer.hpp"
#include "xmp/xmp_adapter.hpp"
#include "xmp/xmp_mapping.hpp"

namespace corlith::xmp {
namespace {

using Attribute = std::pair<std::string, std::string>;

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

XmpDocument settings_to_xmp(const edit::EditSettings& settings) {
    const edit::EditSettings& s = settings;
    XmpReport report;
    std::vector<Attribute> attrs;
    attrs.reserve(64);

    add_rows(attrs, s, 0, kToneRowsEnd);
    if (!s.tone_curve.points.empty()) {
        attrs.emplace_back("crs:ToneCurve", format_point_list(s.tone_curve.points));
        report.converted.push_back({"crs:ToneCurve", "point curve converted from normalized 0\u20131 to 0\u2013255 RGB space"});
    }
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
    if (s.crop_rotation.flip_horizontal || s.crop_rotation.flip_vertical)
        report.unsupported.push_back({"crop_rotation.flip_horizontal|flip_vertical",
                                      "flips have no faithful crs: attribute; preserved in the internal preset"});

    const edit::EditMetadata& m = s.metadata;
    if (m.rating) {
        std::string v;
        json::write_u64(v, *m.rating);
        attrs.emplace_back("xmp:Rating", std::move(v));
    }
    if (m.color_label) attrs.emplace_back("xmp:Label", std::string(label_name(*m.color_label)));
    if (m.copyright) attrs.emplace_back("dc:rights", *m.copyright);
    if (m.caption) attrs.emplace_back("dc:description", *m.caption);
    if (m.flag)
        report.unsupported.push_back({"metadata.flag",
                                      "pick/reject flags have no standard XMP attribute; preserved in the internal preset"});
    if (!m.keywords.empty())
        report.unsupported.push_back({"metadata.keywords",
                                      "keywords require an rdf:Bag in XMP and are not written by the subset converter"});
    const edit::LocalAdjustments& la = s.local_adjustments;
    if (!la.brush_strokes.empty() || !la.linear_gradients.empty() || !la.radial_gradients.empty() ||
        !la.ai_masks.empty())
        report.unsupported.push_back({"local_adjustments",
                                      "local masks use the application-specific representation and are preserved "
                                      "losslessly in the internal preset"});

    // Kept attributes from an earlier import. A name that is no XML name, or one already written,
    // would make the packet ill-formed: such entries stay in the record and get a note instead.
    const std::size_t known = attrs.size();
    for (const auto& [name, value] : s.extra_members) {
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

    std::string doc;
    doc.reserve(1024);
    doc += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    doc += "<x:xmpmeta xmlns:x=\"";
    doc += kMetaNamespace;
    doc += "\">\n <rdf:RDF xmlns:rdf=\"";
    doc += kRdfNamespace;
    doc += "\">\n  <rdf:Description rdf:about=\"\"\n    xmlns:crs=\"";
    doc += kCrsNamespace;
    doc += "\"\n    xmlns:xmp=\"";
    doc += kXmpNamespace;
    doc += "\"\n    xmlns:dc=\"";
    doc += kDcNamespace;
    doc += "\"\n";
    for (const auto& [name, value] : attrs) {
        doc += "    ";
        doc += xml_escape(name);
        doc += "=\"";
        doc += xml_escape_value(value);
        doc += "\"\n";
    }
    doc += "  />\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
    return XmpDocument{std::move(doc), std::move(report)};
}

}  // namespace corlith::xmp
