// The import destination template: the text with the tokens {date}, {base_name} and {ext} that lays
// out where each imported file goes under the destination root.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/errors/core_errors.hpp"

namespace corlith::import {

struct TemplateSegment {
    enum class Kind : std::uint8_t { Literal, Date, BaseName, Ext };
    Kind kind = Kind::Literal;
    std::string text;  // Literal
    bool operator==(const TemplateSegment&) const = default;
};

using DestinationTemplate = std::vector<TemplateSegment>;

// Tokens are exactly "{date}", "{base_name}" and "{ext}"; a "}" outside a token is text, and there
// is no escape for a literal brace.
[[nodiscard]] std::expected<DestinationTemplate, errors::TemplateError> parse_destination_template(std::string_view text);

// What a file contributes to its destination: its name split at the last "." (case kept; no "."
// gives the whole name and an empty extension), and the day it is imported on.
struct TemplateContext {
    std::string base_name;
    std::string ext;
    std::chrono::year_month_day date;
    bool operator==(const TemplateContext&) const = default;
};

TemplateContext template_context(std::string_view file_name, std::chrono::year_month_day date);

// The segments run together: the date as YYYY-MM-DD, the rest as they are; "/" makes subfolders.
std::string render_destination(const DestinationTemplate& tmpl, const TemplateContext& context);

// The rendered text as a lexically normal path relative to the destination root (empty for the
// root itself), or nothing when it is absolute or climbs out of the root: a template is user
// input and must not place files anywhere else.
std::optional<std::filesystem::path> destination_inside_root(std::string_view rendered);

}  // namespace corlith::import
