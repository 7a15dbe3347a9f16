// Any bytes handed to any codec reader: a clean error or an image whose pixels are exactly what its
// reported size holds, never a crash, a hang or an allocation the input's real size does not back.
// The first byte picks the reader (its low seven bits) and, with its high bit set, the fitted 8-bit
// decode of previews instead of the float one (JPEG, PNG and TIFF; the others keep the float one).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/image/codec.hpp"
#include "domain/image/orientation.hpp"

using namespace corlith::image;
using namespace corlith::image::codec;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_float(const Result& r) {
    if (!r) return;
    check(r->width > 0 && r->height > 0);
    check(r->pixels.size() == static_cast<std::size_t>(r->width) * r->height * 4);
    check(r->orientation >= 1 && r->orientation <= 8);
    // Turned upright as decode_file does: the upright size holds the same pixels.
    std::vector<float> pixels = r->pixels;
    std::uint32_t w = r->width;
    std::uint32_t h = r->height;
    orient_rgba(pixels, w, h, r->orientation);
    check(static_cast<std::uint64_t>(w) * h == static_cast<std::uint64_t>(r->width) * r->height);
    check(pixels.size() == static_cast<std::size_t>(w) * h * 4);
}

void check_fitted(const FittedResult& r, const FitRequest& request) {
    if (!r) return;
    check(r->width >= 1 && r->height >= 1 && r->width <= request.edge && r->height <= request.edge);
    check(r->width == request.edge || r->height == request.edge);
    check(r->rgb.size() == static_cast<std::size_t>(r->width) * r->height * 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Bytes bytes(data + 1, size - 1);
    const int pick = (data[0] & 0x7F) % 13;
    if ((data[0] & 0x80) != 0 && pick <= 2) {
        static constexpr std::string_view extensions[] = {"jpg", "png", "tif"};
        const FitRequest request{160, 100'000'000, true};
        check_fitted(decode_fitted(bytes, extensions[pick], request), request);
        return 0;
    }
    switch (pick) {
        case 0: check_float(decode_jpeg(bytes)); break;
        case 1: check_float(decode_png(bytes)); break;
        case 2: check_float(decode_tiff(bytes)); break;
        case 3: check_float(decode_webp(bytes)); break;
        case 4: check_float(decode_exr(bytes)); break;
        case 5: check_float(decode_gif(bytes)); break;
        case 6: check_float(decode_bmp(bytes)); break;
        case 7: check_float(decode_tga(bytes)); break;
        case 8: check_float(decode_hdr(bytes)); break;
        case 9: check_float(decode_pnm(bytes)); break;
        case 10: check_float(decode_farbfeld(bytes)); break;
        case 11: check_float(decode_ico(bytes)); break;
        case 12: check_float(decode_dds(bytes)); break;
    }
    return 0;
}
