// The EXIF of a source image as an export carries it: the descriptive tags of the first directory,
// the EXIF and GPS directories, read from a TIFF structure and written anew as one. What describes
// the source's own pixels (its size, layout, thumbnail, colour space, maker notes with offsets into
// the old block) stays behind; the block written says the pixels are upright and sRGB.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corlith::image {

struct ExifEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;  // the TIFF field type, 1 to 12
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;  // count values of the type, in the block's byte order
    bool operator==(const ExifEntry&) const = default;
};

struct ExifData {
    bool big_endian = false;
    std::vector<ExifEntry> primary;  // the first directory's descriptive tags
    std::vector<ExifEntry> exif;     // the EXIF directory
    std::vector<ExifEntry> gps;      // the GPS directory
    bool operator==(const ExifData&) const = default;
};

enum class ExifDirectory : std::uint8_t { Primary, Exif, Gps };

// Tags by number.
namespace exif_tag {
inline constexpr std::uint16_t kImageDescription = 0x010E;
inline constexpr std::uint16_t kMake = 0x010F;
inline constexpr std::uint16_t kModel = 0x0110;
inline constexpr std::uint16_t kOrientation = 0x0112;
inline constexpr std::uint16_t kDateTime = 0x0132;
inline constexpr std::uint16_t kArtist = 0x013B;
inline constexpr std::uint16_t kCopyright = 0x8298;
inline constexpr std::uint16_t kExifPointer = 0x8769;
inline constexpr std::uint16_t kGpsPointer = 0x8825;
inline constexpr std::uint16_t kExposureTime = 0x829A;
inline constexpr std::uint16_t kFNumber = 0x829D;
inline constexpr std::uint16_t kIsoSpeed = 0x8827;
inline constexpr std::uint16_t kExifVersion = 0x9000;
inline constexpr std::uint16_t kDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kDateTimeDigitized = 0x9004;
inline constexpr std::uint16_t kFocalLength = 0x920A;
inline constexpr std::uint16_t kMakerNote = 0x927C;
inline constexpr std::uint16_t kColorSpace = 0xA001;
inline constexpr std::uint16_t kPixelXDimension = 0xA002;
inline constexpr std::uint16_t kPixelYDimension = 0xA003;
inline constexpr std::uint16_t kLensMake = 0xA433;
inline constexpr std::uint16_t kLensModel = 0xA434;
// In the GPS directory.
inline constexpr std::uint16_t kGpsLatitudeRef = 0x0001;
inline constexpr std::uint16_t kGpsLatitude = 0x0002;
inline constexpr std::uint16_t kGpsLongitudeRef = 0x0003;
inline constexpr std::uint16_t kGpsLongitude = 0x0004;
}  // namespace exif_tag

// The EXIF of a TIFF structure (an EXIF block, with or without the "Exif\0\0" header of a JPEG
// segment, or a whole TIFF file, whose first directory is its image's); none when the bytes are no
// TIFF structure or hold nothing worth carrying. Entries whose values lie outside the bytes are
// left out.
std::optional<ExifData> parse_exif(std::span<const std::uint8_t> tiff);
// Reads `size` bytes at an offset into `out`; false when they cannot be read.
using ExifFetch = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;
// The same for a structure of `size` bytes read through `fetch`, a few at a time.
std::optional<ExifData> parse_exif(const ExifFetch& fetch, std::uint64_t size);

// A TIFF structure (no "Exif" header) holding `data` with the orientation 1, the colour space sRGB
// and the pixel size given; the directories sorted by tag.
std::vector<std::uint8_t> serialize_exif(const ExifData& data, std::uint32_t width, std::uint32_t height);

// The EXIF and GPS directories alone, for a TIFF file whose first directory is its own: written to
// stand at `base` (even) in that file, in `data`'s byte order, with the values serialize_exif gives.
struct ExifDirectories {
    std::vector<std::uint8_t> bytes;
    std::uint32_t exif_offset = 0;
    std::optional<std::uint32_t> gps_offset;
};
ExifDirectories serialize_exif_directories(const ExifData& data, std::uint32_t width, std::uint32_t height,
                                           std::uint32_t base);

// The entry of a tag, or none.
const ExifEntry* find_exif(const ExifData& data, ExifDirectory directory, std::uint16_t tag);
// An ASCII entry's text up to its first NUL; none for a missing or non-ASCII entry.
std::optional<std::string> exif_text(const ExifData& data, ExifDirectory directory, std::uint16_t tag);
// The first value of a SHORT or LONG entry.
std::optional<std::uint32_t> exif_unsigned(const ExifData& data, ExifDirectory directory, std::uint16_t tag);
// Value `index` of a RATIONAL or SRATIONAL entry; none for a zero denominator.
std::optional<double> exif_rational(const ExifData& data, ExifDirectory directory, std::uint16_t tag,
                                    std::uint32_t index = 0);

// What a camera file's reader gives where its container holds no TIFF structure to take.
struct CameraShot {
    std::optional<std::string> make, model, lens_make, lens_model, artist;
    std::optional<std::string> date_time;  // "YYYY:MM:DD HH:MM:SS", the camera's clock
    std::optional<float> exposure_seconds, aperture, focal_length, iso;
    std::optional<double> gps_latitude, gps_longitude;  // signed decimal degrees
};

// A minimal little-endian EXIF of the shot's values; none when there is none.
std::optional<ExifData> exif_from_shot(const CameraShot& shot);

}  // namespace corlith::image
