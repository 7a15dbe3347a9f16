// TIFF through libtiff, read from memory with per-handle error capture (thread-safe).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

namespace {

struct Source {
    Bytes data;
    std::uint64_t pos = 0;
    std::string error;
};

tmsize_t mem_read(thandle_t h, void* dst, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    if (n < 0 || s->pos >= s->data.size()) return 0;
    const std::uint64_t avail = s->data.size() - s->pos;
    const std::uint64_t take = std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(n));
    std::memcpy(dst, s->data.data() + s->pos, take);
    s->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    if (whence == SEEK_END) base = s->data.size();
    s->pos = base + off;
    return s->pos;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Source*>(h)->data.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Source*>(user);
    if (s->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->error = buf;
        if (module != nullptr && *module != '\0') s->error = std::string(module) + ": " + s->error;
    }
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

std::string failure(const Source& s, const char* fallback) { return s.error.empty() ? fallback : s.error; }

Result read_scanlines(TIFF* tif, Source& src, std::uint32_t width, std::uint32_t height, int bps, int spp,
                      bool planar_separate, bool is_float) {
    const int bytes = bps / 8;
    Decoded out;
    out.width = width;
    out.height = height;
    reserve_pixels(out.pixels, static_cast<std::size_t>(width) * height * 4);
    const tmsize_t line = TIFFScanlineSize(tif);
    if (line <= 0) return std::unexpected(failure(src, "invalid scanline size"));
    const std::size_t interleaved = static_cast<std::size_t>(width) * spp * bytes;
    std::vector<std::uint8_t> buf(std::max<std::size_t>(static_cast<std::size_t>(line), interleaved));
    const Layout layout = static_cast<Layout>(spp);
    auto append = [&](const std::uint8_t* row) {
        if (is_float) {
            append_row_f32(out.pixels, reinterpret_cast<const float*>(row), width, layout);
        } else if (bytes == 2) {
            append_row_u16(out.pixels, reinterpret_cast<const std::uint16_t*>(row), width, layout);
        } else {
            append_row_u8(out.pixels, row, width, layout);
        }
    };
    if (!planar_separate) {
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) return std::unexpected(failure(src, "read error"));
            append(buf.data());
        }
        return out;
    }
    // Separate planes: each band of rows is one strip per plane; strips can be read in any order,
    // scanlines of a compressed plane cannot.
    std::uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, height);
    const std::uint32_t strips_per_plane = (height + rows_per_strip - 1) / rows_per_strip;
    if (TIFFNumberOfStrips(tif) < static_cast<std::uint64_t>(strips_per_plane) * spp) {
        return std::unexpected(failure(src, "missing strips"));
    }
    const std::size_t plane_row = static_cast<std::size_t>(width) * bytes;
    std::vector<std::vector<std::uint8_t>> planes(spp, std::vector<std::uint8_t>(plane_row * rows_per_strip));
    for (std::uint32_t band = 0; band < strips_per_plane; ++band) {
        const std::uint32_t rows = std::min(rows_per_strip, height - band * rows_per_strip);
        const tmsize_t need = static_cast<tmsize_t>(plane_row * rows);
        for (int c = 0; c < spp; ++c) {
            const tstrip_t strip = static_cast<tstrip_t>(c) * strips_per_plane + band;
            if (TIFFReadEncodedStrip(tif, strip, planes[c].data(), need) < need) {
                return std::unexpected(failure(src, "read error"));
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t x = 0; x < width; ++x) {
                for (int c = 0; c < spp; ++c) {
                    std::memcpy(buf.data() + (static_cast<std::size_t>(x) * spp + c) * bytes,
                                planes[c].data() + r * plane_row + static_cast<std::size_t>(x) * bytes, bytes);
                }
            }
            append(buf.data());
        }
    }
    return out;
}

}  // namespace

Result decode_tiff(Bytes data) {
    Source src{data, 0, {}};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &src);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxDecodeBytes));
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "rm", &src, mem_read, mem_write, mem_seek,
                                                            mem_close, mem_size, mem_map, mem_unmap, opts.get()));
    if (!tif) return std::unexpected(failure(src, "not a TIFF file"));
    std::uint32_t width = 0, height = 0;
    std::uint16_t bps = 1, spp = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
        return std::unexpected(failure(src, "missing image size"));
    }
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;

    const bool gray = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    const bool is_float = format == SAMPLEFORMAT_IEEEFP && bps == 32;
    const bool is_uint = format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
    if ((gray || rgb) && (is_float || is_uint) && !TIFFIsTiled(tif.get())) {
        if (auto fits = check_size(width, height, static_cast<std::uint64_t>(spp) * (bps / 8)); !fits) {
            return std::unexpected(fits.error());
        }
        return read_scanlines(tif.get(), src, width, height, bps, spp, planar == PLANARCONFIG_SEPARATE, is_float);
    }

    // Everything else (palette, YCbCr, tiles, odd depths) through libtiff's RGBA reader.
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), why)) return std::unexpected(std::string(why));
    if (auto fits = check_size(width, height, 4); !fits) return std::unexpected(fits.error());
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        return std::unexpected(failure(src, "read error"));
    }
    if (!src.error.empty()) return std::unexpected(src.error);
    Decoded out;
    out.width = width;
    out.height = height;
    reserve_pixels(out.pixels, static_cast<std::size_t>(width) * height * 4);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* p = raster.data() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            row[x * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(p[x]));
            row[x * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(p[x]));
            row[x * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(p[x]));
            row[x * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(p[x]));
        }
        append_row_u8(out.pixels, row.data(), width, Layout::Rgba);
    }
    return out;
}

}  // namespace corlith::image::codec
