#include "catalog/raw_thumbnail_reader.hpp"

#include "domain/image/raw_decoder.hpp"

namespace corlith::catalog {

std::optional<std::vector<std::uint8_t>> LibRawThumbnailReader::embedded_jpeg(const std::filesystem::path& path) const {
    auto decoder = image::RawDecoder::open_thumbnail_only(path);
    if (!decoder) return std::nullopt;
    auto thumb = decoder->extract_thumbnail();
    if (!thumb || !*thumb) return std::nullopt;
    return std::move(**thumb);
}

}  // namespace corlith::catalog
