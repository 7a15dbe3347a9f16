// Small readers of our own where no packaged library fits: farbfeld, PNM (P1 to P7), the ICO
// container (PNG or BMP entries) and DDS (uncompressed and BC1 to BC3).
#include <array>
#include <cstring>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

namespace {

// Each byte is widened to 32 bits before its shift, because a byte of 0x80 or more shifted by 24
// would not fit a signed int. The caller must have checked that four bytes can be read at p; the
// same holds for le32, and for two bytes in le16.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::string truncated() { return "unexpected end of file"; }

}  // namespace

// ---- farbfeld: "farbfeld", width and height (u32 BE), then RGBA with 16-bit BE samples.

Result decode_farbfeld(Bytes d) {
    // The 16 bytes are the 8-byte magic and two 32-bit sizes. Checking them here lets the header
    // reads below go unchecked and keeps d.size() - 16 from wrapping around.
    if (d.size() < 16 || std::memcmp(d.data(), "farbfeld", 8) != 0) {
        return std::unexpected(std::string("not a farbfeld file (bad magic)"));
    }
    const std::uint32_t w = be32(d.data() + 8);
    const std::uint32_t h = be32(d.data() + 12);
    if (auto fits = check_size(w, h, 8); !fits) return std::unexpected(fits.error());
    // Four samples of two bytes make 8 bytes a pixel, so a 2 by 3 image needs 48 bytes of body.
    // The comparison comes before the reservation, so a short file that claims a large size is
    // refused before memory is taken for it. Bytes beyond the body are ignored.
    const std::uint64_t need = static_cast<std::uint64_t>(w) * h * 8;
    if (d.size() - 16 < need) return std::unexpected(truncated());
    Decoded out;
    out.width = w;
    out.height = h;
    reserve_pixels(out.pixels, static_cast<std::size_t>(w) * h * 4);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(w) * 4);
    const std::uint8_t* p = d.data() + 16;
    for (std::uint32_t y = 0; y < h; ++y) {
        // The samples are assembled byte by byte, high byte first, so the result does not depend
        // on the byte order of the host. p runs on across rows, since farbfeld rows have no
        // padding.
        for (std::size_t i = 0; i < row.size(); ++i, p += 2) row[i] = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
        append_row_u16(out.pixels, row.data(), w, Layout::Rgba);
    }
    return out;
}

// ---- PNM: P1/P4 bitmaps, P2/P5 grey, P3/P6 colour, P7 arbitrary maps.

namespace {

// A read position over the whole file. Each step forward is preceded by a bounds check, here and
// in decode_pnm, so pos never passes d.size() and d.size() - pos cannot wrap around.
struct PnmCursor {
    Bytes d;
    std::size_t pos = 0;

    // A comment is skipped up to its newline but not past it; the next turn of the loop takes the
    // newline as white space. Any run of blanks and comments is consumed this way, and pos may end
    // at the end of the data, which callers have to test.
    void skip_space_and_comments() {
        while (pos < d.size()) {
            if (d[pos] == '#') {
                while (pos < d.size() && d[pos] != '\n') ++pos;
            } else if (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\n' || d[pos] == '\r' || d[pos] == '\v' ||
                       d[pos] == '\f') {
                ++pos;
            } else {
                break;
            }
        }
    }
    // Reads an unsigned decimal after optional space and comments, and leaves pos on the first
    // byte that is not a digit. The binary forms depend on that, since the byte after the last
    // header number has to be consumed separately.
    std::expected<std::uint32_t, std::string> number() {
        skip_space_and_comments();
        if (pos >= d.size()) return std::unexpected(truncated());
        if (d[pos] < '0' || d[pos] > '9') return std::unexpected(std::string("invalid number in PNM header"));
        std::uint64_t v = 0;
        while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') {
            v = v * 10 + (d[pos] - '0');
            // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication
            // by 10 and the 64-bit value cannot overflow. 4294967295 passes and 4294967296 is
            // refused.
            if (v > 0xFFFFFFFFu) return std::unexpected(std::string("number too large in PNM header"));
            ++pos;
        }
        return static_cast<std::uint32_t>(v);
    }
    // Takes bytes above the space character, so a control byte that is not white space yields an
    // empty token. The PAM loop then rejects it as an unknown field instead of spinning on the
    // same position.
    std::string token() {
        skip_space_and_comments();
        std::string t;
        while (pos < d.size() && d[pos] > ' ') t += static_cast<char>(d[pos++]);
        return t;
    }
    // Consumes the newline as well without returning it, so the next header field starts on a
    // fresh line.
    std::string line() {
        std::string t;
        while (pos < d.size() && d[pos] != '\n') t += static_cast<char>(d[pos++]);
        if (pos < d.size()) ++pos;
        return t;
    }
};

}  // namespace

// Parses either header style into the same four numbers (width, height, maximum, depth), checks
// them against the size budget and the bytes left, then converts one row at a time. Samples go
// through a 16-bit row whatever their width, and are narrowed only when the output is 8-bit.
Result decode_pnm(Bytes d) {
    if (d.size() < 2 || d[0] != 'P' || d[1] < '1' || d[1] > '7') {
        return std::unexpected(std::string("not a PNM file (bad magic)"));
    }
    const int kind = d[1] - '0';
    PnmCursor c{d, 2};
    // P1 and P4 have no maximum in their header, so maxval keeps its 1 for them. P7 must set all
    // four values itself, which the have_ flags verify.
    std::uint32_t w = 0, h = 0, maxval = 1, depth = 1;
    std::string tupltype;
    if (kind == 7) {
        bool have_w = false, have_h = false, have_d = false, have_m = false;
        for (;;) {
            c.skip_space_and_comments();
            if (c.pos >= d.size()) return std::unexpected(truncated());
            std::string key = c.token();
            if (key == "ENDHDR") break;
            // Points at the variable the field fills, so the four numeric fields share one parse
            // below. They may come in any order, and a repeated field overwrites the earlier
            // value.
            std::uint32_t* target = nullptr;
            if (key == "WIDTH") target = &w, have_w = true;
            else if (key == "HEIGHT") target = &h, have_h = true;
            else if (key == "DEPTH") target = &depth, have_d = true;
            else if (key == "MAXVAL") target = &maxval, have_m = true;
            if (target != nullptr) {
                auto v = c.number();
                if (!v) return std::unexpected(v.error());
                *target = *v;
            } else if (key == "TUPLTYPE") {
                tupltype = c.line();
            } else {
                return std::unexpected("unknown PAM header field " + key);
            }
        }
        if (!(have_w && have_h && have_d && have_m)) return std::unexpected(std::string("incomplete PAM header"));
        // Steps over only the newline that ends ENDHDR. Skipping white space in general would eat
        // pixel bytes that happen to equal a space or a newline.
        if (c.pos < d.size() && d[c.pos] == '\n') ++c.pos;
        // Bounds the depth to the 1 to 4 channels that the cast to Layout further down can take;
        // the other kinds yield just 1 or 3.
        if (depth < 1 || depth > 4) return std::unexpected(std::string("unsupported PAM depth"));
    } else {
        auto vw = c.number();
        if (!vw) return std::unexpected(vw.error());
        auto vh = c.number();
        if (!vh) return std::unexpected(vh.error());
        w = *vw;
        h = *vh;
        if (kind != 1 && kind != 4) {
            auto vm = c.number();
            if (!vm) return std::unexpected(vm.error());
            maxval = *vm;
        }
        depth = (kind == 3 || kind == 6) ? 3 : 1;
        // One white-space byte ends the header of the binary forms.
        if (kind >= 4) {
            if (c.pos >= d.size()) return std::unexpected(truncated());
            // Exactly one byte, for the same reason as in the PAM branch: a first sample of 0x20
            // or 0x0A is image data. The ASCII forms skip this, as their samples are parsed with
            // leading space allowed.
            ++c.pos;
        }
    }
    if (maxval < 1 || maxval > 65535) return std::unexpected(std::string("invalid PNM maximum value"));
    const bool bitmap = kind == 1 || kind == 4 || (kind == 7 && tupltype.starts_with("BLACKANDWHITE"));
    const std::uint32_t bytes = maxval > 255 ? 2 : 1;
    if (auto fits = check_size(w, h, static_cast<std::uint64_t>(depth) * bytes); !fits) {
        return std::unexpected(fits.error());
    }
    // The smallest body the header allows, checked before the output is reserved: a few header
    // bytes must not claim gigabytes.
    {
        // Worked sizes: a P4 image 10 wide and 3 high needs 2 bytes a row, 6 in all; a P2 image of
        // 2 by 1 needs at least 3 bytes, as in "7 9". For the ASCII forms this is just a lower
        // bound, so their samples are still checked one by one while reading.
        const std::uint64_t samples = static_cast<std::uint64_t>(w) * h * depth;
        std::uint64_t least = samples * bytes;
        if (kind == 4) least = (static_cast<std::uint64_t>(w) + 7) / 8 * h;
        if (kind == 1) least = samples;                  // "0101" needs no separators
        if (kind == 2 || kind == 3) least = samples * 2 - 1;  // at least one digit and a separator
        if (d.size() - c.pos < least) return std::unexpected(truncated());
    }
    // Samples keep 8 bits up to a maximum of 255 (divided by 255 like any 8-bit source), else 16.
    const bool wide = maxval > 255;
    const std::uint32_t full = wide ? 65535 : 255;
    const std::size_t n = static_cast<std::size_t>(w) * depth;
    // Holds a row of either depth. For 8-bit output its values are at most 255, so the later copy
    // into row8 loses nothing.
    std::vector<std::uint16_t> row(n);
    std::vector<std::uint8_t> row8(wide ? 0 : n);
    Decoded out;
    out.width = w;
    out.height = h;
    reserve_pixels(out.pixels, static_cast<std::size_t>(w) * h * 4);
    const bool ascii = kind <= 3;
    const Layout layout = static_cast<Layout>(depth);
    // Maps 0..maxval onto 0..full, rounded to nearest by adding half the divisor. With maxval 15,
    // a sample of 7 gives (7 * 255 + 7) / 15 = 119; with maxval 1023, 512 gives 32800 of 65535.
    // Samples above the maximum are clamped first, so the result always fits 16 bits.
    auto scale = [&](std::uint32_t v) -> std::uint16_t {
        if (v > maxval) v = maxval;
        return static_cast<std::uint16_t>((static_cast<std::uint64_t>(v) * full + maxval / 2) / maxval);
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        if (kind == 4) {
            // P4 rows start on a byte boundary and pack the leftmost pixel into the highest bit.
            // For a width of 10, the second byte of a row carries two pixels and six unused bits.
            const std::size_t rowbytes = (static_cast<std::size_t>(w) + 7) / 8;
            if (d.size() - c.pos < rowbytes) return std::unexpected(truncated());
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool black = (d[c.pos + x / 8] >> (7 - x % 8)) & 1;
                row[x] = black ? 0 : static_cast<std::uint16_t>(full);
            }
            c.pos += rowbytes;
        } else if (ascii) {
            for (std::size_t i = 0; i < n; ++i) {
                if (kind == 1) {
                    c.skip_space_and_comments();
                    if (c.pos >= d.size()) return std::unexpected(truncated());
                    // Read as a single character, because P1 digits may touch: number() would take
                    // "0101" as one value. A 1 is black here, so it becomes 0.
                    const std::uint8_t ch = d[c.pos++];
                    if (ch != '0' && ch != '1') return std::unexpected(std::string("invalid PBM sample"));
                    row[i] = ch == '1' ? 0 : static_cast<std::uint16_t>(full);
                } else {
                    auto v = c.number();
                    if (!v) return std::unexpected(v.error());
                    row[i] = scale(*v);
                }
            }
        } else {
            if (d.size() - c.pos < n * bytes) return std::unexpected(truncated());
            for (std::size_t i = 0; i < n; ++i) {
                // Two-byte samples are stored with the high byte first, so bytes 0x01 0x02 give
                // 258.
                std::uint32_t v = bytes == 2 ? (d[c.pos] << 8) | d[c.pos + 1] : d[c.pos];
                c.pos += bytes;
                // A PAM bitmap stores 1 for white, unlike P1 and P4.
                row[i] = bitmap ? (v != 0 ? static_cast<std::uint16_t>(full) : 0) : scale(v);
            }
        }
        if (wide) {
            append_row_u16(out.pixels, row.data(), w, layout);
        } else {
            for (std::size_t i = 0; i < n; ++i) row8[i] = static_cast<std::uint8_t>(row[i]);
            append_row_u8(out.pixels, row8.data(), w, layout);
        }
    }
    return out;
}

// ---- ICO: a directory of PNG or BMP (DIB without file header, doubled height, AND mask) entries.

Result decode_ico(Bytes d) {
    if (d.size() < 6 || le16(d.data()) != 0 || le16(d.data() + 2) != 1) {
        return std::unexpected(std::string("not an ICO file"));
    }
    const std::uint16_t count = le16(d.data() + 4);
    if (count == 0) return std::unexpected(std::string("ICO file has no images"));
    // Covers the whole directory of 16-byte entries, so both the loop and the read of the chosen
    // entry stay in bounds.
    if (d.size() < 6 + static_cast<std::size_t>(count) * 16) return std::unexpected(truncated());
    // The largest entry, then the deepest.
    std::size_t best = 0;
    std::uint64_t best_score = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = d.data() + 6 + i * 16;
        // The directory stores each side in one byte, where 0 stands for 256.
        const std::uint64_t ew = e[0] == 0 ? 256 : e[0];
        const std::uint64_t eh = e[1] == 0 ? 256 : e[1];
        // The area sits above the low 16 bits and the bit count within them, so depth only decides
        // between equal areas. A 32 by 32 entry at 32 bits scores 1024 * 65536 + 32 and beats the
        // same size at 8 bits, but loses to 48 by 48 at any depth. On a full tie the earlier entry
        // stays.
        const std::uint64_t score = (ew * eh) << 16 | le16(e + 6);
        if (i == 0 || score > best_score) {
            best = i;
            best_score = score;
        }
    }
    const std::uint8_t* e = d.data() + 6 + best * 16;
    const std::uint32_t size = le32(e + 8);
    const std::uint32_t offset = le32(e + 12);
    // The offset is tested first so that the subtraction cannot wrap; adding offset and size in 32
    // bits could overflow and let a bad entry through.
    if (offset > d.size() || size > d.size() - offset) return std::unexpected(truncated());
    Bytes img = d.subspan(offset, size);
    // The entry's own bytes decide the format, not the directory. A PNG entry is handed over
    // whole, and its size and depth then come from the PNG.
    if (img.size() >= 8 && std::memcmp(img.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(img);

    // A DIB: BITMAPINFOHEADER, palette, XOR pixels, then the 1-bit AND mask.
    if (img.size() < 40) return std::unexpected(truncated());
    const std::uint32_t header = le32(img.data());
    if (header < 40 || header > img.size()) return std::unexpected(std::string("invalid ICO bitmap header"));
    const std::int32_t width = static_cast<std::int32_t>(le32(img.data() + 4));
    const std::int32_t height2 = static_cast<std::int32_t>(le32(img.data() + 8));
    const std::uint16_t bpp = le16(img.data() + 14);
    const std::uint32_t compression = le32(img.data() + 16);
    std::uint32_t colors = le32(img.data() + 32);
    // The stored height counts the colour rows and the mask rows together, so a 32-pixel icon says
    // 64. An odd value cannot be halved into two equal parts and is refused, as are negative
    // sizes.
    if (width <= 0 || height2 <= 0 || height2 % 2 != 0) return std::unexpected(std::string("invalid ICO bitmap size"));
    if (compression != 0) return std::unexpected(std::string("compressed ICO bitmaps are not supported"));
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) {
        return std::unexpected(std::string("unsupported ICO bit depth"));
    }
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    const std::uint32_t h = static_cast<std::uint32_t>(height2 / 2);
    if (auto fits = check_size(w, h, 4); !fits) return std::unexpected(fits.error());
    // A count of 0 means the full palette for the depth, such as 16 colours at 4 bits. Above 8
    // bits the count is forced to 0, which places the pixels directly after the header.
    if (bpp <= 8 && colors == 0) colors = 1u << bpp;
    if (bpp > 8) colors = 0;
    if (colors > 256) return std::unexpected(std::string("invalid ICO palette size"));
    const std::size_t palette_at = header;
    const std::size_t xor_at = palette_at + static_cast<std::size_t>(colors) * 4;
    // Rows are padded to a multiple of 4 bytes. At a width of 10, 4-bit pixels take 40 bits and
    // thus 8 bytes, 24-bit pixels take 32 bytes, and the 1-bit mask below takes 4.
    const std::size_t xor_stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    const std::size_t and_at = xor_at + xor_stride * h;
    const std::size_t and_stride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    if (and_at > img.size()) return std::unexpected(truncated());
    // The subtraction relies on the check just above. A missing mask is accepted only at 32 bits,
    // where the pixels have an alpha byte of their own.
    const bool has_mask = img.size() - and_at >= and_stride * h;
    if (!has_mask && bpp != 32) return std::unexpected(truncated());
    Decoded out;
    out.width = w;
    out.height = h;
    reserve_pixels(out.pixels, static_cast<std::size_t>(w) * h * 4);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    // A 32-bit image whose alpha bytes are all 0 would come out fully invisible, so its alpha is
    // then disregarded: pixels are opaque except where a mask clears them. One non-zero byte
    // anywhere makes the stored alpha count for the whole image, hence a full scan before any row
    // is converted.
    bool any_alpha = false;
    if (bpp == 32) {
        for (std::uint32_t y = 0; y < h && !any_alpha; ++y) {
            const std::uint8_t* src = img.data() + xor_at + xor_stride * y;
            for (std::uint32_t x = 0; x < w; ++x) any_alpha |= src[x * 4 + 3] != 0;
        }
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t sy = h - 1 - y;  // rows are stored bottom-up
        const std::uint8_t* src = img.data() + xor_at + xor_stride * sy;
        const std::uint8_t* mask = has_mask ? img.data() + and_at + and_stride * sy : nullptr;
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t b, g, r, a = 255;
            if (bpp >= 24) {
                const std::uint8_t* p = src + static_cast<std::size_t>(x) * (bpp / 8);
                b = p[0];
                g = p[1];
                r = p[2];
                if (bpp == 32 && any_alpha) a = p[3];
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                // Pixels are packed from the high bits down. At 4 bits, pixel 0 is shifted by 4
                // and pixel 1 by 0; at 8 bits the shift is 0 for every pixel.
                const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A file may declare fewer colours than its depth can index, for example 10 at 4
                // bits. Without this test, index 12 would read pixel data as a colour.
                if (index >= colors) return std::unexpected(std::string("ICO palette index out of range"));
                const std::uint8_t* p = img.data() + palette_at + index * 4;
                b = p[0];
                g = p[1];
                r = p[2];
            }
            // A set mask bit makes the pixel transparent and leaves its colour as it is. The mask
            // is ignored once the stored alpha counts, so the two never combine.
            if (mask != nullptr && !(bpp == 32 && any_alpha) && ((mask[x / 8] >> (7 - x % 8)) & 1)) a = 0;
            row[x * 4 + 0] = r;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = b;
            row[x * 4 + 3] = a;
        }
        append_row_u8(out.pixels, row.data(), w, Layout::Rgba);
    }
    return out;
}

// ---- DDS: "DDS " and a 124-byte header; uncompressed masked pixels or BC1/BC2/BC3 blocks.

namespace {

// Expands 5, 6 and 5 bits to 8 with rounding, so that both ends are exact: 31 and 63 become 255. A
// red of 16 gives (16 * 255 + 15) / 31 = 132.
void rgb565(std::uint16_t v, std::uint8_t* rgb) {
    const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    rgb[0] = static_cast<std::uint8_t>((r * 255 + 15) / 31);
    rgb[1] = static_cast<std::uint8_t>((g * 255 + 31) / 63);
    rgb[2] = static_cast<std::uint8_t>((b * 255 + 15) / 31);
}

// Decodes the colour part of a BC block into 16 RGBA texels.
void color_block(const std::uint8_t* b, bool bc1, std::uint8_t out[16][4]) {
    const std::uint16_t c0 = le16(b), c1 = le16(b + 2);
    std::uint8_t pal[4][4] = {};
    rgb565(c0, pal[0]);
    rgb565(c1, pal[1]);
    pal[0][3] = pal[1][3] = pal[2][3] = pal[3][3] = 255;
    // The order of the two end colours selects the palette. With c0 above c1 there are two blends
    // at thirds: ends of 255 and 0 give 170 and 85. Otherwise a BC1 block has one midpoint (127)
    // and a fourth entry that is transparent black. BC2 and BC3 use the thirds whatever the order,
    // as their alpha is stored apart.
    if (c0 > c1 || !bc1) {
        for (int k = 0; k < 3; ++k) {
            pal[2][k] = static_cast<std::uint8_t>((2 * pal[0][k] + pal[1][k]) / 3);
            pal[3][k] = static_cast<std::uint8_t>((pal[0][k] + 2 * pal[1][k]) / 3);
        }
    } else {
        for (int k = 0; k < 3; ++k) pal[2][k] = static_cast<std::uint8_t>((pal[0][k] + pal[1][k]) / 2);
        pal[3][3] = 0;
    }
    const std::uint32_t bits = le32(b + 4);
    // Two bits a texel, lowest bits first, row by row from the top left: texel 5 (second row,
    // second column) uses bits 10 and 11.
    for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(bits >> (2 * i)) & 3], 4);
}

int mask_shift(std::uint32_t mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Extracts a channel and scales it to 0..255 with rounding, whatever the width of its mask. With
// mask 0xF800 the shift is 11 and the maximum 31, so a field of 16 gives 132. An empty mask
// returns early, since its maximum of 0 would be the divisor; the 64-bit product is needed for
// wide masks.
std::uint8_t masked(std::uint32_t px, std::uint32_t mask) {
    if (mask == 0) return 0;
    const std::uint32_t v = (px & mask) >> mask_shift(mask);
    const std::uint32_t max = mask >> mask_shift(mask);
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max / 2) / max);
}

}  // namespace

// Decodes the first image of the file into an 8-bit RGBA buffer, by blocks or by masked pixels,
// and then appends it row by row. The buffer is needed because a compressed block covers four rows
// at once. Data after that first image is not read.
Result decode_dds(Bytes d) {
    if (d.size() < 4 || std::memcmp(d.data(), "DDS ", 4) != 0) return std::unexpected(std::string("not a DDS file"));
    if (d.size() < 128) return std::unexpected(truncated());
    // Offsets into the header count from after the 4-byte magic, so the pixel format at 72 is at
    // byte 76 of the file.
    const std::uint8_t* hdr = d.data() + 4;
    if (le32(hdr) != 124) return std::unexpected(std::string("invalid DDS header size"));
    const std::uint32_t h = le32(hdr + 8);
    const std::uint32_t w = le32(hdr + 12);
    const std::uint8_t* pf = hdr + 72;
    const std::uint32_t pf_flags = le32(pf + 4);
    const std::uint32_t fourcc = le32(pf + 8);
    const std::uint32_t bits = le32(pf + 12);
    const std::uint32_t rmask = le32(pf + 16), gmask = le32(pf + 20), bmask = le32(pf + 24), amask = le32(pf + 28);
    if (auto fits = check_size(w, h, 4); !fits) return std::unexpected(fits.error());
    const std::uint8_t* data = d.data() + 128;
    const std::size_t avail = d.size() - 128;
    std::vector<std::uint8_t> rgba;  // sized once the body is known to be there
    const bool has_fourcc = (pf_flags & 0x4) != 0;
    if (has_fourcc) {
        int kind;
        if (fourcc == 0x31545844) kind = 1;       // DXT1
        else if (fourcc == 0x33545844) kind = 2;  // DXT3
        else if (fourcc == 0x35545844) kind = 3;  // DXT5
        else return std::unexpected(std::string("unsupported DDS compression"));
        // Rounded up, as partly used blocks are stored whole: a width of 5 takes two blocks.
        const std::size_t bw = (static_cast<std::size_t>(w) + 3) / 4, bh = (static_cast<std::size_t>(h) + 3) / 4;
        const std::size_t block = kind == 1 ? 8 : 16;
        // Dividing counts the whole blocks present, so a partial last block does not count. It
        // also comes before the resize, so the output is not allocated for a body that is not
        // there.
        if (avail / block < bw * bh) return std::unexpected(truncated());
        rgba.resize(static_cast<std::size_t>(w) * h * 4);
        std::uint8_t texels[16][4];
        for (std::size_t by = 0; by < bh; ++by) {
            for (std::size_t bx = 0; bx < bw; ++bx) {
                const std::uint8_t* b = data + (by * bw + bx) * block;
                // BC2 and BC3 blocks put 8 bytes of alpha before the colour part. color_block
                // writes its own alpha for each texel, so the branches below must run after it to
                // replace that.
                color_block(kind == 1 ? b : b + 8, kind == 1, texels);
                if (kind == 2) {
                    for (int i = 0; i < 16; ++i) {
                        const unsigned a4 = (b[i / 2] >> (4 * (i % 2))) & 15;
                        // 4 bits become 8 by a factor of 17, which maps 0 to 0 and 15 to 255
                        // exactly. The low half of each byte belongs to the earlier texel.
                        texels[i][3] = static_cast<std::uint8_t>(a4 * 17);
                    }
                } else if (kind == 3) {
                    const unsigned a0 = b[0], a1 = b[1];
                    unsigned pal[8] = {a0, a1};
                    // As with the colours, the order of the ends picks the palette. Ends of 200
                    // and 100 give six blends from 185 down to 114; ends of 100 and 200 give four,
                    // from 120 to 180, plus fixed entries for 0 and 255.
                    if (a0 > a1) {
                        for (int k = 1; k < 7; ++k) pal[k + 1] = ((7 - k) * a0 + k * a1) / 7;
                    } else {
                        for (int k = 1; k < 5; ++k) pal[k + 1] = ((5 - k) * a0 + k * a1) / 5;
                        pal[6] = 0;
                        pal[7] = 255;
                    }
                    // The sixteen 3-bit indices fill 48 bits and cross byte borders, so the six
                    // bytes are first joined into one number, lowest byte first.
                    std::uint64_t abits = 0;
                    for (int k = 0; k < 6; ++k) abits |= std::uint64_t{b[2 + k]} << (8 * k);
                    for (int i = 0; i < 16; ++i) texels[i][3] = static_cast<std::uint8_t>(pal[(abits >> (3 * i)) & 7]);
                }
                for (int i = 0; i < 16; ++i) {
                    const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    // Blocks on the right and bottom edges reach past the image when a side is not
                    // a multiple of 4. Those texels are dropped; without the test they would land
                    // in the next row or beyond the buffer.
                    if (x < w && y < h) std::memcpy(&rgba[(y * w + x) * 4], texels[i], 4);
                }
            }
        }
    } else {
        if (bits != 16 && bits != 24 && bits != 32) return std::unexpected(std::string("unsupported DDS pixel format"));
        const bool rgb = (pf_flags & 0x40) != 0 || (pf_flags & 0x20000) != 0;
        const bool alpha = (pf_flags & 0x1) != 0 || (pf_flags & 0x2) != 0;
        if (!rgb && !alpha) return std::unexpected(std::string("unsupported DDS pixel format"));
        const std::size_t bpp = bits / 8;
        const std::size_t pitch = static_cast<std::size_t>(w) * bpp;
        // Counts the complete rows available, taking rows as tightly packed. The loop below relies
        // on this when it addresses pixels by one running index.
        if (avail / pitch < h) return std::unexpected(truncated());
        rgba.resize(static_cast<std::size_t>(w) * h * 4);
        const bool luminance = (pf_flags & 0x20000) != 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
            std::uint32_t px = 0;
            // The pixel is built lowest byte first, which is the form the masks apply to: bytes 1,
            // 2, 3 give 0x030201.
            for (std::size_t k = 0; k < bpp; ++k) px |= std::uint32_t{data[i * bpp + k]} << (8 * k);
            std::uint8_t* o = &rgba[i * 4];
            o[0] = masked(px, rmask);
            o[1] = luminance ? o[0] : masked(px, gmask);
            o[2] = luminance ? o[0] : masked(px, bmask);
            // Opaque unless the format both flags alpha and supplies a mask for it; masked() would
            // return 0 for an empty mask and hide the image.
            o[3] = alpha && amask != 0 ? masked(px, amask) : 255;
        }
    }
    Decoded out;
    out.width = w;
    out.height = h;
    reserve_pixels(out.pixels, static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) append_row_u8(out.pixels, rgba.data() + static_cast<std::size_t>(y) * w * 4, w, Layout::Rgba);
    return out;
}

}  // namespace corlith::image::codec
