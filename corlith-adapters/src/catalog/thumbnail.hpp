// Catalog thumbnails: a RAW file's embedded JPEG unchanged, any other image fitted into
// 160 x 160 and encoded as JPEG at quality 80.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corlith::catalog {

inline constexpr std::uint32_t thumbnail_edge = 160;
inline constexpr int thumbnail_quality = 80;
// Larger declared images get no thumbnail: decoding them would cost more memory than a preview is worth.
inline constexpr std::uint64_t max_thumbnail_pixels = 100'000'000;

// The embedded preview of a camera RAW file when it is a JPEG; nothing otherwise (never decodes the RAW).
class RawThumbnailReader {
public:
    virtual ~RawThumbnailReader() = default;
    virtual std::optional<std::vector<std::uint8_t>> embedded_jpeg(const std::filesystem::path& path) const = 0;
};

// 8-bit RGB, three bytes per pixel, rows top to bottom.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// The size that fits width x height into edge x edge with the same aspect ratio (small images grow).
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t edge = thumbnail_edge);

// Area-averaging resample to exactly width x height.
RgbImage resize_area(const RgbImage& src, std::uint32_t width, std::uint32_t height);

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image, int quality = thumbnail_quality);

// Decodes a JPEG for a thumbnail of the fitted size. With dct_scaling the decoder scales by the
// smallest DCT factor that still gives at least the fitted size on each side; otherwise at full size.
std::optional<RgbImage> decode_jpeg_for_thumbnail(std::span<const std::uint8_t> jpeg, bool dct_scaling = true);

// The whole thumbnail of a JPEG file's bytes: decode, fit, encode. Safe on several threads at once:
// each keeps its own decoder.
std::optional<std::vector<std::uint8_t>> jpeg_thumbnail(std::span<const std::uint8_t> jpeg, bool dct_scaling = true);

// The thumbnail of a file, chosen by its extension; nothing when it cannot be made.
std::optional<std::vector<std::uint8_t>> make_file_thumbnail(const std::filesystem::path& path,
                                                             const RawThumbnailReader* raw);

}  // namespace corlith::catalog
