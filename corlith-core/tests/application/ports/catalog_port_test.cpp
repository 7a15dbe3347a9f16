/*
 * Fixes the exact texts that port errors, loader errors and ids turn into, and the mapping between
 * catalog sort fields and their names. Errors are built through their factory functions and
 * compared as whole strings, so a changed prefix or detail shows up here. Sort fields are checked
 * in both directions, from value to name and back.
 */
#include "application/ports/catalog_port.hpp"

#include "application/ports/preset_store_port.hpp"
#include "application/ports/xmp_converter_port.hpp"
#include "domain/edit/settings_loader.hpp"

#include <gtest/gtest.h>

namespace corlith::ports {
namespace {

// The error texts of the catalog, preset and XMP ports and of the stored-settings loader.
TEST(PortErrors, DisplayTexts) {
    // Each row owns the produced text, so nothing depends on the temporary error objects once the
    // table is built; the expected side can be a plain pointer because it points to literals.
    struct Row {
        std::string shown;
        const char* expected;
    };
    // A loader message can become the detail of a catalog error: version 2 gives the loader's
    // sentence with "Database error: " in front. The other version, 4294967295, is the largest
    // unsigned 32-bit value and must not turn negative.
    const Row rows[] = {
        {CatalogError::database("disk I/O error").display(), "Database error: disk I/O error"},
        {CatalogError::not_found(image::image_id_text(42)).display(), "Not found: img_42"},
        {CatalogError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)).display(),
         "IO error: No such file or directory"},
        {CatalogError::database(edit::SettingsLoadError::unsupported_version(2).message()).display(),
         "Database error: Unsupported schema version 2 (this build supports up to 1)"},
        {PresetStoreError::database("database is locked").display(), "Database error: database is locked"},
        {PresetStoreError::not_found("preset " + preset_id_text(12)).display(), "Not found: preset prs_12"},
        {edit::SettingsLoadError::invalid_json("EOF while parsing a value at line 1 column 0").message(),
         "Invalid settings JSON: EOF while parsing a value at line 1 column 0"},
        {edit::SettingsLoadError::unsupported_version(4294967295u).message(),
         "Unsupported schema version 4294967295 (this build supports up to 1)"},
        {edit::SettingsLoadError::unexpected_shape("a number").message(), "Unexpected settings shape: a number"},
        {XmpError::parse("not well-formed (invalid token)").display(), "XMP parse error: not well-formed (invalid token)"},
        {XmpError::write("x").display(), "XMP write error: x"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.shown, r.expected);
}

TEST(CatalogIds, TextForms) {
    EXPECT_EQ(group_id_text(3), "grp_3");
    // Zero is formatted like other numbers, not treated as an absent id.
    EXPECT_EQ(group_id_text(0), "grp_0");
    EXPECT_EQ(image::image_id_text(18446744073709551615ull), "img_18446744073709551615");
}

TEST(CatalogSortField, NamesRoundTripAndUnknownIsRefused) {
    // A sort field added to the enum is not covered until it gets a row here.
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
    // Matching is case-sensitive, and an empty name gives no default field.
    EXPECT_EQ(parse_catalog_sort_field("Rating"), std::nullopt);
    EXPECT_EQ(parse_catalog_sort_field(""), std::nullopt);
}

}  // namespace
}  // namespace corlith::ports
