// Writes small images in every format the loader reads, and camera-RAW files as DNG, so that
// tests and benchmarks make their own inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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
// A photograph stand-in for benchmarks: sky, textured ground, hard-edged shapes and sensor grain,
// different for each seed. At 6000 x 4000 its JPEG at quality 90 is about the size of a camera's.
Rgba8 photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
// 37 x 21 pixels (more than one 16-pixel tile each way, with partial edge tiles) in colours that
// are multiples of 5, with alpha 255, 51 and 0: premultiplying by 51 and dividing again gives back
// every colour exactly, in 8 and in 16 bits.
Rgba8 alpha_pattern();
// 64 x 48 pixels: 4 x 3 blocks of 16 x 16 in twelve distinct colours, so each of the eight
// orientations shows differently, and lossy codecs keep the colour of each block's middle.
Rgba8 block_picture();

// The pixels a file stores for a picture that its EXIF orientation (1 to 8) turns into `upright`:
// mirrored for 2, turned 180 degrees for 3, flipped for 4, transposed for 5, turned 90 degrees
// anticlockwise for 6 (a viewer turns it clockwise), transversed for 7, turned clockwise for 8.
Rgba8 stored_for_orientation(const Rgba8& upright, int orientation);
// An EXIF block (a TIFF structure) whose first directory records the orientation.
std::vector<std::uint8_t> exif_block(int orientation, bool big_endian = false);

using Status = std::expected<void, std::string>;
namespace fs = std::filesystem;

// Baseline JPEG, or progressive (the spectral-selection and refinement scans a camera or an editor
// writes) when asked.
Status write_jpeg(const fs::path& path, const Rgba8& img, int quality = 95, bool gray = false, bool progressive = false);
std::vector<std::uint8_t> encode_jpeg(const Rgba8& img, int quality = 95, bool progressive = false);
Status write_png(const fs::path& path, const Rgba8& img, bool interlaced = false);
// A palette PNG with a tRNS chunk for the picture's alpha (at most 256 colours).
Status write_png_palette(const fs::path& path, const Rgba8& img);
// A CMYK JPEG with inverted samples (as APP14-marked files hold them): C, M, Y = R, G, B and K = 255.
Status write_jpeg_cmyk(const fs::path& path, const Rgba8& img);
// A grey 16-bit PNG from the given samples (width x height).
Status write_png_gray16(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint16_t>& samples);
// TIFF: 8-bit RGBA, 16-bit RGB (samples scaled by 257), 8-bit RGB in tiles, 8-bit RGB in
// separate planes, or 32-bit float RGB of sample / 255.
enum class TiffKind { Rgba8, Rgb16, Tiled, Planar, Float };
Status write_tiff(const fs::path& path, const Rgba8& img, TiffKind kind = TiffKind::Rgba8);

// Any TIFF layout. Grey takes the red channel; a palette holds the picture's colours (16-bit
// entries of sample x 257); CMYK stores 255 - R, 255 - G, 255 - B and no black; YCbCr is JPEG
// compressed (lossy).
enum class TiffColour { Rgb, Gray, GrayMinIsWhite, Palette, Cmyk, YCbCrJpeg };
// The extra sample holding the picture's alpha, and how it is marked.
enum class TiffAlpha { None, Unassociated, Associated, Unspecified };
struct TiffLayout {
    TiffColour colour = TiffColour::Rgb;
    // 1, 2, 4 (grey, palette), 8 or 16 integer bits, or 32-bit float (sample / 255). Integer
    // samples are the 8-bit ones scaled to the depth (x 257 for 16 bits, rounded for fewer).
    int bits = 8;
    TiffAlpha alpha = TiffAlpha::None;  // associated: colour premultiplied, rounded to the depth
    bool tiled = false;                 // 16 x 16 tiles, else strips of two rows (16 for JPEG)
    bool planar = false;                // separate planes
    int orientation = 0;                // the Orientation tag, 0 for none
    bool compress = true;               // deflate, or none
};
Status write_tiff(const fs::path& path, const Rgba8& img, const TiffLayout& layout);
// The 8-bit picture with unassociated alpha that such a file stands for: grey of the red channel
// at the depth, opaque without alpha, and black where associated alpha is 0.
Rgba8 tiff_truth(const Rgba8& img, const TiffLayout& layout);

// Writes the picture stored for the orientation with the tag that turns it upright, chosen by
// extension: JPEG (EXIF segment, big-endian), PNG (eXIf chunk), WebP (EXIF chunk, lossless) or
// TIFF (Orientation tag).
Status write_oriented(const fs::path& path, const Rgba8& upright, int orientation);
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
    // The Orientation tag (1 to 8), 0 for none; it applies to the preview too.
    int orientation = 0;
    // The preview's pixels; a 64 x 48 gradient when empty.
    Rgba8 preview_picture;
    // A lens name in Canon-style maker notes (tag 0x0095), left out when empty; used with an empty
    // lens_model, which leaves out the EXIF lens model.
    std::string maker_note_lens;
};
Status write_dng(const fs::path& path, const DngOptions& options);

// ---- Colour profiles and camera metadata ----

// ICC profiles made by Little CMS: Display P3 (the P3 primaries, D65 white, the sRGB curve), Adobe
// RGB (1998) style (its primaries, gamma 2.2), a grey one (gamma 2.2) and a CMYK one (an
// ink-limiting device link, which is all Little CMS builds without data).
std::vector<std::uint8_t> display_p3_profile();
std::vector<std::uint8_t> adobe_rgb_profile();
std::vector<std::uint8_t> gray_profile();
std::vector<std::uint8_t> cmyk_profile();
// A lookup-table RGB profile: Display P3 to Lab sampled on a 17-point grid (its AToB0 table).
std::vector<std::uint8_t> lut_profile();
// Little CMS's own sRGB profile.
std::vector<std::uint8_t> srgb_profile();

// What a camera records, as camera_exif writes it.
struct CameraExif {
    std::string make = "Velquin Test";
    std::string model = "Cam One";
    std::string date_time = "2024:05:17 14:30:05";  // DateTime and DateTimeOriginal
    std::string artist = "A. Photographer";
    std::string copyright = "(c) 2024 A. Photographer";
    int orientation = 1;
    std::uint32_t exposure_denominator = 250;  // 1/N s
    std::uint16_t iso = 400;
    bool gps = true;                        // 51 30 0 N, 0 7 39 W
    std::size_t maker_note_bytes = 0;       // maker notes of this size, 0 for none
    std::size_t thumbnail_bytes = 0;        // a second directory with a thumbnail this size, 0 for none
    std::size_t comment_bytes = 0;          // a user comment this size, 0 for none
};
// The EXIF block (a TIFF structure, no "Exif" header) of those values: the first directory with
// the camera, time, artist, copyright and orientation, the EXIF directory with the exposure, and
// GPS; maker notes, a thumbnail directory and a comment when asked.
std::vector<std::uint8_t> camera_exif(const CameraExif& exif, bool big_endian = false);

// A picture with metadata, written by extension (in any case): JPEG (an EXIF segment; the profile split over APP2
// segments of at most `jpeg_icc_chunk` bytes of profile each), PNG (eXIf and iCCP chunks), WebP
// (lossless, EXIF and ICCP chunks) or TIFF (8-bit RGB; the camera's text tags in the first
// directory, the exposure in an EXIF directory, the profile tag). The pixels are stored for the
// EXIF's orientation. Either part may be left empty.
struct Tagged {
    std::optional<CameraExif> exif;
    bool exif_big_endian = true;
    std::vector<std::uint8_t> icc;
    std::size_t jpeg_icc_chunk = 65519;
};
Status write_tagged(const fs::path& path, const Rgba8& upright, const Tagged& tags);

// A colour chart: 6 x 4 patches of 16 x 16 pixels (whole JPEG blocks), each its own colour.
Rgba8 colour_chart();

// Writes every fixture into a folder (the command-line generator).
Status write_all(const fs::path& folder);

// A copy of a file cut to `keep` bytes.
Status write_truncated(const fs::path& source, const fs::path& target, std::size_t keep);

}  // namespace velquin::fixtures
