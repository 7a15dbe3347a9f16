// The editing core's port for colour profiles, lookup tables and the sRGB output curve.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace corlith::image {

struct ProfileDescriptor {
    std::string description;
    std::string color_space;
    std::vector<std::uint8_t> data;

    bool operator==(const ProfileDescriptor&) const = default;
};

struct LutSpec {
    std::uint32_t size = 0;  // grid points per axis
    std::uint8_t tag = 0;    // copied into the result, never interpreted
};

// size^3 entries of four little-endian binary16 values (R, G, B, fourth); entry B + size * G + size^2 * R.
struct Lut3d {
    std::vector<std::uint8_t> data;
    std::uint32_t size = 0;
    std::uint8_t tag = 0;

    bool operator==(const Lut3d&) const = default;
};

struct ProfileError {
    enum class Kind : std::uint8_t { NotFound, ReadFailed };

    Kind kind;
    std::string text;  // NotFound: the path; ReadFailed: "Cannot read profile: " and the I/O error

    std::string display() const;
    bool operator==(const ProfileError&) const = default;
};

class ColorProfilePort {
public:
    virtual ~ColorProfilePort() = default;
    [[nodiscard]] virtual std::expected<ProfileDescriptor, ProfileError> load_profile(const std::filesystem::path& path) const = 0;
    virtual ProfileDescriptor srgb_profile() const = 0;
    virtual ProfileDescriptor working_profile() const = 0;
    [[nodiscard]] virtual std::expected<Lut3d, ProfileError> lut_for_conversion(const ProfileDescriptor& source,
                                                                  const ProfileDescriptor& target,
                                                                  const LutSpec& spec) const = 0;
    [[nodiscard]] virtual std::expected<Lut3d, ProfileError> lut_from_working(const ProfileDescriptor& target,
                                                                const LutSpec& spec) const = 0;
    [[nodiscard]] virtual std::expected<void, ProfileError> encode_srgb_in_place(std::span<float> pixels) const = 0;
    virtual bool is_out_of_gamut(float r, float g, float b) const = 0;
};

}  // namespace corlith::image
