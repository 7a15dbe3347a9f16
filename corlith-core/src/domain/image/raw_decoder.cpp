#include "domain/image/raw_decoder.hpp"

#include <libraw/libraw.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>

#include "domain/image/pixel_buffer.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::image {

namespace {

libraw_data_t* data(void* handle) { return static_cast<libraw_data_t*>(handle); }

std::string decimal(std::int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// LibRaw takes a NUL-terminated byte string: a NUL inside the path cannot be passed on.
std::expected<std::string, RawError> native_path(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (auto pos = bytes.find('\0'); pos != std::string::npos) {
        return std::unexpected(RawError::io("file name contains a NUL byte at position " +
                                            decimal(static_cast<std::int64_t>(pos))));
    }
    return bytes;
}

// True when the file is laid out as a TIFF (as most RAW formats are) and a directory of its chain
// lies, in whole or in part, beyond the file's end: a file cut short, not one of an unknown format.
bool tiff_cut_short(const std::filesystem::path& path, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    unsigned char b[8] = {};
    const auto read_at = [&](std::uint64_t at, std::streamsize n) {
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(reinterpret_cast<char*>(b), n));
    };
    if (size < 8 || !read_at(0, 8)) return false;
    bool little = false;
    if (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) {
        little = true;
    } else if (!(b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)) {
        return false;
    }
    const auto u16 = [&] { return little ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1]; };
    const auto u32 = [&](int at) -> std::uint64_t {
        const unsigned char* p = b + at;
        return little ? p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint64_t{p[3]} << 24)
                      : (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    };
    std::uint64_t directory = u32(4);
    // A chain that loops or runs long says nothing either way.
    for (int i = 0; i < 32 && directory != 0; ++i) {
        if (directory + 2 > size) return true;
        if (!read_at(directory, 2)) return false;
        const std::uint64_t next = directory + 2 + 12 * std::uint64_t(u16());
        if (next + 4 > size) return true;
        if (!read_at(next, 4)) return false;
        directory = u32(0);
    }
    return false;
}

// LibRaw reports a file that ends early as "Input/output error", and a TIFF-based one cut before a
// directory it needs as an unsupported format: neither says what is wrong, nor with which file.
RawError open_failure(int code, const std::filesystem::path& path) {
    RawError e = RawError::from_code(code);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return e;
    const std::string shown = text::repair_utf8(path.native());
    if (size == 0) {
        e.message = "file is empty: " + shown;
    } else if (code == LIBRAW_IO_ERROR) {
        e.message = "file is truncated or damaged: " + shown;
    } else if (code == LIBRAW_FILE_UNSUPPORTED && tiff_cut_short(path, size)) {
        e.message = "file is truncated: " + shown;
    }
    return e;
}

std::expected<RawDecoder, RawError> open_impl(const std::filesystem::path& path, bool unpack,
                                              auto make) {
    auto bytes = native_path(path);
    if (!bytes) return std::unexpected(bytes.error());
    // LibRaw would block on a pipe and read a device without end.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (!ec && st.type() != std::filesystem::file_type::regular && st.type() != std::filesystem::file_type::not_found) {
        return std::unexpected(RawError::io(st.type() == std::filesystem::file_type::directory ? "is a directory"
                                                                                               : "not a regular file"));
    }
    libraw_data_t* h = libraw_init(0);
    if (h == nullptr) return std::unexpected(RawError::libraw(-1, "libraw_init returned null"));
    // LibRaw's default handler prints data errors to stderr; they surface as return codes anyway.
    libraw_set_dataerror_handler(h, [](void*, const char*, const int) {}, nullptr);
    if (int rc = libraw_open_file(h, bytes->c_str()); rc != 0) {
        libraw_close(h);
        return std::unexpected(open_failure(rc, path));
    }
    if (unpack) {
        if (int rc = libraw_unpack(h); rc != 0) {
            libraw_recycle(h);
            libraw_close(h);
            return std::unexpected(open_failure(rc, path));
        }
    }
    return make(h, unpack);
}

// Pixels per conversion task: 256 KiB of output, enough to keep the scheduling cost out of sight.
constexpr std::size_t kConvertGrain = 16384;

void convert_run(const std::uint16_t (*src)[4], float* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, dst += 4) {
        dst[0] = static_cast<float>(src[i][0]) / 65535.0f;
        dst[1] = static_cast<float>(src[i][1]) / 65535.0f;
        dst[2] = static_cast<float>(src[i][2]) / 65535.0f;
        dst[3] = 1.0f;
    }
}

// Room for `count` floats, sized, with its pages faulted in on the workers.
void sized_pixels(std::vector<float>& pixels, std::size_t count) {
    reserve_pixels(pixels, count);
    prefault_pixels(pixels, count);
    pixels.resize(count);
}

}  // namespace

void processed_to_rgba(std::span<const std::uint16_t[4]> image, std::span<float> out) {
    const std::size_t count = std::min(image.size(), out.size() / 4);
    const std::uint16_t(*src)[4] = image.data();
    float* dst = out.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kConvertGrain),
                      [=](const tbb::blocked_range<std::size_t>& r) {
                          convert_run(src + r.begin(), dst + r.begin() * 4, r.end() - r.begin());
                      });
}

RawError RawError::from_code(int code) {
    const char* text = libraw_strerror(code);
    std::string message = text != nullptr ? text::repair_utf8(text) : "error code " + decimal(code);
    return libraw(code, std::move(message));
}

std::string RawError::display() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + message;
        case Kind::LibRaw: return "LibRaw error (code " + decimal(code) + "): " + message;
        case Kind::UnsupportedFormat: return "Unsupported format";
        case Kind::NotUnpacked:
            return "Image not unpacked: open_thumbnail_only decodes skip libraw_unpack; use RawDecoder::open for full decode";
    }
    return {};
}

std::expected<RawDecoder, RawError> RawDecoder::open(const std::filesystem::path& path) {
    return open_impl(path, true, [](libraw_data_t* h, bool u) { return RawDecoder(h, u); });
}

std::expected<RawDecoder, RawError> RawDecoder::open_thumbnail_only(const std::filesystem::path& path) {
    return open_impl(path, false, [](libraw_data_t* h, bool u) { return RawDecoder(h, u); });
}

RawDecoder::RawDecoder(RawDecoder&& other) noexcept : handle_(other.handle_), unpacked_(other.unpacked_) {
    other.handle_ = nullptr;
}

RawDecoder& RawDecoder::operator=(RawDecoder&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        unpacked_ = other.unpacked_;
        other.handle_ = nullptr;
    }
    return *this;
}

RawDecoder::~RawDecoder() { release(); }

void RawDecoder::release() {
    if (handle_ != nullptr) {
        libraw_recycle(data(handle_));
        libraw_close(data(handle_));
        handle_ = nullptr;
    }
}

std::expected<const std::uint16_t (*)[4], RawError> RawDecoder::process(std::uint32_t& width,
                                                                        std::uint32_t& height) {
    if (!unpacked_) return std::unexpected(RawError::not_unpacked());
    libraw_data_t* h = data(handle_);
    libraw_set_gamma(h, 0, 1.0f);
    libraw_set_gamma(h, 1, 1.0f);
    libraw_set_output_bps(h, 16);
    h->params.use_camera_wb = 1;
    if (int rc = libraw_dcraw_process(h); rc != 0) return std::unexpected(RawError::from_code(rc));
    if (h->idata.colors != 3) return std::unexpected(RawError::unsupported_format());
    if (h->image == nullptr) return std::unexpected(RawError::libraw(-1, "dcraw_process produced no image buffer"));
    // The buffer holds iwidth x iheight entries; never read past it when the reported size differs.
    if (h->sizes.iwidth != h->sizes.width || h->sizes.iheight != h->sizes.height) {
        return std::unexpected(RawError::libraw(-1, "processed image size does not match the reported size"));
    }
    width = h->sizes.width;
    height = h->sizes.height;
    return h->image;
}

std::expected<RawRgb16, RawError> RawDecoder::decode_rgb16() {
    RawRgb16 out;
    auto image = process(out.width, out.height);
    if (!image) return std::unexpected(image.error());
    const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
    out.samples.resize(count * 3);
    std::uint16_t* dst = out.samples.data();
    const std::uint16_t(*src)[4] = *image;
    for (std::size_t i = 0; i < count; ++i, dst += 3) {
        dst[0] = src[i][0];
        dst[1] = src[i][1];
        dst[2] = src[i][2];
    }
    return out;
}

std::expected<RawRgbaF32, RawError> RawDecoder::decode_linear_rgba() {
    if (!unpacked_) return std::unexpected(RawError::not_unpacked());
    // Tasks of this decode only: waiting here must not pick up unrelated work from the arena.
    return tbb::this_task_arena::isolate([this]() -> std::expected<RawRgbaF32, RawError> {
        const libraw_data_t* h = data(handle_);
        // The output is sized while LibRaw processes, which leaves cores idle in its serial stages:
        // the first touch of 320 MB of fresh pages (and the zero fill a std::vector must do) would
        // otherwise come after it, and cost more than the conversion itself. The size is the one
        // reported now; should processing change it, the output is made again below.
        // A one-colour image is refused after processing: nothing to prepare for it.
        const std::size_t ahead_count =
            h->idata.colors == 1 ? 0 : static_cast<std::size_t>(h->sizes.width) * h->sizes.height * 4;
        std::vector<float> ahead;
        bool ahead_ready = false;
        tbb::task_group prepare;  // after `ahead`, so it is waited for before `ahead` goes
        if (ahead_count != 0) {
            prepare.run([&ahead, &ahead_ready, ahead_count] {
                try {
                    sized_pixels(ahead, ahead_count);
                    ahead_ready = true;
                } catch (const std::bad_alloc&) {
                    std::vector<float>().swap(ahead);  // retried after processing, where it fails as before
                } catch (const std::length_error&) {
                    std::vector<float>().swap(ahead);
                }
            });
        }
        RawRgbaF32 out;
        auto image = process(out.width, out.height);
        prepare.wait();
        if (!image) return std::unexpected(image.error());
        const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
        if (ahead_ready && ahead.size() == count * 4) {
            out.pixels = std::move(ahead);
        } else {
            std::vector<float>().swap(ahead);
            sized_pixels(out.pixels, count * 4);
        }
        processed_to_rgba(std::span<const std::uint16_t[4]>(*image, count), out.pixels);
        return out;
    });
}

std::expected<std::optional<std::vector<std::uint8_t>>, RawError> RawDecoder::extract_thumbnail() {
    libraw_data_t* h = data(handle_);
    int rc = libraw_unpack_thumb(h);
    if (rc == LIBRAW_NO_THUMBNAIL || rc == -9) return std::optional<std::vector<std::uint8_t>>{};
    if (rc != 0) return std::unexpected(RawError::from_code(rc));
    const auto& t = h->thumbnail;
    if (t.tformat != LIBRAW_THUMBNAIL_JPEG || t.thumb == nullptr || t.tlength == 0) {
        return std::optional<std::vector<std::uint8_t>>{};
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(t.thumb);
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(p, p + t.tlength));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> RawDecoder::thumbnail_only_output_size() {
    if (unpacked_ || handle_ == nullptr) return std::nullopt;
    libraw_data_t* h = data(handle_);
    if (libraw_adjust_sizes_info_only(h) != 0 || h->sizes.iwidth == 0 || h->sizes.iheight == 0) return std::nullopt;
    return std::pair<std::uint32_t, std::uint32_t>{h->sizes.iwidth, h->sizes.iheight};
}

std::uint8_t RawDecoder::orientation() const { return raw_format::flip_orientation(data(handle_)->sizes.flip); }

RawMetadata RawDecoder::read_metadata() const {
    const libraw_data_t* h = data(handle_);
    RawMetadata m;
    m.make = raw_format::fixed_field(h->idata.make, sizeof h->idata.make);
    m.model = raw_format::fixed_field(h->idata.model, sizeof h->idata.model);
    m.lens_make = raw_format::fixed_field(h->lens.LensMake, sizeof h->lens.LensMake);
    m.lens_model = raw_format::fixed_field(h->lens.Lens, sizeof h->lens.Lens);
    // Many cameras name the lens only in their maker notes.
    if (!m.lens_model) m.lens_model = raw_format::fixed_field(h->lens.makernotes.Lens, sizeof h->lens.makernotes.Lens);
    m.shutter_speed = raw_format::shutter_speed(h->other.shutter);
    m.date_taken = raw_format::camera_clock(static_cast<std::int64_t>(h->other.timestamp));
    m.iso = raw_format::iso(h->other.iso_speed);
    if (h->other.aperture > 0.0f) m.aperture = h->other.aperture;
    if (h->other.focal_len > 0.0f) m.focal_length = h->other.focal_len;
    if (h->color.raw_bps != 0) {
        m.bits_per_sample = static_cast<std::uint16_t>(std::min<unsigned>(h->color.raw_bps, 0xFFFF));
    }
    const auto& gps = h->other.parsed_gps;
    if (gps.gpsparsed != 0) {
        m.gps_latitude = raw_format::gps_degrees(gps.latitude[0], gps.latitude[1], gps.latitude[2], gps.latref == 'S');
        m.gps_longitude =
            raw_format::gps_degrees(gps.longitude[0], gps.longitude[1], gps.longitude[2], gps.longref == 'W');
    }
    return m;
}

CameraShot RawDecoder::read_shot() const {
    const libraw_data_t* h = data(handle_);
    const RawMetadata m = read_metadata();
    CameraShot shot;
    shot.make = m.make;
    shot.model = m.model;
    shot.lens_make = m.lens_make;
    shot.lens_model = m.lens_model;
    shot.artist = raw_format::fixed_field(h->other.artist, sizeof h->other.artist);
    if (h->other.timestamp != 0 && m.date_taken && m.date_taken->size() == 19) {
        std::string t = *m.date_taken;  // "YYYY-MM-DD HH:MM:SS" as EXIF writes it: "YYYY:MM:DD HH:MM:SS"
        t[4] = ':';
        t[7] = ':';
        shot.date_time = std::move(t);
    }
    if (h->other.shutter > 0.0f) shot.exposure_seconds = h->other.shutter;
    shot.aperture = m.aperture;
    shot.focal_length = m.focal_length;
    if (h->other.iso_speed > 0.0f) shot.iso = h->other.iso_speed;
    shot.gps_latitude = m.gps_latitude;
    shot.gps_longitude = m.gps_longitude;
    return shot;
}

namespace raw_format {

namespace {

// "%Y-%m-%d %H:%M:%S"; the calendar range of the date type, years 1 to 9999, keeps the four-digit form.
std::optional<std::string> clock_text(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                      std::int64_t minute, std::int64_t second) {
    if (year < 1 || year > 9999) return std::nullopt;
    auto two = [](std::int64_t v) {
        std::string s(2, '0');
        s[0] = static_cast<char>('0' + v / 10);
        s[1] = static_cast<char>('0' + v % 10);
        return s;
    };
    std::string y = decimal(year);
    y.insert(0, 4 - y.size(), '0');
    return y + "-" + two(month) + "-" + two(day) + " " + two(hour) + ":" + two(minute) + ":" + two(second);
}

}  // namespace

std::optional<std::string> shutter_speed(float seconds) {
    if (!(seconds > 0.0f)) return std::nullopt;
    if (seconds < 1.0f) {
        const float n = std::round(1.0f / seconds);
        std::int64_t whole;
        if (!(n < 9223372036854775808.0f)) {
            whole = std::numeric_limits<std::int64_t>::max();
        } else {
            whole = static_cast<std::int64_t>(n);
        }
        return "1/" + decimal(whole) + "s";
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(seconds), std::chars_format::fixed, 2);
    return std::string(buf, res.ptr) + "s";
}

std::optional<std::string> utc_timestamp(std::int64_t seconds) {
    // Days from the civil calendar (proleptic Gregorian), so no time_t or gmtime range applies.
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) year += 1;
    return clock_text(year, month, day, rem / 3600, rem / 60 % 60, rem % 60);
}

std::optional<std::string> camera_clock(std::int64_t timestamp) {
    if (timestamp == 0) return utc_timestamp(0);
    const auto t = static_cast<std::time_t>(timestamp);
    std::tm local{};
    tzset();  // the zone mktime read when LibRaw made the timestamp; localtime_r alone may keep an older one
    if (static_cast<std::int64_t>(t) != timestamp || localtime_r(&t, &local) == nullptr) return std::nullopt;
    return clock_text(static_cast<std::int64_t>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
}

std::uint8_t flip_orientation(int flip) {
    switch (flip) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 3;
        case 4: return 5;
        case 5: return 8;
        case 6: return 6;
        case 7: return 7;
        default: return 1;
    }
}

std::optional<std::string> fixed_field(const char* field, std::size_t size) {
    const std::size_t len = strnlen(field, size);
    if (len == 0) return std::nullopt;
    std::string value = text::repair_utf8(std::string_view(field, len));
    if (text::is_blank_utf8(value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> iso(float speed) {
    if (!(speed > 0.0f)) return std::nullopt;
    const float r = std::round(speed);
    if (!(r < 4294967296.0f)) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

double gps_degrees(float degrees, float minutes, float seconds, bool negative) {
    const double v = static_cast<double>(degrees) + static_cast<double>(minutes) / 60.0 +
                     static_cast<double>(seconds) / 3600.0;
    return negative ? -v : v;
}

}  // namespace raw_format

}  // namespace corlith::image
