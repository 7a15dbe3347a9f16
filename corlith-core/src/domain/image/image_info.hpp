// The descriptive record of an image, its process-wide id and the loader's error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/errors/core_errors.hpp"

namespace corlith::image {

// Names an image for the life of the process. The catalog uses the same type for its own,
// database-numbered ids; the two number spaces are separate.
using ImageId = std::uint64_t;

// "img_" followed by the decimal number.
std::string image_id_text(ImageId id);

// The colour space pixel values are expressed in.
enum class WorkingSpace : std::uint8_t { Srgb, ProPhoto };

// "Srgb" or "ProPhoto".
std::string_view working_space_name(WorkingSpace space);

struct ImageInfo {
    std::filesystem::path file_path;
    std::string file_name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens_make;
    std::optional<std::string> lens_model;
    std::optional<std::uint32_t> iso;
    std::optional<float> aperture;
    std::optional<std::string> shutter_speed;
    std::optional<float> focal_length;
    std::optional<std::string> date_taken;
    std::optional<double> gps_latitude;
    std::optional<double> gps_longitude;
    std::optional<std::string> color_space;
    std::optional<std::uint16_t> bits_per_sample;
    // The loader always sets it; catalog entries, filled from stored metadata, carry none.
    std::optional<WorkingSpace> working_space;

    bool operator==(const ImageInfo&) const = default;
};

// The loader's error: a fixed prefix followed by the carried text.
using ::corlith::errors::ImageError;
using ::corlith::errors::image_error_prefix;

}  // namespace corlith::image
