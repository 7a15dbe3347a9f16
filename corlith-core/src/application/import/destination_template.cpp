/*
 * Turns a destination template into a relative path for one file. The text is parsed once into
 * literal and token segments, which are then rendered with the file's name parts and the date.
 * Rendering inserts names unchecked, so its result has to pass destination_inside_root before it
 * is joined to the root.
 */
#include "application/import/destination_template.hpp"

#include <charconv>

namespace corlith::import {

std::expected<DestinationTemplate, errors::TemplateError> parse_destination_template(std::string_view text) {
    DestinationTemplate out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        // Text before the next brace, or up to the end when there is none, becomes a literal. For
        // "a/{date}" that is "a/" with open at 2; close is then 7, the token has 4 characters and
        // pos moves to 8.
        if (open != pos) {
            const std::size_t end = open == std::string_view::npos ? text.size() : open;
            out.push_back({TemplateSegment::Kind::Literal, std::string(text.substr(pos, end - pos))});
            if (open == std::string_view::npos) break;
        }
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) return std::unexpected(errors::TemplateError::unclosed());
        const std::string_view token = text.substr(open + 1, close - open - 1);
        if (token == "date") {
            out.push_back({TemplateSegment::Kind::Date, {}});
        } else if (token == "base_name") {
            out.push_back({TemplateSegment::Kind::BaseName, {}});
        } else if (token == "ext") {
            out.push_back({TemplateSegment::Kind::Ext, {}});
        } else {
            return std::unexpected(errors::TemplateError::unknown_token(std::string(token)));
        }
        pos = close + 1;
    }
    return out;
}

TemplateContext template_context(std::string_view file_name, std::chrono::year_month_day date) {
    // "a.b.JPG" gives "a.b" and "JPG"; ".hidden" gives an empty base name and "hidden".
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return {std::string(file_name), {}, date};
    return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot + 1)), date};
}

namespace {

void append_padded(std::string& out, long value, int width) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    // Zeros go in ahead of the digits, so 7 at width 2 becomes "07"; a longer value is not cut.
    for (long n = end - buf; n < width; ++n) out.push_back('0');
    out.append(buf, end);
}

}  // namespace

std::string render_destination(const DestinationTemplate& tmpl, const TemplateContext& context) {
    std::string out;
    for (const TemplateSegment& s : tmpl) {
        switch (s.kind) {
            case TemplateSegment::Kind::Literal: out += s.text; break;
            case TemplateSegment::Kind::Date:
                append_padded(out, static_cast<int>(context.date.year()), 4);
                out.push_back('-');
                append_padded(out, static_cast<long>(static_cast<unsigned>(context.date.month())), 2);
                out.push_back('-');
                append_padded(out, static_cast<long>(static_cast<unsigned>(context.date.day())), 2);
                break;
            case TemplateSegment::Kind::BaseName: out += context.base_name; break;
            case TemplateSegment::Kind::Ext: out += context.ext; break;
        }
    }
    return out;
}

std::optional<std::filesystem::path> destination_inside_root(std::string_view rendered) {
    const std::filesystem::path p(rendered);
    if (p.has_root_path()) return std::nullopt;
    // Normalizing works on the text alone and does not resolve symbolic links. It folds "a/../b"
    // to "b" and "a/.." to ".", which stands for the root itself.
    std::filesystem::path normal = p.lexically_normal();
    if (normal == ".") return std::filesystem::path();
    // In a normalized relative path, ".." can remain only at the front, so the first component is
    // enough: "a/../../b" becomes "../b" and is refused.
    if (!normal.empty() && *normal.begin() == "..") return std::nullopt;
    return normal;
}

}  // namespace corlith::import
