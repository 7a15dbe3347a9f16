// An XMP document to edit settings: every settings element's attributes, and the property elements
// of each rdf:Description, applied in document order.
#include <expat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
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

// Reading a document may take this much memory beside the document itself: expat's allocations and
// what the record and the report keep, counted as they are made. The floor holds a sidecar of
// thousands of settings; a file of hundreds of thousands of tiny settings would need tens of times
// its size, and is refused.
constexpr std::size_t kMemoryPerDocumentByte = 2;
constexpr std::size_t kMemoryFloor = std::size_t{4} << 20;
// What keeping a note or a member costs beyond its texts: the strings, the node, the slot.
constexpr std::size_t kNoteCost = 128;
constexpr std::size_t kMemberCost = 160;
constexpr std::size_t kItemCost = 48;  // one item of a list value, while its property is read
// A point of the tone curve: its pair in the record and in the answer's tree.
constexpr std::size_t kPointCost = 112;

struct MemoryBudget {
    std::size_t limit = 0;
    std::size_t used = 0;
    bool exceeded = false;

    bool take(std::size_t n) {
        if (n > limit - used) {
            exceeded = true;
            return false;
        }
        used += n;
        return true;
    }
    void give(std::size_t n) { used -= std::min(n, used); }
};

// Expat's allocator knows no context: the budget of the parser running on this thread.
thread_local MemoryBudget* t_expat_budget = nullptr;

// Each block carries its size, so that a free gives it back to the budget.
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
};

void* XMLCALL budget_malloc(std::size_t n) {
    MemoryBudget* b = t_expat_budget;
    if (b != nullptr && !b->take(n)) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + n));
    if (h == nullptr) {
        if (b != nullptr) b->give(n);
        return nullptr;
    }
    h->size = n;
    return h + 1;
}

void XMLCALL budget_free(void* p) {
    if (p == nullptr) return;
    BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
    if (t_expat_budget != nullptr) t_expat_budget->give(h->size);
    std::free(h);
}

void* XMLCALL budget_realloc(void* p, std::size_t n) {
    if (p == nullptr) return budget_malloc(n);
    MemoryBudget* b = t_expat_budget;
    BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
    const std::size_t old = h->size;
    if (n > old && b != nullptr && !b->take(n - old)) return nullptr;
    auto* moved = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + n));
    if (moved == nullptr) {
        if (n > old && b != nullptr) b->give(n - old);
        return nullptr;
    }
    if (n < old && b != nullptr) b->give(old - n);
    moved->size = n;
    return moved + 1;
}

const XML_Memory_Handling_Suite kBudgetedMemory = {budget_malloc, budget_realloc, budget_free};

// Installs the budget for the parsers of this thread while it lives; declared before the parser, so
// that the parser's last frees are counted too.
class BudgetScope {
public:
    explicit BudgetScope(MemoryBudget& b) : previous_(t_expat_budget) { t_expat_budget = &b; }
    ~BudgetScope() { t_expat_budget = previous_; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

private:
    MemoryBudget* previous_;
};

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
    bool keep_items = true;  // the value needs its items: an rdf:Alt, or a list that is read or quoted
    bool structured = false;
};

// A list value whose items are read (a point curve) or quoted in a note (a setting of another
// program that is not applied); the items of any other list only make a note.
bool seq_items_used(std::string_view prefix, std::string_view local) {
    if (prefix != "crs") return false;
    if (local == "ToneCurve") return true;
    const ForeignName* foreign = find_foreign_name(local);
    return foreign && (foreign->row == "ToneCurve" || foreign->row.empty());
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
    // Element depth outside property values, and the depth of the open rdf:Description, if any.
    // Descriptions cannot nest there: every child of one is a property element.
    int depth = 0;
    int description_depth = -1;
    std::optional<Property> property;
    std::string refusal;  // set when a handler stopped the parser
    MemoryBudget* budget = nullptr;
    std::string_view document;
};

std::string position_suffix(XML_Parser p) {
    std::string s = " at line ";
    json::write_u64(s, XML_GetCurrentLineNumber(p));
    s += " column ";
    json::write_u64(s, XML_GetCurrentColumnNumber(p) + 1);
    return s;
}

std::string over_budget_text(XML_Parser p) {
    return "reading the document would take more memory than twice its size (at least 4 MiB); a file "
           "with that many settings is not read" + position_suffix(p);
}

// Counts `n` bytes that the reading keeps; past the budget the parser is stopped with the refusal.
bool charge(State& st, std::size_t n) {
    if (!st.refusal.empty()) return false;
    if (st.budget == nullptr || st.budget->take(n)) return true;
    st.refusal = over_budget_text(st.parser);
    XML_StopParser(st.parser, XML_FALSE);
    return false;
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
    if (!st.refusal.empty()) return;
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
    const std::size_t notes = st.report.unsupported.size() + st.report.converted.size();
    const std::size_t members = st.settings.extra_members.size();
    const std::vector<edit::CurvePoint>* curve = &st.settings.tone_curve.points;
    const std::size_t points = curve->size();
    apply_crs_attribute(prefix, local, value, st.settings, st.report);
    if (curve->size() > points) (void)charge(st, (curve->size() - points) * kPointCost);
    // A note or a kept member holds the name and (at most) the value, with the fixed texts.
    const std::size_t texts = prefix.size() + local.size() + value.size();
    const std::size_t new_notes = st.report.unsupported.size() + st.report.converted.size() - notes;
    const std::size_t new_members = st.settings.extra_members.size() - members;
    (void)charge(st, new_notes * (kNoteCost + texts) + new_members * (kMemberCost + texts));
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
// A caption or a copyright is taken over rather than copied: it may be most of the document.
void apply_text(State& st, std::string_view prefix, std::string_view local, std::string&& text) {
    if (st.refusal.empty() && prefix == "dc" && (local == "description" || local == "rights")) {
        (local == "description" ? st.settings.metadata.caption : st.settings.metadata.copyright) = std::move(text);
        return;
    }
    apply_value(st, prefix, local, text);
}

void finish_property(State& st, Property& p) {
    if (!st.refusal.empty()) return;
    if (p.prefix != "crs" && p.prefix != "xmp" && p.prefix != "dc") return;  // as with attributes
    if (p.local == "about") return;
    if (p.container != Property::Container::None && !is_blank_text(p.text)) p.structured = true;
    auto note = [&](std::string reason) {
        if (!charge(st, kNoteCost + p.prefix.size() + p.local.size() + reason.size())) return;
        st.report.unsupported.push_back({qualified(p.prefix, p.local), std::move(reason)});
    };
    if (p.structured) return note("structured values are not read by the subset converter");
    switch (p.container) {
        case Property::Container::None:
            return apply_text(st, p.prefix, p.local, std::move(p.text));
        case Property::Container::Alt: {
            if (p.items.empty()) return note("rdf:Alt value without a text item; not applied");
            Property::Item* chosen = &p.items.front();
            for (Property::Item& item : p.items)
                if (item.x_default) {
                    chosen = &item;
                    break;
                }
            return apply_text(st, p.prefix, p.local, std::move(chosen->text));
        }
        case Property::Container::Bag:
            return note("rdf:Bag values are not read by the subset converter");
        case Property::Container::Seq:
            break;
    }
    // Lists: the point curve, and settings of other programs that are not applied (a list cannot
    // be kept as an attribute, so the note carries it).
    if (!seq_items_used(p.prefix, p.local)) return note("rdf:Seq values are not read by the subset converter");
    const ForeignName* foreign = find_foreign_name(p.local);
    const bool curve = p.local == "ToneCurve" || foreign->row == "ToneCurve";
    std::string joined;
    for (const Property::Item& item : p.items) {
        if (&item != &p.items.front()) joined += "; ";
        joined += item.text;
    }
    if (curve) {
        auto points = point_items(p.items);
        const std::size_t before = st.settings.tone_curve.points.size();
        if (points && points->size() > before && !charge(st, (points->size() - before) * kPointCost)) return;
        return apply_point_curve(p.local, joined, std::move(points), st.settings, st.report);
    }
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
        p.keep_items = p.container == C::Alt || (p.container == C::Seq && seq_items_used(p.prefix, p.local));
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
        if (p.keep_items) p.items.push_back(std::move(item));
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
    if (!st->refusal.empty()) return;
    bool crs_declaration = st->pending_crs_declaration;
    st->pending_crs_declaration = false;
    QName q = split_name(name);
    // Inside a property value nothing is a settings element: a nested rdf:Description there
    // describes a look, a mask or a history event, not the image.
    if (st->property) {
        const std::size_t items = st->property->items.size();
        property_child_start(*st->property, q, atts);
        if (st->property->items.size() > items) (void)charge(*st, kItemCost);
        return;
    }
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
    if (!st->refusal.empty()) return;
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
    if (!st->property || st->property->structured || !st->refusal.empty()) return;
    Property& p = *st->property;
    std::string_view t(text, static_cast<std::size_t>(length));
    if (p.depth == 2 && !p.keep_items) return;
    if ((p.depth == 2 || p.depth == 0) && !charge(*st, t.size())) return;
    if (p.depth == 1) {
        p.structured = !is_blank_text(t);  // text between the items
        return;
    }
    std::string& kept = p.depth == 0 ? p.text : p.items.back().text;
    // Expat hands a long text over in pieces. The text ends at the next markup, and entities only
    // make it shorter, so that much room from its first piece on keeps it from being copied each
    // time it outgrows its buffer (a caption may be most of the document).
    if (kept.empty()) {
        const XML_Index at = XML_GetCurrentByteIndex(st->parser);
        if (at >= 0 && static_cast<std::size_t>(at) < st->document.size()) {
            const std::size_t end = std::min(st->document.find('<', static_cast<std::size_t>(at)), st->document.size());
            if (end - static_cast<std::size_t>(at) > t.size()) kept.reserve(end - static_cast<std::size_t>(at));
        }
    }
    kept += t;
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
    if (document.size() > kMaxXmpDocumentBytes) {
        return std::unexpected(XmpError::parse("the document is " + std::to_string(document.size()) +
                                               " bytes, larger than the 8 MiB (" + std::to_string(kMaxXmpDocumentBytes) +
                                               " bytes) an XMP file may have"));
    }
    MemoryBudget budget;
    budget.limit = kMemoryPerDocumentByte * document.size() + kMemoryFloor;
    BudgetScope scope(budget);
    State st;
    st.budget = &budget;
    st.document = document;
    const XML_Char separator[] = {kSep, '\0'};
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate_MM(nullptr, &kBudgetedMemory, separator));
    if (!parser) return std::unexpected(XmpError::parse("out of memory"));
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

    // In pieces, so that expat's buffer holds a piece and the token it is in, not a copy of the
    // whole document.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::size_t offset = 0;
    for (;;) {
        std::size_t n = std::min(kChunk, document.size() - offset);
        bool last = offset + n == document.size();
        if (XML_Parse(p, document.data() + offset, static_cast<int>(n), last) != XML_STATUS_OK) {
            if (!st.refusal.empty()) return std::unexpected(XmpError::parse(std::move(st.refusal)));
            if (budget.exceeded) return std::unexpected(XmpError::parse(over_budget_text(p)));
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
