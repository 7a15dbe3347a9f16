#include "catalog/thumbnail.hpp"

#include <turbojpeg.h>

#include "domain/file_kind/file_kind.hpp"
#include "domain/image/codec.hpp"
#include "domain/image/orientation.hpp"

namespace corlith::catalog {

namespace {

namespace codec = image::codec;

codec::FitRequest request(bool dct_scaling) { return {thumbnail_edge, max_thumbnail_pixels, dct_scaling}; }

struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h != nullptr) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

std::optional<std::vector<std::uint8_t>> encoded(const codec::FittedResult& picture) {
    if (!picture) return std::nullopt;
    return encode_jpeg(*picture);
}

}  // namespace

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
    auto decoded = codec::decode_jpeg_scaled(jpeg, request(dct_scaling));
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::optional<std::vector<std::uint8_t>> jpeg_thumbnail(std::span<const std::uint8_t> jpeg, bool dct_scaling,
                                                        std::optional<std::uint8_t> orientation) {
    if (dct_scaling) return encoded(codec::decode_jpeg_fitted(jpeg, request(true), orientation));
    // The reference route the DCT-scaled one is measured against: a full-size image, then the
    // whole-image resample.
    auto decoded = decode_jpeg_for_thumbnail(jpeg, false);
    if (!decoded) return std::nullopt;
    const auto [tw, th] = fit_within(decoded->width, decoded->height);
    RgbImage picture = decoded->width == tw && decoded->height == th ? std::move(*decoded)
                                                                      : resize_area(*decoded, tw, th);
    image::orient_rgb8(picture, orientation ? *orientation : codec::exif_orientation(codec::jpeg_exif(jpeg)));
    return encode_jpeg(picture);
}

FileThumbnail read_file_thumbnail(const std::filesystem::path& path, const RawThumbnailReader* raw) {
    // No exception leaves the catalog: an image the memory at hand cannot take has no thumbnail.
    try {
        const auto ext = file_kind::lower_extension(path.filename().native());
        if (!ext) return {};
        if (file_kind::is_raw_extension(*ext)) {
            // The embedded preview is scaled like any other image: a camera's full-size preview
            // would put megabytes into every catalog row.
            auto preview = raw != nullptr ? raw->embedded_preview(path) : std::nullopt;
            if (!preview) return {};
            FileThumbnail out{std::nullopt, preview->width, preview->height};
            if (!preview->jpeg.empty()) out.jpeg = jpeg_thumbnail(preview->jpeg, true, preview->orientation);
            return out;
        }
        auto picture = codec::decode_file_fitted(path, *ext, request(true));
        if (!picture) return {};
        return {encode_jpeg(*picture), picture->source_width, picture->source_height};
    } catch (...) {
        return {};
    }
}

}  // namespace corlith::catalog
