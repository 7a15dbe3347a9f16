// The editing core's port for encoding rendered images and writing exported files. The
// implementation holds no state: any number of calls may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "application/ports/export_records.hpp"
#include "domain/errors/core_errors.hpp"
#include "domain/image/image_info.hpp"

namespace corlith::ports {

using errors::ExportError;

// One export handed to the encoder a strip of rows at a time, so that no full-size image exists.
class StripWriter {
public:
    virtual ~StripWriter() = default;
    // The rows of every strip but the last, which holds the rest.
    virtual std::uint32_t strip_rows() const = 0;
    // Rows first_row .. first_row + count - 1 as RGBA8 (count * width * 4 bytes), a whole strip. Any
    // thread, strips in any order and several at once, each once.
    virtual void add_strip(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8) = 0;
    // Once every strip is in: the file, named, checked and written as write_rgba8_image writes the
    // whole image. An Encoding error means the strips could not be made into one file; the whole
    // image still can be.
    [[nodiscard]] virtual std::expected<ExportOutcome, ExportError> write(
        image::ImageId id, const std::optional<std::filesystem::path>& source,
        const std::filesystem::path& destination_folder) = 0;
    // Once every strip is in: the bytes write would put in the file, nothing written. An Encoding
    // error as for write; a writer that cannot give its bytes fails so too.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, ExportError> encode(
        const std::optional<std::filesystem::path>& source) {
        (void)source;
        return std::unexpected(ExportError::encoding("the strips are not encoded on their own"));
    }
};

class ExportPort {
public:
    virtual ~ExportPort() = default;

    // Linear float RGBA (width * height * 4 values) to the bytes of one file; writes nothing.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, ExportError> encode_image(std::span<const float> pixels,
                                                                               std::uint32_t width,
                                                                               std::uint32_t height,
                                                                               ExportFormat format,
                                                                               std::uint8_t quality) const = 0;
    // As encode_image, the file carrying what it keeps of its source image file: its EXIF, upright.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, ExportError> encode_image_of(
        std::span<const float> pixels, std::uint32_t width, std::uint32_t height, ExportFormat format,
        std::uint8_t quality, const std::filesystem::path& source) const {
        (void)source;
        return encode_image(pixels, width, height, format, quality);
    }
    // As encode_image_of (encode_image without a source), from the image's bytes: the file a float
    // render encodes to whose values are these bytes / 255.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, ExportError> encode_rgba8_of(
        const Rgba8Image& image, ExportFormat format, std::uint8_t quality,
        const std::optional<std::filesystem::path>& source) const {
        std::vector<float> floats(image.pixels.size());
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = image.pixels[i] / 255.0f;
        return source ? encode_image_of(floats, image.width, image.height, format, quality, *source)
                      : encode_image(floats, image.width, image.height, format, quality);
    }
    // One exported file in the destination folder, named by the options' template and collision
    // policy; a source path keeps the export from replacing its own source file.
    [[nodiscard]] virtual std::expected<ExportOutcome, ExportError> write_rgba8_image(
        image::ImageId id, const Rgba8Image& image, const std::optional<std::filesystem::path>& source,
        const std::filesystem::path& destination_folder, const ExportOptions& options) const = 0;
    // A render (linear float RGBA, width * height * 4 values) written exactly as write_rgba8_image
    // writes its 8-bit form (each value clamped to 0..1, times 255, fraction cut off), without
    // that form being made first.
    [[nodiscard]] virtual std::expected<ExportOutcome, ExportError> write_render(
        image::ImageId id, std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
        const std::optional<std::filesystem::path>& source, const std::filesystem::path& destination_folder,
        const ExportOptions& options) const = 0;
    // Removes the temporary files that writes of processes no longer running left in the folder
    // (an export killed mid-write). Without temporary files of its own, nothing to do.
    virtual void remove_stale_temporaries(const std::filesystem::path& folder) const { (void)folder; }
    // A writer of a width × height image in strips, producing the file write_rgba8_image would (its
    // name, pixels and metadata; a compressed format's bytes may differ); none where the options'
    // format or the size is not written that way.
    [[nodiscard]] virtual std::unique_ptr<StripWriter> begin_strips(std::uint32_t width, std::uint32_t height,
                                                                    const ExportOptions& options) const {
        (void)width;
        (void)height;
        (void)options;
        return nullptr;
    }
};

}  // namespace corlith::ports
