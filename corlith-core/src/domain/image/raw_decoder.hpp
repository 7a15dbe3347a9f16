// Camera RAW files through LibRaw's flat C interface: open, metadata, linear 16-bit RGB, the
// embedded JPEG preview. This header stays free of LibRaw's own headers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/image/exif.hpp"
#include "domain/image/shot_metadata.hpp"

namespace corlith::image {

struct RawError {
    enum class Kind : std::uint8_t { Io, LibRaw, UnsupportedFormat, NotUnpacked };

    Kind kind;
    std::int32_t code = 0;  // LibRaw only
    std::string message;    // Io: the I/O error's text; LibRaw: LibRaw's text

    static RawError io(std::string text) { return {Kind::Io, 0, std::move(text)}; }
    static RawError libraw(std::int32_t code, std::string text) { return {Kind::LibRaw, code, std::move(text)}; }
    // The error of a LibRaw return code, with libraw_strerror's text.
    static RawError from_code(int code);
    static RawError unsupported_format() { return {Kind::UnsupportedFormat, 0, {}}; }
    static RawError not_unpacked() { return {Kind::NotUnpacked, 0, {}}; }

    std::string display() const;

    bool operator==(const RawError&) const = default;
};

// The shot as LibRaw reads it; bits per sample are the raw data's.
using RawMetadata = ShotMetadata;

// Linear 16-bit RGB, three samples per pixel, rows top to bottom.
struct RawRgb16 {
    std::vector<std::uint16_t> samples;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The same decode as RGBA floats: sample / 65535 with alpha 1, without the 16-bit copy.
struct RawRgbaF32 {
    std::vector<float> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// LibRaw's processed pixels (R, G, B and a fourth sample that is ignored) as RGBA floats:
// static_cast<float>(sample) / 65535.0f, alpha 1. Converts on the TBB workers, each writing its own
// run of `out`; converts min(image.size(), out.size() / 4) pixels.
void processed_to_rgba(std::span<const std::uint16_t[4]> image, std::span<float> out);

// Owns one LibRaw handle; used by one thread at a time. Different decoders may run at once.
class RawDecoder {
public:
    // Opens the file by its native byte path and unpacks the raw data.
    [[nodiscard]] static std::expected<RawDecoder, RawError> open(const std::filesystem::path& path);
    // Opens without unpacking: only extract_thumbnail and read_metadata are useful on it.
    [[nodiscard]] static std::expected<RawDecoder, RawError> open_thumbnail_only(const std::filesystem::path& path);

    RawDecoder(RawDecoder&& other) noexcept;
    RawDecoder& operator=(RawDecoder&& other) noexcept;
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;
    ~RawDecoder();

    bool unpacked() const { return unpacked_; }
    // LibRaw's flip of the file as an EXIF orientation (1 to 8). The decodes hand over the image
    // as the sensor recorded it; this turns it upright.
    std::uint8_t orientation() const;

    [[nodiscard]] std::expected<RawRgb16, RawError> decode_rgb16();
    // Prepares and converts the output on the TBB workers of the calling arena.
    [[nodiscard]] std::expected<RawRgbaF32, RawError> decode_linear_rgba();
    // The embedded preview when it is a JPEG; nothing for a bitmap preview or none at all.
    [[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, RawError> extract_thumbnail();
    // The upright size of the image the decodes give (LibRaw's output size for the file's flip, its
    // turn of Fuji sensors and its stretch of non-square pixels), on a decoder opened with
    // open_thumbnail_only, after its thumbnail is taken (nothing on an unpacked one: working the
    // size out changes the state a decode starts from).
    [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> thumbnail_only_output_size();
    RawMetadata read_metadata() const;
    // The values an exported file's EXIF is written from, for containers with no EXIF to take.
    CameraShot read_shot() const;

private:
    RawDecoder(void* handle, bool unpacked) : handle_(handle), unpacked_(unpacked) {}
    void release();
    // Runs LibRaw's processing with our settings; the checked buffer of width x height entries.
    [[nodiscard]] std::expected<const std::uint16_t (*)[4], RawError> process(std::uint32_t& width, std::uint32_t& height);

    void* handle_ = nullptr;  // libraw_data_t*
    bool unpacked_ = false;
};

// The formatting rules of read_metadata, usable without a file.
namespace raw_format {

// "1/N" + "s" below one second (N = 1/s rounded half away from zero), else two decimals + "s";
// nothing for 0 or less.
std::optional<std::string> shutter_speed(float seconds);
// "%Y-%m-%d %H:%M:%S" in UTC with a four-digit year; nothing outside the representable range.
std::optional<std::string> utc_timestamp(std::int64_t seconds_since_epoch);
// The camera's clock reading behind LibRaw's timestamp, which LibRaw made from the file's local
// date and time with mktime: the same reading in the process's time zone, "%Y-%m-%d %H:%M:%S".
// 0 (no capture time) gives 1970-01-01 00:00:00; nothing outside the representable range.
std::optional<std::string> camera_clock(std::int64_t libraw_timestamp);
// LibRaw's flip (its bits: 1 mirror, 2 flip, 4 transpose) as an EXIF orientation.
std::uint8_t flip_orientation(int flip);
// A fixed-size, NUL-padded text field: up to the first NUL, UTF-8 repaired, nothing when blank.
std::optional<std::string> fixed_field(const char* field, std::size_t size);
// Rounded half away from zero, saturating; nothing for 0 or less.
std::optional<std::uint32_t> iso(float speed);
// degrees + minutes / 60 + seconds / 3600, negated for the given negative reference letter.
double gps_degrees(float degrees, float minutes, float seconds, bool negative);

}  // namespace raw_format

}  // namespace corlith::image
