// The records that cross the catalog port: entries, the search request and stacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/image/image_info.hpp"

namespace corlith::ports {

using corlith::image::ImageId;
using GroupId = std::int64_t;

// "grp_" followed by the decimal number (image ids use corlith::image::image_id_text).
std::string group_id_text(GroupId id);

struct CatalogEntry {
    ImageId image_id = 0;
    std::filesystem::path file_path;
    std::string file_name;
    std::uint64_t file_size = 0;
    corlith::image::ImageInfo metadata;
    std::uint8_t rating = 0;
    std::optional<std::uint8_t> color_label;
    std::optional<bool> flag;  // true picked, false rejected, absent neutral
    std::int64_t last_modified = 0;
    std::int64_t imported_at = 0;
    std::int64_t capture_time = 0;
    bool capture_time_fallback = false;

    bool operator==(const CatalogEntry&) const = default;
};

enum class CatalogSortField : std::uint8_t {
    CaptureTime,
    ImportTime,
    FileName,
    ModifiedTime,
    Rating,
    Flag,
    ColorLabel,
};

// "capture_time", "import_time", "file_name", "modified_time", "rating", "flag", "color_label".
std::string_view catalog_sort_field_name(CatalogSortField field);
std::optional<CatalogSortField> parse_catalog_sort_field(std::string_view text);

struct CatalogQuery {
    std::optional<std::string> text;  // an FTS5 query expression over file names and paths
    std::optional<std::uint8_t> min_rating;
    std::optional<std::uint8_t> color_label;
    std::optional<bool> flag;
    std::optional<std::string> folder;
    std::optional<std::int64_t> limit;  // negative: no limit
    std::optional<CatalogSortField> sort;
    bool sort_descending = false;

    bool operator==(const CatalogQuery&) const = default;
};

struct AssetGroup {
    GroupId group_id = 0;
    std::int64_t primary_image_id = 0;
    std::vector<std::int64_t> member_image_ids;  // without the primary, ascending
    bool expanded = false;

    bool operator==(const AssetGroup&) const = default;
};

}  // namespace corlith::ports
