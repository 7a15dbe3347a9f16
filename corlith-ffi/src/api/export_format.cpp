/*
 * Turns a format name into an encoder choice by lower-casing it through ICU and comparing it with
 * a fixed list of names.
 */
#include "api/export_format.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corlith::api {

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the system language: under Turkish rules
    // "TIFF" would get a dotless i and match nothing.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::expected<ExportFormatChoice, std::string> export_format_for(std::string_view format, std::uint8_t quality) {
    const std::string lower = unicode_lower(format);
    using ports::ExportFormat;
    if (lower == "jpg" || lower == "jpeg") return ExportFormatChoice{ExportFormat::Jpeg, quality};
    // The caller's quality is ignored for this format and for TIFF.
    if (lower == "png") return ExportFormatChoice{ExportFormat::Png, 8};
    if (lower == "tif" || lower == "tiff") return ExportFormatChoice{ExportFormat::Tiff, 8};
    if (lower == "webp") return ExportFormatChoice{ExportFormat::Webp, quality};
    return std::unexpected("Unsupported export format: " + lower);
}

}  // namespace corlith::api
