/*
 * Sorts file names into kinds by the text after their last dot, without opening the files.
 * Extensions are compared in lower case: the two list checks expect text already lowered, as
 * lower_extension returns it, while classify_file_kind and file_stem lower their input themselves.
 */
#include "catalog/file_kind.hpp"

#include <algorithm>
#include <array>

#include "sqlite/utf8.hpp"

namespace corlith::catalog {

namespace {

constexpr std::array<std::string_view, 10> raw_exts = {"cr2", "cr3", "nef", "arw", "dng",
                                                       "orf", "rw2", "pef", "raf", "srw"};
constexpr std::array<std::string_view, 6> image_exts = {"tif", "jpg", "png", "tiff", "jpeg", "heic"};

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay as they are, whatever the
// locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::optional<std::string> lower_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    // A name whose only dot comes first, such as ".jpg", has no extension here; "a." has an empty
    // one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto ext = file_name.substr(dot + 1);
    if (!sqlite::is_valid_utf8(ext)) return std::nullopt;
    return ascii_lower(ext);
}

bool is_raw_extension_lower(std::string_view ext) {
    return std::find(raw_exts.begin(), raw_exts.end(), ext) != raw_exts.end();
}

bool is_accepted_extension(std::string_view ext) {
    return is_raw_extension_lower(ext) || std::find(image_exts.begin(), image_exts.end(), ext) != image_exts.end();
}

// Other also covers accepted formats: "a.png" gives Other, "a.JPG" gives Jpeg.
FileKind classify_file_kind(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return FileKind::Other;
    const std::string ext = ascii_lower(file_name.substr(dot + 1));
    if (is_raw_extension_lower(ext)) return FileKind::Raw;
    if (ext == "jpg" || ext == "jpeg") return FileKind::Jpeg;
    return FileKind::Other;
}

// Cuts at the last dot only, so "A.B.CR2" and "a.b.jpg" share the stem "a.b".
std::string file_stem(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    return ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

}  // namespace corlith::catalog
