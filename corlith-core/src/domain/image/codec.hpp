// The codec layer: each reader turns the bytes of one format into linear float RGBA, or (JPEG,
// PNG, TIFF) into an 8-bit picture fitted to a size for previews. Both come out upright.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domain/image/area_resample.hpp"
#include "domain/image/pixel_buffer.hpp"
#include "domain/image/resize.hpp"
#include "domain/image/warning_sink.hpp"

namespace corlith::image::codec {

struct Decoded {
    std::vector<float> pixels;  // linear RGBA
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The EXIF orientation (1 to 8) of the rows as a reader hands them over; decode_file turns
    // them upright and leaves 1.
    std::uint8_t orientation = 1;
};

// Errors are the library's own reason; the loader puts "Decode failed: " in front.
using Result = std::expected<Decoded, std::string>;
using Bytes = std::span<const std::uint8_t>;

// What a reader knows of its input besides the bytes: the name its messages give the file, and
// where library warnings go (nowhere when no sink is given).
struct Source {
    std::string_view name;
    const WarningSink* warn = nullptr;

    // Sends "name: text" (just the text without a name) to the sink.
    void warning(std::string_view text) const;
    // "name: text", or the text alone without a name.
    std::string named(std::string_view text) const;
};

// Working memory a decoder may claim for one image, checked from the declared size.
inline constexpr std::uint64_t kMaxDecodeBytes = 536870912;

// Checks the declared size (the decoder's native buffer of bytes_per_pixel per pixel) against the
// limit and against the float output; the error text when it does not fit.
[[nodiscard]] std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height,
                                            std::uint64_t bytes_per_pixel);

// Sample layouts the readers hand over: grey, grey + alpha, RGB, RGBA.
enum class Layout : std::uint8_t { Gray = 1, GrayAlpha = 2, Rgb = 3, Rgba = 4 };
// Sample types: 8- and 16-bit integers (full range) and 32-bit floats (nominally 0 to 1).
enum class Sample : std::uint8_t { U8, U16, F32 };

class InputProfile;

// Appends one row of `width` pixels as linear float RGBA (the sRGB curve removed from colour), or
// with an embedded profile's curves in its place (the profile's finish then makes them sRGB).
void append_row_u8(std::vector<float>& out, const std::uint8_t* src, std::uint32_t width, Layout layout,
                   const InputProfile* profile = nullptr);
void append_row_u16(std::vector<float>& out, const std::uint16_t* src, std::uint32_t width, Layout layout,
                    const InputProfile* profile = nullptr);
void append_row_f32(std::vector<float>& out, const float* src, std::uint32_t width, Layout layout,
                    const InputProfile* profile = nullptr);

struct RowFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Layout layout = Layout::Rgb;
    Sample sample = Sample::U8;
    // The embedded ICC profile, valid until the reader returns; empty for none. `rgb_colours` tells
    // whether the file stores RGB colours (grey, CMYK and Lab files do not).
    Bytes icc{};
    bool rgb_colours = true;
};

// Takes a reader's rows in the order the file stores them. Readers whose libraries hand over rows
// (PNG, TIFF) serve both the float decode and the fitted 8-bit one through this.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The declared size and the rows' format, once, after the reader's size check; an error ends
    // the decode with that text.
    [[nodiscard]] virtual std::expected<void, std::string> start(const RowFormat& format) = 0;
    // One row: width pixels of the started format, alpha (when there is one) never premultiplied.
    virtual void row(const void* samples) = 0;
};

// Readers that hand over rows; the result is the orientation their file records (1 to 8).
[[nodiscard]] std::expected<std::uint8_t, std::string> read_png(Bytes data, RowSink& sink, const Source& source);
[[nodiscard]] std::expected<std::uint8_t, std::string> read_tiff(Bytes data, RowSink& sink, const Source& source);

// The rows of one band of a decode, converted on request by the thread that works on the band.
class BandRows {
public:
    virtual ~BandRows() = default;
    // Appends rows first_row .. first_row + count - 1 of the band (counted from the band's first row)
    // as linear float RGBA: the values the whole decode gives them.
    virtual void append_floats(std::uint32_t first_row, std::uint32_t count, std::vector<float>& out) const = 0;
};

// Takes a decode a band of rows at a time, for a caller that works on each band as it arrives.
class BandSink {
public:
    virtual ~BandSink() = default;
    // The image's size, once, before any band: the band height wanted (the last band may be
    // shorter), or 0 to decode nothing.
    virtual std::uint32_t start(std::uint32_t width, std::uint32_t height) = 0;
    // Rows first_row .. first_row + count - 1 of the image. Called on several threads at once, the
    // bands in any order; the rows are valid during the call only.
    virtual void band(std::uint32_t first_row, std::uint32_t count, const BandRows& rows) = 0;
};

// decode_jpeg's pixels handed to `sink` in bands as the decoder reaches them. True once every band
// was handed over; false, with none handed over, when the file's rows are not stored upright (an
// EXIF orientation other than 1) or the sink wants none. Bands handed over before a failure are
// worth nothing.
[[nodiscard]] std::expected<bool, std::string> decode_jpeg_bands(Bytes data, BandSink& sink, const Source& source = {});

// A decode that may be smaller than the image, and the size the file declares for it.
struct ReducedDecoded {
    Decoded image;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};
using ReducedResult = std::expected<ReducedDecoded, std::string>;

// The readers, chosen by extension (lower case) in decode(); rows as stored (see Decoded).
[[nodiscard]] Result decode_jpeg(Bytes data, const Source& source = {});
// decode_jpeg at the smallest DCT scale of 1/2, 1/4 and 1/8 whose longer side still covers
// min_long_edge (full size when none does, or for 0); the full size as stored.
[[nodiscard]] ReducedResult decode_jpeg_reduced(Bytes data, std::uint32_t min_long_edge, const Source& source = {});
// decode_jpeg_reduced's image fitted to each of `edges` (none above min_long_edge) as
// resize_to_fit_reduced fits it, made while the rows are decoded: only the pixels the fits take are
// converted, and that decode's image is never held. Nothing where the image is no larger than an
// edge or the file's rows are not stored upright (decode_jpeg_reduced then serves).
struct FitsDecoded {
    std::vector<FloatImage> fits;  // in the order of `edges`
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};
using FitsResult = std::expected<std::optional<FitsDecoded>, std::string>;
[[nodiscard]] FitsResult decode_jpeg_fits(Bytes data, std::uint32_t min_long_edge, std::span<const std::uint32_t> edges,
                                          const Source& source = {});
[[nodiscard]] Result decode_png(Bytes data, const Source& source = {});
[[nodiscard]] Result decode_tiff(Bytes data, const Source& source = {});
[[nodiscard]] Result decode_webp(Bytes data, const Source& source = {});
[[nodiscard]] Result decode_exr(Bytes data, const Source& source = {});
[[nodiscard]] Result decode_gif(Bytes data);
[[nodiscard]] Result decode_bmp(Bytes data);
[[nodiscard]] Result decode_tga(Bytes data);
[[nodiscard]] Result decode_hdr(Bytes data);
[[nodiscard]] Result decode_pnm(Bytes data);
[[nodiscard]] Result decode_farbfeld(Bytes data);
[[nodiscard]] Result decode_ico(Bytes data);
[[nodiscard]] Result decode_dds(Bytes data);

// Reads the file and decodes it with the reader of its extension; the image comes out upright.
[[nodiscard]] Result decode_file(const std::filesystem::path& path, std::string_view lower_extension, const Source& source = {});
// decode_file, except that a JPEG comes as decode_jpeg_reduced gives it; the full size upright.
[[nodiscard]] ReducedResult decode_file_reduced(const std::filesystem::path& path, std::string_view lower_extension,
                                                std::uint32_t min_long_edge, const Source& source = {});
// Reads the file and, for a JPEG, gives decode_jpeg_fits; nothing for the other formats.
[[nodiscard]] FitsResult decode_file_fits(const std::filesystem::path& path, std::string_view lower_extension,
                                          std::uint32_t min_long_edge, std::span<const std::uint32_t> edges,
                                          const Source& source = {});
// Reads the file and decodes it in bands where its reader can (JPEG); false, with nothing handed
// over, where it cannot.
[[nodiscard]] std::expected<bool, std::string> decode_file_bands(const std::filesystem::path& path,
                                                                 std::string_view lower_extension, BandSink& sink,
                                                                 const Source& source = {});

// A preview request: fit into edge x edge (smaller images grow, see fit_within), and refuse
// images declaring more than max_pixels.
struct FitRequest {
    std::uint32_t edge = 0;
    std::uint64_t max_pixels = 0;
    // JPEG: decode at the smallest DCT scale that still covers the fitted size, else at full size.
    bool dct_scaling = true;
};

// A preview and the size of the upright image it was made from, as the file declares it: the size
// the full decode of the same file gives.
struct FittedImage : Rgb8Image {
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
};

using FittedResult = std::expected<FittedImage, std::string>;

// The picture of an image stored as width x height whose file records `orientation`, with the
// upright size.
FittedImage fitted_image(Rgb8Image picture, std::uint32_t width, std::uint32_t height, std::uint8_t orientation);

// Runs a preview decode. Previews are made in bulk by callers that cannot stop for one image the
// memory at hand does not admit: that is a failed decode like any other.
template <typename F> [[nodiscard]] FittedResult guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(std::string("out of memory"));
    }
}

// An upright 8-bit sRGB picture of exactly the fitted size: the area resample of the decoded rows
// (16-bit samples reduced to 8 bits, float ones clamped, alpha dropped). JPEG, PNG and TIFF only.
[[nodiscard]] FittedResult decode_file_fitted(const std::filesystem::path& path, std::string_view lower_extension,
                                const FitRequest& request, const Source& source = {});
// The same, handing the file's bytes to `inspect` before they are decoded (a reader of what else
// the file holds then needs no second read of it); not called when the file cannot be read or the
// extension names no format this decode supports.
[[nodiscard]] FittedResult decode_file_fitted(const std::filesystem::path& path, std::string_view lower_extension,
                                const FitRequest& request, const std::function<void(Bytes)>& inspect,
                                const Source& source = {});
// The same for a file's bytes, the format chosen by the extension.
[[nodiscard]] FittedResult decode_fitted(Bytes data, std::string_view lower_extension, const FitRequest& request,
                           const Source& source = {});
// The same for JPEG bytes; `orientation` in place of the one the file's EXIF block records.
[[nodiscard]] FittedResult decode_jpeg_fitted(Bytes jpeg, const FitRequest& request,
                                std::optional<std::uint8_t> orientation = std::nullopt,
                                const Source& source = {});
// The JPEG decoder's own output for a request, rows as stored: at the DCT scale decode_jpeg_fitted
// uses (or full size without dct_scaling), before the resample. One TurboJPEG decompressor per
// thread serves every call.
[[nodiscard]] FittedResult decode_jpeg_scaled(Bytes jpeg, const FitRequest& request, const Source& source = {});

// A file as it was when read: its size and modification time.
struct FileIdentity {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const FileIdentity&) const = default;
};

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The coefficients of a progressive JPEG (YCbCr or grey, Huffman-coded, every coefficient refined
// to its last bit) as a sequential stream with the same markers: it decodes to the same pixels at
// every DCT scale, at a fraction of the progressive decode's cost. Nothing for any other stream,
// or one that fails or warns.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> jpeg_sequential_form(Bytes jpeg);
// Whether the stream's frame header is a progressive one.
[[nodiscard]] bool jpeg_is_progressive(Bytes jpeg);

// The sequential forms that the file decodes (decode_file, decode_file_reduced, decode_file_bands,
// decode_file_fitted) made of progressive JPEG files, kept for the next decode of the same file
// while it is unchanged: the most recently used, up to kKeptSequentialBytes and
// kKeptSequentialFiles in all. A progressive file that has none is remembered as such (a null
// form), so that its decodes do not try again.
inline constexpr std::size_t kKeptSequentialBytes = std::size_t{96} << 20;
inline constexpr std::size_t kKeptSequentialFiles = 4096;
// Nothing when nothing is known of the file as it is now.
[[nodiscard]] std::optional<SharedBytes> kept_sequential_form(const std::filesystem::path& path,
                                                              const FileIdentity& identity);
void keep_sequential_form(const std::filesystem::path& path, const FileIdentity& identity, SharedBytes bytes);
void forget_sequential_forms();

// The EXIF orientation (1 to 8) recorded in the first directory of an EXIF block (a TIFF
// structure, with or without the "Exif\0\0" header of a JPEG segment); 1 when there is none or
// the block cannot be read.
std::uint8_t exif_orientation(Bytes exif);
// The EXIF block of a JPEG file: the first APP1 segment with the Exif header, before the scan.
Bytes jpeg_exif(Bytes jpeg);

}  // namespace corlith::image::codec
