// An XMP document to edit settings: every settings element's attributes, and the property elements
// of each rdf:Description, applied in document order.
#include <expat.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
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
    std::string_view uri;     // empty when in no namespace
};

// "uri\x01local\x01prefix", "uri\x01local" (default namespace) or "local" (no namespace).
QName split_name(const char* name) {
    std::string_view s(name);
    std::size_t a = s.find(kSep);
    if (a == std::string_view::npos) return {{}, s, {}};
    std::string_view uri = s.substr(0, a);
    std::string_view rest = s.substr(a + 1);
    std::size_t b = rest.find(kSep);
    if (b == std::string_view::npos) return {{}, rest, uri};
    return {rest.substr(b + 1), rest.substr(0, b), uri};
}

bool is_rdf(const QName& q, std::string_view local) { return q.uri == kRdfNamespace && q.local == local; }

bool is_blank_text(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// One property element of an rdf:Description, gathered from its start to its end tag. Its value
// is plain text, or an RDF container of plain items; anything deeper makes it structured.
struct Property {
    enum class Container { None, Seq, Bag, Alt };
    struct Item {
        std::string text;
        bool x_default = false;
    };

    std::string prefix, local;
    int depth = 0;  // open elements below the property element
    std::string text;
    Container container = Container::None;
    std::vector<Item> items;
    bool structured = false;
};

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
    // Element depth outside property values, and the depth of the open rdf:Description, if any.
    // Descriptions cannot nest there: every child of one is a property element.
    int depth = 0;
    int description_depth = -1;
    std::optional<Property> property;
    std::string refusal;  // set when a handler stopped the parser
};

std::string position_suffix(XML_Parser p) {
    std::string s = " at line ";
    json::write_u64(s, XML_GetCurrentLineNumber(p));
    s += " column ";
    json::write_u64(s, XML_GetCurrentColumnNumber(p) + 1);
    return s;
}

std::string qualified(std::string_view prefix, std::string_view local) {
    std::string key(prefix);
    key += ':';
    key += local;
    return key;
}

void preserve(std::string_view prefix, std::string_view local, std::string_view value, edit::EditSettings& s,
              XmpReport& report) {
    std::string key = qualified(prefix, local);
    s.extra_members.insert_or_assign(key, json::Value(value));
    std::string reason = "unknown attribute preserved verbatim as ";
    reason += value;
    report.converted.push_back({std::move(key), std::move(reason)});
}

// A setting of another program that ours cannot take as it is: kept in the unknown-member map,
// so that it is written out again, but reported as not applied.
void keep_not_applied(std::string_view local, std::string_view value, std::string_view cause,
                      edit::EditSettings& s, XmpReport& report) {
    std::string key = qualified("crs", local);
    s.extra_members.insert_or_assign(key, json::Value(value));
    std::string reason(cause);
    reason += "; not applied, preserved verbatim as ";
    reason += value;
    report.unsupported.push_back({std::move(key), std::move(reason)});
}

void not_a_number(std::string_view local, std::string_view value, XmpReport& report) {
    std::string reason = "value ";
    reason += value;
    reason += " is not a valid number";
    report.unsupported.push_back({qualified("crs", local), std::move(reason)});
}

void apply_number(float& member, std::string_view local, std::string_view value, XmpReport& report,
                  bool negated = false) {
    // 0 - v turns the sign without making a negative zero of 0.
    if (auto v = parse_xmp_number(value)) member = negated ? 0.0f - *v : *v;
    else not_a_number(local, value, report);
}

// `text` is the value as written (for a list, its items joined by "; ").
void apply_point_curve(std::string_view local, std::string_view text,
                       std::optional<std::vector<edit::CurvePoint>> points, edit::EditSettings& s,
                       XmpReport& report) {
    if (points) {
        s.tone_curve.points = std::move(*points);
        report.converted.push_back(
            {qualified("crs", local), "point curve converted from 0\u2013255 RGB space to normalized 0\u20131"});
    } else {
        std::string reason = "unrecognized point-curve format ";
        reason += text;
        report.unsupported.push_back({qualified("crs", local), std::move(reason)});
    }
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

    // Another program's name for a row is read as that row; notes still name the attribute.
    std::string_view row = local;
    bool negated = false;
    if (const ForeignName* foreign = find_foreign_name(local)) {
        if (foreign->row.empty()) return keep_not_applied(local, value, foreign->cause, s, report);
        row = foreign->row;
        negated = foreign->negated;
    }
    if (const NumberAttribute* number = find_number_attribute(row)) {
        apply_number(*number->member(s), local, value, report, negated);
        return;
    }
    static constexpr std::pair<std::string_view, std::array<float, 8> edit::Hsl::*> hsl_rows[] = {
        {"HueAdjustment", &edit::Hsl::hue},
        {"SaturationAdjustment", &edit::Hsl::saturation},
        {"LuminanceAdjustment", &edit::Hsl::luminance},
    };
    for (const auto& [hsl_prefix, array] : hsl_rows) {
        if (!row.starts_with(hsl_prefix)) continue;
        if (auto i = hsl_color_index(row.substr(hsl_prefix.size())))
            apply_number((s.hsl.*array)[*i], local, value, report);
        return;
    }
    if (row == "LensProfileEnable") {
        bool on = value.size() == 4;
        for (std::size_t i = 0; on && i < 4; ++i) on = (value[i] | 0x20) == "true"[i];
        s.lens_correction.profile_enabled = on;
        return;
    }
    if (row == "ToneCurve") return apply_point_curve(local, value, parse_point_list(value), s, report);
    preserve(prefix, local, value, s, report);
}

namespace {

// One value of a settings element, from an attribute or a property element.
void apply_value(State& st, std::string_view prefix, std::string_view local, std::string_view value) {
    if (prefix.empty() || local == "about") return;  // unprefixed names and rdf:about
    if (prefix == "crs") {
        int edge = local == "CropLeft" ? kLeft
                   : local == "CropTop" ? kTop
                   : local == "CropRight" ? kRight
                   : local == "CropBottom" ? kBottom : -1;
        if (edge >= 0) {
            auto v = parse_xmp_number(value);
            st.crop[edge] = CropSlot{v.value_or(0), v.has_value()};
            return;
        }
    }
    apply_crs_attribute(prefix, local, value, st.settings, st.report);
}

// A list of "x, y" items, one point each, on the 0 to 255 scale.
std::optional<std::vector<edit::CurvePoint>> point_items(const std::vector<Property::Item>& items) {
    std::vector<edit::CurvePoint> points;
    for (const Property::Item& item : items) {
        auto point = parse_point_list(item.text);
        if (!point || point->size() != 1) return std::nullopt;
        points.push_back(point->front());
    }
    if (points.empty()) return std::nullopt;
    return points;
}

// A property element at its end tag: plain text and language alternatives are read like an
// attribute; point curves from their lists; anything else of the three prefixes gets a note.
void finish_property(State& st, Property& p) {
    if (p.prefix != "crs" && p.prefix != "xmp" && p.prefix != "dc") return;  // as with attributes
    if (p.local == "about") return;
    if (p.container != Property::Container::None && !is_blank_text(p.text)) p.structured = true;
    auto note = [&](std::string reason) {
        st.report.unsupported.push_back({qualified(p.prefix, p.local), std::move(reason)});
    };
    if (p.structured) return note("structured values are not read by the subset converter");
    switch (p.container) {
        case Property::Container::None:
            return apply_value(st, p.prefix, p.local, p.text);
        case Property::Container::Alt: {
            if (p.items.empty()) return note("rdf:Alt value without a text item; not applied");
            const Property::Item* chosen = &p.items.front();
            for (const Property::Item& item : p.items)
                if (item.x_default) {
                    chosen = &item;
                    break;
                }
            return apply_value(st, p.prefix, p.local, chosen->text);
        }
        case Property::Container::Bag:
            return note("rdf:Bag values are not read by the subset converter");
        case Property::Container::Seq:
            break;
    }
    // Lists: the point curve, and settings of other programs that are not applied (a list cannot
    // be kept as an attribute, so the note carries it).
    const ForeignName* foreign = p.prefix == "crs" ? find_foreign_name(p.local) : nullptr;
    const bool curve = p.prefix == "crs" && (p.local == "ToneCurve" || (foreign && foreign->row == "ToneCurve"));
    const bool not_applied = foreign && foreign->row.empty();
    if (!curve && !not_applied) return note("rdf:Seq values are not read by the subset converter");
    std::string joined;
    for (const Property::Item& item : p.items) {
        if (&item != &p.items.front()) joined += "; ";
        joined += item.text;
    }
    if (curve) return apply_point_curve(p.local, joined, point_items(p.items), st.settings, st.report);
    std::string reason(foreign->cause);
    reason += "; not applied: ";
    reason += joined;
    note(std::move(reason));
}

void property_child_start(Property& p, const QName& q, const XML_Char** atts) {
    ++p.depth;
    if (p.structured) return;
    if (p.depth == 1) {
        using C = Property::Container;
        if (p.container != C::None || !is_blank_text(p.text)) {
            p.structured = true;  // a second child, or text next to one
            return;
        }
        p.container = is_rdf(q, "Seq") ? C::Seq : is_rdf(q, "Bag") ? C::Bag : is_rdf(q, "Alt") ? C::Alt : C::None;
        p.structured = p.container == C::None;
        p.text.clear();
        return;
    }
    if (p.depth == 2 && is_rdf(q, "li")) {
        Property::Item item;
        for (const XML_Char** a = atts; *a; a += 2) {
            QName an = split_name(a[0]);
            if (an.prefix == "xml" && an.local == "lang") item.x_default = std::string_view(a[1]) == "x-default";
            else p.structured = true;  // an item with fields or a resource
        }
        p.items.push_back(std::move(item));
        return;
    }
    p.structured = true;
}

void XMLCALL on_namespace_start(void* data, const XML_Char* prefix, const XML_Char* uri) {
    auto* st = static_cast<State*>(data);
    // The default namespace does not count; a prefixed one counts when its URI holds the crs URI.
    if (prefix && uri && std::string_view(uri).find(kCrsNamespace) != std::string_view::npos)
        st->pending_crs_declaration = true;
}

void XMLCALL on_start_element(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* st = static_cast<State*>(data);
    bool crs_declaration = st->pending_crs_declaration;
    st->pending_crs_declaration = false;
    QName q = split_name(name);
    // Inside a property value nothing is a settings element: a nested rdf:Description there
    // describes a look, a mask or a history event, not the image.
    if (st->property) return property_child_start(*st->property, q, atts);
    ++st->depth;
    if (st->description_depth >= 0 && st->depth == st->description_depth + 1) {
        Property& p = st->property.emplace();
        p.prefix = q.prefix;
        p.local = q.local;
        // Elements that are skipped like their attributes: nothing of their value is gathered.
        if ((q.prefix != "crs" && q.prefix != "xmp" && q.prefix != "dc") || q.local == "about") p.structured = true;
        for (const XML_Char** a = atts; *a; a += 2) {
            QName an = split_name(a[0]);
            if (!(an.prefix == "xml" && an.local == "lang")) p.structured = true;  // a struct or a resource
        }
        return;
    }
    if (q.local != "Description" && !crs_declaration) return;
    st->found = true;
    if (q.local == "Description") st->description_depth = st->depth;
    for (const XML_Char** a = atts; *a; a += 2) {
        QName an = split_name(a[0]);
        apply_value(*st, an.prefix, an.local, a[1]);
    }
}

void XMLCALL on_end_element(void* data, const XML_Char*) {
    auto* st = static_cast<State*>(data);
    if (st->property) {
        if (st->property->depth > 0) {
            --st->property->depth;
            return;
        }
        finish_property(*st, *st->property);
        st->property.reset();
    } else if (st->depth == st->description_depth) {
        st->description_depth = -1;
    }
    --st->depth;
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto* st = static_cast<State*>(data);
    if (!st->property || st->property->structured) return;
    Property& p = *st->property;
    std::string_view t(text, static_cast<std::size_t>(length));
    if (p.depth == 0) p.text += t;
    else if (p.depth == 1) p.structured = !is_blank_text(t);  // text between the items
    else if (p.depth == 2) p.items.back().text += t;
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

}  // namespace

std::expected<XmpSettings, XmpError> xmp_to_settings(std::string_view document) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, kSep));
    if (!parser) return std::unexpected(XmpError::parse("out of memory"));
    State st;
    st.parser = parser.get();
    XML_Parser p = parser.get();
    XML_SetReturnNSTriplet(p, 1);
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, on_start_element, on_end_element);
    XML_SetCharacterDataHandler(p, on_text);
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
