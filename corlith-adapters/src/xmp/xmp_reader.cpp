// An XMP document to edit settings: every settings element's attributes applied in document order.
#include <expat.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "domain/json/text_writer.hpp"
#include "xmp/xmp_adapter.hpp"
#include "xmp/xmp_mapping.hpp"

namespace corlith::xmp {
namespace {

// Expat joins namespace URI, local name and prefix with this byte; XML 1.0 text cannot hold it.
constexpr char kSep = '\x01';

struct QName {
    std::string_view prefix;  // as written; empty when there is none
    std::string_view local;
};

// "uri\x01local\x01prefix", "uri\x01local" (default namespace) or "local" (no namespace).
QName split_name(const char* name) {
    std::string_view s(name);
    std::size_t a = s.find(kSep);
    if (a == std::string_view::npos) return {{}, s};
    std::string_view rest = s.substr(a + 1);
    std::size_t b = rest.find(kSep);
    if (b == std::string_view::npos) return {{}, rest};
    return {rest.substr(b + 1), rest.substr(0, b)};
}

enum Edge { kLeft, kTop, kRight, kBottom };

struct CropSlot {
    float value = 0;
    bool parsed = false;
};

struct State {
    XML_Parser parser = nullptr;
    edit::EditSettings settings = edit::default_edit_settings();
    XmpReport report;
    bool found = false;
    std::array<CropSlot, 4> crop{};
    // Declarations met since the last element start: they belong to the next element.
    bool pending_crs_declaration = false;
    std::string refusal;  // set when a handler stopped the parser
};

std::string position_suffix(XML_Parser p) {
    std::string s = " at line ";
    json::write_u64(s, XML_GetCurrentLineNumber(p));
    s += " column ";
    json::write_u64(s, XML_GetCurrentColumnNumber(p) + 1);
    return s;
}

void XMLCALL on_namespace_start(void* data, const XML_Char* prefix, const XML_Char* uri) {
    auto* st = static_cast<State*>(data);
    // The default namespace does not count; a prefixed one counts when its URI holds the crs URI.
    if (prefix && uri && std::string_view(uri).find(kCrsNamespace) != std::string_view::npos)
        st->pending_crs_declaration = true;
}

void XMLCALL on_start_element(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* st = static_cast<State*>(data);
    bool settings_element = split_name(name).local == "Description" || st->pending_crs_declaration;
    st->pending_crs_declaration = false;
    if (!settings_element) return;
    st->found = true;
    for (const XML_Char** a = atts; *a; a += 2) {
        QName q = split_name(a[0]);
        std::string_view value(a[1]);
        if (q.prefix.empty() || q.local == "about") continue;
        if (q.prefix == "crs") {
            int edge = q.local == "CropLeft" ? kLeft
                       : q.local == "CropTop" ? kTop
                       : q.local == "CropRight" ? kRight
                       : q.local == "CropBottom" ? kBottom : -1;
            if (edge >= 0) {
                auto v = parse_xmp_number(value);
                st->crop[edge] = CropSlot{v.value_or(0), v.has_value()};
                continue;
            }
        }
        apply_crs_attribute(q.prefix, q.local, value, st->settings, st->report);
    }
}

// No DTD is processed: a document type declaration (the carrier of entity definitions) is refused.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* st = static_cast<State*>(data);
    st->refusal = "document type declarations are not allowed" + position_suffix(st->parser);
    XML_StopParser(st->parser, XML_FALSE);
}

void XMLCALL on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* st = static_cast<State*>(data);
    if (st->refusal.empty()) st->refusal = "entity declarations are not allowed" + position_suffix(st->parser);
    XML_StopParser(st->parser, XML_FALSE);
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

void preserve(std::string_view prefix, std::string_view local, std::string_view value, edit::EditSettings& s,
              XmpReport& report) {
    std::string key(prefix);
    key += ':';
    key += local;
    s.extra_members.insert_or_assign(key, json::Value(value));
    std::string reason = "unknown attribute preserved verbatim as ";
    reason += value;
    report.converted.push_back({std::move(key), std::move(reason)});
}

void not_a_number(std::string_view local, std::string_view value, XmpReport& report) {
    std::string field = "crs:";
    field += local;
    std::string reason = "value ";
    reason += value;
    reason += " is not a valid number";
    report.unsupported.push_back({std::move(field), std::move(reason)});
}

void apply_number(float& member, std::string_view local, std::string_view value, XmpReport& report) {
    if (auto v = parse_xmp_number(value)) member = *v;
    else not_a_number(local, value, report);
}

}  // namespace

void apply_crs_attribute(std::string_view prefix, std::string_view local, std::string_view value,
                         edit::EditSettings& s, XmpReport& report) {
    if (prefix == "dc") {
        if (local == "description") s.metadata.caption = std::string(value);
        else if (local == "rights") s.metadata.copyright = std::string(value);
        else preserve(prefix, local, value, s, report);
        return;
    }
    if (prefix == "xmp") {
        if (local == "Rating") {
            if (auto r = parse_xmp_rating(value)) {
                s.metadata.rating = *r;
            } else {
                std::string reason = "value ";
                reason += value;
                reason += " is not a valid rating";
                report.unsupported.push_back({"xmp:Rating", std::move(reason)});
            }
        } else if (local == "Label") {
            if (auto l = label_value(value)) {
                s.metadata.color_label = *l;
            } else {
                std::string reason = "unknown color label ";
                reason += value;
                report.unsupported.push_back({"xmp:Label", std::move(reason)});
            }
        } else {
            preserve(prefix, local, value, s, report);
        }
        return;
    }
    if (prefix != "crs") return;

    if (const NumberAttribute* row = find_number_attribute(local)) {
        apply_number(*row->member(s), local, value, report);
        return;
    }
    static constexpr std::pair<std::string_view, std::array<float, 8> edit::Hsl::*> hsl_rows[] = {
        {"HueAdjustment", &edit::Hsl::hue},
        {"SaturationAdjustment", &edit::Hsl::saturation},
        {"LuminanceAdjustment", &edit::Hsl::luminance},
    };
    for (const auto& [hsl_prefix, array] : hsl_rows) {
        if (!local.starts_with(hsl_prefix)) continue;
        if (auto i = hsl_color_index(local.substr(hsl_prefix.size())))
            apply_number((s.hsl.*array)[*i], local, value, report);
        return;
    }
    if (local == "LensProfileEnable") {
        bool on = value.size() == 4;
        for (std::size_t i = 0; on && i < 4; ++i) on = (value[i] | 0x20) == "true"[i];
        s.lens_correction.profile_enabled = on;
        return;
    }
    if (local == "ToneCurve") {
        if (auto points = parse_point_list(value)) {
            s.tone_curve.points = std::move(*points);
            report.converted.push_back({"crs:ToneCurve", "point curve converted from 0\u2013255 RGB space to normalized 0\u20131"});
        } else {
            std::string reason = "unrecognized point-curve format ";
            reason += value;
            report.unsupported.push_back({"crs:ToneCurve", std::move(reason)});
        }
        return;
    }
    preserve(prefix, local, value, s, report);
}

std::expected<XmpSettings, XmpError> xmp_to_settings(std::string_view document) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, kSep));
    if (!parser) return std::unexpected(XmpError::parse("out of memory"));
    State st;
    st.parser = parser.get();
    XML_Parser p = parser.get();
    XML_SetReturnNSTriplet(p, 1);
    XML_SetUserData(p, &st);
    XML_SetStartElementHandler(p, on_start_element);
    XML_SetStartNamespaceDeclHandler(p, on_namespace_start);
    XML_SetStartDoctypeDeclHandler(p, on_doctype);
    XML_SetEntityDeclHandler(p, on_entity_decl);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat takes int lengths: feed very long texts in pieces.
    constexpr std::size_t kChunk = 1u << 30;
    std::size_t offset = 0;
    for (;;) {
        std::size_t n = std::min(kChunk, document.size() - offset);
        bool last = offset + n == document.size();
        if (XML_Parse(p, document.data() + offset, static_cast<int>(n), last) != XML_STATUS_OK) {
            if (!st.refusal.empty()) return std::unexpected(XmpError::parse(std::move(st.refusal)));
            std::string message = XML_ErrorString(XML_GetErrorCode(p));
            message += position_suffix(p);
            return std::unexpected(XmpError::parse(std::move(message)));
        }
        offset += n;
        if (last) break;
    }
    if (!st.found)
        return std::unexpected(
            XmpError::parse("document is not an XMP document (no rdf:Description or crs: namespace found)"));

    int parsed = 0;
    for (const CropSlot& c : st.crop) parsed += c.parsed;
    if (parsed == 4) {
        float left = st.crop[kLeft].value, top = st.crop[kTop].value;
        float right = st.crop[kRight].value, bottom = st.crop[kBottom].value;
        float width = right - left, height = bottom - top;
        // Edges far apart can differ by more than a float holds; no infinity may enter the record.
        if (right > left && bottom > top && std::isfinite(width) && std::isfinite(height))
            st.settings.crop_rotation.crop = edit::CropRect{left, top, width, height};
    } else if (parsed > 0) {
        st.report.unsupported.push_back(
            {"crs:Crop*/", "incomplete crop edges (need left, top, right, bottom); crop not applied"});
    }
    return XmpSettings{std::move(st.settings), std::move(st.report)};
}

}  // namespace corlith::xmp
