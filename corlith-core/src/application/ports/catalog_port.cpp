/*
 * Provides the catalog operations that can be built from the port's other virtual calls, plus text
 * forms for group ids and sort fields. Settings pass through JSON text in both directions, and
 * errors from the underlying calls are returned unchanged.
 */
#include "application/ports/catalog_port.hpp"

#include <array>
#include <charconv>

#include "domain/edit/settings_loader.hpp"

namespace corlith::ports {

CatalogResult<void> CatalogPort::save_edit_settings(ImageId id, const edit::EditSettings& settings) {
    auto text = edit::serialize_edit_settings_json(settings);
    if (!text) return std::unexpected(CatalogError::database("Edit settings serialization failed: " + text.error()));
    return save_settings_json(id, *text);
}

// Keeps two outcomes apart: no stored text gives an empty optional, while text that fails to parse
// gives a database error.
CatalogResult<std::optional<edit::EditSettings>> CatalogPort::load_edit_settings(ImageId id) {
    auto text = load_settings_json(id);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<edit::EditSettings>{};
    auto settings = edit::parse_edit_settings_json(**text);
    if (!settings) return std::unexpected(CatalogError::database(settings.error().message()));
    return std::optional<edit::EditSettings>(std::move(*settings));
}

CatalogResult<std::optional<CatalogEntry>> CatalogPort::find_catalog_entry_by_path(const std::filesystem::path& path) {
    CatalogQuery query;
    query.folder = path.string();
    auto entries = search_catalog_entries(query);
    if (!entries) return std::unexpected(entries.error());
    for (CatalogEntry& e : *entries) {
        // The search only supplies candidates; this exact comparison decides, and the first match
        // wins.
        if (e.file_path == path) return std::optional<CatalogEntry>(std::move(e));
    }
    return std::optional<CatalogEntry>{};
}

CatalogResult<void> CatalogPort::save_image_edits(ImageId id, std::string_view settings_json,
                                                  std::string_view history_json) {
    // A failed settings write returns before the history is touched.
    if (auto saved = save_settings_json(id, settings_json); !saved) return saved;
    return save_command_history(id, history_json);
}

// Id 12 becomes "grp_12".
std::string group_id_text(GroupId id) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, id);
    return "grp_" + std::string(buf, res.ptr);
}

namespace {
constexpr const auto& sort_names = json::Enum<CatalogSortField>::names;
}

// The value is used as an index without a range check, so names must follow the enumerators'
// order, counted from zero.
std::string_view catalog_sort_field_name(CatalogSortField field) {
    return sort_names[static_cast<std::size_t>(field)];
}

// The inverse of catalog_sort_field_name. Matching is exact and case-sensitive; unknown text gives
// nullopt.
std::optional<CatalogSortField> parse_catalog_sort_field(std::string_view text) {
    for (std::size_t i = 0; i < sort_names.size(); ++i) {
        if (sort_names[i] == text) return static_cast<CatalogSortField>(i);
    }
    return std::nullopt;
}

}  // namespace corlith::ports
