/*
 * Checks how the text of a path yields an extension, a file kind and a stem, and which extensions
 * count as decodable or belong in the catalog. One table sends each path through all the extension
 * checks; a second test pins the order of the decodable list.
 */
#include "domain/file_kind/file_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corlith::file_kind {
namespace {

TEST(FileKind, ExtensionsOfPaths) {
    // Only the last dot of the last path component counts, and a leading dot starts a name, not an
    // extension. "a." has an empty extension, which differs from having none. Lower-casing touches
    // ASCII only, so the two bytes of É stay, and a byte that is not UTF-8 gives nothing.
    const struct {
        const char* path;
        std::optional<std::string> lower;
        bool decodable;
        bool catalog;
        FileKind kind;
    } cases[] = {
        {"IMG_1.CR2", "cr2", true, true, FileKind::Raw},
        {"/x/y/a.Jpeg", "jpeg", true, true, FileKind::Jpeg},
        {"a.txt.NEF", "nef", true, true, FileKind::Raw},
        {"photo.tif", "tif", true, true, FileKind::Other},
        {"b.HEIC", "heic", false, true, FileKind::Other},
        {"a.jpg.txt", "txt", false, false, FileKind::Other},
        {"a.", "", false, false, FileKind::Other},
        {".jpg", std::nullopt, false, false, FileKind::Other},
        {"noext", std::nullopt, false, false, FileKind::Other},
        {"..", std::nullopt, false, false, FileKind::Other},
        {"dir.jpg/", std::nullopt, false, false, FileKind::Other},
        {"/a.b/c", std::nullopt, false, false, FileKind::Other},
        {"x/.hidden.png", "png", true, true, FileKind::Other},
        {"a.JP\xC3\x89G", "jp\xC3\x89g", false, false, FileKind::Other},
        {"a.\xFF", std::nullopt, false, false, FileKind::Other},
    };
    for (const auto& c : cases) {
        const auto lower = lower_extension(c.path);
        EXPECT_EQ(lower, c.lower) << c.path;
        // The guard makes a path without an extension count as neither, and keeps the empty
        // optional from being read.
        EXPECT_EQ(lower && is_decodable_extension(*lower), c.decodable) << c.path;
        EXPECT_EQ(lower && is_catalog_extension(*lower), c.catalog) << c.path;
        EXPECT_EQ(classify(c.path), c.kind) << c.path;
    }
    // The bytes as written, only the case changed by lower_extension.
    EXPECT_EQ(extension("x/a.JPG"), "JPG");
    EXPECT_EQ(extension("a.\xFF"), "\xFF");
}

TEST(FileKind, ListsAndStems) {
    const auto decodable = decodable_extensions();
    ASSERT_EQ(decodable.size(), 15u);
    EXPECT_EQ(decodable[0], "jpg");
    EXPECT_EQ(decodable[4], "tif");
    for (std::size_t i = 0; i < kRawExtensions.size(); ++i) {
        // The RAW names follow the first five in their own order, so a format added before them
        // shifts these indexes.
        EXPECT_EQ(decodable[5 + i], kRawExtensions[i]);
        EXPECT_TRUE(is_raw_extension(kRawExtensions[i]));
    }
    EXPECT_FALSE(is_raw_extension("CR2"));  // callers lower-case first
    EXPECT_FALSE(is_raw_extension("jpg"));

    EXPECT_EQ(stem("IMG_0042.CR2"), "img_0042");
    // Only the last extension is cut off; inner dots stay.
    EXPECT_EQ(stem("Trip.2024.JPG"), "trip.2024");
    EXPECT_EQ(stem("README"), "readme");
}

}  // namespace
}  // namespace corlith::file_kind
