// A few bytes that declare a huge image are refused instead of decoding the declared size from
// padding; files at their format's densest encoding still decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {
namespace {

std::vector<std::uint8_t> tga_header(std::uint8_t type, std::uint16_t w, std::uint16_t h) {
    std::vector<std::uint8_t> t(18, 0);
    t[2] = type;
    t[12] = static_cast<std::uint8_t>(w & 0xFF);
    t[13] = static_cast<std::uint8_t>(w >> 8);
    t[14] = static_cast<std::uint8_t>(h & 0xFF);
    t[15] = static_cast<std::uint8_t>(h >> 8);
    t[16] = 24;
    return t;
}

TEST(CodecBounds, TinyTgaDeclaringAHugeImageIsRefused) {
    for (std::uint8_t type : {std::uint8_t{2}, std::uint8_t{10}}) {
        auto bytes = tga_header(type, 4097, 24164);
        bytes.resize(bytes.size() + 100, 0x87);
        auto r = decode_tga(bytes);
        ASSERT_FALSE(r) << int(type);
        EXPECT_EQ(r.error(), "unexpected end of file");
    }
}

TEST(CodecBounds, RunLengthTgaAtItsDensestStillDecodes) {
    // 128 × 64 pixels in 64 packets of one 128-pixel run each: 4 bytes a packet.
    auto bytes = tga_header(10, 128, 64);
    for (int row = 0; row < 64; ++row) {
        bytes.push_back(0xFF);  // run of 128
        bytes.push_back(static_cast<std::uint8_t>(row));
        bytes.push_back(20);
        bytes.push_back(200);
    }
    auto r = decode_tga(bytes);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, 128u);
    EXPECT_EQ(r->height, 64u);
}

TEST(CodecBounds, TinyBmpDeclaringAHugeImageIsRefused) {
    std::vector<std::uint8_t> b(54, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, 54);      // pixel data offset
    put32(14, 40);      // info header size
    put32(18, 8000);    // width
    put32(22, 8000);    // height
    b[26] = 1;          // planes
    b[28] = 24;         // bits per pixel
    b.resize(200, 0x40);
    auto r = decode_bmp(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unexpected end of file");
}

}  // namespace
}  // namespace corlith::image::codec
