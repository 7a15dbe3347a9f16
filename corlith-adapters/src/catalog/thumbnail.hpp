// Catalog thumbnails: every image, a RAW file's embedded preview included, fitted into 160 x 160,
// made upright and encoded as JPEG at quality 80. Decoding runs on the image loader's codec layer,
// with its limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "domain/image/area_resample.hpp"
#include "domain/image/shot_metadata.hpp"

namespace corlith::catalog {

inline constexpr std::uint32_t thumbnail_edge = 160;
inline constexpr int thumbnail_quality = 80;
// Larger declared images get no thumbnail: decoding them would cost more memory than a preview is worth.
inline constexpr std::uint64_t max_thumbnail_pixels = 100'000'000;

// A RAW file's embedded JPEG preview (empty when it has none), the orientation of the RAW file (1
// to 8), which the preview shares, the upright size of the image the file decodes to (0 x 0
// when the reader cannot tell) and the shot the file records.
struct EmbeddedPreview {
    std::vector<std::uint8_t> jpeg;
    std::uint8_t orientation = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    image::ShotMetadata shot{};
};

// The embedded preview of a camera RAW file when it is a JPEG; nothing otherwise (never decodes the RAW).
class RawThumbnailReader {
public:
    virtual ~RawThumbnailReader() = default;
    virtual std::optional<std::vector<std::uint8_t>> embedded_jpeg(const std::filesystem::path& path) const = 0;
    // The preview with the file's orientation, size and shot, nothing for a file that cannot be
    // opened; a reader that knows none of those reports the preview upright, no size and no shot.
    virtual std::optional<EmbeddedPreview> embedded_preview(const std::filesystem::path& path) const {
        auto jpeg = embedded_jpeg(path);
        if (!jpeg) return std::nullopt;
        return EmbeddedPreview{std::move(*jpeg), 1};
    }
    // The shot alone, nothing for a file that cannot be opened.
    virtual std::optional<image::ShotMetadata> shot_metadata(const std::filesystem::path& path) const {
        auto preview = embedded_preview(path);
        if (!preview) return std::nullopt;
        return std::move(preview->shot);
    }
};

// 8-bit RGB, three bytes per pixel, rows top to bottom.
using RgbImage = image::Rgb8Image;

// The size that fits width x height into edge x edge with the same aspect ratio (small images grow).
inline std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t edge = thumbnail_edge) {
    return image::fit_within(width, height, edge);
}

// Area-averaging resample to exactly width x height.
using image::resize_area;

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image, int quality = thumbnail_quality);

// Decodes a JPEG for a thumbnail of the fitted size, rows as stored. With dct_scaling the decoder
// scales by the smallest DCT factor that still gives at least the fitted size on each side;
// otherwise at full size.
std::optional<RgbImage> decode_jpeg_for_thumbnail(std::span<const std::uint8_t> jpeg, bool dct_scaling = true);

// The whole thumbnail of a JPEG file's bytes: decode, fit, turn upright (by `orientation` when
// given, else by the file's EXIF), encode. Safe on several threads at once: each keeps its own decoder.
std::optional<std::vector<std::uint8_t>> jpeg_thumbnail(std::span<const std::uint8_t> jpeg, bool dct_scaling = true,
                                                        std::optional<std::uint8_t> orientation = std::nullopt);

// What registration takes from an image file in one read: its thumbnail, the size of the upright
// image, the one opening the file reports (0 x 0 when the file gives none), and the shot the file
// records (empty when it records none; nothing when there was no file to read).
struct FileThumbnail {
    std::optional<std::vector<std::uint8_t>> jpeg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<image::ShotMetadata> shot{};
};

// The thumbnail, size and shot of a file, read by its extension in one read of the file; no
// thumbnail when it cannot be made. Never throws.
FileThumbnail read_file_thumbnail(const std::filesystem::path& path, const RawThumbnailReader* raw);

// The shot alone, read cheaply: a RAW file opened without unpacking, any other file's EXIF without
// decoding its picture (no thumbnail, no size). Nothing when there is no file to read. Never throws.
FileThumbnail read_file_shot(const std::filesystem::path& path, const RawThumbnailReader* raw);

inline std::optional<std::vector<std::uint8_t>> make_file_thumbnail(const std::filesystem::path& path,
                                                                    const RawThumbnailReader* raw) {
    return read_file_thumbnail(path, raw).jpeg;
}

}  // namespace corlith::catalog
