/*
 * Describes to the JSON layer how an export profile and its watermark layers are laid out, and
 * reads a profile from JSON text. Each Record lists a type's members under their JSON keys, and
 * each Variant lists the names of its alternatives. The tables build on each other, from the small
 * resize and watermark records up to the profile at the end. read_export_profile_argument passes
 * the text to the generic reader and only rewords its error.
 */
#include "application/ports/export_records.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {

using D = Presence;
namespace p = corlith::ports;

// A choice without settings still needs a Record, so its field list is an empty tuple.
template <> struct Record<p::ResizeOriginal> {
    static constexpr std::string_view name = "Original";
    static constexpr auto fields = std::tuple{};
};
template <> struct Record<p::ResizeByPixels> {
    static constexpr std::string_view name = "ByPixels";
    // The key strings stand apart from the member pointers, so renaming a C++ member leaves the
    // JSON key as it was, while changing a string changes the format.
    static constexpr auto fields = std::tuple{
        field<&p::ResizeByPixels::width>("width"),
        field<&p::ResizeByPixels::height>("height"),
    };
};
template <> struct Record<p::ResizeByPercentage> {
    static constexpr std::string_view name = "ByPercentage";
    static constexpr auto fields = std::tuple{field<&p::ResizeByPercentage::percent>("percent")};
};
template <> struct Record<p::ResizeByLongEdge> {
    static constexpr std::string_view name = "ByLongEdge";
    static constexpr auto fields = std::tuple{field<&p::ResizeByLongEdge::pixels>("pixels")};
};
template <> struct Variant<p::ProfileResize> {
    static constexpr std::string_view name = "ProfileResize";
    // These repeat the name of each of the four records above, in the same order; keep the two in
    // step when adding or renaming a choice.
    static constexpr std::array<std::string_view, 4> names{"Original", "ByPixels", "ByPercentage", "ByLongEdge"};
};

template <> struct Record<p::WatermarkText> {
    static constexpr std::string_view name = "Text";
    static constexpr auto fields = std::tuple{
        field<&p::WatermarkText::text>("text"),
        field<&p::WatermarkText::font_size>("font_size"),
    };
};
template <> struct Record<p::WatermarkRaster> {
    static constexpr std::string_view name = "Raster";
    // The path is given the PathText codec explicitly through field_as, as it is in the Svg
    // record, instead of the codec plain field would pick for the member's type.
    static constexpr auto fields = std::tuple{field_as<&p::WatermarkRaster::path, PathText>("path")};
};
template <> struct Record<p::WatermarkSvg> {
    static constexpr std::string_view name = "Svg";
    static constexpr auto fields = std::tuple{field_as<&p::WatermarkSvg::path, PathText>("path")};
};
template <> struct Variant<p::WatermarkSource> {
    static constexpr std::string_view name = "WatermarkSource";
    static constexpr std::array<std::string_view, 3> names{"Text", "Raster", "Svg"};
};

template <> struct Record<p::WatermarkOffset> {
    static constexpr std::string_view name = "WatermarkOffset";
    static constexpr auto fields = std::tuple{
        field<&p::WatermarkOffset::x>("x"),
        field<&p::WatermarkOffset::y>("y"),
    };
};

template <> struct Record<p::WatermarkSingle> {
    static constexpr std::string_view name = "Single";
    static constexpr auto fields = std::tuple{};
};
template <> struct Record<p::WatermarkTile> {
    static constexpr std::string_view name = "Tile";
    static constexpr auto fields = std::tuple{
        field<&p::WatermarkTile::horizontal_gap>("horizontal_gap"),
        field<&p::WatermarkTile::vertical_gap>("vertical_gap"),
    };
};
template <> struct Variant<p::WatermarkTiling> {
    static constexpr std::string_view name = "WatermarkTiling";
    // Single carries no members and Tile carries its two gaps, so the gaps exist only where the
    // mark is repeated.
    static constexpr std::array<std::string_view, 2> names{"Single", "Tile"};
};

template <> struct Record<p::WatermarkLayer> {
    static constexpr std::string_view name = "WatermarkLayer";
    // None of the six members is marked Optional or Defaulted, unlike the last two of
    // ExportProfile.
    static constexpr auto fields = std::tuple{
        field<&p::WatermarkLayer::source>("source"),
        field<&p::WatermarkLayer::opacity>("opacity"),
        field<&p::WatermarkLayer::scale>("scale"),
        field<&p::WatermarkLayer::position>("position"),
        field<&p::WatermarkLayer::offset>("offset"),
        field<&p::WatermarkLayer::tiling>("tiling"),
    };
};

// The array form may leave off the two trailing members, which take their defaults.
template <> struct Record<p::ExportProfile> {
    static constexpr std::string_view name = "ExportProfile";
    // Because leaving members off works only from the end, a new defaulted member belongs after
    // these, and reordering the list would change the meaning of the array form.
    static constexpr auto fields = std::tuple{
        field<&p::ExportProfile::name>("name"),
        field<&p::ExportProfile::format>("format"),
        field<&p::ExportProfile::quality>("quality"),
        field<&p::ExportProfile::filename_template>("filename_template"),
        field<&p::ExportProfile::collision_policy>("collision_policy"),
        field<&p::ExportProfile::resize>("resize", D::Defaulted),
        field<&p::ExportProfile::watermark_layers>("watermark_layers", D::Defaulted),
    };
};

}  // namespace corlith::json

// Only the two types that the header declares with CORLITH_EDIT_JSON_CODEC are defined here; the
// smaller records serve as their parts. These lines stay below the Record specializations they
// depend on.
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::WatermarkLayer)
CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::ExportProfile)

namespace corlith::ports {

// Values are returned as the reader produced them, with no further range check here.
std::expected<ExportProfile, std::string> read_export_profile_argument(std::string_view text) {
    auto profile = json::read_text<ExportProfile>(text);
    if (!profile) return std::unexpected("Invalid export profile JSON: " + profile.error());
    return profile;
}

}  // namespace corlith::ports
