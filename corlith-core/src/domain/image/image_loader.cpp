/*
 * Decodes source files to linear float RGBA, routed by lower-cased extension: camera RAW to
 * RawDecoder, the rest to the codec functions. The full, reduced, fitted and banded entry points
 * check first that the path can be looked at, and hand decoder errors and failed allocations back
 * as ImageError values. The full and reduced calls share decode, which fills in path, name, size,
 * working space and id once the pixels exist. Calls share the id counter and the loader's warning
 * sink, which reaches the codecs through a Source.
 */
#include "domain/image/image_loader.hpp"

#include <atomic>
#include <charconv>
#include <new>
#include <stdexcept>
#include <system_error>

#include "domain/image/codec.hpp"
#include "domain/image/orientation.hpp"
#include "domain/image/raw_decoder.hpp"
#include "domain/file_kind/file_kind.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::image {

namespace {

// One counter for the process; a failed decode never takes a number.
std::atomic<std::uint64_t> next_id{1};

// The lower-cased extension; empty when there is none or it is not valid UTF-8.
std::string routing_extension(const std::filesystem::path& path) {
    // A file without a usable extension therefore takes the codec route with an empty extension
    // instead of being refused here.
    return file_kind::lower_extension(path.native()).value_or(std::string());
}

std::string final_component(const std::filesystem::path& path) {
    const std::string& s = path.native();
    // "shots/a.jpg" gives "a.jpg"; a path ending in a slash gives an empty string, which
    // file_name_of replaces.
    const auto slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string file_name_of(const std::filesystem::path& path) {
    std::string name = final_component(path);
    // The name is kept as text in ImageInfo, so bytes that are not valid UTF-8 give "unknown"
    // rather than a repaired name.
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "unknown";
    return name;
}

// What keeps the path from being read at all, or nothing. A NUL would cut the path short in every
// file call below; a path that names nothing is FileNotFound; one that cannot be looked at (a loop
// of symbolic links, a folder without search permission) says so, with the path.
std::optional<ImageError> unreadable_path(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // The position reported is a byte offset counted from 0: 'a', NUL, 'b' reports 1.
    if (const auto at = bytes.find('\0'); at != std::string::npos) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, at).ptr;
        return ImageError::io("path contains a NUL character (U+0000) at position " + std::string(digits, end));
    }
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    // A missing file may show as an error code, as the not_found type, or as both, hence the two
    // tests. Only existence is settled here: a directory or a file without read permission passes
    // and is left to the decoder. Symbolic links are followed, so a dangling one counts as not
    // found.
    if (!ec && st.type() != std::filesystem::file_type::not_found) return std::nullopt;
    const std::string shown = text::repair_utf8(bytes);
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        return ImageError::file_not_found(shown);
    }
    // Upper and lower case ASCII letters lie 32 apart, so 'P' (80) becomes 'p' (112); a message
    // that starts with any other character stays as it is.
    std::string cause = ec.message();
    // The platform's description, as the middle of a sentence.
    if (!cause.empty() && cause.front() >= 'A' && cause.front() <= 'Z') cause.front() = static_cast<char>(cause.front() + 32);
    return ImageError::io(cause + ": " + shown);
}

// Leaves the path, name, sizes, working space and id of the info unset; decode fills them in for
// RAW and codec images alike.
std::expected<LoadedImage, ImageError> decode_raw(const std::filesystem::path& path) {
    auto decoder = RawDecoder::open(path);
    if (!decoder) return std::unexpected(ImageError::decode_failed(decoder.error().display()));
    const RawMetadata meta = decoder->read_metadata();
    // decode_rgb16 followed by raw_rgb16_to_rgba, in one pass without the 16-bit copy.
    auto rgb = decoder->decode_linear_rgba();
    if (!rgb) return std::unexpected(ImageError::decode_failed(rgb.error().display()));
    LoadedImage img;
    img.pixels = std::move(rgb->pixels);
    img.width = rgb->width;
    img.height = rgb->height;
    // Changes width and height along with the pixels: a 6000 x 4000 frame with orientation 6
    // becomes 4000 x 6000. decode copies the size into the info afterwards, so the info has the
    // upright one.
    orient_rgba(img.pixels, img.width, img.height, decoder->orientation());
    img.info.camera_make = meta.make;
    img.info.camera_model = meta.model;
    img.info.lens_make = meta.lens_make;
    img.info.lens_model = meta.lens_model;
    img.info.iso = meta.iso;
    img.info.aperture = meta.aperture;
    img.info.shutter_speed = meta.shutter_speed;
    img.info.focal_length = meta.focal_length;
    img.info.date_taken = meta.date_taken;
    img.info.gps_latitude = meta.gps_latitude;
    img.info.gps_longitude = meta.gps_longitude;
    img.info.bits_per_sample = meta.bits_per_sample;
    return img;
}

}  // namespace

std::vector<float> raw_rgb16_to_rgba(std::span<const std::uint16_t> samples) {
    // Integer division drops the incomplete group: 7 samples give 2 pixels, 8 floats. A sample of
    // 65535 becomes exactly 1.0.
    const std::size_t groups = samples.size() / 3;
    std::vector<float> out(groups * 4);
    const std::uint16_t* s = samples.data();
    float* d = out.data();
    for (std::size_t i = 0; i < groups; ++i, s += 3, d += 4) {
        d[0] = static_cast<float>(s[0]) / 65535.0f;
        d[1] = static_cast<float>(s[1]) / 65535.0f;
        d[2] = static_cast<float>(s[2]) / 65535.0f;
        d[3] = 1.0f;
    }
    return out;
}

std::span<const std::string_view> supported_image_extensions() { return file_kind::decodable_extensions(); }

bool is_raw_extension(std::string_view ext) { return file_kind::is_raw_extension(ext); }

std::optional<std::string> path_extension(const std::filesystem::path& path) {
    return file_kind::extension(path.native());
}

std::span<const std::string_view> ImageFileLoader::supported_extensions() const {
    return file_kind::decodable_extensions();
}

// Judges by the extension alone, in any letter case; a path without an extension is not supported.
bool ImageFileLoader::is_supported_image_path(const std::filesystem::path& path) const {
    const auto ext = file_kind::lower_extension(path.native());
    return ext && file_kind::is_decodable_extension(*ext);
}

std::expected<LoadedImage, ImageError> ImageFileLoader::decode_image_file(const std::filesystem::path& path) const {
    // An image the limits admit can still exceed the memory at hand; that is a failed decode too.
    try {
        return decode(path);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImageError::decode_failed("out of memory"));
    } catch (const std::length_error&) {
        // std::vector throws length_error, not bad_alloc, when asked for more elements than
        // max_size allows.
        return std::unexpected(ImageError::decode_failed("out of memory"));
    }
}

// A min_long_edge of 0 makes this the same as decode_image_file, since decode reads 0 as full
// size.
std::expected<LoadedImage, ImageError> ImageFileLoader::decode_image_reduced(const std::filesystem::path& path,
                                                                             std::uint32_t min_long_edge) const {
    try {
        return decode(path, min_long_edge);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImageError::decode_failed("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(ImageError::decode_failed("out of memory"));
    }
}

std::expected<std::optional<LoadedFits>, ImageError> ImageFileLoader::decode_image_fits(
    const std::filesystem::path& path, std::uint32_t min_long_edge, std::span<const std::uint32_t> edges) const {
    // Checked before the RAW test, so a missing RAW file is reported as an error and not as a
    // format that has no fits.
    if (auto problem = unreadable_path(path)) return std::unexpected(std::move(*problem));
    const std::string ext = routing_extension(path);
    if (is_raw_extension(ext)) return std::nullopt;
    // The repaired text is just the name passed with warnings; the file itself is opened through
    // the untouched path, whose bytes may not be valid UTF-8.
    const std::string name = text::repair_utf8(path.native());
    const codec::Source source{name, &warnings_};
    try {
        auto decoded = codec::decode_file_fits(path, ext, min_long_edge, edges, source);
        // Two layers are unwrapped: an error means the decode failed, while an empty optional
        // tells the caller to fall back to decode_image_reduced.
        if (!decoded) return std::unexpected(ImageError::decode_failed(std::move(decoded.error())));
        if (!*decoded) return std::nullopt;
        LoadedFits out;
        out.fits = std::move((*decoded)->fits);
        out.info.file_path = path;
        out.info.file_name = file_name_of(path);
        out.info.width = (*decoded)->full_width;
        out.info.height = (*decoded)->full_height;
        out.info.working_space = WorkingSpace::Srgb;
        // Relaxed order is enough, because ids need only be distinct and no other data is
        // published through the counter.
        out.id = next_id.fetch_add(1, std::memory_order_relaxed);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImageError::decode_failed("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(ImageError::decode_failed("out of memory"));
    }
}

// Hands over pixels alone: no ImageInfo is made and no id is taken, whichever way it ends.
std::expected<bool, ImageError> ImageFileLoader::decode_image_bands(const std::filesystem::path& path,
                                                                   codec::BandSink& sink) const {
    if (auto problem = unreadable_path(path)) return std::unexpected(std::move(*problem));
    const std::string ext = routing_extension(path);
    if (is_raw_extension(ext)) return false;
    const std::string name = text::repair_utf8(path.native());
    const codec::Source source{name, &warnings_};
    try {
        auto done = codec::decode_file_bands(path, ext, sink, source);
        if (!done) return std::unexpected(ImageError::decode_failed(std::move(done.error())));
        return *done;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImageError::decode_failed("out of memory"));
    } catch (const std::length_error&) {
        return std::unexpected(ImageError::decode_failed("out of memory"));
    }
}

// Allocation failures leave here as exceptions; decode_image_file and decode_image_reduced catch
// them, so a new caller has to do the same.
std::expected<LoadedImage, ImageError> ImageFileLoader::decode(const std::filesystem::path& path,
                                                               std::uint32_t min_long_edge) const {
    if (auto problem = unreadable_path(path)) return std::unexpected(std::move(*problem));

    const std::string ext = routing_extension(path);
    std::expected<LoadedImage, ImageError> result;
    if (is_raw_extension(ext)) {
        result = decode_raw(path);
    } else {
        const std::string name = text::repair_utf8(path.native());
        const codec::Source source{name, &warnings_};
        LoadedImage img;
        if (min_long_edge == 0) {
            auto decoded = codec::decode_file(path, ext, source);
            if (!decoded) return std::unexpected(ImageError::decode_failed(std::move(decoded.error())));
            img.pixels = std::move(decoded->pixels);
            img.width = img.info.width = decoded->width;
            img.height = img.info.height = decoded->height;
        } else {
            auto decoded = codec::decode_file_reduced(path, ext, min_long_edge, source);
            if (!decoded) return std::unexpected(ImageError::decode_failed(std::move(decoded.error())));
            img.pixels = std::move(decoded->image.pixels);
            img.width = decoded->image.width;
            img.height = decoded->image.height;
            img.info.width = decoded->full_width;
            img.info.height = decoded->full_height;
            // Decided by comparing sizes, not by what was asked for: 1500 x 1000 pixels from a
            // 6000 x 4000 file are reduced, while a format decoded whole has equal sizes and stays
            // false.
            img.reduced = img.width != img.info.width || img.height != img.info.height;
        }
        result = std::move(img);
    }
    if (!result) return result;
    result->info.file_path = path;
    result->info.file_name = file_name_of(path);
    // For RAW images this is where the info first gets its size. A reduced image must be skipped,
    // or its 1500 x 1000 would overwrite the full 6000 x 4000.
    if (!result->reduced) {
        result->info.width = result->width;
        result->info.height = result->height;
    }
    result->info.working_space = WorkingSpace::Srgb;
    result->channels = 4;
    result->id = next_id.fetch_add(1, std::memory_order_relaxed);
    return result;
}

}  // namespace corlith::image
