// JPEG through libjpeg-turbo. Warnings that mean lost image data (a truncated file, a broken
// entropy-coded segment) fail the decode rather than hand back a half-grey picture; harmless ones
// (stray bytes between markers, odd headers) are let through, as viewers do.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            on_error(cinfo);
        default:
            break;
    }
}

// Everything with a non-trivial destructor lives outside the setjmp frame.
struct State {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> rgb;
    Decoded out;
    std::string failure;
};

bool run(State& s, Bytes data) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.err.jump)) {
        s.failure = s.err.message;
        return false;
    }
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    Layout layout = Layout::Rgb;
    bool cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo.out_color_space = JCS_GRAYSCALE;
            layout = Layout::Gray;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default:
            cinfo.out_color_space = JCS_RGB;
            break;
    }
    const int components = layout == Layout::Gray ? 1 : (cmyk ? 4 : 3);
    if (auto fits = check_size(cinfo.image_width, cinfo.image_height, components); !fits) {
        s.failure = fits.error();
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const std::uint32_t width = cinfo.output_width;
    const std::uint32_t height = cinfo.output_height;
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    const int batch = cinfo.rec_outbuf_height > 0 ? cinfo.rec_outbuf_height : 1;
    s.rows.resize(stride * batch);
    s.out.width = width;
    s.out.height = height;
    reserve_pixels(s.out.pixels, static_cast<std::size_t>(width) * height * 4);
    std::vector<std::uint8_t>& rgb = s.rgb;
    if (cmyk) rgb.resize(static_cast<std::size_t>(width) * 3);
    JSAMPROW pointers[16];
    while (cinfo.output_scanline < height) {
        const int want = std::min<int>(batch, 16);
        for (int i = 0; i < want; ++i) pointers[i] = s.rows.data() + stride * i;
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, pointers, want);
        for (JDIMENSION i = 0; i < got; ++i) {
            const std::uint8_t* row = pointers[i];
            if (cmyk) {
                // Stored inverted, as CMYK JPEG files (APP14 marker) hold it: R = C x K / 255.
                for (std::uint32_t x = 0; x < width; ++x) {
                    const unsigned k = row[x * 4 + 3];
                    for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>(row[x * 4 + c] * k / 255);
                }
                append_row_u8(s.out.pixels, rgb.data(), width, Layout::Rgb);
            } else {
                append_row_u8(s.out.pixels, row, width, layout);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

Result decode_jpeg(Bytes data) {
    State s;
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = on_error;
    s.err.pub.emit_message = on_message;
    jpeg_create_decompress(&s.cinfo);
    const bool ok = run(s, data);
    jpeg_destroy_decompress(&s.cinfo);
    if (!ok) return std::unexpected(std::move(s.failure));
    return std::move(s.out);
}

}  // namespace corlith::image::codec
