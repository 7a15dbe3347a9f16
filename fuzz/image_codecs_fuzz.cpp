// Any bytes handed to any codec reader: a clean error or an image, never a crash, a hang or an
// allocation the input's real size does not back. The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "domain/image/codec.hpp"

using namespace corlith::image::codec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Bytes bytes(data + 1, size - 1);
    switch (data[0] % 13) {
        case 0: (void)decode_jpeg(bytes); break;
        case 1: (void)decode_png(bytes); break;
        case 2: (void)decode_tiff(bytes); break;
        case 3: (void)decode_webp(bytes); break;
        case 4: (void)decode_exr(bytes); break;
        case 5: (void)decode_gif(bytes); break;
        case 6: (void)decode_bmp(bytes); break;
        case 7: (void)decode_tga(bytes); break;
        case 8: (void)decode_hdr(bytes); break;
        case 9: (void)decode_pnm(bytes); break;
        case 10: (void)decode_farbfeld(bytes); break;
        case 11: (void)decode_ico(bytes); break;
        case 12: (void)decode_dds(bytes); break;
    }
    return 0;
}
