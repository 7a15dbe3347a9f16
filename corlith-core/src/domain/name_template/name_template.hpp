// The two placeholders of export and watermark templates, and portable file names made from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/model/export_records.hpp"

namespace corlith::name_template {

using model::NameTemplateContext;

struct DestinationNameError {
    enum class Kind : std::uint8_t { BlankTemplate, EmptyName, ReservedName };
    Kind kind = Kind::EmptyName;
    std::string name;  // ReservedName: the name before cleaning

    // The text an export error carries: "filename template resolved to a blank name",
    // "resolved filename is empty", or the reserved name before cleaning.
    std::string message() const;
    bool operator==(const DestinationNameError&) const = default;
};

struct SanitizedName {
    std::string name;
    bool reserved = false;
};

// Every "{image_name}" becomes the image name, then every "{date}" (also one brought in by the
// image name) the date as YYYY-MM-DD. Nothing else in the template means anything.
std::string render_name_template(std::string_view name_template, const NameTemplateContext& context);

// The date as "%Y-%m-%d" with a four-digit year.
std::string format_date(const std::chrono::year_month_day& date);

// With a template: expanded, trimmed of Unicode white space, cleaned; without one the default
// stem as it stands, cleaned. The extension, when not empty, follows after a full stop unchecked.
[[nodiscard]] std::expected<std::string, DestinationNameError> resolve_destination_name(
    std::string_view default_stem, std::string_view extension, const std::optional<std::string>& name_template,
    const NameTemplateContext& context);

// Characters Windows forbids become "_", trailing full stops and spaces go; EmptyName when nothing
// is left. Invalid UTF-8 sequences become U+FFFD, so the result is always valid text.
[[nodiscard]] std::expected<SanitizedName, DestinationNameError> sanitize_file_name(std::string_view name);

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 as the part before the first full stop, any letter
// case, trailing spaces ignored.
bool is_reserved_device_name(std::string_view name);

}  // namespace corlith::name_template
