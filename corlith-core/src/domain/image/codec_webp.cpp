// WebP through libwebp (still images; an animation gives its first frame as libwebp decodes it);
// the orientation from the container's EXIF chunk.
#include <webp/decode.h>
#include <webp/demux.h>

#include "domain/image/codec.hpp"
#include "domain/image/codec_profile.hpp"

namespace corlith::image::codec {

namespace {

// Turns a whole WebP held in memory into pixel rows and an orientation. The header is parsed
// first, so the dimensions pass the size check before any pixel buffer exists; libwebp then fills
// that buffer, and its rows go one by one through the shared row appender. Orientation and ICC
// data come from a separate demuxer pass, run once decoding has succeeded. Decoding errors end as
// text, while absent metadata leaves defaults.
const char* status_text(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "decoding suspended";
        case VP8_STATUS_USER_ABORT: return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data (truncated file)";
        default: return "invalid WebP data";
    }
}

// The orientation of the EXIF chunk, and the profile of the ICCP chunk (inside `data`).
struct Chunks {
    // Stays 1, the EXIF value for upright, when there is no EXIF chunk or the demuxer rejects the
    // data.
    std::uint8_t orientation = 1;
    Bytes icc;
};

Chunks chunks(Bytes data) {
    Chunks out;
    const WebPData whole{data.data(), data.size()};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (demux == nullptr) return out;
    WebPChunkIterator chunk;
    // Chunk numbers count from 1. The iterator is released only after a successful get.
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        out.orientation = exif_orientation(Bytes(chunk.chunk.bytes, chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        // This view outlives the demuxer because libwebp points into the caller's memory; `data`
        // must stay alive while it is used.
        out.icc = Bytes(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return out;
}

}  // namespace

Result decode_webp(Bytes data, const Source& source) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(std::string("libwebp version mismatch"));
    VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &config.input);
    if (st != VP8_STATUS_OK) return std::unexpected(std::string(status_text(st)));
    const int w = config.input.width;
    const int h = config.input.height;
    const bool alpha = config.input.has_alpha != 0;
    const int channels = alpha ? 4 : 3;
    if (auto fits = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), channels); !fits) {
        return std::unexpected(fits.error());
    }
    // Widening before multiplying keeps the product out of int: 4000 x 3000 without alpha takes
    // 36,000,000 bytes.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * channels);
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into `rgba` and does not own it, so freeing the output buffer below
    // leaves the vector intact.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba.data();
    config.output.u.RGBA.stride = w * channels;
    config.output.u.RGBA.size = rgba.size();
    st = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (st != VP8_STATUS_OK) return std::unexpected(std::string(status_text(st)));
    Decoded out;
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    const Chunks found = chunks(data);
    out.orientation = found.orientation;
    const auto profile = InputProfile::from_icc(found.icc, true, source);
    reserve_pixels(out.pixels, static_cast<std::size_t>(w) * h * 4);
    const std::size_t stride = static_cast<std::size_t>(w) * channels;
    for (int y = 0; y < h; ++y) {
        append_row_u8(out.pixels, rgba.data() + stride * y, out.width, alpha ? Layout::Rgba : Layout::Rgb, profile.get());
    }
    if (profile) profile->finish_all(out.pixels);
    return out;
}

}  // namespace corlith::image::codec
