#include "domain/image/codec.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "domain/image/srgb.hpp"

namespace corlith::image::codec {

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

template <typename T>
void append_row(std::vector<float>& out, const T* src, std::uint32_t width, Layout layout,
                const float* curve, const float* unit) {
    float chunk[kChunk * 4];
    for (std::uint32_t x0 = 0; x0 < width; x0 += kChunk) {
        const std::uint32_t n = std::min(kChunk, width - x0);
        float* dst = chunk;
        switch (layout) {
            case Layout::Gray:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 1) {
                    const float g = curve[src[0]];
                    dst[0] = g; dst[1] = g; dst[2] = g; dst[3] = 1.0f;
                }
                break;
            case Layout::GrayAlpha:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 2) {
                    const float g = curve[src[0]];
                    dst[0] = g; dst[1] = g; dst[2] = g; dst[3] = unit[src[1]];
                }
                break;
            case Layout::Rgb:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 3) {
                    dst[0] = curve[src[0]]; dst[1] = curve[src[1]]; dst[2] = curve[src[2]]; dst[3] = 1.0f;
                }
                break;
            case Layout::Rgba:
                for (std::uint32_t x = 0; x < n; ++x, dst += 4, src += 4) {
                    dst[0] = curve[src[0]]; dst[1] = curve[src[1]]; dst[2] = curve[src[2]]; dst[3] = unit[src[3]];
                }
                break;
        }
        out.insert(out.end(), chunk, chunk + static_cast<std::size_t>(n) * 4);
    }
}

}  // namespace

void append_row_u8(std::vector<float>& out, const std::uint8_t* src, std::uint32_t width, Layout layout) {
    append_row(out, src, width, layout, srgb_table_u8(), unit_table_u8());
}

void append_row_u16(std::vector<float>& out, const std::uint16_t* src, std::uint32_t width, Layout layout) {
    append_row(out, src, width, layout, srgb_table_u16(), unit_table_u16());
}

void append_row_f32(std::vector<float>& out, const float* src, std::uint32_t width, Layout layout) {
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(width) * 4);
    float* dst = out.data() + base;
    const int n = static_cast<int>(layout);
    for (std::uint32_t x = 0; x < width; ++x, dst += 4, src += n) {
        if (n <= 2) {
            const float g = srgb_to_linear(src[0]);
            dst[0] = g; dst[1] = g; dst[2] = g;
            dst[3] = n == 2 ? src[1] : 1.0f;
        } else {
            dst[0] = srgb_to_linear(src[0]);
            dst[1] = srgb_to_linear(src[1]);
            dst[2] = srgb_to_linear(src[2]);
            dst[3] = n == 4 ? src[3] : 1.0f;
        }
    }
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Every reader decodes from memory; no image the decode limit admits needs a larger file.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{4} << 30;

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
    // Folders, devices and pipes are refused before opening: a pipe would block, a device never end.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (st.type() == std::filesystem::file_type::directory) return std::unexpected(std::string("is a directory"));
    if (st.type() != std::filesystem::file_type::regular) return std::unexpected(std::string("not a regular file"));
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
        if (n < sizeof chunk) {
            if (std::ferror(f.get())) return std::unexpected(std::string(std::strerror(errno)));
            break;
        }
    }
    return bytes;
}

}  // namespace

Result decode_file(const std::filesystem::path& path, std::string_view ext) {
    using Reader = Result (*)(Bytes);
    struct Route {
        std::string_view ext;
        Reader reader;
    };
    static constexpr Route routes[] = {
        {"jpg", decode_jpeg},  {"jpeg", decode_jpeg}, {"jpe", decode_jpeg},  {"jfif", decode_jpeg},
        {"jif", decode_jpeg},  {"png", decode_png},   {"tif", decode_tiff},  {"tiff", decode_tiff},
        {"webp", decode_webp}, {"exr", decode_exr},   {"gif", decode_gif},   {"bmp", decode_bmp},
        {"dib", decode_bmp},   {"tga", decode_tga},   {"icb", decode_tga},   {"vda", decode_tga},
        {"vst", decode_tga},   {"hdr", decode_hdr},   {"pnm", decode_pnm},   {"pbm", decode_pnm},
        {"pgm", decode_pnm},   {"ppm", decode_pnm},   {"pam", decode_pnm},   {"ff", decode_farbfeld},
        {"ico", decode_ico},   {"dds", decode_dds},
    };
    Reader reader = nullptr;
    for (const auto& r : routes) {
        if (r.ext == ext) reader = r.reader;
    }
    if (reader == nullptr) {
        std::string text = "the image format could not be determined from the extension";
        if (!ext.empty()) text = "the image format \"" + std::string(ext) + "\" is not supported";
        return std::unexpected(std::move(text));
    }
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return reader(*bytes);
}

}  // namespace corlith::image::codec
