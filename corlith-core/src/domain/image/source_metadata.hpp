// The EXIF an export of a source image file carries, read from the file without decoding it.
#pragma once

#include <filesystem>
#include <optional>

#include "domain/image/exif.hpp"

namespace corlith::image {

// JPEG: the EXIF segment; PNG: the eXIf chunk; WebP: the EXIF chunk; TIFF: the file's own first
// directory and its EXIF and GPS directories. Camera RAW files built as TIFF structures give theirs
// the same way; other RAW containers give the values LibRaw reads (CameraShot). None when the file
// has no EXIF, cannot be read, or its extension names none of these.
std::optional<ExifData> read_source_exif(const std::filesystem::path& path);

}  // namespace corlith::image
