// Turns a source file into linear float RGBA with its ImageInfo and a fresh ImageId.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/image/image_info.hpp"
#include "domain/image/resize.hpp"
#include "domain/image/warning_sink.hpp"

namespace corlith::image {

namespace codec {
class BandSink;
}

struct LoadedImage {
    ImageInfo info;
    std::vector<float> pixels;  // width * height * 4: R, G, B, A; rows top to bottom; linear light
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 4;
    ImageId id = 0;
    // The pixels are a reduction of the image, whose full size the info holds (previews only).
    bool reduced = false;
};

// An image's pictures fitted to a few sizes, made without its full-size pixels: the info keeps
// the full upright size.
struct LoadedFits {
    ImageInfo info;
    std::vector<FloatImage> fits;
    ImageId id = 0;
};

// The editing core's port for decoding source files; implementations are safe to share between threads.
class ImageLoader {
public:
    virtual ~ImageLoader() = default;
    [[nodiscard]] virtual std::expected<LoadedImage, ImageError> decode_image_file(const std::filesystem::path& path) const = 0;
    // decode_image_file's pixels handed to `sink` a band of rows at a time as they are decoded, where
    // the file's format and orientation allow it; false, with nothing handed over, where they do not
    // (decode_image_file then serves).
    [[nodiscard]] virtual std::expected<bool, ImageError> decode_image_bands(const std::filesystem::path& path,
                                                                             codec::BandSink& sink) const {
        (void)path;
        (void)sink;
        return false;
    }
    // decode_image_file, or where the format has a cheaper reduced decode whose longer side still
    // covers min_long_edge, that (`reduced`, the info keeping the full upright size).
    [[nodiscard]] virtual std::expected<LoadedImage, ImageError> decode_image_reduced(const std::filesystem::path& path,
                                                                                      std::uint32_t min_long_edge) const {
        (void)min_long_edge;
        return decode_image_file(path);
    }
    // For each of `edges` (none above min_long_edge), what resize_to_fit_reduced makes of
    // decode_image_reduced(path, min_long_edge), exactly, where the format can make the fits as it
    // decodes without holding that decode's image; nothing where it cannot or the image is no
    // larger than an edge (decode_image_reduced then serves).
    [[nodiscard]] virtual std::expected<std::optional<LoadedFits>, ImageError> decode_image_fits(
        const std::filesystem::path& path, std::uint32_t min_long_edge, std::span<const std::uint32_t> edges) const {
        (void)path;
        (void)min_long_edge;
        (void)edges;
        return std::nullopt;
    }
    virtual bool is_supported_image_path(const std::filesystem::path& path) const = 0;
    virtual std::span<const std::string_view> supported_extensions() const = 0;
};

// Keeps nothing between calls: camera RAW extensions go to RawDecoder, everything else to the
// codecs (by extension). Images come out upright. The codec libraries' warnings go to the sink
// given (which concurrent decodes share), or nowhere.
class ImageFileLoader final : public ImageLoader {
public:
    ImageFileLoader() = default;
    explicit ImageFileLoader(WarningSink warnings) : warnings_(std::move(warnings)) {}

    [[nodiscard]] std::expected<LoadedImage, ImageError> decode_image_file(const std::filesystem::path& path) const override;
    // JPEG files stored upright; camera RAW files and the other formats are not decoded in bands.
    [[nodiscard]] std::expected<bool, ImageError> decode_image_bands(const std::filesystem::path& path,
                                                                     codec::BandSink& sink) const override;
    // JPEG files at a DCT scale of 1/2, 1/4 or 1/8; every other format whole.
    [[nodiscard]] std::expected<LoadedImage, ImageError> decode_image_reduced(const std::filesystem::path& path,
                                                                              std::uint32_t min_long_edge) const override;
    // JPEG files stored upright, larger than every edge.
    [[nodiscard]] std::expected<std::optional<LoadedFits>, ImageError> decode_image_fits(
        const std::filesystem::path& path, std::uint32_t min_long_edge, std::span<const std::uint32_t> edges) const override;
    bool is_supported_image_path(const std::filesystem::path& path) const override;
    std::span<const std::string_view> supported_extensions() const override;

private:
    // min_long_edge 0: full size.
    [[nodiscard]] std::expected<LoadedImage, ImageError> decode(const std::filesystem::path& path,
                                                                std::uint32_t min_long_edge = 0) const;

    WarningSink warnings_;
};

// "jpg", "jpeg", "png", "tiff", "tif" and the ten camera RAW extensions, in that order
// (file_kind::decodable_extensions).
std::span<const std::string_view> supported_image_extensions();

// True for "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "pef", "raf", "srw" (already lower-cased).
bool is_raw_extension(std::string_view lower_extension);

// RAW samples (R, G, B per pixel, linear) to RGBA floats: sample / 65535, alpha 1; a trailing
// incomplete group is dropped.
std::vector<float> raw_rgb16_to_rgba(std::span<const std::uint16_t> samples);

// The part of the final component after its last "."; none for ".name" alone, "..", or no dot.
std::optional<std::string> path_extension(const std::filesystem::path& path);

}  // namespace corlith::image
