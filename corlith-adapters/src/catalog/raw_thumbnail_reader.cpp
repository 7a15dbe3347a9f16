#include "catalog/raw_thumbnail_reader.hpp"

#include "domain/image/raw_decoder.hpp"

namespace corlith::catalog {

std::optional<std::vector<std::uint8_t>> LibRawThumbnailReader::embedded_jpeg(const std::filesystem::path& path) const {
    auto preview = embedded_preview(path);
    if (!preview) return std::nullopt;
    return std::move(preview->jpeg);
}

std::optional<EmbeddedPreview> LibRawThumbnailReader::embedded_preview(const std::filesystem::path& path) const {
    auto decoder = image::RawDecoder::open_thumbnail_only(path);
    if (!decoder) return std::nullopt;
    auto thumb = decoder->extract_thumbnail();
    if (!thumb || !*thumb) return std::nullopt;
    return EmbeddedPreview{std::move(**thumb), decoder->orientation()};
}

}  // namespace corlith::catalog
