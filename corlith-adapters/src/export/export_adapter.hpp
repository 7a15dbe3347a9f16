// The core's ExportPort: encodes rendered pixels and writes exported files. Holds no state, so
// any number of calls may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "application/ports/export_port.hpp"

namespace corlith::adapters {

// Where an export goes once the collision policy has been asked.
struct OutputTarget {
    enum class Kind : std::uint8_t { Write, Skipped };
    Kind kind = Kind::Write;
    std::filesystem::path path;
    // AutoRename: the number of the candidate chosen (0 for the target itself).
    std::uint32_t candidate = 0;
    bool operator==(const OutputTarget&) const = default;
};

class ExportAdapter final : public ports::ExportPort {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_image(std::span<const float> pixels,
                                                                              std::uint32_t width, std::uint32_t height,
                                                                              ports::ExportFormat format,
                                                                              std::uint8_t quality) const override;

    // The file carries the source's EXIF (upright) besides the sRGB profile every file carries.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_image_of(
        std::span<const float> pixels, std::uint32_t width, std::uint32_t height, ports::ExportFormat format,
        std::uint8_t quality, const std::filesystem::path& source) const override;

    // The bytes go to the encoder as they are; the file carries the source's EXIF as encode_image_of's.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_rgba8_of(
        const ports::Rgba8Image& image, ports::ExportFormat format, std::uint8_t quality,
        const std::optional<std::filesystem::path>& source) const override;

    // The destination is the folder joined with "img_<id>.<default extension>", exported with the
    // source path through export_to_destination.
    [[nodiscard]] std::expected<ports::ExportOutcome, ports::ExportError> write_rgba8_image(
        image::ImageId id, const ports::Rgba8Image& image, const std::optional<std::filesystem::path>& source,
        const std::filesystem::path& destination_folder, const ports::ExportOptions& options) const override;

    // As write_rgba8_image, the floats going to the encoder as they are (its conversion to bytes
    // is the 8-bit form's).
    [[nodiscard]] std::expected<ports::ExportOutcome, ports::ExportError> write_render(
        image::ImageId id, std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
        const std::optional<std::filesystem::path>& source, const std::filesystem::path& destination_folder,
        const ports::ExportOptions& options) const override;

    void remove_stale_temporaries(const std::filesystem::path& folder) const override;

    // JPEG images large enough for encode_jpeg to encode in strips, in the strips it would use; PNG
    // and TIFF images of any size (TIFF: up to the 4 GiB of a classic file). WebP is encoded whole.
    [[nodiscard]] std::unique_ptr<ports::StripWriter> begin_strips(std::uint32_t width, std::uint32_t height,
                                                                   const ports::ExportOptions& options) const override;

    // Name from the template (image name: the source's stem, else the destination's), collision
    // policy, source-overwrite check, encoding, atomic write.
    [[nodiscard]] std::expected<ports::ExportOutcome, ports::ExportError> export_to_destination(
        const ports::Rgba8Image& image, const std::optional<std::filesystem::path>& source,
        const std::filesystem::path& destination, const ports::ExportOptions& options) const;

    // The encoded bytes of an RGBA8 image (the float path's conversion is exact for bytes).
    [[nodiscard]] static std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_rgba8(const ports::Rgba8Image& image,
                                                                                     ports::ExportFormat format,
                                                                                     std::uint8_t quality);
};

// "jpg", "png", "tif", "webp".
std::string_view default_extension(ports::ExportFormat format);

// Overwrite and Skip look at the target; AutoRename takes the first free "<stem> (<i>)<.ext>",
// i from `first_candidate` to 10000, failing with "no free file name" when all are taken.
[[nodiscard]] std::expected<OutputTarget, ports::ExportError> resolve_output_collision(const std::filesystem::path& path,
                                                                         ports::CollisionPolicy policy,
                                                                         std::uint32_t first_candidate = 1);

// Each value clamped to 0..1, times 255, fraction cut off (NaN gives 0).
std::uint8_t float_to_byte(float v);

}  // namespace corlith::adapters
