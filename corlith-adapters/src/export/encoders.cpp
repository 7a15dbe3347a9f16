/*
 * Encodes an RGBA picture of bytes or floats into a JPEG, PNG, TIFF or WebP file in memory, with
 * an optional sRGB profile and EXIF. Rows feeds the encoders, converting float rows ahead of them.
 * JPEG strips are encoded in parallel and their scans joined by restart markers; PNG strips become
 * IDAT chunks that are put behind one header with a combined checksum. TIFF goes through libtiff
 * into a TiffSink, which can leave the pixels out to give a frame. Library failures come back as
 * text in the result; libjpeg and libpng report them by longjmp, which shapes where objects with
 * destructors may live.
 */
#include "export/encoders.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "domain/image/icc_profile.hpp"
#include "domain/image/srgb.hpp"
#include "export/output_file.hpp"

namespace corlith::adapters::export_codec {

namespace {

// Rows of a view in order: byte images hand out their own rows; float images are converted a
// band at a time on the TBB workers, the next band while the encoder works through this one.
class Rows {
public:
    // The stride counts samples, which serves both kinds of input: a float sample becomes one
    // byte, so offsets agree on both sides.
    explicit Rows(const Rgba8View& v) : v_(v), stride_(static_cast<std::size_t>(v.width) * 4) {}
    // The background task writes next_ and reads v_, so it must end before the members go.
    ~Rows() { pending_.wait(); }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    // Rows [y, y + n) stay valid until the next call.
    void ensure(std::uint32_t y, std::uint32_t n) {
        if (v_.floats == nullptr || (y >= current_.first && y + n <= current_.first + current_.count)) return;
        // The task owns next_ until this wait returns; swapping earlier would hand out a band
        // still being written.
        pending_.wait();
        std::swap(current_, next_);
        // In a sequential pass the swapped-in band already covers the request. The first call, or
        // a jump, converts here instead. Taking the larger of n and kBand lets a request of more
        // than 64 rows fit into one band.
        if (!(y >= current_.first && y + n <= current_.first + current_.count)) convert(current_, y, std::max(n, kBand));
        const std::uint32_t after = current_.first + current_.count;
        if (after < v_.height) {
            // Starts on the band after the current one. The task touches next_ alone, so the
            // encoder can read current_ meanwhile.
            pending_.run([this, after] { convert(next_, after, kBand); });
        } else {
            next_.count = 0;
        }
    }
    const std::uint8_t* row(std::uint32_t y) const {
        // For floats the row must lie in the band that the last ensure call provided, as the
        // offset is counted from the band's first row.
        return v_.floats == nullptr ? v_.pixels + y * stride_ : current_.bytes.data() + (y - current_.first) * stride_;
    }

private:
    struct Band {
        std::vector<std::uint8_t> bytes;
        std::uint32_t first = 0, count = 0;
    };

    void convert(Band& band, std::uint32_t first, std::uint32_t rows) const {
        band.first = first;
        // The last band is cut at the image's end: with 100 rows, the band from 64 holds 36.
        band.count = std::min(rows, v_.height - first);
        band.bytes.resize(band.count * stride_);
        const float* src = v_.floats + first * stride_;
        std::uint8_t* dst = band.bytes.data();
        // Ranges are counted in samples, so a worker's share may begin in the middle of a row.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, band.bytes.size(), 1 << 15),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              image::unit_to_u8_range(src + r.begin(), dst + r.begin(), r.size());
                          });
    }

    // A multiple of the 16 rows jpeg_run asks for at a time, so its requests do not straddle two
    // bands.
    static constexpr std::uint32_t kBand = 64;
    Rgba8View v_;
    std::size_t stride_;
    Band current_, next_;
    tbb::task_group pending_;
};

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: jpeg_fail casts libjpeg's error manager pointer back to
    // JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // libjpeg does not expect error_exit to return, so control goes back to the setjmp in
    // jpeg_run. The message was formatted first, while cinfo still holds its parameters.
    std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// Only trivially destructible locals live in the frame that longjmp may leave.
bool jpeg_run(const Rgba8View& image, Rows& source, int quality, unsigned char** out, unsigned long* size, JpegError& err) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.mgr);
    // Set after jpeg_std_error, which fills in the defaults, and before jpeg_create_compress,
    // which can already raise an error.
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    // The fourth byte of each pixel is skipped by the colour conversion.
    cinfo.input_components = 4;
    // Must be set before jpeg_set_defaults, which picks the file's colour space from it.
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation values to what a baseline file can hold.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        // Sixteen rows are one MCU row with 2x2 chroma sampling; the last pass takes what is left.
        const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
        source.ensure(cinfo.next_scanline, n);
        // libjpeg wants mutable row pointers but only reads its input.
        for (JDIMENSION k = 0; k < n; ++k) rows[k] = const_cast<JSAMPROW>(source.row(cinfo.next_scanline + k));
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---- PNG ----

struct PngState {
    std::vector<std::uint8_t>* out;
    std::string message;
};

void png_write(png_structp png, png_bytep data, png_size_t length) {
    // The same PngState serves as libpng's I/O pointer here and as its error pointer in png_fail.
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    s->out->insert(s->out->end(), data, data + length);
}

void png_flush(png_structp) {}

void png_fail(png_structp png, png_const_charp message) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    // Copied before the jump, because the text may lie in a libpng frame that the jump leaves.
    s->message = message != nullptr ? message : "unknown libpng error";
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

bool png_run(const Rgba8View& image, Rows& source, PngState& state, const FileMetadata& metadata) {
    // The two create calls report failure by a null result, so they can run before setjmp is
    // armed.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_quiet);
    if (png == nullptr) {
        state.message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        state.message = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, png_write, png_flush);
    png_set_compression_level(png, 1);
    // Lets libpng choose among the five filters for each row; filter_row makes the same choice for
    // strips.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // gAMA and cHRM beside sRGB for readers that know only those.
    if (metadata.srgb) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        source.ensure(y, 1);
        png_write_row(png, const_cast<png_bytep>(source.row(y)));
    }
    // Writes out what is left of the compressed data and the IEND chunk.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- TIFF ----

// The file libtiff writes. A frame leaves out the pixels: the file's bytes [hole_at, hole_at + hole)
// are not kept (bytes after them are kept `hole` places earlier), and while `pixels` is set every
// write must be the next run of them.
struct TiffSink {
    std::vector<std::uint8_t> bytes;
    // Both are offsets in the complete file, dropped pixels included, so they can run far ahead of
    // bytes.size().
    std::uint64_t pos = 0, size = 0;
    // The default hole_at lies beyond any offset, so without a frame index returns its argument.
    // The `filled` count is how many pixel bytes have gone by.
    std::uint64_t hole_at = UINT64_MAX, hole = 0, filled = 0;
    bool pixels = false;
    std::string message;

    // Where file offset `at` is kept, for a run of n bytes outside the hole.
    std::optional<std::uint64_t> index(std::uint64_t at, std::uint64_t n) const {
        // With hole_at 8 and hole 100, offset 108 is kept at place 8, and offset 50 is kept
        // nowhere. A run that crosses an edge of the hole also gives nothing.
        if (at + n <= hole_at) return at;
        if (at >= hole_at + hole) return at - hole;
        return std::nullopt;
    }
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    // Reading at or past the end gives 0 bytes, as at the end of a real file.
    const std::uint64_t count = s->pos >= s->size ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
    const auto at = s->index(s->pos, count);
    if (!at) {
        std::memset(buf, 0, count);  // the pixels, zero as far as libtiff knows
    } else {
        // What lies inside the file's size but is not stored is read as zeros, and the position
        // still moves by the full count.
        const std::uint64_t kept = *at < s->bytes.size() ? std::min<std::uint64_t>(count, s->bytes.size() - *at) : 0;
        std::memcpy(buf, s->bytes.data() + *at, kept);
        std::memset(static_cast<std::uint8_t*>(buf) + kept, 0, count - kept);
    }
    s->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<TiffSink*>(h);
    const auto count = static_cast<std::uint64_t>(n);
    const auto* b = static_cast<const std::uint8_t*>(buf);
    if (s->pixels) {
        // The pixels are just counted, so they must arrive in order and without gaps; otherwise
        // the frame's strip offsets would not match one solid block of pixels.
        if (s->pos != s->hole_at + s->filled || s->filled + count > s->hole) {
            if (s->message.empty()) s->message = "the TIFF pixels are not where the frame has them";
            return -1;
        }
        s->filled += count;
    } else {
        const auto at = s->index(s->pos, count);
        if (!at) {
            if (s->message.empty()) s->message = "the TIFF frame overlaps its pixels";
            return -1;
        }
        // Mostly appends: these copy once, without zero-filling first.
        const std::uint64_t end = s->bytes.size();
        // With 100 bytes kept, a write of 20 at 90 overwrites 10 and appends 10.
        const std::uint64_t overlap = *at < end ? std::min<std::uint64_t>(count, end - *at) : 0;
        // A seek past the end followed by a write leaves a gap, which is filled with zeros.
        if (*at > end) s->bytes.resize(*at);
        if (overlap > 0) std::memcpy(s->bytes.data() + *at, b, overlap);
        s->bytes.insert(s->bytes.end(), b + overlap, b + count);
    }
    // Dropped pixels count here as well, so libtiff sees the offsets of the complete file.
    s->pos += count;
    s->size = std::max(s->size, s->pos);
    return n;
}

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSink*>(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(s->pos);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(s->size);
    // toff_t is unsigned; the cast turns a backward step, which arrives as a huge number, into a
    // negative one again.
    const std::int64_t to = base + static_cast<std::int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    s->pos = static_cast<std::uint64_t>(to);
    return s->pos;
}

// The sink belongs to the caller, so there is nothing to release.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSink*>(h)->size; }
// Zero tells libtiff that the file cannot be mapped, so it uses the read callback.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* s = static_cast<TiffSink*>(user);
    // Keeps the first message; later ones are often just consequences of it.
    if (s->message.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->message = buf;
    }
    // Non-zero marks the message as handled, so libtiff does not pass it on to the process-wide
    // handler.
    return 1;
}

int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    // TIFFClose may still write through the callbacks, so the sink has to outlive the handle.
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// The fallback serves failures for which neither libtiff nor the sink left a message.
std::string tiff_error(const TiffSink& sink, const char* fallback) {
    return sink.message.empty() ? fallback : sink.message;
}

// ---- WebP ----

const char* webp_error_text(WebPEncodingError e) {
    // Returns string literals, so the text stays valid after the picture is freed.
    switch (e) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
        case VP8_ENC_ERROR_NULL_PARAMETER: return "a needed object is missing";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid encoder configuration";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "picture dimensions too large (at most 16383 pixels per side)";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition is bigger than 512k";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition is bigger than 16M";
        case VP8_ENC_ERROR_BAD_WRITE: return "error while writing the bytes";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "file is bigger than 4G";
        case VP8_ENC_ERROR_USER_ABORT: return "aborted";
        default: return "unknown encoder error";
    }
}

}  // namespace

namespace {

Encoded encode_jpeg_whole(const Rgba8View& image, int quality) {
    JpegError err{};
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // Lives here rather than in jpeg_run, because the longjmp there would skip its destructor and
    // with it the wait for the conversion task.
    Rows rows(image);
    const bool ok = jpeg_run(image, rows, quality, &buf, &size, err);
    // jpeg_mem_dest allocates with malloc, so the buffer must go back through free.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(buf, &std::free);
    if (!ok) return std::unexpected(std::string(err.message));
    return std::vector<std::uint8_t>(buf, buf + size);
}

// Where the entropy-coded data of a one-scan baseline file starts and ends, and what its frame
// header says.
struct JpegLayout {
    std::size_t sof = 0;        // offset of the SOFn marker
    std::size_t sos = 0;        // offset of the SOS marker
    std::size_t data = 0;       // first byte after the SOS header
    std::size_t data_end = 0;   // the EOI marker
    // Zero until a frame header is read; parse_layout uses that to refuse a scan that has no frame
    // before it.
    std::uint32_t mcu_width = 0, mcu_height = 0;
};

std::optional<JpegLayout> parse_layout(const std::vector<std::uint8_t>& b) {
    // The file must begin with the start marker and end exactly with the end marker, since
    // data_end is taken as the last two bytes.
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[b.size() - 2] != 0xFF || b[b.size() - 1] != 0xD9) return std::nullopt;
    JpegLayout out;
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[i + 1];
        // The length counts its own two bytes but not the marker, so the next segment begins at i
        // + 2 + length.
        const std::size_t length = (std::size_t{b[i + 2]} << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) return std::nullopt;
        if (marker == 0xC0 || marker == 0xC1) {
            // P, Y, X, Nf, then per component: id, HV, Tq.
            if (length < 8) return std::nullopt;
            // Two marker bytes, two of length, one of precision and four of size put the component
            // count at offset 9.
            const std::size_t components = b[i + 9];
            if (length < 8 + 3 * components) return std::nullopt;
            std::uint32_t h = 1, v = 1;
            for (std::size_t c = 0; c < components; ++c) {
                // The high half is the horizontal factor, the low half the vertical. Luma 0x22
                // with chroma 0x11 gives maxima of 2 and 2, so an MCU of 16 x 16.
                const std::uint8_t hv = b[i + 11 + 3 * c];
                h = std::max<std::uint32_t>(h, hv >> 4);
                v = std::max<std::uint32_t>(v, hv & 15);
            }
            out.sof = i;
            out.mcu_width = 8 * h;
            // 0xC4 and 0xCC lie inside the range of frame markers but carry Huffman tables and
            // arithmetic conditioning, so they do not count as frames.
            out.mcu_height = 8 * v;
        } else if (marker == 0xDD || (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)) {
            return std::nullopt;  // restarts or a frame kind the joining does not know
        } else if (marker == 0xDA) {
            if (out.mcu_height == 0) return std::nullopt;
            // The walk ends at the first scan: what follows its header, up to the end marker, is
            // taken as that scan's data.
            out.sos = i;
            out.data = i + 2 + length;
            out.data_end = b.size() - 2;
            return out;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

Encoded encode_jpeg_piece(const Rgba8View& image, std::uint8_t quality) {
    // Zero is raised to 1 just as in encode_jpeg_strips, so pieces from both paths use the same
    // quantisation tables.
    return encode_jpeg_whole(image, quality == 0 ? 1 : quality);
}

// Works because a decoder resets its DC predictions at a restart marker, and each strip was
// encoded from that same fresh state on a byte boundary. The scans can therefore be copied
// unchanged. Returns nothing when the strips do not fit together; encode_jpeg_strips then encodes
// the image whole.
std::optional<std::vector<std::uint8_t>> join_jpeg_strips(std::span<const std::vector<std::uint8_t>> parts,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t strip_rows) {
    const std::size_t strips = parts.size();
    // The count must be height / strip_rows rounded up: 100 rows in strips of 32 need 4 parts, the
    // last with 4 rows.
    if (strips == 0 || strip_rows == 0 || strips != (height + strip_rows - 1) / strip_rows) return std::nullopt;
    std::vector<JpegLayout> layouts;
    for (const std::vector<std::uint8_t>& part : parts) {
        auto layout = parse_layout(part);
        // Strips must hold whole MCU rows.
        if (!layout || strip_rows % layout->mcu_height != 0) return std::nullopt;
        layouts.push_back(*layout);
    }
    const JpegLayout& head = layouts.front();
    // One set of tables serves the joined scan: every strip's headers must be the first's, its
    // height aside.
    const std::vector<std::uint8_t>& first = parts.front();
    for (std::size_t k = 1; k < strips; ++k) {
        const std::vector<std::uint8_t>& part = parts[k];
        // Equal offsets also keep the byte comparison below inside both files.
        if (layouts[k].data != head.data || layouts[k].sof != head.sof) return std::nullopt;
        for (std::size_t i = 0; i < head.data; ++i) {
            // The height sits behind the marker, the length and the precision byte, so at offsets
            // 5 and 6. It may differ because the last strip can be shorter.
            const bool height_byte = i == head.sof + 5 || i == head.sof + 6;
            if (!height_byte && part[i] != first[i]) return std::nullopt;
        }
    }
    const std::uint32_t mcus_per_row = (width + head.mcu_width - 1) / head.mcu_width;
    // At a width of 4000 with 16 x 16 MCUs a row has 250; strips of 64 rows hold 4 MCU rows, which
    // makes an interval of 1000.
    const std::uint64_t interval = std::uint64_t{mcus_per_row} * (strip_rows / head.mcu_height);
    // The restart interval is a 16-bit field.
    if (interval > 0xFFFF) return std::nullopt;

    // Six bytes for the restart interval segment and two for the end marker; each strip then adds
    // two for its restart marker.
    std::size_t total = head.data + 6 + 2;
    for (std::size_t k = 0; k < strips; ++k) total += layouts[k].data_end - layouts[k].data + 2;
    std::vector<std::uint8_t> out;
    out.reserve(total);
    // The first strip's headers with the whole height in the frame header and a restart interval
    // of one strip before the scan.
    out.insert(out.end(), first.begin(), first.begin() + static_cast<std::ptrdiff_t>(head.sos));
    // The copied headers start at byte 0 of the first strip, so its offsets hold in `out` as well.
    out[head.sof + 5] = static_cast<std::uint8_t>(height >> 8);
    out[head.sof + 6] = static_cast<std::uint8_t>(height & 0xFF);
    // An interval of 1000 is stored as 0x03 0xE8.
    const std::uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(interval >> 8),
                                static_cast<std::uint8_t>(interval & 0xFF)};
    out.insert(out.end(), std::begin(dri), std::end(dri));
    out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(head.sos),
               first.begin() + static_cast<std::ptrdiff_t>(head.data));
    for (std::size_t k = 0; k < strips; ++k) {
        const std::vector<std::uint8_t>& part = parts[k];
        out.insert(out.end(), part.begin() + static_cast<std::ptrdiff_t>(layouts[k].data),
                   part.begin() + static_cast<std::ptrdiff_t>(layouts[k].data_end));
        if (k + 1 < strips) {
            out.push_back(0xFF);
            // Restart markers count modulo 8, so the one after strip 8 is 0xD0 again. The last
            // strip is followed by the end marker instead.
            out.push_back(static_cast<std::uint8_t>(0xD0 + k % 8));
        }
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

Encoded encode_jpeg_strips(const Rgba8View& image, std::uint8_t quality, std::uint32_t strip_rows) {
    const int q = quality == 0 ? 1 : quality;
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    // Zero rows per strip asks for a single piece.
    const std::uint32_t strips = strip_rows == 0 ? 1 : (image.height + strip_rows - 1) / strip_rows;
    if (strips <= 1) return encode_jpeg_whole(image, q);
    std::vector<Encoded> parts(strips, Encoded{});
    tbb::parallel_for(std::uint32_t{0}, strips, [&](std::uint32_t k) {
        const std::uint32_t first = k * strip_rows;
        // A view into the same memory: the byte or float pointer moves by the same number of
        // samples, and no pixels are copied.
        Rgba8View strip{image.pixels != nullptr ? image.pixels + first * stride : nullptr, image.width,
                        std::min(strip_rows, image.height - first),
                        image.floats != nullptr ? image.floats + first * stride : nullptr};
        // Each task writes its own slot, so the vector needs no lock.
        parts[k] = encode_jpeg_whole(strip, q);
    });
    std::vector<std::vector<std::uint8_t>> bytes;
    bytes.reserve(strips);
    for (Encoded& part : parts) {
        // When several strips fail, the error of the topmost one is returned, whatever order they
        // finished in.
        if (!part) return part;
        bytes.push_back(std::move(*part));
    }
    auto joined = join_jpeg_strips(bytes, image.width, image.height, strip_rows);
    // Strips that cannot be joined cost a second encoding but still give a file.
    if (!joined) return encode_jpeg_whole(image, q);
    return std::move(*joined);
}

// Returns a multiple of 16 rows, or 0 for a single piece. For 6000 x 4000 and 8 workers there are
// 250 MCU rows; shared among 32 strips and rounded up that is 8 each, so 128 pixel rows.
std::uint32_t jpeg_strip_rows(std::uint32_t width, std::uint32_t height) {
    // Below a megapixel one piece is quick enough; above, about four strips per worker.
    constexpr std::uint64_t kStripFrom = std::uint64_t{1} << 20;
    // The MCU of the 2x2 chroma sampling jpeg_set_defaults chooses: 16 x 16 pixels.
    constexpr std::uint32_t kMcu = 16;
    if (std::uint64_t{width} * height < kStripFrom) return 0;
    const std::uint32_t workers = static_cast<std::uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::uint32_t mcu_rows = (height + kMcu - 1) / kMcu;
    // A restart interval counts at most 65535 MCUs.
    const std::uint32_t mcus_per_row = (width + kMcu - 1) / kMcu;
    // No division by zero: a width of 0 has already returned at the size test.
    const std::uint32_t most = 0xFFFF / mcus_per_row;
    // A single MCU row already exceeds the interval's limit, so the image cannot be cut.
    if (most == 0) return 0;
    const std::uint32_t per_strip = std::min(most, std::max<std::uint32_t>(1, (mcu_rows + 4 * workers - 1) / (4 * workers)));
    return per_strip * kMcu;
}

Encoded encode_jpeg(const Rgba8View& image, std::uint8_t quality, const FileMetadata& metadata) {
    auto encoded = encode_jpeg_strips(image, quality, jpeg_strip_rows(image.width, image.height));
    if (!encoded) return encoded;
    // Metadata goes in once, into the finished file; the strips are encoded without it.
    return with_jpeg_metadata(std::move(*encoded), image.width, image.height, metadata);
}

std::vector<std::uint8_t> with_jpeg_metadata(std::vector<std::uint8_t> jpeg, std::uint32_t width, std::uint32_t height,
                                             const FileMetadata& metadata) {
    std::vector<std::uint8_t> segments;
    auto segment = [&](std::uint8_t marker, std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
        // The length field includes its own two bytes and has 16 bits, so whoever calls this keeps
        // header and body within 65533 bytes.
        const std::size_t length = 2 + header.size() + body.size();
        segments.insert(segments.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length & 0xFF)});
        segments.insert(segments.end(), header.begin(), header.end());
        segments.insert(segments.end(), body.begin(), body.end());
    };
    if (metadata.exif) {
        const std::vector<std::uint8_t> block = image::serialize_exif(*metadata.exif, width, height);
        static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        // A block no segment holds is left out: a cut one would be a broken file.
        if (block.size() <= kMaxJpegExifBytes) segment(0xE1, kExif, block);
    }
    if (metadata.srgb) {
        // "ICC_PROFILE\0", the chunk's number from 1 and the count, then the chunk.
        const std::span<const std::uint8_t> icc = image::srgb_icc_profile();
        // A segment's 65535 bytes less 2 for the length and 14 for the header leave 65519 for the
        // profile.
        constexpr std::size_t kChunk = 65535 - 2 - 14;
        const std::size_t chunks = (icc.size() + kChunk - 1) / kChunk;
        // The count is one byte, so a profile of more than 255 chunks is left out whole; an empty
        // profile gives no chunks.
        for (std::size_t k = 0; k < chunks && chunks <= 255; ++k) {
            std::uint8_t header[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                       static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>(chunks)};
            segment(0xE2, header, icc.subspan(k * kChunk, std::min(kChunk, icc.size() - k * kChunk)));
        }
    }
    if (segments.empty() || jpeg.size() < 4) return jpeg;
    // After the start of image and the JFIF segment that must come first.
    std::size_t at = 2;
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() >= 6) {
        const std::size_t length = std::size_t{jpeg[4]} << 8 | jpeg[5];
        // If the declared length runs past the end of the file, the segments go straight after the
        // start marker.
        if (at + 2 + length <= jpeg.size()) at += 2 + length;
    }
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
    return jpeg;
}

Encoded encode_png(const Rgba8View& image, const FileMetadata& metadata) {
    std::vector<std::uint8_t> out;
    // Level 1 deflate of typical photos gives about half the raw size.
    export_file::reserve_bytes(out, static_cast<std::size_t>(image.width) * image.height * 2 + 1024);
    PngState state{&out, {}};
    // Kept outside png_run for the same reason as in encode_jpeg_whole: its destructor must run
    // even after a longjmp.
    Rows rows(image);
    if (!png_run(image, rows, state, metadata)) return std::unexpected(std::move(state.message));
    return out;
}

namespace {

// Rows of at least `bytes` bytes, at most the image's.
std::uint32_t rows_of(std::uint64_t bytes, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t stride = std::max<std::uint64_t>(1, std::uint64_t{width} * 4);
    // Rounds up: at a width of 1000 a row has 4000 bytes, so 65536 bytes take 17 rows. Taking at
    // least 1 for the height keeps clamp's bounds in order for an empty image.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>((bytes + stride - 1) / stride, 1, std::max(height, 1u)));
}

}  // namespace

std::uint32_t png_strip_rows(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t workers = static_cast<std::uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    // About four strips per worker, but at least 64 KiB of pixels each, since each strip starts
    // deflate with an empty window. For 6000 x 4000 and 8 workers this is the larger of 3 and 125
    // rows.
    return std::max(rows_of(65536, width, height), (height + 4 * workers - 1) / (4 * workers));
}

std::uint32_t tiff_strip_rows(std::uint32_t width, std::uint32_t height) { return rows_of(262144, width, height); }

namespace {

// PNG stores its integers high byte first.
void put_be32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// What a filtered byte costs in libpng's choice: its size as a signed value.
inline std::uint32_t cost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline int paeth(int a, int b, int c) {
    // These are the distances of a, b and c from a + b - c, with that term cancelled out. For a =
    // 10, b = 20, c = 15 they are 5, 5 and 0, so c is chosen. The tie order a, b, c is fixed by
    // PNG: a decoder repeats it.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each filter's cost over the row, the first four bytes (the first pixel) with nothing to the left.
template <bool kAbove>
void filter_costs(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::uint32_t (&sums)[5]) {
    const auto add = [&](std::size_t i, int a, int c) {
        const int x = row[i];
        // The index into sums is PNG's filter type: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth. The
        // casts wrap modulo 256, as the stored bytes do.
        sums[0] += cost(static_cast<std::uint8_t>(x));
        sums[1] += cost(static_cast<std::uint8_t>(x - a));
        if constexpr (kAbove) {
            const int b = above[i];
            sums[2] += cost(static_cast<std::uint8_t>(x - b));
            sums[3] += cost(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
            sums[4] += cost(static_cast<std::uint8_t>(x - paeth(a, b, c)));
        }
    };
    // The first pixel has its own loop so that the main one needs no test for a missing left
    // neighbour.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) add(i, 0, 0);
    for (std::size_t i = 4; i < n; ++i) add(i, row[i - 4], kAbove ? above[i - 4] : 0);
}

// The row behind its filter type: of the five, the one whose bytes cost least (ties to the
// simpler), as libpng chooses; without a row above, None or Sub.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::uint8_t* out) {
    std::uint32_t sums[5] = {0, 0, 0, 0, 0};
    if (above != nullptr) filter_costs<true>(row, above, n, sums);
    else filter_costs<false>(row, above, n, sums);
    int best = 0;
    // Without a row above, the last three sums were never filled and are still 0; comparing them
    // would let them win.
    for (int f = 1; f < (above != nullptr ? 5 : 2); ++f) {
        if (sums[f] < sums[best]) best = f;
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::uint8_t* o = out + 1;
    const auto left = [&](std::size_t i) { return i >= 4 ? int{row[i - 4]} : 0; };
    // Reads `above`, so it may be called just for the Paeth filter, which is not chosen without a
    // row above.
    const auto up_left = [&](std::size_t i) { return i >= 4 ? int{above[i - 4]} : 0; };
    switch (best) {
        case 0: std::memcpy(o, row, n); break;
        case 1:
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(row[i] - left(i));
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(row[i] - above[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(row[i] - ((left(i) + above[i]) >> 1));
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(row[i] - paeth(left(i), above[i], up_left(i)));
            break;
    }
}

constexpr std::uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};

// The chunks libpng writes before the image data: signature, IHDR, and for sRGB its chunks.
Encoded png_head(std::uint32_t width, std::uint32_t height, const FileMetadata& metadata) {
    std::vector<std::uint8_t> out;
    // Built before setjmp, so `out` and the message are still valid when an error jumps back.
    PngState state{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_quiet);
    if (png == nullptr) return std::unexpected(std::string("out of memory"));
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected(std::string("out of memory"));
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::unexpected(std::move(state.message));
    }
    png_set_write_fn(png, &state, png_write, png_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (metadata.srgb) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    // Stops without png_write_end, so the bytes end before the image data; join_png_strips adds
    // the IDAT and IEND chunks.
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

// Filters and compresses one strip into a complete IDAT chunk, on its own, so strips can be made
// in parallel. A failure returns a strip whose chunk is empty, which join_png_strips turns into an
// error.
PngStrip deflate_png_strip(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t rows, bool first, bool last) {
    PngStrip strip;
    const std::size_t stride = std::size_t{width} * 4;
    // Each row carries one extra byte for its filter type: 10 rows at width 100 are 4010 bytes.
    // The join needs this length to combine checksums and count rows.
    strip.length = std::uint64_t{rows} * (stride + 1);
    z_stream z{};
    // Level 1 as encode_png; raw deflate, the zlib header and checksum being the joined stream's.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return strip;
    // Length and type, the zlib header, the deflate bound with room for the flush marker, the CRC.
    const std::size_t head = 8 + (first ? 2 : 0);
    export_file::PageBytes chunk(head + deflateBound(&z, strip.length) + 64 + 4);
    std::vector<std::uint8_t> filtered(stride + 1);
    // Without room nothing is deflated, but the code still passes through deflateEnd below.
    bool ok = chunk.capacity() > 0;
    if (ok) {
        z.next_out = chunk.data() + head;
        // zlib counts in 32 bits; the last four bytes stay reserved for the CRC.
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(chunk.capacity() - head - 4, UINT32_MAX));
    }
    for (std::uint32_t y = 0; ok && y < rows; ++y) {
        const std::uint8_t* row = rgba + y * stride;
        // The strip's first row is filtered as if nothing were above it, even in the middle of the
        // image, so strips do not depend on each other. The filter type is stored per row, so
        // decoders need no notice of this.
        filter_row(row, y > 0 ? row - stride : nullptr, stride, filtered.data());
        // The zlib checksum covers the uncompressed stream, which here means the filtered rows
        // with their type bytes.
        strip.adler = static_cast<std::uint32_t>(adler32(strip.adler, filtered.data(), static_cast<uInt>(filtered.size())));
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        // The output was sized for the worst case, so input left over counts as a failure.
        ok = deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
    }
    // Not the last: a sync flush ends the strip on a byte boundary without ending the stream.
    if (ok) ok = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) == (last ? Z_STREAM_END : Z_OK) && z.avail_out > 0;
    // Counts the chunk's data without its length and type; in the first strip the two bytes of the
    // zlib header are part of it.
    const std::size_t data = ok ? static_cast<std::size_t>(z.next_out - chunk.data()) - 8 : 0;
    deflateEnd(&z);
    // A PNG chunk's length must stay below 2^31.
    if (!ok || data > 0x7FFFFFFFu) return strip;
    put_be32(chunk.data(), static_cast<std::uint32_t>(data));
    std::memcpy(chunk.data() + 4, kIdat, 4);
    // Deflate at level 1 with the full window: CMF 0x78, FLEVEL 0 and its check bits.
    if (first) {
        chunk.data()[8] = 0x78;
        // The header read as one number must be a multiple of 31: 0x7801 is 30721, or 31 x 991.
        chunk.data()[9] = 0x01;
    }
    // The CRC covers the type and the data but not the length, so it can be computed only after
    // the zlib header is in place.
    put_be32(chunk.data() + 8 + data, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + data))));
    chunk.set_size(8 + data + 4);
    strip.chunk = std::move(chunk);
    return strip;
}

// The strips must come in picture order, the first made with `first` and the last with `last`,
// because their chunks are laid end to end as one zlib stream.
Encoded join_png_strips(std::uint32_t width, std::uint32_t height, std::span<PngStrip> strips,
                        const FileMetadata& metadata) {
    std::uint64_t rows = 0;
    for (const PngStrip& s : strips) {
        if (s.chunk.size() == 0) return std::unexpected(std::string("a strip could not be deflated"));
        // Recovers the strip's rows from its filtered length: 4010 bytes at width 100 are 10 rows.
        rows += s.length / (std::uint64_t{width} * 4 + 1);
    }
    if (strips.empty() || rows != height) return std::unexpected(std::string("the strips do not make the image"));
    Encoded head = png_head(width, height, metadata);
    if (!head) return head;
    // Sixteen bytes for the checksum's own IDAT chunk and twelve for IEND.
    std::size_t total = head->size() + 16 + 12;
    for (const PngStrip& s : strips) total += s.chunk.size();
    std::vector<std::uint8_t> out = std::move(*head);
    out.reserve(total);
    std::uint32_t adler = strips.front().adler;
    for (std::size_t k = 0; k < strips.size(); ++k) {
        // Derives the checksum of the joined data from the two parts' checksums and the second
        // one's length, without reading the data again.
        if (k > 0) adler = static_cast<std::uint32_t>(adler32_combine(adler, strips[k].adler, static_cast<z_off_t>(strips[k].length)));
        out.insert(out.end(), strips[k].chunk.bytes().begin(), strips[k].chunk.bytes().end());
        // Releases each strip once it is copied, so memory falls as the output fills.
        strips[k].chunk = {};
    }
    // The stream's checksum in an IDAT of its own, then the end.
    std::uint8_t tail[16 + 12] = {0, 0, 0, 4, 'I', 'D', 'A', 'T'};
    put_be32(tail + 8, adler);
    // Covers the four type bytes and the four checksum bytes.
    put_be32(tail + 12, static_cast<std::uint32_t>(crc32(0, tail + 4, 8)));
    // IEND has no data, so its CRC is the same in each file and can stand here as a constant.
    const std::uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::memcpy(tail + 16, end, sizeof end);
    out.insert(out.end(), std::begin(tail), std::end(tail));
    return out;
}

namespace {

// The first directory's tags a TIFF writer takes as text from the EXIF.
constexpr std::uint16_t kTiffTextTags[] = {image::exif_tag::kImageDescription, image::exif_tag::kMake,
                                           image::exif_tag::kModel,            0x0131 /* Software */,
                                           image::exif_tag::kDateTime,         image::exif_tag::kArtist,
                                           0x013C /* HostComputer */,          image::exif_tag::kCopyright};

// Points the first directory's EXIF and GPS entries (written with a stand-in value) at the
// directories appended after everything libtiff wrote; false when they are not where expected.
// `hole`: the bytes of pixels a frame leaves out after its header.
bool append_exif_directories(std::vector<std::uint8_t>& file, const image::ExifData& exif, std::uint32_t width,
                             std::uint32_t height, std::uint64_t hole) {
    // A TIFF file starts with "MM" when it is big-endian and "II" when it is little-endian.
    const bool big = file.size() >= 8 && file[0] == 'M';
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return big ? (std::uint32_t{file[at]} << 8 | file[at + 1]) : (file[at] | std::uint32_t{file[at + 1]} << 8);
    };
    auto u32 = [&](std::size_t at) { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16); };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
    };
    // The appended directories are in the EXIF's byte order, so the file must have the same one.
    if (file.size() < 8 || big != exif.big_endian) return false;
    if (u32(4) < 8 + hole) return false;
    // The header gives an offset in the complete file; without the pixels the directory lies
    // `hole` bytes earlier. With a hole of 1000, offset 1200 is found at 200.
    const std::uint64_t ifd = u32(4) - hole;
    if (ifd + 2 > file.size()) return false;
    const std::uint32_t count = u16(static_cast<std::size_t>(ifd));
    // An entry takes 12 bytes: tag 2, type 2, count 4, value 4.
    if (ifd + 2 + std::uint64_t{12} * count > file.size()) return false;
    std::optional<std::size_t> exif_slot, gps_slot;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = static_cast<std::size_t>(ifd) + 2 + 12 * i;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        // Types 4 (LONG) and 13 (IFD) with a count of 1 hold their value inside the entry, so it
        // can be overwritten in place at e + 8.
        if ((type != 4 && type != 13) || u32(e + 4) != 1) continue;
        if (tag == image::exif_tag::kExifPointer) exif_slot = e + 8;
        if (tag == image::exif_tag::kGpsPointer) gps_slot = e + 8;
    }
    // The GPS entry must be there exactly when the EXIF has GPS data, as tiff_run writes it under
    // that condition.
    if (!exif_slot || (gps_slot.has_value() != !exif.gps.empty())) return false;
    // TIFF directories begin at even offsets; the parity is that of the complete file, so the hole
    // counts too.
    if ((file.size() + hole) & 1) file.push_back(0);
    // Leaves 1 MiB below the 4 GiB limit for the directories.
    if (file.size() + hole > 0xFFF00000u) return false;
    const image::ExifDirectories dirs =
        image::serialize_exif_directories(exif, width, height, static_cast<std::uint32_t>(file.size() + hole));
    // The offsets are already places in the complete file, because the serialiser was given the
    // end of that file as its base.
    put32(*exif_slot, dirs.exif_offset);
    if (gps_slot && dirs.gps_offset) put32(*gps_slot, *dirs.gps_offset);
    file.insert(file.end(), dirs.bytes.begin(), dirs.bytes.end());
    return true;
}

// libtiff writes the file for the size and metadata into `sink`, `feed` its pixels, then the
// EXIF directories go after its own.
Encoded tiff_run(TiffSink& sink, std::uint32_t width, std::uint32_t height, const FileMetadata& metadata,
                 const std::function<bool(TIFF*)>& feed) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    // The handlers belong to this one file, so parallel exports do not mix their messages.
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiff_on_error, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiff_on_warning, &sink);
    // Classic TIFF addresses 4 GiB; larger images need the 64-bit form, whose directories the EXIF
    // writer does not make.
    const bool big_tiff = !tiff_in_strips(width, height);
    const image::ExifData* exif = metadata.exif && !big_tiff ? &*metadata.exif : nullptr;
    // The file in the EXIF's byte order, so its values go in as they are.
    const char* mode = big_tiff ? "w8" : exif != nullptr && exif->big_endian ? "wb" : "wl";
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("export", mode, &sink, tiff_read, tiff_write, tiff_seek,
                                                            tiff_close, tiff_size, tiff_map, tiff_unmap, opts.get()));
    if (!tif) return std::unexpected(tiff_error(sink, "cannot start the TIFF writer"));
    TIFF* t = tif.get();
    // The fourth channel is alpha that has not been multiplied into the colours.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    // The chain stops at the first refused tag. The rows per strip come last, because libtiff
    // works out its default from the width and sample layout set before.
    bool tags = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) &&
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) &&
                TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (tags && metadata.srgb) {
        const std::span<const std::uint8_t> icc = image::srgb_icc_profile();
        tags = icc.empty() || TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    }
    if (tags && exif != nullptr) {
        for (const std::uint16_t tag : kTiffTextTags) {
            if (auto text = image::exif_text(*exif, image::ExifDirectory::Primary, tag); text && !text->empty()) {
                tags = tags && TIFFSetField(t, tag, text->c_str());
            }
        }
        // Stand-ins until the directories' places are known: they go after libtiff's own.
        tags = tags && TIFFSetField(t, TIFFTAG_EXIFIFD, std::uint64_t{8});
        // Reserves the slot only when there is GPS data; append_exif_directories refuses a
        // mismatch.
        if (!exif->gps.empty()) tags = tags && TIFFSetField(t, TIFFTAG_GPSIFD, std::uint64_t{8});
    }
    if (!tags) return std::unexpected(tiff_error(sink, "cannot set the TIFF tags"));
    if (!feed(t)) return std::unexpected(tiff_error(sink, "cannot write a TIFF row"));
    // Writes the directory while a failure can still be returned, as TIFFClose reports none.
    if (!TIFFFlush(t)) return std::unexpected(tiff_error(sink, "cannot finish the TIFF file"));
    // Closed before the bytes are used, since closing may still write. An error raised on the way
    // shows up as a message in the sink.
    tif.reset();
    if (!sink.message.empty()) return std::unexpected(std::move(sink.message));
    if (exif != nullptr && !append_exif_directories(sink.bytes, *exif, width, height, sink.hole)) {
        return std::unexpected(std::string("cannot place the EXIF directories in the TIFF file"));
    }
    return std::move(sink.bytes);
}

}  // namespace

bool tiff_in_strips(std::uint32_t width, std::uint32_t height) {
    // Leaves 1 MiB below 4 GiB for everything but the pixels. 30000 x 30000 takes 3.6 billion
    // bytes and fits; 33000 x 33000 takes 4.356 billion and does not.
    return static_cast<std::uint64_t>(width) * height * 4 <= 0xFFF00000ull;
}

Encoded encode_tiff(const Rgba8View& image, const FileMetadata& metadata) {
    TiffSink sink;
    // Room for the pixels plus 64 KiB for the header, tags and profile, so that appending rarely
    // has to move the data.
    export_file::reserve_bytes(sink.bytes, static_cast<std::uint64_t>(image.width) * image.height * 4 + 65536);
    Rows rows(image);
    return tiff_run(sink, image.width, image.height, metadata, [&](TIFF* t) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
            rows.ensure(y, 1);
            if (TIFFWriteScanline(t, const_cast<std::uint8_t*>(rows.row(y)), y, 0) < 0) return false;
        }
        return true;
    });
}

// Gives the TIFF file without its pixels. The offsets inside are those of the complete file, so
// they hold once width x height x 4 bytes are put in at kTiffPixelsAt.
Encoded tiff_frame(std::uint32_t width, std::uint32_t height, const FileMetadata& metadata) {
    if (!tiff_in_strips(width, height)) return std::unexpected(std::string("the image needs a 64-bit TIFF"));
    TiffSink sink;
    sink.hole_at = kTiffPixelsAt;
    sink.hole = static_cast<std::uint64_t>(width) * height * 4;
    // libtiff's strips, as encode_tiff's rows fill them, from one strip of zeros the sink drops.
    Encoded frame = tiff_run(sink, width, height, metadata, [&](TIFF* t) {
        std::uint32_t rows_per_strip = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        // At least 1, so that the loop below moves forward.
        rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, std::max<std::uint32_t>(height, 1));
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(width) * 4 * rows_per_strip);
        // The flag is on just while strips are written: libtiff's header and directory writes must
        // be kept, not counted as pixels.
        sink.pixels = true;
        for (std::uint32_t s = 0, y = 0; y < height; ++s, y += rows_per_strip) {
            // The last strip may be shorter: 100 rows in strips of 32 end with one of 4.
            const tmsize_t n = TIFFVStripSize(t, std::min(rows_per_strip, height - y));
            if (TIFFWriteRawStrip(t, s, const_cast<std::uint8_t*>(zeros.data()), n) != n) return false;
        }
        sink.pixels = false;
        // The hole must have been passed over in full, or the offsets after it would be wrong.
        return sink.filled == sink.hole;
    });
    if (frame && frame->size() < kTiffPixelsAt) return std::unexpected(std::string("the TIFF frame has no header"));
    return frame;
}

Encoded encode_webp(const Rgba8View& image, const FileMetadata& metadata) {
    WebPConfig config;
    // Lossless effort level 1: on photographs about as small as the default effort, twice as fast.
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 1)) {
        return std::unexpected(std::string("libwebp version mismatch"));
    }
    config.lossless = 1;
    config.exact = 1;  // the colours under transparent pixels are part of the image
    config.thread_level = 1;
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) return std::unexpected(std::string("libwebp version mismatch"));
    // Lossless coding works on ARGB samples. Must be set before the import, which chooses its
    // storage by it.
    pic.use_argb = 1;
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    // Checked before any pixels are converted or imported, so there is nothing to free yet.
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
        return std::unexpected(std::string(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION)));
    }
    // The encoder takes the whole picture: float input is converted whole.
    std::vector<std::uint8_t> converted;
    const std::uint8_t* rgba = image.pixels;
    if (image.floats != nullptr) {
        Rows rows(image);
        // Asking for the full height makes one band of the whole image, so its rows lie in one run
        // from row(0).
        rows.ensure(0, image.height);
        // Copied out because Rows, and the band with it, ends with this block.
        converted.assign(rows.row(0), rows.row(0) + static_cast<std::size_t>(image.width) * image.height * 4);
        rgba = converted.data();
    }
    // Copies the pixels into storage owned by pic, which is why the paths after it call
    // WebPPictureFree.
    if (!WebPPictureImportRGBA(&pic, rgba, static_cast<int>(image.width) * 4)) {
        WebPPictureFree(&pic);
        return std::unexpected(std::string(webp_error_text(pic.error_code)));
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &pic);
    const WebPEncodingError code = pic.error_code;
    WebPPictureFree(&pic);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        return std::unexpected(std::string(webp_error_text(code)));
    }
    std::vector<std::uint8_t> out;
    if (!metadata.exif && !metadata.srgb) {
        out.assign(writer.mem, writer.mem + writer.size);
        WebPMemoryWriterClear(&writer);
        return out;
    }
    // The bitstream with EXIF and ICCP chunks in the extended container.
    const WebPData bitstream{writer.mem, writer.size};
    // The 0 means the mux does not copy the bitstream but points into the writer's memory, so the
    // writer is cleared only after the mux is deleted.
    WebPMux* mux = WebPMuxCreate(&bitstream, 0);
    // Declared out here because the EXIF chunk is not copied either and must last until
    // WebPMuxAssemble has run.
    std::vector<std::uint8_t> block;
    // A null mux takes the same failure path as the later steps, so the cleanup below runs in each
    // case.
    WebPMuxError status = mux != nullptr ? WEBP_MUX_OK : WEBP_MUX_MEMORY_ERROR;
    if (status == WEBP_MUX_OK && metadata.exif) {
        block = image::serialize_exif(*metadata.exif, image.width, image.height);
        const WebPData chunk{block.data(), block.size()};
        status = WebPMuxSetChunk(mux, "EXIF", &chunk, 0);
    }
    const std::span<const std::uint8_t> icc = image::srgb_icc_profile();
    if (status == WEBP_MUX_OK && metadata.srgb && !icc.empty()) {
        const WebPData chunk{icc.data(), icc.size()};
        status = WebPMuxSetChunk(mux, "ICCP", &chunk, 0);
    }
    WebPData assembled;
    // Leaves `assembled` empty, so WebPDataClear has nothing to free when assembly was skipped.
    WebPDataInit(&assembled);
    if (status == WEBP_MUX_OK) status = WebPMuxAssemble(mux, &assembled);
    if (status == WEBP_MUX_OK) out.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPMemoryWriterClear(&writer);
    if (status != WEBP_MUX_OK) return std::unexpected(std::string("cannot add the metadata chunks to the WebP file"));
    return out;
}

}  // namespace corlith::adapters::export_codec
