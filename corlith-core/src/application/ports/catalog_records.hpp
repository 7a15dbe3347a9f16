// The records that cross the catalog port: entries, the search request and stacks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/edit/json_boundary.hpp"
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

// A search of the catalog; each member with a value adds one condition.
struct CatalogQuery {
    std::optional<std::string> text;  // searched in file names and paths
    std::optional<std::uint8_t> min_rating;
    std::optional<std::uint8_t> color_label;
    std::optional<bool> flag;            // true picked, false rejected
    std::optional<std::string> folder;   // file paths beginning with this text
    std::optional<std::uint64_t> limit;  // at most this many entries
    std::optional<CatalogSortField> sort;  // none: by import time, newest first
    bool sort_descending = false;

    bool operator==(const CatalogQuery&) const = default;
};

// "Invalid query JSON: " and the reader's message.
[[nodiscard]] std::expected<CatalogQuery, std::string> read_catalog_query_argument(std::string_view text);

struct AssetGroup {
    GroupId group_id = 0;
    std::int64_t primary_image_id = 0;
    std::vector<std::int64_t> member_image_ids;  // without the primary, ascending
    bool expanded = false;

    bool operator==(const AssetGroup&) const = default;
};

}  // namespace corlith::ports

template <> struct corlith::json::Enum<corlith::ports::CatalogSortField> {
    static constexpr std::array<std::string_view, 7> names{
        "capture_time", "import_time", "file_name", "modified_time", "rating", "flag", "color_label",
    };
};

CORLITH_EDIT_JSON_CODEC(corlith::ports::CatalogQuery);
