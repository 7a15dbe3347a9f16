// TIFF through libtiff, read from memory with per-handle message capture (thread-safe).
//
// Strips and tiles, contiguous and separate planes, 1- to 16-bit integer and 32-bit float samples,
// grey, palette and RGB, with or without alpha, are read by our own band reader, which keeps each
// sample's precision. Alpha is handed over unassociated: associated (premultiplied) colour is
// divided by its alpha again, so every pixel keeps the colour it stands for. Other layouts (CMYK,
// YCbCr without JPEG compression, CIE Lab, ...) go through libtiff's 8-bit RGBA reader. The
// orientation tag is returned for every layout; rows are handed over as stored.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include <tiffio.h>

#include "domain/image/codec.hpp"
#include "domain/image/orientation.hpp"

namespace corlith::image::codec {

namespace {

struct Memory {
    Bytes data;
    std::uint64_t pos = 0;
    std::string error;  // the first error, without the file's name
    std::string name;   // NUL-terminated for libtiff; messages that carry it as their module drop it
    const Source* source = nullptr;
};

tmsize_t mem_read(thandle_t h, void* dst, tmsize_t n) {
    auto* s = static_cast<Memory*>(h);
    if (n < 0 || s->pos >= s->data.size()) return 0;
    const std::uint64_t avail = s->data.size() - s->pos;
    const std::uint64_t take = std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(n));
    std::memcpy(dst, s->data.data() + s->pos, take);
    s->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Memory*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    if (whence == SEEK_END) base = s->data.size();
    s->pos = base + off;
    return s->pos;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// "module: message"; the module is left out where it is the file's name, which Source adds.
std::string format(const Memory& m, const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string text;
    if (module != nullptr && *module != '\0' && m.name != module) {
        text = module;
        text += ": ";
    }
    text += buf;
    return text;
}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Memory*>(user);
    if (m->error.empty()) m->error = format(*m, module, fmt, ap);
    return 1;
}

int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Memory*>(user);
    m->source->warning(format(*m, module, fmt, ap));
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

using Status = std::expected<void, std::string>;

// libtiff's own message when it gave one, else ours; either names the file.
std::unexpected<std::string> failure(const Memory& m, const char* fallback) {
    return std::unexpected(m.source->named(m.error.empty() ? std::string_view(fallback) : std::string_view(m.error)));
}

// How the file's samples become the rows handed over.
struct Plan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int spp = 1;             // samples per pixel in the file
    int colour = 1;          // 1: grey or palette index; 3: RGB
    int alpha = -1;          // the sample holding alpha, or none
    bool associated = false; // alpha premultiplied into the colour
    int bits = 8;            // 1, 2, 4, 8, 16 or 32 (float)
    bool is_float = false;
    bool min_is_white = false;
    bool palette = false;
    bool map8 = false;       // a colour map of 8-bit values (old writers), scaled up
    std::uint16_t* map[3] = {nullptr, nullptr, nullptr};
    bool planar = false;
    bool tiled = false;

    // Bytes per sample in the band buffer: sub-byte samples are unpacked to one byte each.
    int element() const { return bits <= 8 ? 1 : bits / 8; }
    Sample sample() const {
        if (palette) return Sample::U16;
        return bits == 32 ? Sample::F32 : bits == 16 ? Sample::U16 : Sample::U8;
    }
    Layout layout() const {
        const bool rgb = colour == 3 || palette;
        if (alpha >= 0) return rgb ? Layout::Rgba : Layout::GrayAlpha;
        return rgb ? Layout::Rgb : Layout::Gray;
    }
    int out_channels() const { return static_cast<int>(layout()); }
    int out_bytes() const { return sample() == Sample::F32 ? 4 : sample() == Sample::U16 ? 2 : 1; }
};

// Decides whether our band reader serves the file, and how; false leaves it to the RGBA reader.
bool plan_native(TIFF* tif, Plan& p) {
    std::uint16_t bps = 1, spp = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG,
                  compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
    p.spp = spp;
    p.planar = planar == PLANARCONFIG_SEPARATE;
    p.tiled = TIFFIsTiled(tif) != 0;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK: p.colour = 1; break;
        case PHOTOMETRIC_MINISWHITE: p.colour = 1; p.min_is_white = true; break;
        case PHOTOMETRIC_RGB: p.colour = 3; break;
        case PHOTOMETRIC_PALETTE: p.colour = 1; p.palette = true; break;
        case PHOTOMETRIC_YCBCR:
            // libtiff's JPEG codec converts to RGB itself (set below); other YCbCr goes to the RGBA reader.
            if (compression != COMPRESSION_JPEG || p.planar || spp != 3) return false;
            p.colour = 3;
            break;
        default: return false;
    }
    if (spp < p.colour) return false;
    if (format == SAMPLEFORMAT_IEEEFP) {
        if (bps != 32) return false;
        p.is_float = true;
    } else if (format != SAMPLEFORMAT_UINT) {
        return false;
    } else if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) {
        return false;
    }
    p.bits = bps;
    // Sub-byte samples only for grey and palette images, which is where files have them.
    if (p.bits < 8 && p.colour != 1) return false;
    if (p.palette) {
        if (p.bits > 8 || spp != 1) return false;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &p.map[0], &p.map[1], &p.map[2])) return false;
        const std::size_t n = std::size_t{1} << p.bits;
        p.map8 = true;
        for (int c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                if (p.map[c][i] > 255) p.map8 = false;
            }
        }
    }
    if (spp > p.colour) {
        std::uint16_t count = 0;
        std::uint16_t* types = nullptr;
        // The first extra sample is alpha: associated when the file marks it so; unassociated, or of
        // unspecified meaning, it is taken as unassociated alpha and the colours stay as stored.
        const bool tagged = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) && count > 0 && types != nullptr;
        p.alpha = p.colour;
        p.associated = tagged && types[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    if (photometric == PHOTOMETRIC_YCBCR) {
        if (p.bits != 8 || !TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
    }
    return true;
}

// Unpacks the first `count` samples of `bits` of a packed row into every `stride`-th element of dst.
void unpack(const std::uint8_t* src, int bits, std::size_t count, std::uint8_t* dst, std::size_t stride) {
    if (bits >= 8) {
        const std::size_t bytes = static_cast<std::size_t>(bits) / 8;
        if (stride == 1) {
            std::memcpy(dst, src, count * bytes);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + i * stride * bytes, src + i * bytes, bytes);
        return;
    }
    const unsigned mask = (1u << bits) - 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        dst[i * stride] = static_cast<std::uint8_t>((src[bit / 8] >> (8 - bits - bit % 8)) & mask);
    }
}

template <typename T>
constexpr T full_scale() {
    if constexpr (sizeof(T) == 1) return 255;
    else if constexpr (sizeof(T) == 2) return 65535;
    else return 1.0f;
}

// The colour an associated-alpha sample stands for: the stored value divided by alpha.
template <typename T>
T unpremultiply(T c, T a) {
    if constexpr (std::is_floating_point_v<T>) {
        return a > 0.0f ? c / a : 0.0f;
    } else {
        if (a == 0) return 0;
        const std::uint64_t m = full_scale<T>();
        const std::uint64_t v = (static_cast<std::uint64_t>(c) * m + a / 2) / a;
        return static_cast<T>(std::min(v, m));
    }
}

// One band row (width pixels of spp unpacked samples) into the handed-over layout.
template <typename T>
void convert_row(const Plan& p, const T* in, T* out) {
    const int n = p.out_channels();
    const int scale_bits = p.bits < 8 && !p.palette ? p.bits : 0;
    auto widen = [scale_bits](T v) { return scale_bits != 0 ? static_cast<T>(v * 255 / ((1 << scale_bits) - 1)) : v; };
    for (std::uint32_t x = 0; x < p.width; ++x, in += p.spp, out += n) {
        for (int c = 0; c < p.colour; ++c) {
            T v = widen(in[c]);
            if (p.min_is_white) v = full_scale<T>() - v;
            out[c] = v;
        }
        if (p.alpha >= 0) {
            const T a = widen(in[p.alpha]);
            out[p.colour] = a;
            if (p.associated) {
                for (int c = 0; c < p.colour; ++c) out[c] = unpremultiply(out[c], a);
            }
        }
    }
}

void convert_palette_row(const Plan& p, const std::uint8_t* in, std::uint16_t* out) {
    for (std::uint32_t x = 0; x < p.width; ++x, out += 3) {
        const std::uint8_t i = in[static_cast<std::size_t>(x) * p.spp];
        for (int c = 0; c < 3; ++c) {
            const std::uint16_t v = p.map[c][i];
            out[c] = p.map8 ? static_cast<std::uint16_t>(v * 257) : v;
        }
    }
}

class BandReader {
public:
    BandReader(TIFF* tif, Memory& m, const Plan& p, RowSink& sink) : tif_(tif), m_(m), p_(p), sink_(sink) {}

    Status run() {
        const std::size_t row_elements = static_cast<std::size_t>(p_.width) * p_.spp;
        out_.resize(static_cast<std::size_t>(p_.width) * p_.out_channels() * p_.out_bytes());
        if (p_.tiled) return tiles(row_elements);
        if (!p_.planar) return contiguous_strips(row_elements);
        return separate_strips(row_elements);
    }

private:
    // Every buffer is kept under the decode limit, whatever the file claims for its strips or tiles,
    // and left unfilled: a tile far larger than its data then costs only the pages libtiff writes.
    using Buffer = std::unique_ptr<std::uint8_t[]>;
    Status reserve(Buffer& buf, std::uint64_t bytes) {
        if (bytes == 0 || bytes > kMaxDecodeBytes) return failure(m_, "strip or tile size out of range");
        buf = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bytes));
        return {};
    }

    void emit(const std::uint8_t* band_row) {
        switch (p_.sample()) {
            case Sample::U8:
                convert_row(p_, band_row, out_.data());
                break;
            case Sample::U16:
                if (p_.palette) {
                    convert_palette_row(p_, band_row, reinterpret_cast<std::uint16_t*>(out_.data()));
                } else {
                    convert_row(p_, reinterpret_cast<const std::uint16_t*>(band_row),
                                reinterpret_cast<std::uint16_t*>(out_.data()));
                }
                break;
            case Sample::F32:
                convert_row(p_, reinterpret_cast<const float*>(band_row), reinterpret_cast<float*>(out_.data()));
                break;
        }
        sink_.row(out_.data());
    }

    Status contiguous_strips(std::size_t row_elements) {
        const tmsize_t line = TIFFScanlineSize(tif_);
        const std::uint64_t packed = (static_cast<std::uint64_t>(row_elements) * p_.bits + 7) / 8;
        if (line <= 0 || static_cast<std::uint64_t>(line) < packed) return failure(m_, "invalid scanline size");
        Buffer raw;
        if (auto r = reserve(raw, static_cast<std::uint64_t>(line)); !r) return r;
        Buffer band;
        if (auto r = reserve(band, row_elements * p_.element()); !r) return r;
        for (std::uint32_t y = 0; y < p_.height; ++y) {
            if (TIFFReadScanline(tif_, raw.get(), y, 0) < 0) return failure(m_, "read error");
            unpack(raw.get(), p_.bits, row_elements, band.get(), 1);
            emit(band.get());
        }
        return {};
    }

    // Separate planes: each band of rows is one strip per plane; strips can be read in any order,
    // scanlines of a compressed plane cannot.
    Status separate_strips(std::size_t row_elements) {
        std::uint32_t rows_per_strip = p_.height;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, p_.height);
        const std::uint32_t strips_per_plane = (p_.height + rows_per_strip - 1) / rows_per_strip;
        if (TIFFNumberOfStrips(tif_) < static_cast<std::uint64_t>(strips_per_plane) * p_.spp) {
            return failure(m_, "missing strips");
        }
        const std::uint64_t plane_row = (static_cast<std::uint64_t>(p_.width) * p_.bits + 7) / 8;
        Buffer plane;
        if (auto r = reserve(plane, plane_row * rows_per_strip); !r) return r;
        Buffer band;
        if (auto r = reserve(band, static_cast<std::uint64_t>(row_elements) * p_.element() * rows_per_strip); !r) {
            return r;
        }
        const std::size_t band_row = row_elements * p_.element();
        for (std::uint32_t s = 0; s < strips_per_plane; ++s) {
            const std::uint32_t rows = std::min(rows_per_strip, p_.height - s * rows_per_strip);
            const tmsize_t need = static_cast<tmsize_t>(plane_row * rows);
            for (int c = 0; c < p_.spp; ++c) {
                const tstrip_t strip = static_cast<tstrip_t>(c) * strips_per_plane + s;
                if (TIFFReadEncodedStrip(tif_, strip, plane.get(), need) < need) return failure(m_, "read error");
                for (std::uint32_t r = 0; r < rows; ++r) {
                    unpack(plane.get() + r * plane_row, p_.bits, p_.width,
                           band.get() + r * band_row + static_cast<std::size_t>(c) * p_.element(), p_.spp);
                }
            }
            for (std::uint32_t r = 0; r < rows; ++r) emit(band.get() + r * band_row);
        }
        return {};
    }

    // A band is one row of tiles; each tile (of each plane) is unpacked into its columns.
    Status tiles(std::size_t row_elements) {
        std::uint32_t tw = 0, th = 0;
        if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
            th == 0) {
            return failure(m_, "missing tile size");
        }
        const int plane_samples = p_.planar ? 1 : p_.spp;
        const int planes = p_.planar ? p_.spp : 1;
        const std::uint64_t tile_row = (static_cast<std::uint64_t>(tw) * plane_samples * p_.bits + 7) / 8;
        if (tile_row > kMaxDecodeBytes || th > kMaxDecodeBytes) return failure(m_, "strip or tile size out of range");
        const std::uint64_t tile_bytes = tile_row * th;
        const std::uint32_t band_rows = std::min(th, p_.height);
        Buffer tile;
        if (auto r = reserve(tile, tile_bytes); !r) return r;
        Buffer band;
        if (auto r = reserve(band, static_cast<std::uint64_t>(row_elements) * p_.element() * band_rows); !r) return r;
        const std::size_t band_row = row_elements * p_.element();
        for (std::uint32_t ty = 0; ty < p_.height; ty += th) {
            const std::uint32_t rows = std::min(th, p_.height - ty);
            for (std::uint32_t tx = 0; tx < p_.width; tx += tw) {
                const std::uint32_t cols = std::min(tw, p_.width - tx);
                for (int plane = 0; plane < planes; ++plane) {
                    const ttile_t index = TIFFComputeTile(tif_, tx, ty, 0, static_cast<std::uint16_t>(plane));
                    if (TIFFReadEncodedTile(tif_, index, tile.get(), static_cast<tmsize_t>(tile_bytes)) < 0) {
                        return failure(m_, "read error");
                    }
                    for (std::uint32_t r = 0; r < rows; ++r) {
                        std::uint8_t* dst = band.get() + r * band_row +
                                            (static_cast<std::size_t>(tx) * p_.spp + plane) * p_.element();
                        unpack(tile.get() + r * tile_row, p_.bits, static_cast<std::size_t>(cols) * plane_samples,
                               dst, p_.planar ? p_.spp : 1);
                    }
                }
            }
            for (std::uint32_t r = 0; r < rows; ++r) emit(band.get() + r * band_row);
        }
        return {};
    }

    TIFF* tif_;
    Memory& m_;
    const Plan& p_;
    RowSink& sink_;
    std::vector<std::uint8_t> out_;
};

// The ICC profile tag, and whether the file's colours are RGB.
void embedded_profile(TIFF* tif, RowFormat& format) {
    std::uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) == 0 || data == nullptr || size == 0) return;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    format.icc = Bytes(static_cast<const std::uint8_t*>(data), size);
    format.rgb_colours =
        photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_PALETTE;
}

// libtiff's RGBA reader, for the layouts above it alone knows; 8-bit, alpha unassociated again.
Status read_rgba(TIFF* tif, Memory& m, std::uint32_t width, std::uint32_t height, RowSink& sink) {
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif, why)) return std::unexpected(m.source->named(why));
    if (auto fits = check_size(width, height, 4); !fits) return std::unexpected(fits.error());
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 0, why)) return std::unexpected(m.source->named(why));
    // Rows as the file stores them: the orientation is applied with every other format's.
    img.req_orientation = img.orientation;
    const bool alpha = img.alpha != 0;
    RowFormat format{width, height, alpha ? Layout::Rgba : Layout::Rgb, Sample::U8};
    embedded_profile(tif, format);
    if (auto started = sink.start(format); !started) {
        TIFFRGBAImageEnd(&img);
        return started;
    }
    // Unfilled: a short file fails before the pages it never reached are touched.
    const auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(width) * height);
    const int ok = TIFFRGBAImageGet(&img, raster.get(), width, height);
    TIFFRGBAImageEnd(&img);
    if (!ok || !m.error.empty()) return failure(m, "read error");
    const int n = alpha ? 4 : 3;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * n);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* p = raster.get() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* d = row.data() + static_cast<std::size_t>(x) * n;
            d[0] = static_cast<std::uint8_t>(TIFFGetR(p[x]));
            d[1] = static_cast<std::uint8_t>(TIFFGetG(p[x]));
            d[2] = static_cast<std::uint8_t>(TIFFGetB(p[x]));
            if (alpha) {
                // The RGBA reader premultiplies whatever alpha the file has.
                d[3] = static_cast<std::uint8_t>(TIFFGetA(p[x]));
                for (int c = 0; c < 3; ++c) d[c] = unpremultiply(d[c], d[3]);
            }
        }
        sink.row(row.data());
    }
    return {};
}

}  // namespace

std::expected<std::uint8_t, std::string> read_tiff(Bytes data, RowSink& sink, const Source& source) {
    Memory m;
    m.data = data;
    m.name = source.name.empty() ? std::string("TIFF") : std::string(source.name);
    m.source = &source;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &m);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxDecodeBytes));
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(m.name.c_str(), "rm", &m, mem_read, mem_write, mem_seek,
                                                            mem_close, mem_size, mem_map, mem_unmap, opts.get()));
    if (!tif) return failure(m, "not a TIFF file");
    // Errors the directory reader passed over did not stop the file from opening: they are warnings
    // here, and any error from now on fails the image.
    if (!m.error.empty()) {
        source.warning(m.error);
        m.error.clear();
    }
    Plan p;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &p.width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &p.height)) {
        return failure(m, "missing image size");
    }
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    if (!plan_native(tif.get(), p)) {
        if (auto r = read_rgba(tif.get(), m, p.width, p.height, sink); !r) return std::unexpected(std::move(r.error()));
        return valid_orientation(orientation);
    }
    const std::uint64_t native = static_cast<std::uint64_t>(std::max(p.spp, p.out_channels())) * std::max(p.element(), p.out_bytes());
    if (auto fits = check_size(p.width, p.height, native); !fits) return std::unexpected(fits.error());
    RowFormat format{p.width, p.height, p.layout(), p.sample()};
    embedded_profile(tif.get(), format);
    if (auto started = sink.start(format); !started) {
        return std::unexpected(std::move(started.error()));
    }
    BandReader reader(tif.get(), m, p, sink);
    if (auto r = reader.run(); !r) return std::unexpected(std::move(r.error()));
    // Damaged data libtiff could read past (a short strip, say) still fails the image.
    if (!m.error.empty()) return failure(m, "read error");
    return valid_orientation(orientation);
}

}  // namespace corlith::image::codec
