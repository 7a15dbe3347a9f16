// Which files are images, by the text after the last "." of their name: the extensions the image
// loader decodes, the camera RAW ones among them, the ones a folder import registers, and the
// stems and kinds that pair a RAW file with its JPEG. Extensions match in any ASCII case.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corlith::file_kind {

enum class FileKind { Raw, Jpeg, Other };

inline constexpr std::array<std::string_view, 10> kRawExtensions = {"cr2", "cr3", "nef", "arw", "dng",
                                                                    "orf", "rw2", "pef", "raf", "srw"};

// "jpg", "jpeg", "png", "tiff", "tif", then the RAW extensions in their order: what the loader decodes.
std::span<const std::string_view> decodable_extensions();

// The text after the last "." of the final path component; none without a ".", for ".name" alone
// and for "..".
std::optional<std::string> extension(std::string_view path);

// The extension lower-cased; none also when it is not valid UTF-8.
std::optional<std::string> lower_extension(std::string_view path);

// These take an extension already lower-cased.
bool is_raw_extension(std::string_view lower_ext);
bool is_decodable_extension(std::string_view lower_ext);
// The decodable extensions and "heic": the 16 a folder import registers.
bool is_catalog_extension(std::string_view lower_ext);

// RAW, JPEG or other by the extension of a file name.
FileKind classify(std::string_view file_name);

// The text before the last "." of a file name (all of it without one), lower-cased.
std::string stem(std::string_view file_name);

}  // namespace corlith::file_kind
