// The EXIF an export of a source image file carries, and the shot a source file records, read from
// the file without decoding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "domain/image/exif.hpp"
#include "domain/image/shot_metadata.hpp"

namespace corlith::image {

// JPEG: the EXIF segment; PNG: the eXIf chunk; WebP: the EXIF chunk; TIFF: the file's own first
// directory and its EXIF and GPS directories. Camera RAW files built as TIFF structures give theirs
// the same way; other RAW containers give the values LibRaw reads (CameraShot). None when the file
// has no EXIF, cannot be read, or its extension names none of these.
std::optional<ExifData> read_source_exif(const std::filesystem::path& path);

// The same for a JPEG, PNG, WebP or TIFF file's bytes already in memory (no RAW files), the format
// named by its lower-case extension.
std::optional<ExifData> read_bytes_exif(std::span<const std::uint8_t> data, std::string_view lower_extension);

// The shot a file records: a camera RAW file's as LibRaw reads it (opened without unpacking), any
// other's from its EXIF. Empty when the file records none or cannot be read.
ShotMetadata read_shot_metadata(const std::filesystem::path& path);

}  // namespace corlith::image
