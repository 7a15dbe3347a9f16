/*
 * Looks for a reason to refuse an SVG document, first by searching its lower-cased text and then
 * by walking it with expat. The expat callbacks share one Check object, which keeps the first
 * reason found and stops the parser. Attribute values are judged as each element opens, while the
 * text of a style element is gathered and judged when the element closes. A document that does not
 * parse is refused too, with expat's message and line.
 */
#include "watermark/svg_safety.hpp"

#include <expat.h>

#include <charconv>
#include <memory>

namespace corlith::adapters::watermark {

namespace {

// Expat puts this between namespace URI and local name. XML 1.0 does not allow the character in a
// document, so it cannot be confused with part of a name.
constexpr char kSeparator = '\x01';
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

const std::string kScript = "contains a <script> element";
const std::string kExternal = "contains an external resource reference";
const std::string kEvent = "contains an event handler attribute";
const std::string kEntity = "contains an entity declaration";
const std::string kEscape = "contains an escape sequence in CSS";

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A reference that stays inside the document: a fragment, or embedded raster data.
bool is_local_reference(std::string_view ref) {
    // An embedded SVG image is turned down because it would be a further document that these
    // callbacks do not walk. An empty reference matches neither form and counts as external.
    const std::string r = lower(trim(ref));
    if (r.starts_with("#")) return true;
    return r.starts_with("data:") && !r.starts_with("data:image/svg");
}

// CSS text (lower-cased): every url() must be local; no @import.
std::optional<std::string> css_problem(const std::string& css) {
    if (css.find("@import") != std::string::npos) return kExternal;
    for (std::size_t at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 4)) {
        // Without a closing parenthesis, the rest of the text is taken as the argument.
        const std::size_t close = css.find(')', at + 4);
        std::string_view arg = trim(std::string_view(css).substr(at + 4, close == std::string::npos ? std::string::npos : close - at - 4));
        // Drops the first and last characters when the argument opens with a quote, so a quoted
        // "#a" is judged as #a.
        if (arg.size() >= 2 && (arg.front() == '"' || arg.front() == '\'')) arg = arg.substr(1, arg.size() - 2);
        if (!is_local_reference(arg)) return kExternal;
    }
    return std::nullopt;
}

// Handed to each expat callback as user data. The parser pointer must be set before parsing
// starts, since refuse stops the parser through it.
struct Check {
    XML_Parser parser = nullptr;
    std::optional<std::string> problem;
    int style_depth = 0;
    std::string style_text;

    // Expat may still deliver a callback or two after being stopped, so a later reason must not
    // replace the first. XML_FALSE makes the stop final.
    void refuse(const std::string& why) {
        if (!problem) problem = why;
        XML_StopParser(parser, XML_FALSE);
    }
};

// "uri\x01local" or "local".
std::string_view local_name(const XML_Char* name, std::string_view& ns) {
    // Both views point into expat's own string and hold only for the duration of the callback.
    std::string_view n(name);
    const std::size_t cut = n.rfind(kSeparator);
    if (cut == std::string_view::npos) {
        ns = {};
        return n;
    }
    ns = n.substr(0, cut);
    return n.substr(cut + 1);
}

void on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto* c = static_cast<Check*>(user);
    std::string_view ns;
    const std::string element = lower(local_name(name, ns));
    if (element == "script") return c->refuse(kScript);
    if (element == "style") ++c->style_depth;
    // Expat passes names and values alternately, ending with a null name.
    for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
        std::string_view attr_ns;
        const std::string attr = lower(local_name(a[0], attr_ns));
        const std::string_view value(a[1]);
        if (attr.starts_with("on")) return c->refuse(kEvent);
        // The namespace is ignored here, so a prefixed xlink:href is held to the same rule as a
        // plain href.
        if (attr == "href" || attr == "src") {
            if (!is_local_reference(value)) return c->refuse(kExternal);
        }
        // Attributes the renderer reads (no namespace or the SVG one) are CSS values to it.
        if (attr_ns.empty() || attr_ns == kSvgNamespace) {
            const std::string v = lower(value);
            // Tested before the search for url(, because a CSS escape can spell those letters in a
            // way that a plain text search does not match.
            if (v.find('\\') != std::string::npos) return c->refuse(kEscape);
            if (auto p = css_problem(v)) return c->refuse(*p);
        }
    }
}

void on_end(void* user, const XML_Char* name) {
    auto* c = static_cast<Check*>(user);
    std::string_view ns;
    if (lower(local_name(name, ns)) != "style" || c->style_depth == 0) return;
    // With nested style elements, the text is judged once, when the outermost one closes.
    if (--c->style_depth > 0) return;
    const std::string css = lower(c->style_text);
    c->style_text.clear();
    if (css.find('\\') != std::string::npos) return c->refuse(kEscape);
    if (auto p = css_problem(css)) c->refuse(*p);
}

void on_text(void* user, const XML_Char* s, int len) {
    auto* c = static_cast<Check*>(user);
    // Expat may split one run of text over several calls, and the pieces are not null-terminated.
    // Joining them first lets a url( cut in two be found.
    if (c->style_depth > 0) c->style_text.append(s, static_cast<std::size_t>(len));
}

void on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
               const XML_Char*, const XML_Char*) {
    // Refusing at the declaration stops the parse before the entity can be expanded in the
    // content.
    static_cast<Check*>(user)->refuse(kEntity);
}

void on_doctype(void* user, const XML_Char*, const XML_Char* sysid, const XML_Char*, int) {
    // A doctype without a system identifier passes; entities declared inside it still reach
    // on_entity.
    if (sysid != nullptr) static_cast<Check*>(user)->refuse(kExternal);
}

void on_instruction(void* user, const XML_Char* target, const XML_Char*) {
    if (lower(target) == "xml-stylesheet") static_cast<Check*>(user)->refuse(kExternal);
}

int on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
}

}  // namespace

std::optional<std::string> svg_safety_problem(std::string_view document) {
    // The plain text first: these catch the obvious cases whatever the markup around them.
    const std::string text = lower(document);
    if (text.find("<script") != std::string::npos) return kScript;
    for (const char* pattern : {"href=\"http", "href='http", "href=\"//"}) {
        if (text.find(pattern) != std::string::npos) return kExternal;
    }

    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, kSeparator),
                                                                                   XML_ParserFree);
    if (!parser) return std::string("parse failed: out of memory");
    Check check;
    check.parser = parser.get();
    XML_SetUserData(parser.get(), &check);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetEntityDeclHandler(parser.get(), on_entity);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
    XML_SetExternalEntityRefHandler(parser.get(), on_external_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // XML_TRUE marks this as the last piece, so a document that breaks off early is an error.
    const auto status = XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
    // Stopping the parser also makes XML_Parse report failure, so the recorded reason has to be
    // looked at before the status.
    if (check.problem) return check.problem;
    if (status != XML_STATUS_OK) {
        char line[24];
        const auto r = std::to_chars(line, line + sizeof line, XML_GetCurrentLineNumber(parser.get()));
        return "parse failed: " + std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
               std::string(line, r.ptr);
    }
    return std::nullopt;
}

}  // namespace corlith::adapters::watermark
