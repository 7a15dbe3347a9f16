// The codec layer: each reader turns the bytes of one format into linear float RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/image/pixel_buffer.hpp"

namespace corlith::image::codec {

struct Decoded {
    std::vector<float> pixels;  // linear RGBA
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Errors are the library's own reason; the loader puts "Decode failed: " in front.
using Result = std::expected<Decoded, std::string>;
using Bytes = std::span<const std::uint8_t>;

// Working memory a decoder may claim for one image, checked from the declared size.
inline constexpr std::uint64_t kMaxDecodeBytes = 536870912;

// Checks the declared size (the decoder's native buffer of bytes_per_pixel per pixel) against the
// limit and against the float output; the error text when it does not fit.
std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height,
                                            std::uint64_t bytes_per_pixel);

// Sample layouts the readers hand over: grey, grey + alpha, RGB, RGBA.
enum class Layout : std::uint8_t { Gray = 1, GrayAlpha = 2, Rgb = 3, Rgba = 4 };

// Appends one row of `width` pixels as linear float RGBA (the sRGB curve removed from colour).
void append_row_u8(std::vector<float>& out, const std::uint8_t* src, std::uint32_t width, Layout layout);
void append_row_u16(std::vector<float>& out, const std::uint16_t* src, std::uint32_t width, Layout layout);
void append_row_f32(std::vector<float>& out, const float* src, std::uint32_t width, Layout layout);

// The readers, chosen by extension (lower case) in decode().
Result decode_jpeg(Bytes data);
Result decode_png(Bytes data);
Result decode_tiff(Bytes data);
Result decode_webp(Bytes data);
Result decode_exr(Bytes data);
Result decode_gif(Bytes data);
Result decode_bmp(Bytes data);
Result decode_tga(Bytes data);
Result decode_hdr(Bytes data);
Result decode_pnm(Bytes data);
Result decode_farbfeld(Bytes data);
Result decode_ico(Bytes data);
Result decode_dds(Bytes data);

// Reads the file and decodes it with the reader of its extension.
Result decode_file(const std::filesystem::path& path, std::string_view lower_extension);

}  // namespace corlith::image::codec
