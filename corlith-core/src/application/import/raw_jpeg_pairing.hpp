// Which files an import takes (camera RAW and JPEG), and the rule that stacks a RAW file with the
// JPEG shot alongside it: same stem, same camera where both say, taken within 12 hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/catalog_port.hpp"

namespace corlith::import {

enum class FileKind : std::uint8_t { Raw, Jpeg, Other };

// By the text after the last ".", ASCII letters lower-cased: cr2, cr3, nef, arw, dng, orf, rw2,
// pef, raf, srw are RAW; jpg and jpeg JPEG; everything else, no "." or a final "." included, other.
FileKind classify_file_kind(std::string_view file_name);

// The name up to its last "." (all of it without one), ASCII letters lower-cased.
std::string lowercase_stem(std::string_view file_name);

// The EXIF date form "YYYY:MM:DD HH:MM:SS" as the whole text, read as seconds since 1970 in UTC.
std::optional<std::int64_t> parse_exif_date_time(std::string_view text);

struct PairingKey {
    std::string stem;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::int64_t capture_time = 0;  // seconds since 1970, UTC
    FileKind kind = FileKind::Other;
    bool operator==(const PairingKey&) const = default;
};

inline constexpr std::int64_t pairing_window_seconds = 43'200;

// The capture time is the metadata's date taken when it reads as an EXIF date, else the entry's
// capture time when the file recorded it (not a fallback), else the file's modification time.
PairingKey pairing_key(const ports::CatalogEntry& entry);

bool is_raw_jpeg_pair(const PairingKey& a, const PairingKey& b);

// Stacks matching RAW and JPEG files among the entries and returns the number of matching pairs (a
// RAW that matches two JPEGs makes two). Each RAW, in entry order, takes the first matching JPEG
// that no stack holds yet, as the primary of a new stack; a RAW that finds none joins the stack of
// the first matching JPEG (a RAW, its DNG and the JPEG of one shot make one stack, the first RAW
// its primary). One call of the catalog per stack; a catalog error stops the grouping.
[[nodiscard]] ports::CatalogResult<std::uint64_t> group_raw_jpeg_pairs(ports::CatalogPort& catalog,
                                                         const std::vector<ports::CatalogEntry>& entries);

}  // namespace corlith::import
