#include "catalog/thumbnail.hpp"

#include <turbojpeg.h>

#include "domain/file_kind/file_kind.hpp"
#include "domain/image/codec.hpp"
#include "domain/image/orientation.hpp"
#include "domain/image/source_metadata.hpp"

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

// An empty shot for a regular file that gave none, which reading again would not change; nothing
// when there is no such file (gone, or not a file), so it is read when it is back.
std::optional<image::ShotMetadata> nothing_read(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return image::ShotMetadata{};
}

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
            if (!preview) return {std::nullopt, 0, 0, nothing_read(path)};
            FileThumbnail out{std::nullopt, preview->width, preview->height, std::move(preview->shot)};
            if (!preview->jpeg.empty()) out.jpeg = jpeg_thumbnail(preview->jpeg, true, preview->orientation);
            return out;
        }
        std::optional<image::ShotMetadata> shot;
        auto picture = codec::decode_file_fitted(path, *ext, request(true), [&](codec::Bytes bytes) {
            const auto exif = image::read_bytes_exif(bytes, *ext);
            shot = exif ? image::shot_from_exif(*exif) : image::ShotMetadata{};
        });
        // A format the decode does not take (HEIC) was not read: it records nothing we can read.
        if (!shot) shot = nothing_read(path);
        if (!picture) return {std::nullopt, 0, 0, std::move(shot)};
        return {encode_jpeg(*picture), picture->source_width, picture->source_height, std::move(shot)};
    } catch (...) {
        return {};
    }
}

FileThumbnail read_file_shot(const std::filesystem::path& path, const RawThumbnailReader* raw) {
    try {
        const auto ext = file_kind::lower_extension(path.filename().native());
        if (!ext) return {};
        if (file_kind::is_raw_extension(*ext)) {
            auto shot = raw != nullptr ? raw->shot_metadata(path) : std::nullopt;
            return {std::nullopt, 0, 0, shot ? std::move(shot) : nothing_read(path)};
        }
        if (!nothing_read(path)) return {};
        return {std::nullopt, 0, 0, image::read_shot_metadata(path)};
    } catch (...) {
        return {};
    }
}

}  // namespace corlith::catalog
