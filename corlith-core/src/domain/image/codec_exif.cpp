// Just enough of EXIF to find the orientation: the TIFF header and the first directory, every
// offset checked against the block.
#include <cstring>

#include "domain/image/codec.hpp"
#include "domain/image/orientation.hpp"

namespace corlith::image::codec {

namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

bool has_exif_header(Bytes b) { return b.size() >= 6 && std::memcmp(b.data(), kExifHeader, 6) == 0; }

}  // namespace

std::uint8_t exif_orientation(Bytes exif) {
    if (has_exif_header(exif)) exif = exif.subspan(6);
    if (exif.size() < 8) return 1;
    const bool big = exif[0] == 'M' && exif[1] == 'M';
    if (!big && !(exif[0] == 'I' && exif[1] == 'I')) return 1;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return big ? (exif[at] << 8 | exif[at + 1]) : (exif[at] | exif[at + 1] << 8);
    };
    auto u32 = [&](std::size_t at) -> std::uint64_t {
        return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | static_cast<std::uint64_t>(u16(at + 2)) << 16);
    };
    if (u16(2) != 42) return 1;
    const std::uint64_t ifd = u32(4);
    if (ifd > exif.size() || exif.size() - ifd < 2) return 1;
    const std::uint32_t count = u16(static_cast<std::size_t>(ifd));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + std::uint64_t{12} * i;
        if (entry + 12 > exif.size()) return 1;
        const auto e = static_cast<std::size_t>(entry);
        if (u16(e) != 0x0112) continue;
        const std::uint32_t type = u16(e + 2);
        if (u32(e + 4) < 1) return 1;
        // SHORT as written; LONG from writers that use it. Either is left-justified in the entry.
        if (type == 3) return valid_orientation(u16(e + 8));
        if (type == 4) return valid_orientation(static_cast<unsigned>(std::min<std::uint64_t>(u32(e + 8), 9)));
        return 1;
    }
    return 1;
}

Bytes jpeg_exif(Bytes jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
    std::size_t pos = 2;
    while (pos + 1 < jpeg.size()) {
        if (jpeg[pos] != 0xFF) {  // stray bytes between segments, as decoders tolerate them
            ++pos;
            continue;
        }
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return {};  // the scan begins: no header segment follows
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > jpeg.size()) return {};
        const std::size_t length = jpeg[pos + 2] << 8 | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) return {};
        const Bytes body = jpeg.subspan(pos + 4, length - 2);
        if (marker == 0xE1 && has_exif_header(body)) return body;
        pos += 2 + length;
    }
    return {};
}

}  // namespace corlith::image::codec
