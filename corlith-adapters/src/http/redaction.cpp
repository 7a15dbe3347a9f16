/*
 * Replaces secrets in a text with a marker before the text is passed on. Adding a secret stores
 * the spellings it may take in raw text, form data, URLs and JSON; applying then finds all of
 * these in one pass over the original text, merges overlaps and rebuilds the text around them.
 */
#include "http/redaction.hpp"

#include <algorithm>
#include <utility>

#include "http/url_encoding.hpp"

namespace corlith::http {
namespace {

// The content of a JSON string as writers escape it; with `slash`, "/" as "\/" too.
std::string json_escaped(std::string_view text, bool slash) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: as negative chars, UTF-8 bytes from 0x80 up would fall into the
    // control character branch.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '/':
                if (slash) out += "\\/";
                else out += '/';
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

Redaction::Redaction(std::initializer_list<std::string_view> secrets) {
    for (std::string_view s : secrets) add(s);
}

void Redaction::add(std::string_view secret) {
    // An empty form would match everywhere, and apply calls front() and back() on each form.
    if (secret.empty()) return;
    const NameValue pair{"", std::string(secret)};
    std::string form = form_encode(std::span<const NameValue>(&pair, 1)).substr(1);  // without the "="
    for (std::string f : {std::string(secret), std::move(form), percent_encode(secret), json_escaped(secret, false),
                          json_escaped(secret, true)}) {
        if (std::find(forms_.begin(), forms_.end(), f) == forms_.end()) forms_.push_back(std::move(f));
    }
}

std::string Redaction::apply(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) of each occurrence
    for (const std::string& f : forms_) {
        // Stepping by one also finds overlapping matches: "-a-" occurs in "-a-a-" at 0 and 2, and
        // the merge below turns both into one marker.
        for (std::size_t at = text.find(f); at != std::string_view::npos; at = text.find(f, at + 1)) {
            const std::size_t end = at + f.size();
            // A match inside a longer run of letters and digits is left alone: "abc" is replaced
            // in "x=abc" but not in "xabc". An edge of the form that is not alphanumeric skips
            // this test on its side.
            const bool glued_before = is_alnum(f.front()) && at > 0 && is_alnum(text[at - 1]);
            const bool glued_after = is_alnum(f.back()) && end < text.size() && is_alnum(text[end]);
            if (!glued_before && !glued_after) spans.emplace_back(at, end);
        }
    }
    if (spans.empty()) return std::string(text);
    std::sort(spans.begin(), spans.end());
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < spans.size();) {
        // Overlapping occurrences become one marker, so no piece of either is left standing.
        auto [begin, end] = spans[i];
        for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
        out.append(text.substr(done, begin - done));
        out.append(kRedacted);
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace corlith::http
