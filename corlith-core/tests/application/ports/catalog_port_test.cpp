#include "application/ports/catalog_port.hpp"

#include <gtest/gtest.h>

namespace corlith::ports {
namespace {

TEST(CatalogError, DisplayTexts) {
    EXPECT_EQ(CatalogError::database("disk I/O error").display(), "Database error: disk I/O error");
    EXPECT_EQ(CatalogError::not_found(image::image_id_text(42)).display(), "Not found: img_42");
    EXPECT_EQ(CatalogError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)).display(),
              "IO error: No such file or directory");
}

TEST(CatalogIds, TextForms) {
    EXPECT_EQ(group_id_text(3), "grp_3");
    EXPECT_EQ(group_id_text(0), "grp_0");
    EXPECT_EQ(image::image_id_text(18446744073709551615ull), "img_18446744073709551615");
}

TEST(CatalogSortField, NamesRoundTripAndUnknownIsRefused) {
    const std::vector<std::pair<CatalogSortField, std::string_view>> names = {
        {CatalogSortField::CaptureTime, "capture_time"}, {CatalogSortField::ImportTime, "import_time"},
        {CatalogSortField::FileName, "file_name"},       {CatalogSortField::ModifiedTime, "modified_time"},
        {CatalogSortField::Rating, "rating"},            {CatalogSortField::Flag, "flag"},
        {CatalogSortField::ColorLabel, "color_label"},
    };
    for (const auto& [field, name] : names) {
        EXPECT_EQ(catalog_sort_field_name(field), name);
        EXPECT_EQ(parse_catalog_sort_field(name), field);
    }
    EXPECT_EQ(parse_catalog_sort_field("Rating"), std::nullopt);
    EXPECT_EQ(parse_catalog_sort_field(""), std::nullopt);
}

}  // namespace
}  // namespace corlith::ports
