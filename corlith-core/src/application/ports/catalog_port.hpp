// The editing core's view of the catalog store. Implementations are shared between worker threads
// and serialise their own use of the database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/catalog_error.hpp"
#include "application/ports/catalog_records.hpp"
#include "domain/edit/edit_settings.hpp"

namespace corlith::ports {

template <class T>
using CatalogResult = std::expected<T, CatalogError>;

class CatalogPort {
public:
    virtual ~CatalogPort() = default;

    [[nodiscard]] virtual CatalogResult<void> migrate_catalog_schema() = 0;
    [[nodiscard]] virtual CatalogResult<std::vector<CatalogEntry>> import_catalog_paths(const std::filesystem::path& folder,
                                                                          bool recursive) = 0;
    [[nodiscard]] virtual CatalogResult<std::vector<CatalogEntry>> search_catalog_entries(const CatalogQuery& query) = 0;
    [[nodiscard]] virtual CatalogResult<std::optional<CatalogEntry>> load_catalog_entry(ImageId id) = 0;
    [[nodiscard]] virtual CatalogResult<void> save_thumbnail(ImageId id, const std::vector<std::uint8_t>& jpeg) = 0;
    [[nodiscard]] virtual CatalogResult<std::optional<std::vector<std::uint8_t>>> load_thumbnail(ImageId id) = 0;
    // Each change that is present is written: a rating, a colour label or none, a flag or neutral.
    [[nodiscard]] virtual CatalogResult<void> set_image_label_field(ImageId id, std::optional<std::uint8_t> rating,
                                                      std::optional<std::optional<std::uint8_t>> color_label,
                                                      std::optional<std::optional<bool>> flag) = 0;
    [[nodiscard]] virtual CatalogResult<void> save_settings_json(ImageId id, std::string_view json) = 0;
    [[nodiscard]] virtual CatalogResult<std::optional<std::string>> load_settings_json(ImageId id) = 0;
    // Provided on top of the two text operations: the record as its stored JSON text.
    [[nodiscard]] virtual CatalogResult<void> save_edit_settings(ImageId id, const edit::EditSettings& settings);
    [[nodiscard]] virtual CatalogResult<std::optional<edit::EditSettings>> load_edit_settings(ImageId id);
    [[nodiscard]] virtual CatalogResult<void> save_command_history(ImageId id, std::string_view json) = 0;
    [[nodiscard]] virtual CatalogResult<std::optional<std::string>> load_latest_command_history(ImageId id) = 0;
    [[nodiscard]] virtual CatalogResult<std::uint64_t> count_images() = 0;
    [[nodiscard]] virtual CatalogResult<std::vector<std::filesystem::path>> list_catalog_folders() = 0;
    [[nodiscard]] virtual CatalogResult<void> remove_catalog_image(ImageId id) = 0;
    [[nodiscard]] virtual CatalogResult<std::uint64_t> clear_catalog_images() = 0;
    // The id of the group the primary belongs to afterwards.
    [[nodiscard]] virtual CatalogResult<GroupId> ensure_image_group(ImageId primary,
                                                      const std::vector<ImageId>& members) = 0;
    [[nodiscard]] virtual CatalogResult<std::optional<AssetGroup>> group_exists(GroupId id) = 0;
    [[nodiscard]] virtual CatalogResult<std::vector<AssetGroup>> list_group_ids() = 0;
    [[nodiscard]] virtual CatalogResult<void> set_group_primary(GroupId group, ImageId image) = 0;
    [[nodiscard]] virtual CatalogResult<void> set_stack_state(GroupId group, bool expanded) = 0;

    // The entry whose stored path is exactly this one, or nothing. Provided on top of the search.
    [[nodiscard]] virtual CatalogResult<std::optional<CatalogEntry>> find_catalog_entry_by_path(
        const std::filesystem::path& path);
    // The edits of one image: its settings text replaces the stored one and its history text becomes
    // its only history row. The store writes both in one transaction; the body provided here writes
    // the settings, then the history.
    [[nodiscard]] virtual CatalogResult<void> save_image_edits(ImageId id, std::string_view settings_json,
                                                               std::string_view history_json);
};

}  // namespace corlith::ports
