// JPEG for previews through TurboJPEG: decoded at the smallest DCT scale that still covers the
// fitted size, straight into 8-bit RGB, then through the area resample one row at a time.
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "domain/image/codec.hpp"
#include "domain/image/orientation.hpp"

namespace corlith::image::codec {

namespace {

struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h != nullptr) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// One decompressor per thread, kept from image to image: a TurboJPEG handle must not be shared
// between threads, and imports make previews on several.
tjhandle thread_decompressor() {
    thread_local TjHandle tj(nullptr);
    if (tj.h == nullptr) tj.h = tjInitDecompress();
    return tj.h;
}

// What the frame header says, read once per picture.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int colorspace = 0;
    bool cmyk() const { return colorspace == TJCS_CMYK || colorspace == TJCS_YCCK; }
    int pixel_format() const { return cmyk() ? TJPF_CMYK : TJPF_RGB; }
};

std::expected<JpegFrame, std::string> read_frame(tjhandle tj, Bytes jpeg, const FitRequest& request) {
    JpegFrame f;
    int subsamp = 0;
    if (tj == nullptr) return std::unexpected(std::string("cannot create the JPEG decoder"));
    if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &f.width, &f.height, &subsamp,
                            &f.colorspace) != 0) {
        return std::unexpected(std::string(tjGetErrorStr2(tj)));
    }
    if (f.width <= 0 || f.height <= 0) return std::unexpected(std::string("image has no pixels"));
    if (static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height) > request.max_pixels) {
        return std::unexpected(std::string("image is larger than the preview limit"));
    }
    return f;
}

// With DCT scaling, the smallest decoder scale that still covers the fitted size on each side.
std::pair<int, int> decoded_size(const JpegFrame& frame, const FitRequest& request) {
    int sw = frame.width;
    int sh = frame.height;
    if (!request.dct_scaling) return {sw, sh};
    const auto [tw, th] =
        fit_within(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height), request.edge);
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;  // never enlarge in the decoder
        const int w = TJSCALED(frame.width, f);
        const int h = TJSCALED(frame.height, f);
        if (w >= static_cast<int>(tw) && h >= static_cast<int>(th) &&
            w * static_cast<std::int64_t>(h) < sw * static_cast<std::int64_t>(sh)) {
            sw = w;
            sh = h;
        }
    }
    return {sw, sh};
}

// The decoder's pixels at (sw, sh) in its pixel format. A warning (say, a truncated scan) still
// leaves a usable image and goes to the sink; an error does not. The buffer starts cleared: a
// warning followed by an error still counts as a warning, and the rows the decoder never reached
// must then come out black, not as whatever the heap held.
std::expected<std::vector<std::uint8_t>, std::string> decode_pixels(tjhandle tj, Bytes jpeg, const JpegFrame& frame,
                                                                    int sw, int sh, const Source& source) {
    const int bpp = tjPixelSize[frame.pixel_format()];
    if (auto fits = check_size(static_cast<std::uint64_t>(sw), static_cast<std::uint64_t>(sh), bpp); !fits) {
        return std::unexpected(fits.error());
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(sw) * sh * bpp);
    if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.data(), sw, 0, sh,
                      frame.pixel_format(), 0) != 0) {
        if (tjGetErrorCode(tj) != TJERR_WARNING) return std::unexpected(std::string(tjGetErrorStr2(tj)));
        source.warning(tjGetErrorStr2(tj));
    }
    return pixels;
}

// CMYK JPEGs are stored inverted (Adobe convention): RGB = inverted ink times the key.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned k = cmyk[x * 4 + 3];
        for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>(cmyk[x * 4 + c] * k / 255);
    }
}

FittedResult scaled(Bytes jpeg, const FitRequest& request, const Source& source) {
    const tjhandle tj = thread_decompressor();
    auto frame = read_frame(tj, jpeg, request);
    if (!frame) return std::unexpected(std::move(frame.error()));
    const auto [sw, sh] = decoded_size(*frame, request);
    auto pixels = decode_pixels(tj, jpeg, *frame, sw, sh, source);
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    Rgb8Image out{static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), {}};
    if (!frame->cmyk()) {
        out.rgb = std::move(*pixels);
    } else {
        out.rgb.resize(static_cast<std::size_t>(sw) * sh * 3);
        for (int y = 0; y < sh; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * sw;
            cmyk_row_to_rgb(pixels->data() + row * 4, out.rgb.data() + row * 3, static_cast<std::uint32_t>(sw));
        }
    }
    return fitted_image(std::move(out), static_cast<std::uint32_t>(frame->width),
                        static_cast<std::uint32_t>(frame->height), exif_orientation(jpeg_exif(jpeg)));
}

FittedResult fitted(Bytes jpeg, const FitRequest& request, std::optional<std::uint8_t> orientation,
                    const Source& source) {
    const tjhandle tj = thread_decompressor();
    auto frame = read_frame(tj, jpeg, request);
    if (!frame) return std::unexpected(std::move(frame.error()));
    // The scaled image goes from the decoder's buffer straight through the resample, row by row.
    const auto [sw, sh] = decoded_size(*frame, request);
    auto pixels = decode_pixels(tj, jpeg, *frame, sw, sh, source);
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    const int bpp = tjPixelSize[frame->pixel_format()];
    const std::size_t stride = static_cast<std::size_t>(sw) * bpp;
    const auto [tw, th] =
        fit_within(static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height), request.edge);
    RowResampler resample(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), tw, th);
    std::unique_ptr<std::uint8_t[]> rgb_row;
    if (frame->cmyk()) rgb_row = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(sw) * 3);
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* row = pixels->data() + static_cast<std::size_t>(y) * stride;
        if (rgb_row) {
            cmyk_row_to_rgb(row, rgb_row.get(), static_cast<std::uint32_t>(sw));
            row = rgb_row.get();
        }
        resample.add_row(row);
    }
    Rgb8Image picture = resample.finish();
    const std::uint8_t turn = orientation ? *orientation : exif_orientation(jpeg_exif(jpeg));
    orient_rgb8(picture, turn);
    return fitted_image(std::move(picture), static_cast<std::uint32_t>(frame->width),
                        static_cast<std::uint32_t>(frame->height), turn);
}

}  // namespace

FittedResult decode_jpeg_scaled(Bytes jpeg, const FitRequest& request, const Source& source) {
    return guarded([&] { return scaled(jpeg, request, source); });
}

FittedResult decode_jpeg_fitted(Bytes jpeg, const FitRequest& request, std::optional<std::uint8_t> orientation,
                                const Source& source) {
    return guarded([&] { return fitted(jpeg, request, orientation, source); });
}

}  // namespace corlith::image::codec
