#include "catalog/thumbnail.hpp"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "catalog/file_kind.hpp"

namespace corlith::catalog {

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

bool too_large(std::uint64_t width, std::uint64_t height) {
    return width == 0 || height == 0 || width * height > max_thumbnail_pixels;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

// For each destination index: the source indexes it covers and their weights (summing to 1).
struct Tap {
    std::uint32_t first;
    std::vector<float> weights;
};

std::vector<Tap> area_taps(std::uint32_t src, std::uint32_t dst) {
    std::vector<Tap> taps(dst);
    const double scale = static_cast<double>(src) / static_cast<double>(dst);
    for (std::uint32_t d = 0; d < dst; ++d) {
        const double lo = d * scale;
        const double hi = (d + 1) * scale;
        auto first = static_cast<std::uint32_t>(std::floor(lo));
        auto last = static_cast<std::uint32_t>(std::ceil(hi));
        first = std::min(first, src - 1);
        last = std::clamp(last, first + 1, src);
        Tap& t = taps[d];
        t.first = first;
        double total = 0.0;
        for (std::uint32_t s = first; s < last; ++s) {
            const double w = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
            t.weights.push_back(static_cast<float>(std::max(w, 0.0)));
            total += std::max(w, 0.0);
        }
        for (float& w : t.weights) w = total > 0.0 ? static_cast<float>(w / total) : 0.0f;
    }
    return taps;
}

std::optional<RgbImage> decode_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    if (too_large(image.width, image.height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    RgbImage out{image.width, image.height, {}};
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    out.rgb.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        out.rgb[i * 3 + 0] = rgba[i * 4 + 0];
        out.rgb[i * 3 + 1] = rgba[i * 4 + 1];
        out.rgb[i * 3 + 2] = rgba[i * 4 + 2];
    }
    return out;
}

std::optional<RgbImage> decode_tiff(const std::filesystem::path& path) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tif) return std::nullopt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || too_large(width, height)) {
        return std::nullopt;
    }
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<std::uint32_t> raster(n);
    if (TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
        return std::nullopt;
    }
    RgbImage out{width, height, {}};
    out.rgb.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        out.rgb[i * 3 + 0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        out.rgb[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        out.rgb[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> fit_and_encode(const RgbImage& decoded, std::uint32_t declared_w,
                                                        std::uint32_t declared_h) {
    const auto [tw, th] = fit_within(declared_w, declared_h);
    if (decoded.width == tw && decoded.height == th) return encode_jpeg(decoded);
    return encode_jpeg(resize_area(decoded, tw, th));
}

// One decompressor per thread, kept from image to image: a TurboJPEG handle must not be shared
// between threads, and imports make thumbnails on several.
tjhandle thread_decompressor() {
    thread_local TjHandle tj(nullptr);
    if (tj.h == nullptr) tj.h = tjInitDecompress();
    return tj.h;
}

// What the frame header says, read once per thumbnail.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int colorspace = 0;
    bool cmyk() const { return colorspace == TJCS_CMYK || colorspace == TJCS_YCCK; }
    int pixel_format() const { return cmyk() ? TJPF_CMYK : TJPF_RGB; }
};

std::optional<JpegFrame> read_frame(tjhandle tj, std::span<const std::uint8_t> jpeg) {
    JpegFrame f;
    int subsamp = 0;
    if (tj == nullptr ||
        tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &f.width, &f.height, &subsamp, &f.colorspace) != 0) {
        return std::nullopt;
    }
    if (f.width <= 0 || f.height <= 0 ||
        too_large(static_cast<std::uint64_t>(f.width), static_cast<std::uint64_t>(f.height))) {
        return std::nullopt;
    }
    return f;
}

// With DCT scaling, the smallest decoder scale that still covers the fitted size on each side.
std::pair<int, int> decoded_size(const JpegFrame& frame, bool dct_scaling) {
    int sw = frame.width;
    int sh = frame.height;
    if (!dct_scaling) return {sw, sh};
    const auto [tw, th] = fit_within(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height));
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

// A warning (say, a truncated scan) still leaves a usable image; an error does not.
bool decode_into(tjhandle tj, std::span<const std::uint8_t> jpeg, const JpegFrame& frame, int sw, int sh,
                 std::uint8_t* out) {
    return tjDecompress2(tj, jpeg.data(), jpeg.size(), out, sw, 0, sh, frame.pixel_format(), 0) == 0 ||
           tjGetErrorCode(tj) == TJERR_WARNING;
}

// CMYK JPEGs are stored inverted (Adobe convention): RGB = inverted ink times the key.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned k = cmyk[x * 4 + 3];
        for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>(cmyk[x * 4 + c] * k / 255);
    }
}

// The area resample of resize_area, fed one source row at a time: each row is resampled across and
// added into the destination rows it covers, so no full-height intermediate is kept. The sums run in
// the same order as in resize_area, so the result is the same to the bit.
class RowResampler {
public:
    RowResampler(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h)
        : dst_w_(dst_w), dst_h_(dst_h), xt_(flatten(area_taps(src_w, dst_w))),
          yt_(flatten(area_taps(src_h, dst_h))), across_(static_cast<std::size_t>(dst_w) * 3),
          sums_(static_cast<std::size_t>(dst_h) * dst_w * 3, 0.0f),
          out_{dst_w, dst_h, std::vector<std::uint8_t>(static_cast<std::size_t>(dst_w) * dst_h * 3)} {}

    void add_row(const std::uint8_t* rgb) {
        const std::uint32_t y = next_row_++;
        // Destination rows before `open_` take no more source rows.
        while (open_ < dst_h_ && yt_.first[open_] + yt_.count[open_] <= y) finish_row(open_++);
        if (open_ == dst_h_ || yt_.first[open_] > y) return;
        resample_across(rgb);
        const std::size_t n = static_cast<std::size_t>(dst_w_) * 3;
        for (std::uint32_t d = open_; d < dst_h_ && yt_.first[d] <= y; ++d) {
            if (y >= yt_.first[d] + yt_.count[d]) continue;
            const float w = yt_.weights[yt_.offset[d] + (y - yt_.first[d])];
            float* sum = sums_.data() + static_cast<std::size_t>(d) * n;
            for (std::size_t i = 0; i < n; ++i) sum[i] += w * across_[i];
        }
    }

    RgbImage finish() {
        while (open_ < dst_h_) finish_row(open_++);
        return std::move(out_);
    }

private:
    struct FlatTaps {
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> count;
        std::vector<std::uint32_t> offset;
        std::vector<float> weights;
    };

    static FlatTaps flatten(const std::vector<Tap>& taps) {
        FlatTaps f;
        for (const Tap& t : taps) {
            f.first.push_back(t.first);
            f.count.push_back(static_cast<std::uint32_t>(t.weights.size()));
            f.offset.push_back(static_cast<std::uint32_t>(f.weights.size()));
            f.weights.insert(f.weights.end(), t.weights.begin(), t.weights.end());
        }
        return f;
    }

    void resample_across(const std::uint8_t* in) {
        for (std::uint32_t x = 0; x < dst_w_; ++x) {
            const std::uint8_t* p = in + static_cast<std::size_t>(xt_.first[x]) * 3;
            const float* w = xt_.weights.data() + xt_.offset[x];
            float acc[3] = {0, 0, 0};
            for (std::uint32_t k = 0; k < xt_.count[x]; ++k, p += 3) {
                acc[0] += w[k] * p[0];
                acc[1] += w[k] * p[1];
                acc[2] += w[k] * p[2];
            }
            across_[x * 3 + 0] = acc[0];
            across_[x * 3 + 1] = acc[1];
            across_[x * 3 + 2] = acc[2];
        }
    }

    void finish_row(std::uint32_t d) {
        const std::size_t n = static_cast<std::size_t>(dst_w_) * 3;
        const float* sum = sums_.data() + static_cast<std::size_t>(d) * n;
        std::uint8_t* out = out_.rgb.data() + static_cast<std::size_t>(d) * n;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
    }

    std::uint32_t dst_w_;
    std::uint32_t dst_h_;
    FlatTaps xt_;
    FlatTaps yt_;
    std::vector<float> across_;
    std::vector<float> sums_;
    RgbImage out_;
    std::uint32_t next_row_ = 0;
    std::uint32_t open_ = 0;  // the first destination row still taking source rows
};

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
    const double factor = std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
    const double w = std::round(width * factor);
    const double h = std::round(height * factor);
    return {static_cast<std::uint32_t>(std::max(w, 1.0)), static_cast<std::uint32_t>(std::max(h, 1.0))};
}

RgbImage resize_area(const RgbImage& src, std::uint32_t width, std::uint32_t height) {
    const auto xt = area_taps(src.width, width);
    const auto yt = area_taps(src.height, height);
    // Horizontal pass into floats, then vertical.
    std::vector<float> rows(static_cast<std::size_t>(src.height) * width * 3);
    for (std::uint32_t y = 0; y < src.height; ++y) {
        const std::uint8_t* in = src.rgb.data() + static_cast<std::size_t>(y) * src.width * 3;
        float* out = rows.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[3] = {0, 0, 0};
            const Tap& t = xt[x];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* p = in + (t.first + k) * 3;
                acc[0] += t.weights[k] * p[0];
                acc[1] += t.weights[k] * p[1];
                acc[2] += t.weights[k] * p[2];
            }
            out[x * 3 + 0] = acc[0];
            out[x * 3 + 1] = acc[1];
            out[x * 3 + 2] = acc[2];
        }
    }
    RgbImage dst{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& t = yt[y];
        std::uint8_t* out = dst.rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t i = 0; i < width * 3; ++i) {
            float acc = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                acc += t.weights[k] * rows[(t.first + k) * static_cast<std::size_t>(width) * 3 + i];
            }
            out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
        }
    }
    return dst;
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image, int quality) {
    TjHandle tj(tjInitCompress());
    if (tj.h == nullptr || image.width == 0 || image.height == 0) return std::nullopt;
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj.h, image.rgb.data(), static_cast<int>(image.width), 0,
                               static_cast<int>(image.height), TJPF_RGB, &buf, &size, TJSAMP_420, quality, 0);
    std::optional<std::vector<std::uint8_t>> out;
    if (rc == 0 && buf != nullptr) out.emplace(buf, buf + size);
    tjFree(buf);
    return out;
}

std::optional<RgbImage> decode_jpeg_for_thumbnail(std::span<const std::uint8_t> jpeg, bool dct_scaling) {
    const tjhandle tj = thread_decompressor();
    const auto frame = read_frame(tj, jpeg);
    if (!frame) return std::nullopt;
    const auto [sw, sh] = decoded_size(*frame, dct_scaling);
    const int bpp = tjPixelSize[frame->pixel_format()];
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(sw) * sh * bpp);
    if (!decode_into(tj, jpeg, *frame, sw, sh, pixels.data())) return std::nullopt;
    RgbImage out{static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), {}};
    if (!frame->cmyk()) {
        out.rgb = std::move(pixels);
        return out;
    }
    out.rgb.resize(static_cast<std::size_t>(sw) * sh * 3);
    for (int y = 0; y < sh; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * sw;
        cmyk_row_to_rgb(pixels.data() + row * 4, out.rgb.data() + row * 3, static_cast<std::uint32_t>(sw));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> jpeg_thumbnail(std::span<const std::uint8_t> jpeg, bool dct_scaling) {
    const tjhandle tj = thread_decompressor();
    const auto frame = read_frame(tj, jpeg);
    if (!frame) return std::nullopt;
    const auto declared_w = static_cast<std::uint32_t>(frame->width);
    const auto declared_h = static_cast<std::uint32_t>(frame->height);
    if (!dct_scaling) {
        // The reference route the DCT-scaled one is measured against: a full-size image, then the resample.
        auto decoded = decode_jpeg_for_thumbnail(jpeg, false);
        if (!decoded) return std::nullopt;
        return fit_and_encode(*decoded, declared_w, declared_h);
    }
    // The scaled image goes from the decoder's buffer straight through the resample, one row at a time.
    // The buffer stays cleared: a warning followed by an error still counts as a warning, and the rows
    // the decoder never reached must then come out black, not as whatever the heap held.
    const auto [sw, sh] = decoded_size(*frame, true);
    const int bpp = tjPixelSize[frame->pixel_format()];
    const std::size_t stride = static_cast<std::size_t>(sw) * bpp;
    std::vector<std::uint8_t> pixels(stride * sh);
    if (!decode_into(tj, jpeg, *frame, sw, sh, pixels.data())) return std::nullopt;
    const auto [tw, th] = fit_within(declared_w, declared_h);
    RowResampler resample(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), tw, th);
    std::unique_ptr<std::uint8_t[]> rgb_row;
    if (frame->cmyk()) rgb_row = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(sw) * 3);
    for (int y = 0; y < sh; ++y) {
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * stride;
        if (rgb_row) {
            cmyk_row_to_rgb(row, rgb_row.get(), static_cast<std::uint32_t>(sw));
            row = rgb_row.get();
        }
        resample.add_row(row);
    }
    return encode_jpeg(resample.finish());
}

std::optional<std::vector<std::uint8_t>> make_file_thumbnail(const std::filesystem::path& path,
                                                             const RawThumbnailReader* raw) {
    const auto ext = lower_extension(path.filename().native());
    if (ext && is_raw_extension_lower(*ext)) {
        return raw != nullptr ? raw->embedded_jpeg(path) : std::nullopt;
    }
    if (!ext) return std::nullopt;
    if (*ext == "jpg" || *ext == "jpeg") {
        auto bytes = read_file(path);
        if (!bytes) return std::nullopt;
        return jpeg_thumbnail(*bytes);
    }
    std::optional<RgbImage> decoded;
    if (*ext == "png") decoded = decode_png(path);
    else if (*ext == "tif" || *ext == "tiff") decoded = decode_tiff(path);
    if (!decoded) return std::nullopt;
    return fit_and_encode(*decoded, decoded->width, decoded->height);
}

}  // namespace corlith::catalog
