/*
 * Picks a reader by file extension and turns its output into linear float RGBA or a small 8-bit
 * RGB picture. PNG and TIFF readers push rows into a RowSink: FloatSink converts them to floats,
 * FittedSink shrinks them as they arrive, and both need start, then the rows, then finish. Files
 * are read whole into shared bytes, which for a progressive JPEG may be a kept sequential form.
 * decode_file and decode_file_reduced turn the pixels upright and reset the orientation to 1,
 * whereas decode_png and decode_tiff return rows as stored, with the orientation beside them.
 */
#include "domain/image/codec.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "domain/image/codec_profile.hpp"
#include "domain/image/orientation.hpp"
#include "domain/image/srgb.hpp"

namespace corlith::image::codec {

// Both the pointer and the sink it points at may be empty; the text is then dropped without being
// built.
void Source::warning(std::string_view text) const {
    if (warn != nullptr && *warn) (*warn)(named(text));
}

std::string Source::named(std::string_view text) const {
    std::string out;
    if (!name.empty()) {
        out.reserve(name.size() + 2 + text.size());
        out += name;
        out += ": ";
    }
    out += text;
    return out;
}

// The order of the checks keeps the 64-bit products from wrapping: the sides are bounded before
// they are multiplied, and the pixel count before it is multiplied by bytes_per_pixel. At 3 bytes
// per pixel, 16000 x 10000 needs 480,000,000 bytes and passes, while 20000 x 10000 needs
// 600,000,000 and is refused.
std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height,
                                            std::uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0) return std::unexpected(std::string("image has no pixels"));
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) {
        return std::unexpected(std::string("image dimensions are too large"));
    }
    const std::uint64_t pixels = width * height;
    if (pixels > kMaxDecodeBytes || pixels * bytes_per_pixel > kMaxDecodeBytes) {
        return std::unexpected(std::string("image is larger than the decoding memory limit of 512 MiB"));
    }
    return {};
}

namespace {

// Converts in small chunks that stay in L1 and appends each: the output is written once, with no
// zero-fill pass ahead of the values.
constexpr std::uint32_t kChunk = 512;

// Converts by table lookup: a curve per colour channel, and `unit` for alpha, which carries no
// curve. The sample itself is the index, so the tables need an entry for every value of T. The
// switch on layout sits outside the pixel loops and so runs once per chunk.
template <typename T>
void append_row(std::vector<float>& out, const T* src, std::uint32_t width, Layout layout,
                const float* const curve[3], const float* unit) {
    float chunk[kChunk * 4];
    const float* const cr = curve[0];
    const float* const cg = curve[1];
    const float* const cb = curve[2];
    // src runs on from chunk to chunk while dst starts again at the buffer. A width of 1300 is
    // converted as 512, 512 and 276 pixels.
    for (std::uint32_t x0 = 0; x0 < width; x0 += kChunk) {
        const std::uint32_t n = std::min(kChunk, width - x0);
        float* dst = chunk;
        switch (layout) {
            case Layout::Gray:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 1) {
                    const float g = cr[src[0]];
                    dst[0] = g; dst[1] = g; dst[2] = g; dst[3] = 1.0f;
                }
                break;
            case Layout::GrayAlpha:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 2) {
                    const float g = cr[src[0]];
                    dst[0] = g; dst[1] = g; dst[2] = g; dst[3] = unit[src[1]];
                }
                break;
            case Layout::Rgb:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 3) {
                    dst[0] = cr[src[0]]; dst[1] = cg[src[1]]; dst[2] = cb[src[2]]; dst[3] = 1.0f;
                }
                break;
            case Layout::Rgba:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 4) {
                    dst[0] = cr[src[0]]; dst[1] = cg[src[1]]; dst[2] = cb[src[2]]; dst[3] = unit[src[3]];
                }
                break;
        }
        out.insert(out.end(), chunk, chunk + static_cast<std::size_t>(n) * 4);
    }
}

}  // namespace

// Without a profile the three channels share the sRGB table; with one, each channel has its own.
// Alpha goes through the unit table either way.
void append_row_u8(std::vector<float>& out, const std::uint8_t* src, std::uint32_t width, Layout layout,
                   const InputProfile* profile) {
    const float* srgb = srgb_table_u8();
    const float* const curves[3] = {profile ? profile->table_u8(0) : srgb, profile ? profile->table_u8(1) : srgb,
                                    profile ? profile->table_u8(2) : srgb};
    append_row(out, src, width, layout, curves, unit_table_u8());
}

void append_row_u16(std::vector<float>& out, const std::uint16_t* src, std::uint32_t width, Layout layout,
                    const InputProfile* profile) {
    const float* srgb = srgb_table_u16();
    const float* const curves[3] = {profile ? profile->table_u16(0) : srgb, profile ? profile->table_u16(1) : srgb,
                                    profile ? profile->table_u16(2) : srgb};
    append_row(out, src, width, layout, curves, unit_table_u16());
}

// Floats cannot index a table, so each colour sample is computed. Alpha is copied as it stands,
// without a clamp.
void append_row_f32(std::vector<float>& out, const float* src, std::uint32_t width, Layout layout,
                    const InputProfile* profile) {
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(width) * 4);
    // Taken after the resize, which may move the buffer.
    float* dst = out.data() + base;
    // The values of Layout equal the samples per pixel, so the enum doubles as the stride through
    // src.
    const int n = static_cast<int>(layout);
    auto decode = [profile](int c, float v) { return profile ? profile->decode_f32(c, v) : srgb_to_linear(v); };
    for (std::uint32_t x = 0; x < width; ++x, dst += 4, src += n) {
        if (n <= 2) {
            const float g = srgb_to_linear(src[0]);
            dst[0] = g; dst[1] = g; dst[2] = g;
            dst[3] = n == 2 ? src[1] : 1.0f;
        } else {
            dst[0] = decode(0, src[0]);
            dst[1] = decode(1, src[1]);
            dst[2] = decode(2, src[2]);
            dst[3] = n == 4 ? src[3] : 1.0f;
        }
    }
}

namespace {

// Lets unique_ptr close the file on each early return of read_file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Every reader decodes from memory; no image the decode limit admits needs a larger file.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{4} << 30;

// Reads a regular file whole. status follows symbolic links, so a link to a regular file is
// accepted. The error texts are bare reasons without the path.
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
    // Folders, devices and pipes are refused before opening: a pipe would block, a device never end.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (st.type() == std::filesystem::file_type::directory) return std::unexpected(std::string("is a directory"));
    if (st.type() != std::filesystem::file_type::regular) return std::unexpected(std::string("not a regular file"));
    // This size serves as an early refusal and a reservation only. The file may change while it is
    // read, so the loop goes by what fread returns and checks the limit again.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (size > kMaxFileBytes) return std::unexpected(std::string("file is larger than 4 GiB"));
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return std::unexpected(std::string(std::strerror(errno)));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    bytes.reserve(size);
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        if (bytes.size() + n > kMaxFileBytes) return std::unexpected(std::string("file is larger than 4 GiB"));
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short count means the end of the file or a read error, and ferror tells them apart. A
        // file of exactly 65536 bytes takes a second pass that reads 0 bytes.
        if (n < sizeof chunk) {
            if (std::ferror(f.get())) return std::unexpected(std::string(std::strerror(errno)));
            break;
        }
    }
    return bytes;
}

// Gives the same type as read_jpeg_file, so that callers can hold and release either in the same
// way.
std::expected<SharedBytes, std::string> read_file_shared(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// A JPEG file's bytes to decode: a progressive file's sequential form, made at its first read and
// kept for the next, else the file's own bytes.
std::expected<SharedBytes, std::string> read_jpeg_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Stays empty when the size or the time cannot be read. The file is then decoded from its own
    // bytes, and the store of kept forms is neither asked nor filled.
    std::optional<FileIdentity> identity;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec) {
        const auto modified = std::filesystem::last_write_time(path, ec);
        if (!ec) identity = FileIdentity{size, modified};
    }
    bool known_without = false;
    if (identity) {
        // There are three answers: no value when nothing is known of the file, a form to return
        // without reading the file, or a null form, which says that it has none. In the last case
        // the file is read but the conversion is not tried again.
        if (std::optional<SharedBytes> kept = kept_sequential_form(path, *identity)) {
            if (*kept) return *kept;
            known_without = true;
        }
    }
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The identity read before the bytes: a file changed meanwhile is read again next time.
    if (identity && !known_without && bytes->size() == identity->size && jpeg_is_progressive(*bytes)) {
        if (auto sequential = jpeg_sequential_form(*bytes)) {
            auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*sequential));
            // The store and this caller share one buffer, so keeping the form costs no copy here.
            keep_sequential_form(path, *identity, shared);
            return shared;
        }
        keep_sequential_form(path, *identity, nullptr);
    }
    // Reached by files that are not progressive, by those without a sequential form and by those
    // whose identity is unknown or no longer fits the bytes read.
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// Rows to linear float RGBA, appended in order.
class FloatSink final : public RowSink {
public:
    // Holds references, so the output and the source must outlive the sink.
    FloatSink(Decoded& out, const Source& source) : out_(out), source_(source) {}

    std::expected<void, std::string> start(const RowFormat& f) override {
        format_ = f;
        const bool colour = f.layout == Layout::Rgb || f.layout == Layout::Rgba;
        // Colours count as RGB only when both the file and the row layout say so. A CMYK file
        // handed over as RGB rows therefore passes false, and so does a grey one.
        profile_ = InputProfile::from_icc(f.icc, f.rgb_colours && colour, source_);
        // The ICC bytes are valid only until the reader returns, while this sink lives on for
        // finish, so the stored copy lets go of them.
        format_.icc = {};
        out_.width = f.width;
        out_.height = f.height;
        reserve_pixels(out_.pixels, static_cast<std::size_t>(f.width) * f.height * 4);
        return {};
    }

    // The pointer carries no type: the cast relies on the sample type announced in start, and the
    // row must hold format_.width pixels of it.
    void row(const void* samples) override {
        switch (format_.sample) {
            case Sample::U8:
                append_row_u8(out_.pixels, static_cast<const std::uint8_t*>(samples), format_.width, format_.layout,
                              profile_.get());
                break;
            case Sample::U16:
                append_row_u16(out_.pixels, static_cast<const std::uint16_t*>(samples), format_.width, format_.layout,
                               profile_.get());
                break;
            case Sample::F32:
                append_row_f32(out_.pixels, static_cast<const float*>(samples), format_.width, format_.layout,
                               profile_.get());
                break;
        }
    }

    // After the last row: the embedded profile's colours made sRGB.
    void finish() {
        if (profile_) profile_->finish_all(out_.pixels);
    }

private:
    Decoded& out_;
    const Source& source_;
    RowFormat format_;
    // Null when the rows take the plain sRGB curve; finish then has nothing to do.
    std::shared_ptr<const InputProfile> profile_;
};

// The overloads let row_to_rgb8 serve all three sample types with one body.
std::uint8_t to_u8(std::uint8_t v) { return v; }
// As libtiff reduces 16-bit samples for its RGBA reader: the nearest 8-bit value.
std::uint8_t to_u8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }
// The comparisons are negated so that NaN fails the first one and never reaches the cast. In
// between, adding 0.5 rounds to the nearest value: 0.5 becomes 127.5, then 128.
std::uint8_t to_u8(float v) {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (!(v < 1.0f)) return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// The samples keep the file's own encoding: no curve is removed, unlike in the float rows. Alpha
// is passed over because src advances by the full samples per pixel while only the colours are
// read.
template <typename T>
void row_to_rgb8(const T* src, std::uint32_t width, Layout layout, std::uint8_t* dst) {
    const int n = static_cast<int>(layout);
    for (std::uint32_t x = 0; x < width; ++x, src += n, dst += 3) {
        if (n <= 2) {
            dst[0] = dst[1] = dst[2] = to_u8(src[0]);
        } else {
            dst[0] = to_u8(src[0]);
            dst[1] = to_u8(src[1]);
            dst[2] = to_u8(src[2]);
        }
    }
}

// Rows to 8-bit RGB (alpha dropped), area-resampled into the fitted size as they come.
class FittedSink final : public RowSink {
public:
    // The request is copied, so it need not outlive the sink.
    explicit FittedSink(const FitRequest& request) : request_(request) {}

    // The product is taken in 64 bits, and the limit is checked before any buffer is made. An
    // image of exactly max_pixels passes.
    std::expected<void, std::string> start(const RowFormat& f) override {
        if (static_cast<std::uint64_t>(f.width) * f.height > request_.max_pixels) {
            return std::unexpected(std::string("image is larger than the preview limit"));
        }
        format_ = f;
        const auto [tw, th] = fit_within(f.width, f.height, request_.edge);
        // Built here because the source size is not known earlier. While it is empty, no image has
        // been started, which is what finish tests.
        resample_.emplace(f.width, f.height, tw, th);
        rgb_.resize(static_cast<std::size_t>(f.width) * 3);
        return {};
    }

    // rgb_ is reused for every row. That works because add_row has taken what it needs from the
    // row by the time it returns.
    void row(const void* samples) override {
        switch (format_.sample) {
            case Sample::U8:
                row_to_rgb8(static_cast<const std::uint8_t*>(samples), format_.width, format_.layout, rgb_.data());
                break;
            case Sample::U16:
                row_to_rgb8(static_cast<const std::uint16_t*>(samples), format_.width, format_.layout, rgb_.data());
                break;
            case Sample::F32:
                row_to_rgb8(static_cast<const float*>(samples), format_.width, format_.layout, rgb_.data());
                break;
        }
        resample_->add_row(rgb_.data());
    }

    // Gives nothing if the reader succeeded without ever calling start; fitted_rows turns that
    // into an error.
    std::optional<Rgb8Image> finish() {
        if (!resample_) return std::nullopt;
        return resample_->finish();
    }

    const RowFormat& format() const { return format_; }

private:
    FitRequest request_;
    RowFormat format_;
    std::optional<RowResampler> resample_;
    std::vector<std::uint8_t> rgb_;
};

using Reader = Result (*)(Bytes, const Source&);

// Fits a reader that takes only bytes to the Reader signature, so that one table can hold both
// kinds. The source is dropped: these readers get neither the file's name nor the warning sink.
template <Result (*F)(Bytes)>
Result plain(Bytes data, const Source&) {
    return F(data);
}

// The match is exact, so ext must be lower case and without its dot: "JPG" finds nothing. A null
// result means that the format is not supported.
Reader reader_for(std::string_view ext) {
    struct Route {
        std::string_view ext;
        Reader reader;
    };
    static constexpr Route routes[] = {
        {"jpg", decode_jpeg},
        {"jpeg", decode_jpeg},
        {"jpe", decode_jpeg},
        {"jfif", decode_jpeg},
        {"jif", decode_jpeg},
        {"png", decode_png},
        {"tif", decode_tiff},
        {"tiff", decode_tiff},
        {"webp", decode_webp},
        {"exr", decode_exr},
        {"gif", plain<decode_gif>},
        {"bmp", plain<decode_bmp>},
        {"dib", plain<decode_bmp>},
        {"tga", plain<decode_tga>},
        {"icb", plain<decode_tga>},
        {"vda", plain<decode_tga>},
        {"vst", plain<decode_tga>},
        {"hdr", plain<decode_hdr>},
        {"pnm", plain<decode_pnm>},
        {"pbm", plain<decode_pnm>},
        {"pgm", plain<decode_pnm>},
        {"ppm", plain<decode_pnm>},
        {"pam", plain<decode_pnm>},
        {"ff", plain<decode_farbfeld>},
        {"ico", plain<decode_ico>},
        {"dds", plain<decode_dds>},
    };
    for (const auto& r : routes) {
        if (r.ext == ext) return r.reader;
    }
    return nullptr;
}

std::string unsupported(std::string_view ext) {
    if (ext.empty()) return "the image format could not be determined from the extension";
    return "the image format \"" + std::string(ext) + "\" is not supported";
}

// Compares the reader, not the name, so an extension added to the table with decode_jpeg takes the
// JPEG path in all the decodes below.
bool is_jpeg_extension(std::string_view ext) { return reader_for(ext) == decode_jpeg; }

}  // namespace

// finish must come after the last row and only on success, as it works on the complete pixels. The
// orientation is passed on rather than applied, because turning the rows is left to decode_file.
Result decode_png(Bytes data, const Source& source) {
    Decoded out;
    FloatSink sink(out, source);
    auto orientation = read_png(data, sink, source);
    if (!orientation) return std::unexpected(std::move(orientation.error()));
    sink.finish();
    out.orientation = *orientation;
    return out;
}

// Follows the same steps as decode_png with the TIFF reader in its place; a change to the order in
// one belongs in the other.
Result decode_tiff(Bytes data, const Source& source) {
    Decoded out;
    FloatSink sink(out, source);
    auto orientation = read_tiff(data, sink, source);
    if (!orientation) return std::unexpected(std::move(orientation.error()));
    sink.finish();
    out.orientation = *orientation;
    return out;
}

// The extension is looked up first, so an unsupported format fails without the file being read.
Result decode_file(const std::filesystem::path& path, std::string_view ext, const Source& source) {
    const Reader reader = reader_for(ext);
    if (reader == nullptr) return std::unexpected(unsupported(ext));
    auto bytes = is_jpeg_extension(ext) ? read_jpeg_file(path) : read_file_shared(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto decoded = reader(**bytes, source);
    if (!decoded) return decoded;
    bytes->reset();  // the file's bytes go before a turn needs a second buffer
    orient_rgba(decoded->pixels, decoded->width, decoded->height, decoded->orientation);
    // The pixels are upright now; keeping the old value would make a later user turn them a second
    // time.
    decoded->orientation = 1;
    return decoded;
}

// Only JPEG can be decoded smaller. Other formats come in full from decode_file, already upright,
// so their full size is the size of the result.
ReducedResult decode_file_reduced(const std::filesystem::path& path, std::string_view ext, std::uint32_t min_long_edge,
                                  const Source& source) {
    if (!is_jpeg_extension(ext)) {
        auto decoded = decode_file(path, ext, source);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        const std::uint32_t w = decoded->width, h = decoded->height;
        return ReducedDecoded{std::move(*decoded), w, h};
    }
    auto bytes = read_jpeg_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto decoded = decode_jpeg_reduced(**bytes, min_long_edge, source);
    if (!decoded) return decoded;
    // Drops this reference before the turn, as in decode_file; a kept sequential form stays alive
    // in its store.
    bytes->reset();
    Decoded& d = decoded->image;
    orient_rgba(d.pixels, d.width, d.height, d.orientation);
    // The declared size is held apart from the image, so a quarter turn has to swap it as well: a
    // file stored as 6000 x 4000 reports 4000 x 6000. This must come before the orientation is
    // reset to 1.
    if (orientation_swaps_sides(d.orientation)) std::swap(decoded->full_width, decoded->full_height);
    d.orientation = 1;
    return decoded;
}

// An empty optional is a success with nothing made, distinct from an error, and tells the caller
// to use another decode. Other formats get it before the file is opened.
FitsResult decode_file_fits(const std::filesystem::path& path, std::string_view ext, std::uint32_t min_long_edge,
                            std::span<const std::uint32_t> edges, const Source& source) {
    if (!is_jpeg_extension(ext)) return std::nullopt;
    auto bytes = read_jpeg_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decode_jpeg_fits(**bytes, min_long_edge, edges, source);
}

// For other formats false comes back before the file is opened and without a call to the sink. For
// a JPEG, `bytes` keeps the data alive until the whole band decode has returned.
std::expected<bool, std::string> decode_file_bands(const std::filesystem::path& path, std::string_view ext, BandSink& sink,
                                                   const Source& source) {
    if (!is_jpeg_extension(ext)) return false;
    auto bytes = read_jpeg_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decode_jpeg_bands(**bytes, sink, source);
}

namespace {

using RowReader = std::expected<std::uint8_t, std::string> (*)(Bytes, RowSink&, const Source&);

// Names the formats that can hand over rows. JPEG is absent because decode_fitted sends it to its
// own decoder first.
RowReader row_reader_for(std::string_view ext) {
    if (ext == "png") return read_png;
    if (ext == "tif" || ext == "tiff") return read_tiff;
    return nullptr;
}

// The rows are shrunk as stored and only the small picture is turned, which moves far fewer pixels
// than turning the source. With edge 256, a 6000 x 4000 file that needs a quarter turn is
// resampled to 256 x 171, turned to 171 x 256 and reported as made from 4000 x 6000.
FittedResult fitted_rows(Bytes data, RowReader rows, const FitRequest& request, const Source& source) {
    FittedSink sink(request);
    auto orientation = rows(data, sink, source);
    if (!orientation) return std::unexpected(std::move(orientation.error()));
    auto picture = sink.finish();
    if (!picture) return std::unexpected(std::string("no image"));
    orient_rgb8(*picture, *orientation);
    return fitted_image(std::move(*picture), sink.format().width, sink.format().height, *orientation);
}

}  // namespace

// Expects a picture that is already upright together with the size as stored. Only the size is
// swapped here; the pixels are left alone.
FittedImage fitted_image(Rgb8Image picture, std::uint32_t width, std::uint32_t height, std::uint8_t orientation) {
    if (orientation_swaps_sides(orientation)) std::swap(width, height);
    return FittedImage{std::move(picture), width, height};
}

// For JPEG, nullopt leaves the orientation to the file's own EXIF block. The row formats run
// inside guarded, because the sink and the resampler allocate by the image's size.
FittedResult decode_fitted(Bytes data, std::string_view ext, const FitRequest& request, const Source& source) {
    if (is_jpeg_extension(ext)) return decode_jpeg_fitted(data, request, std::nullopt, source);
    const RowReader rows = row_reader_for(ext);
    if (rows == nullptr) return std::unexpected(unsupported(ext));
    return guarded([&] { return fitted_rows(data, rows, request, source); });
}

FittedResult decode_file_fitted(const std::filesystem::path& path, std::string_view ext, const FitRequest& request,
                                const Source& source) {
    // The empty braces make an empty std::function, which the other overload tests before calling.
    return decode_file_fitted(path, ext, request, {}, source);
}

FittedResult decode_file_fitted(const std::filesystem::path& path, std::string_view ext, const FitRequest& request,
                                const std::function<void(Bytes)>& inspect, const Source& source) {
    // Checked before the read, so an unsupported extension costs no file access and inspect is not
    // called.
    if (!is_jpeg_extension(ext) && row_reader_for(ext) == nullptr) return std::unexpected(unsupported(ext));
    // The read is inside the guard as well, since the buffer for the file may itself be the
    // allocation that fails.
    return guarded([&]() -> FittedResult {
        auto bytes = is_jpeg_extension(ext) ? read_jpeg_file(path) : read_file_shared(path);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        // For a progressive JPEG these may be the bytes of its sequential form. They are held only
        // until this decode returns, so inspect must copy whatever it wants to keep.
        if (inspect) inspect(**bytes);
        return decode_fitted(**bytes, ext, request, source);
    });
}

}  // namespace corlith::image::codec
