// Embedded previews of camera RAW files through the image loader's RAW decoder.
#pragma once

#include "catalog/thumbnail.hpp"

namespace corlith::catalog {

// Opens the file for its thumbnail, size and shot only (the raw data is never unpacked); a file
// that cannot be opened gives none of them.
class LibRawThumbnailReader final : public RawThumbnailReader {
public:
    std::optional<std::vector<std::uint8_t>> embedded_jpeg(const std::filesystem::path& path) const override;
    std::optional<EmbeddedPreview> embedded_preview(const std::filesystem::path& path) const override;
    std::optional<image::ShotMetadata> shot_metadata(const std::filesystem::path& path) const override;
};

}  // namespace corlith::catalog
