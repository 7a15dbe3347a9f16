/*
 * Reads the preview, orientation, size and shot of a RAW file through a decoder opened for the
 * thumbnail only. Each call opens its own decoder, so nothing is shared between calls. A failed
 * open gives an empty optional, while a preview that is missing still leaves the other values.
 */
#include "catalog/raw_thumbnail_reader.hpp"

#include <tuple>

#include "domain/image/raw_decoder.hpp"

namespace corlith::catalog {

// Goes through embedded_preview and treats empty JPEG bytes as no preview.
std::optional<std::vector<std::uint8_t>> LibRawThumbnailReader::embedded_jpeg(const std::filesystem::path& path) const {
    auto preview = embedded_preview(path);
    if (!preview || preview->jpeg.empty()) return std::nullopt;
    return std::move(preview->jpeg);
}

std::optional<EmbeddedPreview> LibRawThumbnailReader::embedded_preview(const std::filesystem::path& path) const {
    auto decoder = image::RawDecoder::open_thumbnail_only(path);
    if (!decoder) return std::nullopt;
    EmbeddedPreview preview;
    preview.orientation = decoder->orientation();
    preview.shot = decoder->read_metadata();
    // A file with no JPEG preview, or one that cannot be read, still has its size.
    if (auto thumb = decoder->extract_thumbnail(); thumb && *thumb) preview.jpeg = std::move(**thumb);
    // With no size from the decoder, width and height keep the defaults of EmbeddedPreview.
    if (auto size = decoder->thumbnail_only_output_size()) std::tie(preview.width, preview.height) = *size;
    return preview;
}

std::optional<image::ShotMetadata> LibRawThumbnailReader::shot_metadata(const std::filesystem::path& path) const {
    auto decoder = image::RawDecoder::open_thumbnail_only(path);
    if (!decoder) return std::nullopt;
    return decoder->read_metadata();
}

}  // namespace corlith::catalog
