// The four encoders over straight-alpha RGBA8 rows; each gives the bytes of a whole file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corlith::adapters::export_codec {

struct Rgba8View {
    const std::uint8_t* pixels = nullptr;  // width * height * 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using Encoded = std::expected<std::vector<std::uint8_t>, std::string>;

// RGB of each pixel (alpha dropped, not composited); quality 0 is taken as 1.
Encoded encode_jpeg(const Rgba8View& image, std::uint8_t quality);
// RGBA, deflate level 1, the row filter chosen per row; no colour chunks.
Encoded encode_png(const Rgba8View& image);
// RGBA with unassociated alpha, no compression.
Encoded encode_tiff(const Rgba8View& image);
// Lossless RGBA, every colour kept as given, also under alpha 0.
Encoded encode_webp(const Rgba8View& image);

}  // namespace corlith::adapters::export_codec
