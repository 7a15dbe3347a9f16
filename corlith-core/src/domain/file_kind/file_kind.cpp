/*
 * Sorts files by the extension in their name alone; no file is opened. Paths are cut down to a
 * lower-case extension, which is then looked up in fixed lists. The list lookups compare exactly,
 * so a caller must pass the extension in lower case and without its dot, as lower_extension
 * returns it.
 */
#include "domain/file_kind/file_kind.hpp"

#include <algorithm>

#include "domain/text/ascii.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::file_kind {

namespace {

constexpr std::array<std::string_view, 15> kDecodable = {
    "jpg", "jpeg", "png", "tiff", "tif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "pef", "raf", "srw",
};
// The raw extensions must form the tail of the list above, in the same order; changing only one of
// the two lists stops the build.
static_assert(std::equal(kRawExtensions.begin(), kRawExtensions.end(), kDecodable.end() - kRawExtensions.size()));

template <std::size_t N> bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

std::span<const std::string_view> decodable_extensions() { return kDecodable; }

std::optional<std::string> extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Its last dot is at index 1, so without this test the parent directory would get an empty
    // extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, so ".jpg" has no extension, while "photo." has an empty
    // one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::optional<std::string> lower_extension(std::string_view path) {
    auto ext = extension(path);
    if (!ext || !text::is_valid_utf8(*ext)) return std::nullopt;
    // Lower-casing changes the answer for ASCII letters only: no other character lower-cases to a
    // letter of these extensions except U+212A KELVIN SIGN ("k"), which none uses.
    return text::ascii_lower(*ext);
}

bool is_raw_extension(std::string_view ext) { return listed(kRawExtensions, ext); }

bool is_decodable_extension(std::string_view ext) { return listed(kDecodable, ext); }

bool is_catalog_extension(std::string_view ext) { return is_decodable_extension(ext) || ext == "heic"; }

// Only raw and JPEG files get a kind of their own; decodable formats such as PNG and TIFF are
// Other.
FileKind classify(std::string_view file_name) {
    const auto ext = lower_extension(file_name);
    if (!ext) return FileKind::Other;
    if (is_raw_extension(*ext)) return FileKind::Raw;
    if (*ext == "jpg" || *ext == "jpeg") return FileKind::Jpeg;
    return FileKind::Other;
}

// Cuts at the last dot only, so "IMG.1.CR2" gives "img.1".
std::string stem(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    return text::ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

}  // namespace corlith::file_kind
