/*
 * Makes small pictures in memory as tightly packed 8-bit RGBA rows, top row first, and writes them
 * out in many image formats. A picture goes from a pattern function, by way of a turn for
 * orientation where asked, into a format writer. That writer either builds the file's bytes in a
 * vector and hands them to one shared file routine, or lets a library write to the path itself.
 * Failures come back as a Status holding a text, so errors that libpng and libjpeg raise by long
 * jump and OpenEXR raises by exception are turned into that form here. A last function runs the
 * writers over a fixed set of names and keeps the first failure.
 */
#include "image_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <ImfRgbaFile.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace velquin::fixtures {

namespace {

// Digits come from to_chars, so no locale can put grouping marks into a header. The largest 64-bit
// value has 20 digits, which the 24 bytes hold.
std::string decimal(std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// The unexpected value converts to Status, so a writer can return a failure in one expression;
// success is the empty braces.
Status fail(std::string why) { return std::unexpected(std::move(why)); }

// Replaces a file that is already there. The folder must exist, since an output stream does not
// create one; a failed open shows up in the same check as a failed write.
Status write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail("cannot write " + path.string());
    return {};
}

// Keeps the low 16 bits only, low byte first: 0x0112 goes out as 12 01. Higher bits are dropped,
// which put32le relies on when it passes the upper half shifted down.
void put16le(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32le(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put16le(v, x & 0xFFFF);
    put16le(v, x >> 16);
}
// High byte first, by shifts of 24, 16, 8 and 0: 64 goes out as 00 00 00 40.
void put32be(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// Drops the alpha byte without blending, so a transparent pixel keeps its stored colour. The byte
// count of the picture must be a multiple of four.
std::vector<std::uint8_t> rgb_of(const Rgba8& img) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(img.width) * img.height * 3);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) rgb.insert(rgb.end(), &img.rgba[i], &img.rgba[i] + 3);
    return rgb;
}

// libjpeg hands its error callback only a pointer to the manager. Because pub is the first member,
// that pointer can be cast back to the whole struct to reach the jump buffer; pub must stay first.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process. This one jumps back to the setjmp of the running
// encoder instead, so that setjmp must have been made before a libjpeg call can fail.
[[noreturn]] void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Encodes 8-bit RGBA to memory. A non-empty exif is the bare TIFF-style block from exif_block,
// without the "Exif" prefix that a JPEG segment needs. An empty result means failure, which the
// callers test for.
std::vector<std::uint8_t> png_bytes(const Rgba8& img, bool interlaced, const std::vector<std::uint8_t>& exif = {}) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping here; the second return from setjmp is non-zero, and the
    // empty vector tells the caller.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // The io pointer is the address of the output vector, and libpng calls the lambda once for
    // each piece it has ready, so the pieces are appended in file order.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
    // Row pointers into the picture itself, so no pixels are copied. libpng keeps only the pointer
    // to this table, so the table and the picture must both live until png_write_png returns. The
    // const_cast is there for the interface; the identity transform leaves the rows as they are.
    std::vector<png_bytep> rows(img.height);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        rows[y] = const_cast<png_bytep>(img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4);
    }
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The callback for stb_image_write, which may deliver a file in several pieces; ctx is the vector
// that gathers them.
void stb_sink(void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

}  // namespace

// A picture of 5 x 3 pixels with 15 different colours, few enough for the palette writers. Its
// values include 0 and 255 in each channel, and the third pixel is half transparent, so a writer
// or reader that loses alpha can be told apart.
Rgba8 sample_pattern() {
    Rgba8 img{5, 3, {}};
    const std::uint8_t px[15][4] = {
        {0, 10, 11, 255},    {128, 255, 0, 255},  {10, 10, 10, 128},  {255, 255, 255, 255}, {11, 128, 200, 255},
        {200, 100, 50, 255}, {1, 2, 3, 255},      {64, 32, 16, 255},  {128, 128, 128, 255}, {250, 5, 130, 255},
        {30, 60, 90, 255},   {90, 60, 30, 255},   {0, 0, 0, 255},     {12, 200, 255, 255},  {255, 0, 0, 255},
    };
    for (const auto& p : px) img.rgba.insert(img.rgba.end(), p, p + 4);
    return img;
}

// Red rises from left to right and green from top to bottom, both reaching exactly 255 at the far
// edge, while blue is the xor of the coordinates. For width 32, x = 16 gives 16 * 255 / 31 = 131
// and x = 31 gives 255.
Rgba8 gradient(std::uint32_t width, std::uint32_t height) {
    Rgba8 img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // The divisor is held at 1 or more, so a picture one pixel wide or high gives 0
            // instead of dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(1, height - 1));
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            p[3] = 255;
        }
    }
    return img;
}

// Colours are multiples of 5 and alphas are 255, 51 or 0. As 51 / 255 is one fifth, premultiplying
// at 8 bits gives whole numbers and loses nothing where alpha is not 0: 175 at alpha 51 becomes
// 35, and 35 * 5 is 175 again. Neither 37 nor 21 is a multiple of 16, so tiled TIFFs get partly
// filled tiles, and the odd width leaves a part-filled byte at 4 bits a sample.
Rgba8 alpha_pattern() {
    Rgba8 img{37, 21, {}};
    const std::uint8_t alphas[] = {255, 51, 0, 255, 51};
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                // The remainder lies in 0 to 51, so the product lies in 0 to 255. At x = 1, y = 0,
                // c = 0 it is 35 * 5 = 175.
                img.rgba.push_back(static_cast<std::uint8_t>((x * 35 + y * 15 + c * 40) % 52 * 5));
            }
            // The row counts twice, so the alpha sequence shifts from row to row and does not form
            // upright stripes.
            img.rgba.push_back(alphas[(x + 2 * y) % 5]);
        }
    }
    return img;
}

// Twelve flat squares of 16 x 16 pixels, four across and three down. A square covers whole
// 16-pixel units, the block size of a JPEG with chroma halved both ways, so its colour is not
// mixed with a neighbour's there.
Rgba8 block_picture() {
    static constexpr std::uint8_t colours[12][3] = {
        {255, 0, 0},   {0, 255, 0},     {0, 0, 255},   {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
        {255, 255, 255}, {0, 0, 0},     {128, 128, 128}, {255, 128, 0}, {0, 128, 255}, {128, 0, 255},
    };
    Rgba8 img{64, 48, {}};
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Squares are numbered along the rows: x = 40, y = 20 gives 1 * 4 + 2 = 6, the white
            // one.
            const auto& c = colours[(y / 16) * 4 + x / 16];
            img.rgba.insert(img.rgba.end(), {c[0], c[1], c[2], 255});
        }
    }
    return img;
}

namespace {

// Elementary turns, each its own simple loop.
Rgba8 mirror(const Rgba8& a) {
    Rgba8 b{a.width, a.height, std::vector<std::uint8_t>(a.rgba.size())};
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            std::memcpy(&b.rgba[(y * b.width + x) * 4], &a.rgba[(y * a.width + (a.width - 1 - x)) * 4], 4);
        }
    }
    return b;
}

// Swaps rows top to bottom; a row's own order does not change, so it can be copied whole.
Rgba8 flip(const Rgba8& a) {
    Rgba8 b{a.width, a.height, std::vector<std::uint8_t>(a.rgba.size())};
    for (std::uint32_t y = 0; y < a.height; ++y) {
        std::memcpy(&b.rgba[y * b.width * 4], &a.rgba[(a.height - 1 - y) * a.width * 4], a.width * 4);
    }
    return b;
}

// A quarter turn anticlockwise: the right column becomes the top row.
Rgba8 turn_left(const Rgba8& a) {
    // Width and height change places. For a source 3 wide and 2 high the result is 2 wide and 3
    // high, and its pixel x = 1, y = 0 comes from source row 1, column 2.
    Rgba8 b{a.height, a.width, std::vector<std::uint8_t>(a.rgba.size())};
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
            std::memcpy(&b.rgba[(y * b.width + x) * 4], &a.rgba[(x * a.width + (a.width - 1 - y)) * 4], 4);
        }
    }
    return b;
}

}  // namespace

// Gives the pixels as a file must hold them so that a reader which applies the orientation tag
// gets u back. It is therefore the inverse of the reader's turn: for 6 the reader turns clockwise,
// so the stored picture is turned anticlockwise. Values 5 to 8 swap width and height; 1 and values
// out of range return u unchanged.
Rgba8 stored_for_orientation(const Rgba8& u, int orientation) {
    switch (orientation) {
        case 2: return mirror(u);
        case 3: return mirror(flip(u));
        case 4: return flip(u);
        case 5: return mirror(turn_left(turn_left(turn_left(u))));  // the transpose
        case 6: return turn_left(u);
        case 7: return mirror(turn_left(u));
        // Three anticlockwise turns make one clockwise turn, so no separate routine is needed.
        case 8: return turn_left(turn_left(turn_left(u)));
        default: return u;
    }
}

// Builds a minimal TIFF structure of 38 bytes: 8 of header, 2 for the entry count, two entries of
// 12, and 4 for the next-directory link. The orientation is written as given, without a range
// check, so a value outside 1 to 8 can be made on purpose.
std::vector<std::uint8_t> exif_block(int orientation, bool big_endian) {
    std::vector<std::uint8_t> b;
    auto put16 = [&](std::uint32_t v) {
        if (big_endian) {
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        } else {
            put16le(b, v);
        }
    };
    // The upper half goes first for big-endian, and put16 then orders the bytes inside a half, so
    // 8 becomes 00 00 00 08 or 08 00 00 00.
    auto put32 = [&](std::uint32_t v) {
        if (big_endian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put32le(b, v);
        }
    };
    // The two equal letters announce the byte order and read the same either way; everything after
    // them depends on it.
    b.push_back(big_endian ? 'M' : 'I');
    b.push_back(big_endian ? 'M' : 'I');
    put16(42);
    // The directory starts right after the header: 2 bytes of mark, 2 of magic and these 4 make 8.
    put32(8);
    // Two entries, the orientation second, so a reader must walk the directory.
    put16(2);
    put16(0x010F);  // Make, ASCII, 4 bytes inline
    put16(2);
    put32(4);
    b.insert(b.end(), {'C', 'a', 'm', 0});
    put16(0x0112);  // Orientation, SHORT
    put16(3);
    put32(1);
    // A SHORT sits at the front of the 4-byte value field in both byte orders, so the padding
    // follows it. Writing the value with put32 would misplace it in a big-endian block.
    put16(static_cast<std::uint32_t>(orientation));
    put16(0);
    // A zero link says that no other directory follows.
    put32(0);
    return b;
}

// The common JPEG encoder. A non-empty app1 is written as an APP1 segment and must already carry
// its "Exif" prefix; gray makes a one-component file from the red channel alone. An empty result
// means that encoding failed.
std::vector<std::uint8_t> encode_jpeg_impl(const Rgba8& img, int quality, bool gray,
                                           const std::vector<std::uint8_t>& app1 = {}, bool progressive = false) {
    jpeg_compress_struct c{};
    JpegError err{};
    // The error manager goes in before jpeg_create_compress, because creating the object can
    // already report an error.
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Both vectors are built above the setjmp. A long jump over a local whose destructor would
    // have to run is undefined, so buffers with a destructor belong up here.
    std::vector<std::uint8_t> rgb = rgb_of(img);
    std::vector<std::uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        // jpeg_mem_dest allocates the output with malloc and leaves it to the caller, so it is
        // released here as well as on the normal path; free accepts the null it starts with.
        std::free(mem);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = gray ? 1 : 3;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults are derived from the input colour space, so that must be set first, and the
    // quality and progression after it, or the defaults would overwrite them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // A marker may only be written between the start of compression and the first scanline.
    if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    // Sized for three components. A gray picture uses only the first width bytes.
    row.resize(static_cast<std::size_t>(img.width) * 3);
    // libjpeg advances next_scanline itself as rows are accepted, so the loop needs no counter of
    // its own.
    while (c.next_scanline < c.image_height) {
        const std::uint8_t* src = rgb.data() + static_cast<std::size_t>(c.next_scanline) * img.width * 3;
        if (gray) {
            for (std::uint32_t x = 0; x < img.width; ++x) row[x] = src[x * 3];
        } else {
            std::memcpy(row.data(), src, row.size());
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // mem and size are final only after jpeg_finish_compress has flushed the last buffer, so the
    // copy must not move above it.
    std::vector<std::uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

std::vector<std::uint8_t> encode_jpeg(const Rgba8& img, int quality, bool progressive) {
    return encode_jpeg_impl(img, quality, false, {}, progressive);
}

Status write_jpeg(const fs::path& path, const Rgba8& img, int quality, bool gray, bool progressive) {
    auto bytes = encode_jpeg_impl(img, quality, gray, {}, progressive);
    if (bytes.empty()) return fail("JPEG encoding failed");
    return write_bytes(path, bytes);
}

Status write_png(const fs::path& path, const Rgba8& img, bool interlaced) {
    auto bytes = png_bytes(img, interlaced);
    if (bytes.empty()) return fail("PNG encoding failed");
    return write_bytes(path, bytes);
}

// Writes an indexed PNG with a palette in order of first appearance and one index byte a pixel.
// More than 256 distinct colours fail before the file is opened, so nothing is created in that
// case.
Status write_png_palette(const fs::path& path, const Rgba8& img) {
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> indices;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        // Alpha is packed into the low byte and so is part of the key: the same RGB with two
        // alphas takes two palette entries.
        const std::uint32_t c = static_cast<std::uint32_t>(img.rgba[i]) << 24 | img.rgba[i + 1] << 16 |
                                img.rgba[i + 2] << 8 | img.rgba[i + 3];
        auto it = std::find(colours.begin(), colours.end(), c);
        if (it == colours.end()) {
            if (colours.size() == 256) return fail("too many colours for a palette");
            colours.push_back(c);
            it = colours.end() - 1;
        }
        indices.push_back(static_cast<std::uint8_t>(it - colours.begin()));
    }
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    for (std::uint32_t c : colours) {
        palette.push_back(png_color{static_cast<png_byte>(c >> 24), static_cast<png_byte>(c >> 16),
                                    static_cast<png_byte>(c >> 8)});
        // The cast keeps the low byte, which is the alpha. Entry n here belongs to palette entry
        // n, as the tRNS chunk pairs them by position.
        alpha.push_back(static_cast<png_byte>(c));
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // On a libpng error the file must be closed here as well; the part already written stays on
    // disk.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return fail("PNG encoding failed");
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(png, indices.data() + static_cast<std::size_t>(y) * img.width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return {};
}

// Stores the picture's red, green and blue as cyan, magenta and yellow in the inverted sense that
// Adobe-marked CMYK JPEGs use, where 255 means no ink. A reader that works out C * K / 255 gets
// the colour back: 200 * 255 / 255 = 200. Alpha is ignored.
Status write_jpeg_cmyk(const fs::path& path, const Rgba8& img) {
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(img.width) * 4);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        return fail("JPEG encoding failed");
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        const std::uint8_t* src = img.rgba.data() + static_cast<std::size_t>(c.next_scanline) * img.width * 4;
        for (std::uint32_t x = 0; x < img.width; ++x) {
            row[x * 4 + 0] = src[x * 4 + 0];
            row[x * 4 + 1] = src[x * 4 + 1];
            row[x * 4 + 2] = src[x * 4 + 2];
            // Full value means no black in the inverted sense; 0 would turn the whole picture
            // black.
            row[x * 4 + 3] = 255;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return write_bytes(path, out);
}

// Samples run row by row from the top, and there must be at least width * height of them, as the
// count is not checked.
Status write_png_gray16(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint16_t>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 2);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return fail("PNG encoding failed");
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint16_t s = samples[static_cast<std::size_t>(y) * width + x];
            // PNG stores 16-bit samples high byte first: 1000 is 0x03E8 and goes out as 03 E8.
            // Splitting by shifts gives that order on any host.
            row[x * 2] = static_cast<std::uint8_t>(s >> 8);
            row[x * 2 + 1] = static_cast<std::uint8_t>(s);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return {};
}

namespace {

// One file sample of the picture's 8-bit value s (alpha a) for the layout: scaled to the depth,
// inverted for min-is-white, premultiplied for associated alpha.
struct SampleMaker {
    // A reference, so the layout must outlive the maker.
    const TiffLayout& layout;

    // The largest value of a sample: 15 at 4 bits, 65535 at 16, and 1.0 for floats. The float case
    // is split off because shifting a 32-bit one by 32 is undefined.
    double full() const { return layout.bits == 32 ? 1.0 : static_cast<double>((1u << layout.bits) - 1); }

    // Maps 0 to 0 and 255 to the full value at each depth. 128 becomes 128 * 257 = 32896 at 16
    // bits and 128 * 15 / 255 = 7.53, rounded to 8, at 4 bits.
    double scaled(std::uint8_t s) const {
        if (layout.bits == 32) return static_cast<double>(static_cast<float>(s) / 255.0f);
        if (layout.bits == 16) return s * 257.0;
        return std::round(s * full() / 255.0);
    }
};

// Samples a pixel without counting alpha, which write_tiff adds as the last one.
int colour_samples(TiffColour c) {
    switch (c) {
        case TiffColour::Gray:
        case TiffColour::GrayMinIsWhite:
        case TiffColour::Palette: return 1;
        case TiffColour::Cmyk: return 4;
        default: return 3;
    }
}

}  // namespace

// Works in three stages: find the palette if there is one, turn the picture into a plain array of
// sample values, then set the tags and pack those values into tiles or strips. Keeping values
// apart from packing lets depths, planes and tiles combine freely.
Status write_tiff(const fs::path& path, const Rgba8& img, const TiffLayout& layout) {
    const int colour = colour_samples(layout.colour);
    const bool alpha = layout.alpha != TiffAlpha::None;
    const int spp = colour + (alpha ? 1 : 0);
    const int bits = layout.bits;
    const bool fp = bits == 32;
    // The palette: the picture's distinct colours, in order of appearance.
    std::vector<std::uint32_t> colours;
    // One entry a pixel. Its size also serves as the pixel count in the sample loop below, so it
    // is allocated even without a palette.
    std::vector<std::uint8_t> index(static_cast<std::size_t>(img.width) * img.height);
    if (layout.colour == TiffColour::Palette) {
        for (std::size_t i = 0; i < index.size(); ++i) {
            const std::uint8_t* p = &img.rgba[i * 4];
            const std::uint32_t c = p[0] << 16 | p[1] << 8 | p[2];
            auto it = std::find(colours.begin(), colours.end(), c);
            if (it == colours.end()) {
                // At 4 bits the 17th distinct colour fails. This runs before TIFFOpen, so no file
                // is left behind.
                if (colours.size() == (std::size_t{1} << bits)) return fail("too many colours for the palette");
                colours.push_back(c);
                it = colours.end() - 1;
            }
            index[i] = static_cast<std::uint8_t>(it - colours.begin());
        }
    }
    // Every sample of the image as a double, pixel-interleaved.
    const SampleMaker maker{layout};
    std::vector<double> samples(static_cast<std::size_t>(img.width) * img.height * spp);
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::uint8_t* p = &img.rgba[i * 4];
        double* d = &samples[i * spp];
        switch (layout.colour) {
            case TiffColour::Rgb:
            case TiffColour::YCbCrJpeg:
                for (int c = 0; c < 3; ++c) d[c] = maker.scaled(p[c]);
                break;
            case TiffColour::Gray: d[0] = maker.scaled(p[0]); break;
            // Zero is white here, so 200 at 8 bits is stored as 55.
            case TiffColour::GrayMinIsWhite: d[0] = maker.full() - maker.scaled(p[0]); break;
            case TiffColour::Palette: d[0] = index[i]; break;
            case TiffColour::Cmyk:
                // TIFF's CMYK counts ink, so a channel is inverted: 200 becomes 55. Black ink
                // stays 0, and the three others carry the whole colour.
                for (int c = 0; c < 3; ++c) d[c] = maker.scaled(static_cast<std::uint8_t>(255 - p[c]));
                d[3] = 0;
                break;
        }
        if (alpha) {
            const double a = maker.scaled(p[3]);
            d[colour] = a;
            // Premultiplies the colour samples and leaves alpha itself alone: 200 at alpha 51
            // becomes 200 * 51 / 255 = 40. Floats need no division because their full value is 1.
            if (layout.alpha == TiffAlpha::Associated) {
                for (int c = 0; c < colour; ++c) {
                    d[c] = fp ? static_cast<double>(static_cast<float>(d[c]) * static_cast<float>(a))
                              : std::round(d[c] * a / maker.full());
                }
            }
        }
    }

    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return fail("cannot write " + path.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
    // Depth and samples a pixel are set before the colour map and the extra samples, which libtiff
    // checks or sizes by them.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    if (fp) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const bool jpeg = layout.colour == TiffColour::YCbCrJpeg;
    // Compression must precede the JPEG quality and colour mode below: libtiff knows those two
    // tags only once the JPEG codec is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
                 jpeg ? COMPRESSION_JPEG : layout.compress ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    switch (layout.colour) {
        case TiffColour::Rgb: TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB); break;
        case TiffColour::Gray: TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK); break;
        case TiffColour::GrayMinIsWhite: TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE); break;
        case TiffColour::Palette: {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            std::vector<std::uint16_t> map[3];
            // The map needs one entry for each possible index, not just for those in use, so the
            // unused rest is filled with zeros.
            for (auto& m : map) m.assign(std::size_t{1} << bits, 0);
            for (std::size_t i = 0; i < colours.size(); ++i) {
                // The shift picks red, green and blue in turn (16, 8, 0), and 257 widens a byte to
                // TIFF's 16-bit map values: 0x80 becomes 0x8080.
                for (int c = 0; c < 3; ++c) map[c][i] = static_cast<std::uint16_t>((colours[i] >> (16 - 8 * c) & 0xFF) * 257);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
            break;
        }
        case TiffColour::Cmyk:
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
            break;
        case TiffColour::YCbCrJpeg:
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            // Lets the strips be handed over as RGB; the codec converts them to YCbCr while
            // compressing.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            break;
    }
    if (alpha) {
        // An alpha kind that is neither associated nor unassociated is marked unspecified; its
        // samples are stored like unassociated ones.
        const std::uint16_t kind = layout.alpha == TiffAlpha::Associated     ? EXTRASAMPLE_ASSOCALPHA
                                   : layout.alpha == TiffAlpha::Unassociated ? EXTRASAMPLE_UNASSALPHA
                                                                             : EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (layout.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);

    // Packs the samples of one run (from pixel x0, n pixels, channels c0..c0+nc) of row y; rows of
    // strips and tiles start on a byte.
    auto pack = [&](std::vector<std::uint8_t>& out, std::uint32_t y, std::uint32_t x0, std::uint32_t n, int c0, int nc) {
        // Samples below 8 bits are gathered here, first one highest: 3 and 10 at 4 bits give the
        // byte 0x3A. The byte is released when exactly 8 bits are in, so the depth must divide 8.
        std::uint32_t acc = 0;
        int used = 0;
        for (std::uint32_t x = x0; x < x0 + n; ++x) {
            for (int c = c0; c < c0 + nc; ++c) {
                // Tiles past the picture's edge repeat its last pixels, as encoders pad.
                const std::uint32_t sx = std::min(x, img.width - 1);
                const std::uint32_t sy = std::min(y, img.height - 1);
                const double v = samples[(static_cast<std::size_t>(sy) * img.width + sx) * spp + c];
                if (fp) {
                    const float f = static_cast<float>(v);
                    const auto* b = reinterpret_cast<const std::uint8_t*>(&f);
                    out.insert(out.end(), b, b + 4);
                } else if (bits == 16) {
                    // Goes out in the host's byte order, as libtiff expects for the data it is
                    // given to encode.
                    const auto u = static_cast<std::uint16_t>(v);
                    const auto* b = reinterpret_cast<const std::uint8_t*>(&u);
                    out.insert(out.end(), b, b + 2);
                } else if (bits == 8) {
                    out.push_back(static_cast<std::uint8_t>(v));
                } else {
                    acc = acc << bits | static_cast<std::uint32_t>(v);
                    used += bits;
                    if (used == 8) {
                        out.push_back(static_cast<std::uint8_t>(acc));
                        acc = 0;
                        used = 0;
                    }
                }
            }
        }
        // Moves a part-filled last byte up to its high end and leaves zeros below. With 37 samples
        // of 4 bits the 37th sits alone in the upper half.
        if (used > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
    };
    // Planar files make one pass for each sample with one channel in it; interleaved files make a
    // single pass with all channels. Both use the same loops, as plane * per_plane is the first
    // channel either way.
    const int planes = layout.planar ? spp : 1;
    const int per_plane = layout.planar ? 1 : spp;
    bool ok = true;
    if (layout.tiled) {
        constexpr std::uint32_t t = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t);
        for (int plane = 0; plane < planes && ok; ++plane) {
            for (std::uint32_t ty = 0; ty < img.height && ok; ty += t) {
                for (std::uint32_t tx = 0; tx < img.width && ok; tx += t) {
                    std::vector<std::uint8_t> tile;
                    // A tile always has its full 16 x 16 pixels, even over the edge. In a picture
                    // 37 wide the tile at 32 holds columns 32 to 36 and then repeats column 36.
                    for (std::uint32_t y = ty; y < ty + t; ++y) pack(tile, y, tx, t, plane * per_plane, per_plane);
                    const ttile_t index_of = TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane));
                    ok = TIFFWriteEncodedTile(tif, index_of, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
                }
            }
        }
    } else {
        // JPEG strips need a multiple of the coding block's height, which is 16 with chroma halved
        // both ways. The others take 2 rows, so even a small picture has several strips.
        const std::uint32_t rows = jpeg ? 16 : 2;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        // Rounds up: 21 rows at 2 a strip make 11 strips, the last with one row.
        const std::uint32_t strips = (img.height + rows - 1) / rows;
        for (int plane = 0; plane < planes && ok; ++plane) {
            for (std::uint32_t s = 0; s < strips && ok; ++s) {
                std::vector<std::uint8_t> strip;
                for (std::uint32_t y = s * rows; y < std::min(img.height, (s + 1) * rows); ++y) {
                    pack(strip, y, 0, img.width, plane * per_plane, per_plane);
                }
                // With separate planes the strips are numbered through plane after plane, so the
                // second plane begins at index strips.
                ok = TIFFWriteEncodedStrip(tif, static_cast<tstrip_t>(plane) * strips + s, strip.data(),
                                           static_cast<tmsize_t>(strip.size())) >= 0;
            }
        }
    }
    // Closing also writes the directory with the tags, so it is needed for a readable file and
    // runs after a failure too.
    TIFFClose(tif);
    if (!ok) return fail("TIFF encoding failed");
    return {};
}

// A short way in for common layouts: one property differs from the default layout, and the rest is
// left as it is.
Status write_tiff(const fs::path& path, const Rgba8& img, TiffKind kind) {
    TiffLayout layout;
    switch (kind) {
        case TiffKind::Rgba8: layout.alpha = TiffAlpha::Unassociated; break;
        case TiffKind::Rgb16: layout.bits = 16; break;
        case TiffKind::Tiled: layout.tiled = true; break;
        case TiffKind::Planar: layout.planar = true; break;
        case TiffKind::Float: layout.bits = 32; break;
    }
    return write_tiff(path, img, layout);
}

// What a correct reader should give back for a picture written with this layout, as 8-bit RGBA. It
// repeats the losses of storage: gray levels cut to the depth, missing alpha read as opaque, and
// colour lost under zero premultiplied alpha. JPEG's loss is not modelled.
Rgba8 tiff_truth(const Rgba8& img, const TiffLayout& layout) {
    Rgba8 out = img;
    const unsigned levels = layout.bits < 8 ? (1u << layout.bits) - 1 : 255;
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        std::uint8_t* p = &out.rgba[i];
        if (layout.colour == TiffColour::Gray || layout.colour == TiffColour::GrayMinIsWhite) {
            // At 2 bits there are levels 0 to 3: 128 becomes 1.51, rounded to 2, and comes back as
            // 2 * 255 / 3 = 170. At 8 bits and above the value returns unchanged.
            const auto q = static_cast<unsigned>(std::lround(p[0] * static_cast<double>(levels) / 255.0));
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(q * 255 / levels);
        }
        if (layout.alpha == TiffAlpha::None) p[3] = 255;
        // Zero times a colour is zero, so the original cannot be recovered.
        if (layout.alpha == TiffAlpha::Associated && p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
    return out;
}

namespace {

// Encodes losslessly, though libwebp's simple call may change the colour under fully transparent
// pixels. With exif the result is wrapped again by the muxer; an empty result means failure at
// either stage.
std::vector<std::uint8_t> webp_bytes(const Rgba8& img, const std::vector<std::uint8_t>& exif = {}) {
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(img.rgba.data(), static_cast<int>(img.width),
                                                    static_cast<int>(img.height), static_cast<int>(img.width * 4), &out);
    if (size == 0) return {};
    // The encoder's buffer belongs to libwebp's allocator, so it is copied and given back with
    // WebPFree.
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    if (exif.empty()) return bytes;
    // The EXIF chunk makes it an extended (VP8X) file; the muxer writes that header.
    const WebPData image{bytes.data(), bytes.size()};
    // The 1 asks the muxer to copy the image data, so it does not depend on the vector's lifetime.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    if (mux == nullptr) return {};
    const WebPData chunk{exif.data(), exif.size()};
    WebPData assembled{};
    std::vector<std::uint8_t> result;
    if (WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) {
        result.assign(assembled.bytes, assembled.bytes + assembled.size);
    }
    // Clearing is harmless when assembly never ran, since the struct started zeroed.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return result;
}

}  // namespace

Status write_webp(const fs::path& path, const Rgba8& img) {
    auto bytes = webp_bytes(img);
    if (bytes.empty()) return fail("WebP encoding failed");
    return write_bytes(path, bytes);
}

// Turns the upright picture into its stored form and tags it, so a reader that honours the tag
// shows it upright. The extension picks the format and must be lower case; ".JPG" ends in the
// error.
Status write_oriented(const fs::path& path, const Rgba8& upright, int orientation) {
    const Rgba8 stored = stored_for_orientation(upright, orientation);
    const std::string ext = path.extension().string();
    std::vector<std::uint8_t> bytes;
    if (ext == ".jpg" || ext == ".jpeg") {
        // A JPEG segment needs this six-byte prefix before the block; the PNG and WebP chunks take
        // the block bare.
        std::vector<std::uint8_t> app1{'E', 'x', 'i', 'f', 0, 0};
        const auto block = exif_block(orientation, true);
        app1.insert(app1.end(), block.begin(), block.end());
        bytes = encode_jpeg_impl(stored, 95, false, app1);
    } else if (ext == ".png") {
        bytes = png_bytes(stored, false, exif_block(orientation));
    } else if (ext == ".webp") {
        bytes = webp_bytes(stored, exif_block(orientation));
    } else if (ext == ".tif" || ext == ".tiff") {
        TiffLayout layout;
        layout.orientation = orientation;
        // TIFF has an orientation tag of its own, so no EXIF block is needed, and write_tiff
        // writes the file itself.
        return write_tiff(path, stored, layout);
    } else {
        return fail("no oriented writer for " + ext);
    }
    if (bytes.empty()) return fail("encoding failed for " + path.string());
    return write_bytes(path, bytes);
}

// Divides the 8-bit values by 255 and stores them as they are, with no conversion to linear light:
// 51 becomes 0.2.
Status write_exr(const fs::path& path, const Rgba8& img) {
    try {
        std::vector<Imf::Rgba> px(static_cast<std::size_t>(img.width) * img.height);
        for (std::size_t i = 0; i < px.size(); ++i) {
            const std::uint8_t* p = &img.rgba[i * 4];
            px[i] = Imf::Rgba(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
        }
        Imf::RgbaOutputFile file(path.c_str(), static_cast<int>(img.width), static_cast<int>(img.height),
                                 Imf::WRITE_RGBA);
        // OpenEXR counts these strides in pixels, not bytes: 1 to the next pixel, width to the
        // next row.
        file.setFrameBuffer(px.data(), 1, img.width);
        file.writePixels(static_cast<int>(img.height));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return {};
}

// Alpha plays no part, so a half-transparent colour is written as opaque.
Status write_gif(const fs::path& path, const Rgba8& img) {
    // An exact palette of the picture's colours (at most 256).
    std::vector<std::uint32_t> colours;
    std::vector<GifByteType> indices;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        const std::uint32_t c = img.rgba[i] << 16 | img.rgba[i + 1] << 8 | img.rgba[i + 2];
        auto it = std::find(colours.begin(), colours.end(), c);
        if (it == colours.end()) {
            if (colours.size() == 256) return fail("too many colours for GIF");
            colours.push_back(c);
            it = colours.end() - 1;
        }
        indices.push_back(static_cast<GifByteType>(it - colours.begin()));
    }
    // GIF colour maps have a power of two entries. The loop finds the smallest that fits: 15
    // colours need 4 bits and a map of 16.
    int bits = 1;
    while ((1u << bits) < colours.size()) ++bits;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        map->Colors[i] = GifColorType{static_cast<GifByteType>(colours[i] >> 16),
                                      static_cast<GifByteType>(colours[i] >> 8), static_cast<GifByteType>(colours[i])};
    }
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // giflib keeps its own copy of the map, so ours is freed on this path and again at the normal
    // end.
    if (gif == nullptr) {
        GifFreeMapObject(map);
        return fail("cannot write " + path.string());
    }
    bool ok = EGifPutScreenDesc(gif, static_cast<int>(img.width), static_cast<int>(img.height), bits, 0, map) ==
                  GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, static_cast<int>(img.width), static_cast<int>(img.height), false, nullptr) ==
                  GIF_OK;
    // A failed line stops the loop through ok, but the file is still closed below.
    for (std::uint32_t y = 0; ok && y < img.height; ++y) {
        ok = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * img.width, static_cast<int>(img.width)) ==
             GIF_OK;
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    if (!ok) return fail("GIF encoding failed");
    return {};
}

Status write_bmp(const fs::path& path, const Rgba8& img) {
    std::vector<std::uint8_t> out;
    stbi_write_bmp_to_func(stb_sink, &out, static_cast<int>(img.width), static_cast<int>(img.height), 4, img.rgba.data());
    return write_bytes(path, out);
}

Status write_tga(const fs::path& path, const Rgba8& img) {
    std::vector<std::uint8_t> out;
    // A static global of the stb header in this unit: it switches run-length packing off and stays
    // off for later calls.
    stbi_write_tga_with_rle = 0;
    stbi_write_tga_to_func(stb_sink, &out, static_cast<int>(img.width), static_cast<int>(img.height), 4, img.rgba.data());
    return write_bytes(path, out);
}

// Radiance files hold no alpha, so three floats a pixel are passed, each the 8-bit value over 255
// without linearising.
Status write_hdr(const fs::path& path, const Rgba8& img) {
    std::vector<float> f(static_cast<std::size_t>(img.width) * img.height * 3);
    for (std::size_t i = 0; i < f.size() / 3; ++i) {
        for (int c = 0; c < 3; ++c) f[i * 3 + c] = img.rgba[i * 4 + c] / 255.0f;
    }
    std::vector<std::uint8_t> out;
    stbi_write_hdr_to_func(stb_sink, &out, static_cast<int>(img.width), static_cast<int>(img.height), 3, f.data());
    return write_bytes(path, out);
}

// Writes the text header first and then the pixels in the form the kind asks for. Only P7 keeps
// alpha, and P5Wide takes the red channel as gray.
Status write_pnm(const fs::path& path, const Rgba8& img, PnmKind kind) {
    std::string head;
    std::vector<std::uint8_t> out;
    const std::string size = decimal(img.width) + " " + decimal(img.height);
    switch (kind) {
        // The comment line makes a reader prove that it skips comments inside the header.
        case PnmKind::P6: head = "P6\n# velquin\n" + size + "\n255\n"; break;
        case PnmKind::P3: head = "P3\n" + size + "\n255\n"; break;
        case PnmKind::P5Wide: head = "P5 " + size + " 65535\n"; break;
        case PnmKind::P7:
            head = "P7\nWIDTH " + decimal(img.width) + "\nHEIGHT " + decimal(img.height) +
                   "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
            break;
    }
    out.assign(head.begin(), head.end());
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        const std::uint8_t* p = &img.rgba[i];
        switch (kind) {
            case PnmKind::P6: out.insert(out.end(), p, p + 3); break;
            case PnmKind::P7: out.insert(out.end(), p, p + 4); break;
            case PnmKind::P5Wide:
                // The same byte twice is the value times 257, so 128 becomes 0x8080 = 32896 of
                // 65535, and the byte order cannot matter.
                out.push_back(p[0]);
                out.push_back(p[0]);
                break;
            case PnmKind::P3: {
                const std::string t = decimal(p[0]) + " " + decimal(p[1]) + " " + decimal(p[2]) + "\n";
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
        }
    }
    return write_bytes(path, out);
}

// The format holds 16-bit big-endian RGBA, and doubling a byte widens it exactly: 10 becomes
// 0x0A0A = 2570, which is 10 * 257.
Status write_farbfeld(const fs::path& path, const Rgba8& img) {
    std::vector<std::uint8_t> out{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
    put32be(out, img.width);
    put32be(out, img.height);
    for (std::uint8_t s : img.rgba) {
        out.push_back(s);
        out.push_back(s);
    }
    return write_bytes(path, out);
}

// Builds the one image first, as a whole PNG or a headerless bitmap, because the directory in
// front of it must state its size. Sides must lie in 1 to 256.
Status write_ico(const fs::path& path, const Rgba8& img, bool png_entry) {
    std::vector<std::uint8_t> entry;
    if (png_entry) {
        entry = png_bytes(img, false);
    } else {
        put32le(entry, 40);
        put32le(entry, img.width);
        // A bitmap inside an icon states twice its height, as the colour rows and the mask rows
        // are counted together.
        put32le(entry, img.height * 2);
        put16le(entry, 1);
        put16le(entry, 32);
        for (int i = 0; i < 6; ++i) put32le(entry, 0);
        // Rows go from bottom to top. The test comes before the decrement takes effect, so the
        // unsigned counter ends after row 0.
        for (std::uint32_t y = img.height; y-- > 0;) {
            for (std::uint32_t x = 0; x < img.width; ++x) {
                const std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
                entry.insert(entry.end(), {p[2], p[1], p[0], p[3]});
            }
        }
        // Mask rows hold one bit a pixel, padded to 4 bytes: width 5 takes 4 bytes, width 33 takes
        // 8. All zeros masks nothing out, leaving transparency to the alpha bytes.
        const std::size_t mask_stride = ((img.width + 31) / 32) * 4;
        entry.insert(entry.end(), mask_stride * img.height, 0);
    }
    std::vector<std::uint8_t> out;
    put16le(out, 0);
    put16le(out, 1);
    put16le(out, 1);
    // A side has one byte here, so 256 is cut to 0, which is how the format writes 256.
    out.push_back(static_cast<std::uint8_t>(img.width));
    out.push_back(static_cast<std::uint8_t>(img.height));
    out.push_back(0);
    out.push_back(0);
    put16le(out, 1);
    put16le(out, 32);
    put32le(out, static_cast<std::uint32_t>(entry.size()));
    // The image begins after the 6-byte header and the single 16-byte entry: 6 + 16 = 22.
    put32le(out, 22);
    out.insert(out.end(), entry.begin(), entry.end());
    return write_bytes(path, out);
}

// The header after the magic must come to the 124 bytes it states: 7 words, 11 reserved words, 8
// words of pixel format and 5 closing words make 31 * 4 = 124. Adding or dropping a word shifts
// the pixels.
Status write_dds(const fs::path& path, const Rgba8& img) {
    std::vector<std::uint8_t> out{'D', 'D', 'S', ' '};
    put32le(out, 124);
    put32le(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8);  // caps, height, width, pixel format, pitch
    put32le(out, img.height);
    put32le(out, img.width);
    put32le(out, img.width * 4);
    put32le(out, 0);
    put32le(out, 0);
    for (int i = 0; i < 11; ++i) put32le(out, 0);
    put32le(out, 32);
    put32le(out, 0x40 | 0x1);  // RGB with alpha
    put32le(out, 0);
    put32le(out, 32);
    // The masks apply to a little-endian 32-bit word, so the bytes in the file run blue, green,
    // red, alpha, which is the order the pixel loop writes.
    put32le(out, 0x00FF0000);
    put32le(out, 0x0000FF00);
    put32le(out, 0x000000FF);
    put32le(out, 0xFF000000);
    put32le(out, 0x1000);
    for (int i = 0; i < 4; ++i) put32le(out, 0);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        out.insert(out.end(), {img.rgba[i + 2], img.rgba[i + 1], img.rgba[i], img.rgba[i + 3]});
    }
    return write_bytes(path, out);
}

// Writes a raw file in a fixed order: EXIF and GPS directories, the preview if wanted, the raw
// image, and at the end a repair of the maker note's offset. Each stage runs only if the ones
// before it succeeded.
Status write_dng(const fs::path& path, const DngOptions& o) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return fail("cannot write " + path.string());
    const std::uint8_t version[4] = {1, 4, 0, 0};
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float neutral[3] = {1, 1, 1};
    const std::uint32_t white[1] = {65535};
    const float black[1] = {0};
    // Canon-style maker notes: one directory whose lens entry points at the text after it. The
    // offset counts from the start of the file, known only once it is written (patched below).
    constexpr std::uint32_t kUnplaced = 0xDEADBEEF;
    std::vector<std::uint8_t> maker_note;
    if (!o.maker_note_lens.empty()) {
        put16le(maker_note, 1);
        put16le(maker_note, 0x0095);
        put16le(maker_note, 2);
        // The count includes the closing zero byte that is appended after the text.
        put32le(maker_note, static_cast<std::uint32_t>(o.maker_note_lens.size() + 1));
        put32le(maker_note, kUnplaced);
        put32le(maker_note, 0);
        maker_note.insert(maker_note.end(), o.maker_note_lens.begin(), o.maker_note_lens.end());
        maker_note.push_back(0);
    }
    // EXIF and GPS directories first, so IFD0 can point at them when it is written.
    std::uint64_t exif_offset = 0, gps_offset = 0;
    bool ok = true;
    {
        TIFFCreateEXIFDirectory(tif);
        // The ISO value has 16 bits here, so it must not exceed 65535; 70000 would wrap to 4464.
        const std::uint16_t iso[1] = {static_cast<std::uint16_t>(o.iso)};
        TIFFSetField(tif, EXIFTAG_EXPOSURETIME, static_cast<double>(o.exposure));
        TIFFSetField(tif, EXIFTAG_FNUMBER, static_cast<double>(o.fnumber));
        TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
        TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, o.date_time.c_str());
        TIFFSetField(tif, EXIFTAG_FOCALLENGTH, static_cast<double>(o.focal_length));
        if (!o.lens_make.empty()) TIFFSetField(tif, EXIFTAG_LENSMAKE, o.lens_make.c_str());
        if (!o.lens_model.empty()) TIFFSetField(tif, EXIFTAG_LENSMODEL, o.lens_model.c_str());
        if (!maker_note.empty()) {
            TIFFSetField(tif, EXIFTAG_MAKERNOTE, static_cast<std::uint32_t>(maker_note.size()), maker_note.data());
        }
        ok = TIFFWriteCustomDirectory(tif, &exif_offset);
        TIFFFreeDirectory(tif);  // libtiff 4.5 does not free a custom directory's values itself
    }
    if (ok) {
        TIFFCreateGPSDirectory(tif);
        const std::uint8_t gps_version[4] = {2, 3, 0, 0};
        // One letter and its terminator, since a TIFF text value is handed over zero-ended.
        const char lat_ref[2] = {o.latitude_ref, 0};
        const char lon_ref[2] = {o.longitude_ref, 0};
        TIFFSetField(tif, GPSTAG_VERSIONID, gps_version);
        TIFFSetField(tif, GPSTAG_LATITUDEREF, lat_ref);
        TIFFSetField(tif, GPSTAG_LATITUDE, o.latitude);
        TIFFSetField(tif, GPSTAG_LONGITUDEREF, lon_ref);
        TIFFSetField(tif, GPSTAG_LONGITUDE, o.longitude);
        ok = TIFFWriteCustomDirectory(tif, &gps_offset);
        TIFFFreeDirectory(tif);
    }
    // Returns to an ordinary image directory, so the tags set next do not land in the GPS one.
    // This libtiff call returns 0 on success, unlike the write calls.
    ok = ok && TIFFCreateDirectory(tif) == 0;

    // The camera's tags go into IFD0. The preview comes first and the raw image last, as cameras
    // lay their files out, so a cut-short file loses raw data.
    auto camera_tags = [&] {
        TIFFSetField(tif, TIFFTAG_MAKE, o.make.c_str());
        TIFFSetField(tif, TIFFTAG_MODEL, o.model.c_str());
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, (o.make + " " + o.model).c_str());
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
        // Both offsets were filled in when the custom directories were written, so this must not
        // run before them.
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exif_offset);
        TIFFSetField(tif, TIFFTAG_GPSIFD, gps_offset);
        if (o.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation);
    };

    if (ok && o.preview) {
        // LibRaw passes over tiny previews.
        const Rgba8 small = o.preview_picture.rgba.empty() ? gradient(64, 48) : o.preview_picture;
        camera_tags();
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, small.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, small.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole preview is one strip, so writing strip 0 writes all of it.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, small.height);
        if (o.jpeg_preview) {
            const auto jpeg = encode_jpeg(small, 90);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            // The bytes are already a complete JPEG stream, so they go in raw; the encoding call
            // would compress them a second time.
            ok = TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(jpeg.data()), static_cast<tmsize_t>(jpeg.size())) >= 0;
        } else {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            const auto rgb = rgb_of(small);
            ok = TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(rgb.data()), static_cast<tmsize_t>(rgb.size())) >= 0;
        }
        // Ends the first directory and starts an empty one, so the raw image below must set its
        // tags afresh.
        ok = ok && TIFFWriteDirectory(tif);
    }

    if (ok) {
        // Without a preview the raw image is itself the first directory and has to carry the
        // camera's tags.
        if (!o.preview) camera_tags();
        if (o.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, o.orientation);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, o.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, o.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // A monochrome raw shares the linear photometric value but has one sample a pixel, where a
        // linear one has three. Neither gets a colour filter pattern.
        const bool linear = o.linear || o.monochrome;
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, o.linear ? 3 : 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, linear ? 34892 : 32803);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, o.height);
        TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black);
        if (!linear) {
            const std::uint16_t dim[2] = {2, 2};
            const std::uint8_t pattern[4] = {0, 1, 1, 2};
            TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
            TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
        }
        const std::uint32_t spp = o.linear ? 3 : 1;
        std::vector<std::uint16_t> raw(static_cast<std::size_t>(o.width) * o.height * spp);
        for (std::uint32_t y = 0; y < o.height; ++y) {
            for (std::uint32_t x = 0; x < o.width; ++x) {
                for (std::uint32_t c = 0; c < spp; ++c) {
                    // A ramp with a saturated first row, so the decode reaches full scale.
                    const std::uint32_t v = y == 0 ? 65535 : (x * 4096 + y * 1024 + c * 512) % 60000;
                    raw[(static_cast<std::size_t>(y) * o.width + x) * spp + c] = static_cast<std::uint16_t>(v);
                }
            }
        }
        // The size is in bytes, two for each 16-bit sample.
        ok = TIFFWriteEncodedStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size() * 2)) >= 0;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    if (!ok) return fail("DNG writing failed");
    if (!maker_note.empty()) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The placeholder as put32le stored it, low byte first. The EXIF directory with the note
        // is written before the image data, so the search reaches it ahead of any pixels.
        const std::uint8_t mark[4] = {0xEF, 0xBE, 0xAD, 0xDE};
        auto at = std::search(bytes.begin(), bytes.end(), mark, mark + 4);
        if (at == bytes.end()) return fail("maker note not found");
        // From the start of the offset field it is 4 bytes to the field's end and 4 more for the
        // link, so the text lies 8 further on.
        const auto text = static_cast<std::uint32_t>(at - bytes.begin()) + 8;  // after the next-directory link
        for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(text >> (8 * k));
        return write_bytes(path, bytes);
    }
    return {};
}

// Copies the first keep bytes of a file; a keep beyond its length copies it whole, since the
// smaller number wins.
Status write_truncated(const fs::path& source, const fs::path& target, std::size_t keep) {
    std::ifstream in(source, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) return fail("cannot read " + source.string());
    bytes.resize(std::min(bytes.size(), keep));
    return write_bytes(target, bytes);
}

// Fills an existing folder with one sample for each format and variant below. Writing goes on
// after a failure, so one broken encoder does not hold back the other files, and the result names
// the first failure.
Status write_all(const fs::path& dir) {
    const Rgba8 p = sample_pattern();
    const Rgba8 g = gradient(32, 24);
    Status s;
    auto step = [&](Status r) {
        // The writer has already run when step is called, so this only decides which status is
        // kept: s changes once, from success to the first failure.
        if (s && !r) s = r;
    };
    step(write_jpeg(dir / "gradient.jpg", g));
    step(write_jpeg(dir / "gray.jpg", g, 95, true));
    step(write_png(dir / "pattern.png", p));
    step(write_png(dir / "pattern_interlaced.png", p, true));
    // The palette and GIF writers get the small pattern, as the 32 x 24 gradient has 768 different
    // colours and would be refused.
    step(write_png_palette(dir / "palette.png", p));
    step(write_jpeg_cmyk(dir / "cmyk.jpg", g));
    step(write_png_gray16(dir / "gray16.png", 3, 1, {0, 1000, 65535}));
    step(write_tiff(dir / "pattern.tif", p));
    step(write_tiff(dir / "pattern16.tiff", p, TiffKind::Rgb16));
    // At 32 x 24 the gradient spans two tiles each way, the lower ones half filled, while the 5 x
    // 3 pattern would fit in one.
    step(write_tiff(dir / "tiled.tif", g, TiffKind::Tiled));
    step(write_tiff(dir / "planar.tif", p, TiffKind::Planar));
    step(write_tiff(dir / "float.tif", p, TiffKind::Float));
    step(write_webp(dir / "pattern.webp", p));
    step(write_exr(dir / "pattern.exr", p));
    step(write_gif(dir / "pattern.gif", p));
    step(write_bmp(dir / "pattern.bmp", p));
    step(write_tga(dir / "pattern.tga", p));
    step(write_hdr(dir / "pattern.hdr", p));
    step(write_pnm(dir / "pattern.ppm", p, PnmKind::P6));
    step(write_pnm(dir / "pattern_ascii.ppm", p, PnmKind::P3));
    step(write_pnm(dir / "pattern16.pgm", p, PnmKind::P5Wide));
    step(write_pnm(dir / "pattern.pam", p, PnmKind::P7));
    step(write_farbfeld(dir / "pattern.ff", p));
    step(write_ico(dir / "pattern.ico", p));
    step(write_ico(dir / "pattern_png.ico", p, true));
    step(write_dds(dir / "pattern.dds", p));
    DngOptions cfa;
    step(write_dng(dir / "mosaic.dng", cfa));
    DngOptions lin;
    lin.linear = true;
    // Chooses the uncompressed RGB form for the preview, so that path is written too.
    lin.jpeg_preview = false;
    step(write_dng(dir / "linear.dng", lin));
    return s;
}

}  // namespace velquin::fixtures
