// OpenEXR through its RGBA interface; the library's exceptions stay inside this file.
#include <cstring>
#include <exception>

#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <Iex.h>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

namespace {

// Decodes an in-memory EXR into rows of four floats per pixel. The stream lets OpenEXR read and
// seek within the caller's bytes, and throws on a short read. The decoder checks the data window's
// size before allocating, reads the whole window as half floats, then widens it row by row into
// the output. Exceptions raised on the way come back as error strings.
class MemoryStream final : public Imf::IStream {
public:
    // OpenEXR's messages name the stream: the file's name, so they do not show a placeholder.
    MemoryStream(Bytes data, const std::string& name) : Imf::IStream(name.c_str()), data_(data) {}

    bool read(char c[], int n) override {
        // Clamping the position keeps the subtraction from wrapping after a seek past the end.
        // With 10 bytes and position 8, reading 2 succeeds and returns false, as the end is
        // reached; reading 3 throws.
        if (n < 0 || static_cast<std::uint64_t>(n) > data_.size() - std::min<std::uint64_t>(pos_, data_.size())) {
            throw Iex::InputExc("unexpected end of file");
        }
        std::memcpy(c, data_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
        return pos_ < data_.size();
    }
    uint64_t tellg() override { return pos_; }
    void seekg(uint64_t pos) override { pos_ = pos; }
    void clear() override {}

private:
    Bytes data_;
    std::uint64_t pos_ = 0;
};

}  // namespace

Result decode_exr(Bytes data, const Source& source) {
    try {
        MemoryStream stream(data, source.name.empty() ? std::string("EXR") : std::string(source.name));
        Imf::RgbaInputFile file(stream, 0);
        const Imath::Box2i dw = file.dataWindow();
        // The window's corners are inclusive, hence the + 1: x from -10 to 9 is 20 wide. Widening
        // first keeps extreme corners from overflowing int.
        const std::int64_t w = static_cast<std::int64_t>(dw.max.x) - dw.min.x + 1;
        const std::int64_t h = static_cast<std::int64_t>(dw.max.y) - dw.min.y + 1;
        if (w <= 0 || h <= 0) return std::unexpected(std::string("image has no pixels"));
        if (auto fits = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 8); !fits) {
            return std::unexpected(fits.error());
        }
        const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
        const bool gray = (file.channels() & Imf::WRITE_RGB) == 0 && (file.channels() & Imf::WRITE_Y) != 0;
        Imf::Array2D<Imf::Rgba> px(h, w);
        // OpenEXR addresses a pixel as base + x + y * w in window coordinates, so the origin is
        // subtracted. With w = 10 and minimum (2, 3), the base is 32 pixels back and (2, 3) lands
        // on px[0][0].
        file.setFrameBuffer(&px[0][0] - dw.min.x - dw.min.y * w, 1, static_cast<std::size_t>(w));
        file.readPixels(dw.min.y, dw.max.y);
        Decoded out;
        out.width = static_cast<std::uint32_t>(w);
        out.height = static_cast<std::uint32_t>(h);
        reserve_pixels(out.pixels, static_cast<std::size_t>(w) * h * 4);
        std::vector<float> row(static_cast<std::size_t>(w) * 4);
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const Imf::Rgba& p = px[y][x];
                float* d = row.data() + x * 4;
                d[0] = p.r;
                // A luminance-only file has its value taken from r and repeated in all three
                // colours.
                d[1] = gray ? static_cast<float>(p.r) : static_cast<float>(p.g);
                d[2] = gray ? static_cast<float>(p.r) : static_cast<float>(p.b);
                d[3] = alpha ? static_cast<float>(p.a) : 1.0f;
            }
            append_row_f32(out.pixels, row.data(), out.width, Layout::Rgba);
        }
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("OpenEXR error"));
    }
}

}  // namespace corlith::image::codec
