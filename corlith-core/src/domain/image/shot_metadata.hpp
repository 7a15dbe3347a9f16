// What a photo's file records about the shot: the camera, the lens, the exposure, when and where it
// was taken. Camera RAW files give theirs through LibRaw (RawDecoder::read_metadata), other files
// through their EXIF; the catalog stores either as the image's metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/image/exif.hpp"

namespace corlith::image {

struct ShotMetadata {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> lens_make;
    std::optional<std::string> lens_model;
    std::optional<std::string> shutter_speed;
    // "YYYY-MM-DD HH:MM:SS", the camera's clock.
    std::optional<std::string> date_taken;
    std::optional<std::uint32_t> iso;
    std::optional<float> aperture;
    std::optional<float> focal_length;
    std::optional<std::uint16_t> bits_per_sample;
    std::optional<double> gps_latitude;
    std::optional<double> gps_longitude;

    bool operator==(const ShotMetadata&) const = default;
};

// The shot an EXIF block describes, in the forms RAW files give theirs: Make and Model, LensMake
// and LensModel (texts as RAW fields are read: up to a NUL, UTF-8 repaired, none when blank), ISO,
// FNumber, ExposureTime (as a shutter text), FocalLength, DateTimeOriginal (else
// DateTimeDigitized) when it is a valid "YYYY:MM:DD HH:MM:SS", and the GPS position. No bits per
// sample: the EXIF of a picture does not describe its samples.
ShotMetadata shot_from_exif(const ExifData& exif);

// The capture time of a date_taken text ("YYYY-MM-DD HH:MM:SS"): the camera's clock read as if it
// were UTC, so that a file gives the same seconds in every time zone. Nothing for any other text
// and for a time that is not after 1970-01-01 00:00:00 (what LibRaw reports for a file with no time).
std::optional<std::int64_t> capture_seconds(std::string_view date_taken);

}  // namespace corlith::image
