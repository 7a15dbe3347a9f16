// PNG through libpng, 8 and 16 bits, palette and transparency expanded; the orientation from an
// eXIf chunk before or after the image data.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

namespace {

struct State {
    Bytes data;
    std::size_t pos = 0;
    std::string failure;
    const Source* source = nullptr;
    RowSink* sink = nullptr;
    std::vector<std::uint8_t> row;
    std::vector<std::uint16_t> row16;
    std::vector<png_bytep> rows;
    std::uint8_t orientation = 1;
};

void on_error(png_structp png, png_const_charp message) {
    auto* s = static_cast<State*>(png_get_error_ptr(png));
    s->failure = message != nullptr ? message : "PNG error";
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
    auto* s = static_cast<State*>(png_get_error_ptr(png));
    if (message != nullptr) s->source->warning(message);
}

// libpng allocates a chunk's declared length before it reads the chunk, whatever the file holds.
// No single allocation of a decode (a chunk of the file, a row, a decompressed text or profile)
// needs more than the file's size or this, so a larger claim is refused: libpng then skips an
// ancillary chunk with a warning, or fails.
constexpr std::size_t kMinAllocationCap = std::size_t{32} << 20;

png_voidp on_malloc(png_structp png, png_alloc_size_t size) {
    const auto* s = static_cast<const State*>(png_get_mem_ptr(png));
    if (size > std::max(s->data.size(), kMinAllocationCap)) return nullptr;
    return std::malloc(size);
}

void on_free(png_structp, png_voidp p) { std::free(p); }

void on_read(png_structp png, png_bytep dst, png_size_t len) {
    auto* s = static_cast<State*>(png_get_io_ptr(png));
    if (s->data.size() - s->pos < len) png_error(png, "unexpected end of file");
    std::memcpy(dst, s->data.data() + s->pos, len);
    s->pos += len;
}

void take_exif(State& s, png_structp png, png_infop info) {
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &size, &exif) != 0 && exif != nullptr) {
        s.orientation = exif_orientation(Bytes(exif, size));
    }
}

bool run(State& s, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &s, on_read);
    // Width and height are checked below against our own budget.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // The size after expansion, checked before libpng allocates its row buffers.
    int channels = 1;
    switch (color) {
        case PNG_COLOR_TYPE_PALETTE: channels = has_trns ? 4 : 3; break;
        case PNG_COLOR_TYPE_GRAY: channels = has_trns ? 2 : 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = has_trns ? 4 : 3; break;
        default: channels = 4; break;
    }
    const bool wide = depth == 16;
    if (auto fits = check_size(width, height, static_cast<std::uint64_t>(channels) * (wide ? 2 : 1)); !fits) {
        s.failure = fits.error();
        return false;
    }
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns) png_set_tRNS_to_alpha(png);
    if (wide) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != channels || (png_get_bit_depth(png, info) == 16) != wide) {
        s.failure = "unexpected PNG sample layout";
        return false;
    }
    take_exif(s, png, info);
    RowFormat format{width, height, static_cast<Layout>(channels), wide ? Sample::U16 : Sample::U8};
    png_charp icc_name = nullptr;
    int icc_compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 icc_size = 0;
    // An sRGB chunk says the colours are sRGB whatever else the file holds.
    if (png_get_valid(png, info, PNG_INFO_sRGB) == 0 &&
        png_get_iCCP(png, info, &icc_name, &icc_compression, &icc, &icc_size) != 0 && icc != nullptr) {
        format.icc = Bytes(icc, icc_size);
        format.rgb_colours = (color & PNG_COLOR_MASK_COLOR) != 0;
    }
    if (auto started = s.sink->start(format); !started) {
        s.failure = started.error();
        return false;
    }
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (interlaced) {
        // Passes revisit every row: keep the whole image, then convert.
        s.row.resize(rowbytes * height);
        s.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) s.rows[y] = s.row.data() + rowbytes * y;
        png_read_image(png, s.rows.data());
    } else {
        s.row.resize(rowbytes);
    }
    if (wide) s.row16.resize(rowbytes / 2);
    for (png_uint_32 y = 0; y < height; ++y) {
        std::uint8_t* row = interlaced ? s.row.data() + rowbytes * y : s.row.data();
        if (!interlaced) png_read_row(png, row, nullptr);
        if (wide) {
            std::memcpy(s.row16.data(), row, rowbytes);
            s.sink->row(s.row16.data());
        } else {
            s.sink->row(row);
        }
    }
    // Chunks after the image data (an eXIf written late among them) land in the same record.
    png_read_end(png, info);
    take_exif(s, png, info);
    return true;
}

}  // namespace

std::expected<std::uint8_t, std::string> read_png(Bytes data, RowSink& sink, const Source& source) {
    State s;
    s.data = data;
    s.source = &source;
    s.sink = &sink;
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
        return std::unexpected(std::string("not a PNG file (bad signature)"));
    }
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning, &s, on_malloc, on_free);
    if (png == nullptr) return std::unexpected(std::string("cannot create the PNG reader"));
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::unexpected(std::string("cannot create the PNG reader"));
    }
    const bool ok = run(s, png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::unexpected(std::move(s.failure));
    return s.orientation;
}

}  // namespace corlith::image::codec
