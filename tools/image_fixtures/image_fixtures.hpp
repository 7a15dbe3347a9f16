// Writes small images in every format the loader reads, and camera-RAW files as DNG, so that
// tests and benchmarks make their own inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velquin::fixtures {

// An 8-bit RGBA picture, rows top to bottom.
struct Rgba8 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// A 5 x 3 pattern holding the samples 0, 10, 11, 128 and 255 and a half-transparent pixel.
Rgba8 sample_pattern();
// A smooth w x h gradient, for lossy codecs and benchmarks.
Rgba8 gradient(std::uint32_t width, std::uint32_t height);

using Status = std::expected<void, std::string>;
namespace fs = std::filesystem;

Status write_jpeg(const fs::path& path, const Rgba8& img, int quality = 95, bool gray = false);
std::vector<std::uint8_t> encode_jpeg(const Rgba8& img, int quality = 95);
Status write_png(const fs::path& path, const Rgba8& img, bool interlaced = false);
// A palette PNG with a tRNS chunk for the picture's alpha (at most 256 colours).
Status write_png_palette(const fs::path& path, const Rgba8& img);
// A CMYK JPEG with inverted samples (as APP14-marked files hold them): C, M, Y = R, G, B and K = 255.
Status write_jpeg_cmyk(const fs::path& path, const Rgba8& img);
// A grey 16-bit PNG from the given samples (width x height).
Status write_png_gray16(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint16_t>& samples);
// TIFF: 8-bit RGBA, 16-bit RGB (samples scaled by 257), 8-bit RGB in tiles (the RGBA reader's
// path), 8-bit RGB in separate planes, or 32-bit float RGB of sample / 255.
enum class TiffKind { Rgba8, Rgb16, Tiled, Planar, Float };
Status write_tiff(const fs::path& path, const Rgba8& img, TiffKind kind = TiffKind::Rgba8);
Status write_webp(const fs::path& path, const Rgba8& img);  // lossless
Status write_exr(const fs::path& path, const Rgba8& img);   // half floats of sample / 255
Status write_gif(const fs::path& path, const Rgba8& img);   // opaque, exact palette
Status write_bmp(const fs::path& path, const Rgba8& img);
Status write_tga(const fs::path& path, const Rgba8& img);
Status write_hdr(const fs::path& path, const Rgba8& img);
// P6 (binary RGB), P3 (ASCII RGB), P5 16-bit grey of the red channel, P7 RGB_ALPHA.
enum class PnmKind { P6, P3, P5Wide, P7 };
Status write_pnm(const fs::path& path, const Rgba8& img, PnmKind kind = PnmKind::P6);
Status write_farbfeld(const fs::path& path, const Rgba8& img);
// An ICO holding a 32-bit BMP entry, or a PNG entry.
Status write_ico(const fs::path& path, const Rgba8& img, bool png_entry = false);
Status write_dds(const fs::path& path, const Rgba8& img);  // uncompressed BGRA

// Camera RAW as DNG: a CFA mosaic or linear RGB, with camera, exposure, lens, time and GPS tags.
struct DngOptions {
    bool linear = false;            // LinearRaw RGB instead of an RGGB mosaic
    bool monochrome = false;        // LinearRaw with one sample per pixel
    std::uint32_t width = 32;
    std::uint32_t height = 24;
    bool jpeg_preview = true;       // a JPEG preview; otherwise an uncompressed RGB one
    bool preview = true;
    std::string make = "Velquin Test";
    std::string model = "DNG One";
    std::string lens_make = "Optika";
    std::string lens_model = "50mm F1.8";
    float iso = 400;
    float exposure = 0.004f;        // seconds
    float fnumber = 2.8f;
    float focal_length = 50.0f;
    std::string date_time = "2024:05:17 14:30:05";
    double latitude[3] = {51, 30, 0};
    char latitude_ref = 'N';
    double longitude[3] = {0, 7, 39};
    char longitude_ref = 'W';
};
Status write_dng(const fs::path& path, const DngOptions& options);

// Writes every fixture into a folder (the command-line generator).
Status write_all(const fs::path& folder);

// A copy of a file cut to `keep` bytes.
Status write_truncated(const fs::path& source, const fs::path& target, std::size_t keep);

}  // namespace velquin::fixtures
