// The four encoders over straight-alpha RGBA8 rows; each gives the bytes of a whole file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/image/exif.hpp"
#include "export/output_file.hpp"

namespace corlith::adapters::export_codec {

// What a file carries besides its pixels: the source's EXIF (written upright and sRGB, at the
// file's size) and whether the pixels are said to be sRGB (an ICC profile; in PNG an sRGB chunk).
struct FileMetadata {
    std::optional<image::ExifData> exif;
    bool srgb = true;
};

// The largest EXIF block a JPEG segment holds (after its length and the "Exif\0\0" header).
inline constexpr std::size_t kMaxJpegExifBytes = 65535 - 2 - 6;

// RGBA pixels as bytes, or as floats that each encoder turns into bytes a band of rows at a
// time (image::unit_to_u8: clamped to 0..1, times 255, fraction cut off), so no whole 8-bit copy
// is ever made.
struct Rgba8View {
    const std::uint8_t* pixels = nullptr;  // width * height * 4, or null when `floats` is given
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const float* floats = nullptr;
};

using Encoded = std::expected<std::vector<std::uint8_t>, std::string>;

// RGB of each pixel (alpha dropped, not composited); quality 0 is taken as 1. Large images are
// encoded in strips side by side (encode_jpeg_strips).
[[nodiscard]] Encoded encode_jpeg(const Rgba8View& image, std::uint8_t quality, const FileMetadata& metadata = {});
// Strips of `strip_rows` rows each encoded on their own and joined, one restart interval per strip:
// a restart starts the DC prediction afresh and the Huffman tables are the fixed standard ones, so
// the file decodes to exactly the pixels of a one-piece encode. `strip_rows` must be a multiple of
// the MCU height (16); otherwise, or with 0 or one strip, the image is encoded in one piece.
[[nodiscard]] Encoded encode_jpeg_strips(const Rgba8View& image, std::uint8_t quality, std::uint32_t strip_rows);
// The strip height encode_jpeg chooses for the size (0: one piece).
[[nodiscard]] std::uint32_t jpeg_strip_rows(std::uint32_t width, std::uint32_t height);
// One strip (or a whole image) encoded on its own, as encode_jpeg_strips encodes each strip.
[[nodiscard]] Encoded encode_jpeg_piece(const Rgba8View& image, std::uint8_t quality);
// Strips of a width × height image encoded by encode_jpeg_piece, top to bottom, joined as
// encode_jpeg_strips joins them; none where they cannot be (then the image is encoded in one piece).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> join_jpeg_strips(std::span<const std::vector<std::uint8_t>> parts,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t strip_rows);
// A JPEG file with the metadata's segments after its JFIF header: APP1 with the EXIF (left out when
// larger than a segment holds) and APP2 with the sRGB profile.
[[nodiscard]] std::vector<std::uint8_t> with_jpeg_metadata(std::vector<std::uint8_t> jpeg, std::uint32_t width,
                                                           std::uint32_t height, const FileMetadata& metadata);
// RGBA, deflate level 1, the row filter chosen per row; an sRGB chunk (with gAMA and cHRM) for sRGB.
[[nodiscard]] Encoded encode_png(const Rgba8View& image, const FileMetadata& metadata = {});
// RGBA with unassociated alpha, no compression; the EXIF's descriptive tags in the first directory,
// its EXIF and GPS directories, and the sRGB profile.
[[nodiscard]] Encoded encode_tiff(const Rgba8View& image, const FileMetadata& metadata = {});
// The rows per strip the PNG strip writer takes: about four strips per worker, each of at least
// 64 KiB (each is deflated apart, its first row filtered without the row above).
[[nodiscard]] std::uint32_t png_strip_rows(std::uint32_t width, std::uint32_t height);
// The rows per strip the TIFF strip writer takes: about 256 KiB, as a strip costs a copy and no
// more, and whoever renders the strips holds one per worker.
[[nodiscard]] std::uint32_t tiff_strip_rows(std::uint32_t width, std::uint32_t height);
// One strip of a PNG image: its rows filtered as encode_png filters them (but the first, whose row
// above is in another strip, by None or Sub alone) and deflated on their own, ending byte-aligned
// so that the strips top to bottom make one zlib stream.
struct PngStrip {
    // An IDAT chunk, length to CRC; the first strip's data starts with the zlib header. Empty
    // when the strip could not be deflated.
    export_file::PageBytes chunk;
    std::uint32_t adler = 1;   // of the filtered bytes
    std::uint64_t length = 0;  // filtered bytes
};
[[nodiscard]] PngStrip deflate_png_strip(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t rows, bool first,
                                         bool last);
// The PNG file of a width x height image's strips, top to bottom: encode_png's chunks before the
// image data, the strips' chunks (each let go once copied), the stream's checksum, the end.
[[nodiscard]] Encoded join_png_strips(std::uint32_t width, std::uint32_t height, std::span<PngStrip> strips,
                                      const FileMetadata& metadata);
// Where the pixels of an uncompressed TIFF go (after its header); the TIFF strip writer takes the
// sizes whose file has that form: classic TIFF, no more than 4 GiB.
inline constexpr std::size_t kTiffPixelsAt = 8;
[[nodiscard]] bool tiff_in_strips(std::uint32_t width, std::uint32_t height);
// The file encode_tiff writes for the size and metadata but without its pixels, which go in at
// kTiffPixelsAt, top to bottom, width * 4 bytes a row.
[[nodiscard]] Encoded tiff_frame(std::uint32_t width, std::uint32_t height, const FileMetadata& metadata);
// Lossless RGBA, every colour kept as given, also under alpha 0; EXIF and ICCP chunks.
[[nodiscard]] Encoded encode_webp(const Rgba8View& image, const FileMetadata& metadata = {});

}  // namespace corlith::adapters::export_codec
