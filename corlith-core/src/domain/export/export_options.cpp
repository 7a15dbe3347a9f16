/*
 * Copies a profile's export settings into the options of a run, checking the quality before
 * anything else and replacing it for lossless formats; a refused value can be turned into a
 * message.
 */
#include "domain/export/export_options.hpp"

#include <array>
#include <charconv>
#include <string>

namespace corlith::exporting {

std::expected<model::ExportOptions, std::uint8_t> export_options_from_profile(const model::ExportProfile& profile) {
    if (profile.quality > 100) return std::unexpected(profile.quality);
    model::ExportOptions out;
    out.filename_template = profile.filename_template;
    out.watermark_layers = profile.watermark_layers;
    out.resize = profile.resize;
    out.format = profile.format;
    const bool lossless = profile.format == model::ExportFormat::Png || profile.format == model::ExportFormat::Tiff;
    out.quality = lossless ? 8 : profile.quality;
    out.collision_policy = profile.collision_policy;
    return out;
}

std::string quality_error_text(std::uint8_t quality) {
    // A std::uint8_t needs at most three digits, and to_chars writes no terminator, so r.ptr marks
    // the end of the text.
    std::array<char, 4> digits{};
    const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), quality);
    return "Encoder quality " + std::string(digits.data(), r.ptr) + " is out of range (0-100)";
}

}  // namespace corlith::exporting
