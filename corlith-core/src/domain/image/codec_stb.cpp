// GIF (first frame), BMP, TGA and Radiance HDR through stb_image. stb pads a short file with
// zeros, so the reader callbacks note any read past the end and such a decode fails.
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_MAX_DIMENSIONS (1 << 24)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

namespace {

struct Reader {
    Bytes data;
    std::size_t pos = 0;
    bool overran = false;
};

int cb_read(void* user, char* dst, int size) {
    auto* r = static_cast<Reader*>(user);
    const std::size_t avail = r->data.size() - r->pos;
    if (avail == 0) {
        r->overran = true;
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(avail, static_cast<std::size_t>(size));
    std::memcpy(dst, r->data.data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

void cb_skip(void* user, int n) {
    auto* r = static_cast<Reader*>(user);
    if (n < 0) {
        const std::size_t back = static_cast<std::size_t>(-static_cast<long long>(n));
        r->pos = back > r->pos ? 0 : r->pos - back;
        return;
    }
    const std::size_t avail = r->data.size() - r->pos;
    if (static_cast<std::size_t>(n) > avail) {
        r->overran = true;
        r->pos = r->data.size();
    } else {
        r->pos += static_cast<std::size_t>(n);
    }
}

int cb_eof(void* user) {
    auto* r = static_cast<Reader*>(user);
    return r->pos >= r->data.size() ? 1 : 0;
}

constexpr stbi_io_callbacks kCallbacks{cb_read, cb_skip, cb_eof};

enum class Kind { Gif, Bmp, Tga, Hdr };

// The extension chose the format; stb would otherwise take whatever the bytes look like.
bool signature_matches(Kind kind, Bytes d) {
    auto starts = [&](const char* s) {
        const std::size_t n = std::strlen(s);
        return d.size() >= n && std::memcmp(d.data(), s, n) == 0;
    };
    switch (kind) {
        case Kind::Gif: return starts("GIF87a") || starts("GIF89a");
        case Kind::Bmp: return starts("BM");
        case Kind::Hdr: return starts("#?RADIANCE\n") || starts("#?RGBE\n");
        case Kind::Tga: return !(starts("BM") || starts("GIF8") || starts("#?"));
    }
    return false;
}

const char* name(Kind kind) {
    switch (kind) {
        case Kind::Gif: return "GIF";
        case Kind::Bmp: return "BMP";
        case Kind::Tga: return "TGA";
        case Kind::Hdr: return "Radiance HDR";
    }
    return "";
}

std::string stb_failure(const Reader& r) {
    if (r.overran) return "unexpected end of file";
    const char* why = stbi_failure_reason();
    return why != nullptr ? why : "corrupt image";
}

Result decode(Kind kind, Bytes data) {
    if (!signature_matches(kind, data)) return std::unexpected(std::string("not a ") + name(kind) + " file");
    int w = 0, h = 0, comp = 0;
    {
        Reader probe{data};
        if (!stbi_info_from_callbacks(&kCallbacks, &probe, &w, &h, &comp)) {
            return std::unexpected(stb_failure(probe));
        }
    }
    const bool hdr = kind == Kind::Hdr;
    Reader probe16{data};
    const bool wide = !hdr && stbi_is_16_bit_from_callbacks(&kCallbacks, &probe16);
    // stb hands back 1 to 4 channels as the file has them; GIF always gives RGBA.
    const int sample = hdr ? 4 : (wide ? 2 : 1);
    if (auto fits = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                               static_cast<std::uint64_t>(4) * sample);
        !fits) {
        return std::unexpected(fits.error());
    }
    // stb pads a short body with zeros and decodes the whole declared image from them, so a tiny file
    // declaring a huge image costs as much as a real one. Refuse a body too short for the declared
    // size even at the format's densest encoding: TGA run-length packets hold 128 pixels in 2 bytes,
    // BMP (stb reads no run-length BMP) needs a bit a pixel, Radiance HDR runs 127 pixels in 8 bytes.
    // A GIF frame may be far smaller than its screen, so GIFs are not bounded this way.
    const std::uint64_t densest = kind == Kind::Tga ? 64 : kind == Kind::Bmp ? 8 : kind == Kind::Hdr ? 16 : 0;
    if (densest != 0 && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > densest * data.size()) {
        return std::unexpected(std::string("unexpected end of file"));
    }
    Reader reader{data};
    Decoded out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    int got = 0;
    void* px = nullptr;
    if (hdr) {
        px = stbi_loadf_from_callbacks(&kCallbacks, &reader, &w, &h, &got, 0);
    } else if (wide) {
        px = stbi_load_16_from_callbacks(&kCallbacks, &reader, &w, &h, &got, 0);
    } else {
        px = stbi_load_from_callbacks(&kCallbacks, &reader, &w, &h, &got, 0);
    }
    if (px == nullptr || reader.overran || got < 1 || got > 4 || static_cast<std::uint32_t>(w) != out.width ||
        static_cast<std::uint32_t>(h) != out.height) {
        std::string why = stb_failure(reader);
        stbi_image_free(px);
        return std::unexpected(std::move(why));
    }
    const Layout layout = static_cast<Layout>(got);
    reserve_pixels(out.pixels, static_cast<std::size_t>(w) * h * 4);
    const std::size_t stride = static_cast<std::size_t>(w) * got;
    for (int y = 0; y < h; ++y) {
        if (hdr) {
            append_row_f32(out.pixels, static_cast<const float*>(px) + stride * y, out.width, layout);
        } else if (wide) {
            append_row_u16(out.pixels, static_cast<const std::uint16_t*>(px) + stride * y, out.width, layout);
        } else {
            append_row_u8(out.pixels, static_cast<const std::uint8_t*>(px) + stride * y, out.width, layout);
        }
    }
    stbi_image_free(px);
    return out;
}

}  // namespace

Result decode_gif(Bytes data) { return decode(Kind::Gif, data); }
Result decode_bmp(Bytes data) { return decode(Kind::Bmp, data); }
Result decode_tga(Bytes data) { return decode(Kind::Tga, data); }
Result decode_hdr(Bytes data) { return decode(Kind::Hdr, data); }

}  // namespace corlith::image::codec
