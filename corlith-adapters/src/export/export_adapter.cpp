/*
 * Turns rendered RGBA pixels, given as bytes or as floats, into encoded images in memory or into
 * files on disk. The in-memory calls check the buffer's size and pass a non-owning view to the
 * encoder for the format. The calls that write a file end in export_encoded, which settles the
 * name, the collision policy and the source check before it asks for the encoded bytes, so a
 * skipped or refused export costs no encoding. Large images can also come in strips: begin_strips
 * gives a writer or null, add_strip takes the rows in any order, and write, once they are all in,
 * joins them and follows the same path to disk.
 */
#include "export/export_adapter.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <charconv>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "domain/image/source_metadata.hpp"
#include "domain/image/srgb.hpp"
#include "domain/name_template/name_template.hpp"
#include "domain/text/utf8.hpp"
#include "export/encoders.hpp"
#include "export/output_file.hpp"

namespace corlith::adapters {

namespace {

namespace fs = std::filesystem;
using errors::IoError;
using ports::ExportError;
using ports::ExportOutcome;

// The highest number tried in a name like "photo (N).jpg", itself included; past it the export
// fails with file_exists instead of searching on.
constexpr std::uint32_t kMaxCandidates = 10000;

// For messages: the repaired text may differ from the path's real bytes, so it must not be used to
// open a file.
std::string display(const fs::path& p) { return text::repair_utf8(p.string()); }

std::string decimal(std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no check. It writes no terminating zero, hence the string is built from the two
    // pointers.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::chrono::year_month_day local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own struct, where localtime would share one between threads.
    // Its year counts from 1900 and its month from 0: tm_year 124 and tm_mon 2 become March 2024.
    localtime_r(&now, &tm);
    return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

ExportError from_name_error(const name_template::DestinationNameError& e) {
    using Kind = name_template::DestinationNameError::Kind;
    // Any kind other than ReservedName is reported as an empty filename; the original message goes
    // along in both cases.
    if (e.kind == Kind::ReservedName) return ExportError::reserved_filename(e.message());
    return ExportError::empty_filename(e.message());
}

// Both paths resolved to their canonical form and equal; a path that cannot be resolved (the
// target does not exist yet) passes.
bool same_file(const fs::path& a, const fs::path& b) {
    // The error_code overloads keep a missing or unreadable path from throwing; either error makes
    // the answer false.
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    return !ea && !eb && ca == cb;
}

std::expected<std::vector<std::uint8_t>, ExportError> checked(export_codec::Encoded encoded) {
    if (!encoded) return std::unexpected(ExportError::encoding(std::move(encoded.error())));
    return std::move(*encoded);
}

// Declared ahead because export_view calls it before its definition. The default argument stands
// here and cannot be repeated there; it means no EXIF, with the pixels still marked sRGB.
std::expected<std::vector<std::uint8_t>, ExportError> encode_view(const export_codec::Rgba8View& view, ports::ExportFormat format,
                                                                 std::uint8_t quality,
                                                                 const export_codec::FileMetadata& metadata = {});

// What an export of the source keeps of it: its EXIF, read when the file is about to be encoded.
export_codec::FileMetadata metadata_of(const std::optional<fs::path>& source) {
    export_codec::FileMetadata metadata;
    // Without a source the EXIF stays empty, while the sRGB mark keeps its default of true.
    if (source) metadata.exif = image::read_source_exif(*source);
    return metadata;
}

using Encode = std::function<std::expected<std::vector<std::uint8_t>, ExportError>()>;

// Name, collision policy and source check, then `encode`, then the atomic write.
std::expected<ExportOutcome, ExportError> export_encoded(const Encode& encode, const std::optional<fs::path>& source,
                                                         const fs::path& destination, const ports::ExportOptions& options);

std::expected<ExportOutcome, ExportError> export_view(const export_codec::Rgba8View& view, const std::optional<fs::path>& source,
                                                      const fs::path& destination, const ports::ExportOptions& options) {
    // The EXIF is read inside the lambda, so not before export_encoded has passed the collision
    // and source checks. Capturing by reference is sound because the lambda is called before
    // export_encoded returns.
    return export_encoded([&] { return encode_view(view, options.format, options.quality, metadata_of(source)); }, source,
                          destination, options);
}

// Id 42 as PNG gives "img_42.png" in the folder. This is a starting point: export_encoded still
// puts the stem through the filename template.
fs::path destination_of(image::ImageId id, const fs::path& folder, ports::ExportFormat format) {
    return folder / ("img_" + decimal(id) + "." + std::string(default_extension(format)));
}

}  // namespace

// Without the dot, which callers add themselves. The return after the switch covers a value
// outside the enum.
std::string_view default_extension(ports::ExportFormat format) {
    switch (format) {
        case ports::ExportFormat::Jpeg: return "jpg";
        case ports::ExportFormat::Png: return "png";
        case ports::ExportFormat::Tiff: return "tif";
        case ports::ExportFormat::Webp: return "webp";
    }
    return "jpg";
}

// Uses the conversion the encoders use, so a value shown elsewhere as a byte agrees with the file:
// 0.5 gives 127.5 and, the fraction cut off, 127.
std::uint8_t float_to_byte(float v) { return image::unit_to_u8(v); }

// With first_candidate 0 the path itself is tried first and the policy decides what a taken one
// means. Any other value goes straight to the numbered names, whatever the policy, which is how
// export_encoded continues after losing a name. The answer holds for the moment of the check;
// nothing is reserved on disk.
std::expected<OutputTarget, ExportError> resolve_output_collision(const fs::path& path, ports::CollisionPolicy policy,
                                                                  std::uint32_t first_candidate) {
    using Policy = ports::CollisionPolicy;
    if (first_candidate == 0) {
        if (!export_file::path_taken(path)) return OutputTarget{OutputTarget::Kind::Write, path, 0};
        if (policy == Policy::Overwrite) return OutputTarget{OutputTarget::Kind::Write, path, 0};
        if (policy == Policy::Skip) return OutputTarget{OutputTarget::Kind::Skipped, path, 0};
        // AutoRename arrives here: the plain name is taken, so numbering starts at " (1)".
        first_candidate = 1;
    }
    // The number goes before the last extension: "photo.tar.gz" becomes "photo.tar (1).gz".
    const std::string stem_bytes = path.stem().string();
    // A stem that is not valid UTF-8 is replaced whole, not repaired, so numbered names are built
    // from valid text.
    const std::string stem = text::is_valid_utf8(stem_bytes) ? stem_bytes : "file";
    const std::string ext_bytes = path.extension().string();
    // A lone dot counts as no extension: "a." leads to "a (1)". An extension that is not valid
    // UTF-8 is dropped.
    const std::string ext = ext_bytes.size() > 1 && text::is_valid_utf8(ext_bytes) ? ext_bytes : "";
    for (std::uint32_t i = first_candidate; i <= kMaxCandidates; ++i) {
        const fs::path candidate = path.parent_path() / (stem + " (" + decimal(i) + ")" + ext);
        // The number is returned with the path so that the caller can resume at the next one.
        if (!export_file::path_taken(candidate)) return OutputTarget{OutputTarget::Kind::Write, candidate, i};
    }
    return std::unexpected(
        ExportError::io_error(IoError::with_text(std::make_error_code(std::errc::file_exists), "no free file name")));
}

std::expected<std::vector<std::uint8_t>, ExportError> ExportAdapter::encode_rgba8(const ports::Rgba8Image& image,
                                                                                  ports::ExportFormat format,
                                                                                  std::uint8_t quality) {
    // Widened before multiplying, as 32 bits would wrap: 40000 x 40000 x 4 is 6.4 billion. The
    // view holds a pointer without a length, so the size has to be checked here.
    const std::size_t need = static_cast<std::size_t>(image.width) * image.height * 4;
    // A longer buffer is accepted and its tail ignored, whereas the float calls demand the exact
    // size.
    if (image.pixels.size() < need) {
        return std::unexpected(ExportError::encoding("the image holds " + decimal(image.pixels.size()) +
                                                     " bytes, expected " + decimal(need)));
    }
    return encode_view({image.pixels.data(), image.width, image.height, nullptr}, format, quality);
}

namespace {

std::expected<std::vector<std::uint8_t>, ExportError> encode_view(const export_codec::Rgba8View& view, ports::ExportFormat format,
                                                                 std::uint8_t quality,
                                                                 const export_codec::FileMetadata& metadata) {
    // Quality matters to JPEG alone; the other encoders do not take it.
    switch (format) {
        case ports::ExportFormat::Jpeg: return checked(export_codec::encode_jpeg(view, quality, metadata));
        case ports::ExportFormat::Png: return checked(export_codec::encode_png(view, metadata));
        case ports::ExportFormat::Tiff: return checked(export_codec::encode_tiff(view, metadata));
        case ports::ExportFormat::Webp: return checked(export_codec::encode_webp(view, metadata));
    }
    // A value outside the enum is an error here, unlike in default_extension, which falls back to
    // "jpg".
    return std::unexpected(ExportError::encoding("unknown format"));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ExportError> ExportAdapter::encode_image(std::span<const float> pixels,
                                                                                  std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  ports::ExportFormat format,
                                                                                  std::uint8_t quality) const {
    const std::size_t need = static_cast<std::size_t>(width) * height * 4;
    // Exact match, counted in floats and not bytes: a 2 x 2 image needs 16 values.
    if (pixels.size() != need) {
        return std::unexpected(ExportError::encoding("the pixel buffer holds " + decimal(pixels.size()) +
                                                     " values, expected " + decimal(need)));
    }
    // The byte pointer is null, which tells the encoder to read the floats and convert them
    // itself.
    return encode_view({nullptr, width, height, pixels.data()}, format, quality);
}

std::expected<std::vector<std::uint8_t>, ExportError> ExportAdapter::encode_image_of(std::span<const float> pixels,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     ports::ExportFormat format,
                                                                                     std::uint8_t quality,
                                                                                     const fs::path& source) const {
    const std::size_t need = static_cast<std::size_t>(width) * height * 4;
    if (pixels.size() != need) {
        return std::unexpected(ExportError::encoding("the pixel buffer holds " + decimal(pixels.size()) +
                                                     " values, expected " + decimal(need)));
    }
    // The arguments are evaluated first, so the source's EXIF is read before encoding starts, and
    // not at all when the size check has failed.
    return encode_view({nullptr, width, height, pixels.data()}, format, quality, metadata_of(source));
}

std::expected<std::vector<std::uint8_t>, ExportError> ExportAdapter::encode_rgba8_of(
    const ports::Rgba8Image& image, ports::ExportFormat format, std::uint8_t quality,
    const std::optional<fs::path>& source) const {
    // The same size rule as encode_rgba8; what differs is that a source, when given, lends its
    // EXIF to the result.
    const std::size_t need = static_cast<std::size_t>(image.width) * image.height * 4;
    if (image.pixels.size() < need) {
        return std::unexpected(ExportError::encoding("the image holds " + decimal(image.pixels.size()) +
                                                     " bytes, expected " + decimal(need)));
    }
    return encode_view({image.pixels.data(), image.width, image.height, nullptr}, format, quality, metadata_of(source));
}

std::expected<ExportOutcome, ExportError> ExportAdapter::write_rgba8_image(
    image::ImageId id, const ports::Rgba8Image& image, const std::optional<fs::path>& source,
    const fs::path& destination_folder, const ports::ExportOptions& options) const {
    // Bytes go to the encoder as they are: byte / 255 and back with truncation is exact.
    return export_to_destination(image, source, destination_of(id, destination_folder, options.format), options);
}

std::expected<ExportOutcome, ExportError> ExportAdapter::write_render(image::ImageId id, std::span<const float> pixels,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      const std::optional<fs::path>& source,
                                                                      const fs::path& destination_folder,
                                                                      const ports::ExportOptions& options) const {
    // Checked before any name is worked out, so a wrong buffer fails without touching the disk.
    const std::size_t need = static_cast<std::size_t>(width) * height * 4;
    if (pixels.size() != need) {
        return std::unexpected(ExportError::encoding("the pixel buffer holds " + decimal(pixels.size()) +
                                                     " values, expected " + decimal(need)));
    }
    return export_view({nullptr, width, height, pixels.data()}, source,
                       destination_of(id, destination_folder, options.format), options);
}

namespace {

// What every strip writer does alike: it checks each strip is one of its own, whole, and writes
// the file its encode gives as write_rgba8_image writes the whole image's.
class Strips : public ports::StripWriter {
public:
    // The count is rounded up: 1000 rows in strips of 256 give (1000 + 255) / 256 = 4, the last
    // strip holding 232 rows. strip_rows must not be 0, as it divides here and in strip_of.
    Strips(std::uint32_t width, std::uint32_t height, std::uint32_t strip_rows, const ports::ExportOptions& options)
        : width_(width), height_(height), strip_rows_(strip_rows), count_((height + strip_rows - 1) / strip_rows),
          options_(options) {}

    std::uint32_t strip_rows() const override { return strip_rows_; }

    std::expected<ExportOutcome, ExportError> write(image::ImageId id, const std::optional<fs::path>& source,
                                                    const fs::path& destination_folder) override {
        // encode is the derived writer's, run by export_encoded once the target is settled. It
        // uses up the strips, so write can succeed once; the add_strip calls must have finished
        // before it.
        const Encode whole = [&] { return encode(source); };
        return export_encoded(whole, source, destination_of(id, destination_folder, options_.format), options_);
    }

protected:
    // The strip's number, when the rows are one whole strip; otherwise none, and the file fails.
    std::optional<std::size_t> strip_of(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8) {
        // With 1000 rows in strips of 256, first_row 768 is strip 3 and must come with exactly 232
        // rows. The order of the tests matters: an aligned first_row with k below count_ lies
        // under height_, so the subtraction after it cannot wrap.
        const std::size_t k = first_row / strip_rows_;
        const bool whole = first_row % strip_rows_ == 0 && k < count_ && count == std::min(strip_rows_, height_ - first_row) &&
                           rgba8.size() >= std::size_t{count} * width_ * 4;
        if (!whole) {
            // add_strip returns nothing, so a refused strip is remembered here and reported when
            // the file is encoded.
            failed_.store(true);
            return std::nullopt;
        }
        return k;
    }
    bool failed() const { return failed_.load(); }

    std::uint32_t width_, height_, strip_rows_;
    std::size_t count_;
    ports::ExportOptions options_;

private:
    // Atomic because strips may come in from several threads. Nothing sets it back: one bad strip
    // spoils the file even if a good one follows.
    std::atomic<bool> failed_{false};
};

// JPEG strips of the encoder's own height, each encoded as it comes and joined at the end: the file
// is the one encode_jpeg makes of the whole image.
class JpegStripWriter final : public Strips {
public:
    // Each slot starts as an error, so a strip that never came is reported like one that failed to
    // encode, with no separate record. The base is built first, which makes count_ usable here.
    JpegStripWriter(std::uint32_t width, std::uint32_t height, std::uint32_t strip_rows, const ports::ExportOptions& options)
        : Strips(width, height, strip_rows, options),
          parts_(count_, export_codec::Encoded(std::unexpect, "a strip is missing")) {}

    void add_strip(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8) override {
        if (const auto k = strip_of(first_row, count, rgba8)) {
            // The vector keeps its size and each strip has its own slot, so different strips can
            // be encoded at once without a lock.
            parts_[*k] = export_codec::encode_jpeg_piece({rgba8.data(), width_, count, nullptr}, options_.quality);
        }
    }

    // The strips joined into one file; their parts go into it, so once only.
    std::expected<std::vector<std::uint8_t>, ExportError> encode(const std::optional<fs::path>& source) override {
        std::vector<std::vector<std::uint8_t>> bytes;
        bytes.reserve(parts_.size());
        for (export_codec::Encoded& part : parts_) {
            // The topmost missing or failed strip decides the message. Strips above it have been
            // moved out by then, so a second call cannot recover them.
            if (!part) return std::unexpected(ExportError::encoding(std::move(part.error())));
            bytes.push_back(std::move(*part));
        }
        auto joined = failed() ? std::nullopt : export_codec::join_jpeg_strips(bytes, width_, height_, strip_rows_);
        if (!joined) return std::unexpected(ExportError::encoding("the strips do not make one file"));
        // The joined file has its own copy of these bytes; freeing the strips before the metadata
        // goes in lowers the memory peak.
        bytes = {};
        return export_codec::with_jpeg_metadata(std::move(*joined), width_, height_, metadata_of(source));
    }

private:
    // A strip not yet in reads as failed.
    std::vector<export_codec::Encoded> parts_;
};

// PNG strips filtered and deflated as they come, on the caller's thread, and held compressed until
// they are joined into one stream: the file decodes to the pixels encode_png's does.
class PngStripWriter final : public Strips {
public:
    PngStripWriter(std::uint32_t width, std::uint32_t height, std::uint32_t strip_rows, const ports::ExportOptions& options)
        : Strips(width, height, strip_rows, options), parts_(count_) {}

    void add_strip(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8) override {
        if (const auto k = strip_of(first_row, count, rgba8)) {
            // First and last come from the strip's position, not from the order of arrival: of 4
            // strips, number 3 is the last. An image of one strip is both.
            parts_[*k] = export_codec::deflate_png_strip(rgba8.data(), width_, count, *k == 0, *k + 1 == count_);
        }
    }

    // Once only: the strips are let go as they go into the file.
    std::expected<std::vector<std::uint8_t>, ExportError> encode(const std::optional<fs::path>& source) override {
        // The joining could not notice this by itself in each case: a strip past the image's end
        // is refused yet leaves no slot empty.
        if (failed()) return std::unexpected(ExportError::encoding("the strips do not make one file"));
        return checked(export_codec::join_png_strips(width_, height_, parts_, metadata_of(source)));
    }

private:
    // A strip not yet in has no chunk, which the joining refuses.
    std::vector<export_codec::PngStrip> parts_;
};

// TIFF strips copied as they come to their place in the file, which is uncompressed: the rest of
// the file (encode_tiff's, byte for byte) goes around them at the end.
class TiffStripWriter final : public Strips {
public:
    TiffStripWriter(std::uint32_t width, std::uint32_t height, std::uint32_t strip_rows, const ports::ExportOptions& options)
        : Strips(width, height, strip_rows, options), arrived_(count_, 0) {
        const std::size_t pixels = std::size_t{width} * height * 4;
        // Room for the directories too (they go after the pixels), the pages faulted in off this
        // thread; only a large EXIF block would make the file move.
        export_file::reserve_bytes(file_, export_codec::kTiffPixelsAt + pixels + (std::size_t{1} << 20));
        // At full size from the start, so the buffer does not move while strips are copied into
        // it.
        file_.resize(export_codec::kTiffPixelsAt + pixels);
    }

    void add_strip(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8) override {
        if (const auto k = strip_of(first_row, count, rgba8)) {
            const std::size_t stride = std::size_t{width_} * 4;
            // At width 1000 a row is 4000 bytes, so row 64 lands at 8 + 64 * 4000 = 256008.
            // strip_of has made sure the source holds count * stride bytes and that the range ends
            // within the pixels. Different strips cover separate ranges.
            std::memcpy(file_.data() + export_codec::kTiffPixelsAt + first_row * stride, rgba8.data(), count * stride);
            // Set after the copy. Whole bytes are used because the packed bits of a vector<bool>
            // could not be written by several threads at once.
            arrived_[*k] = 1;
        }
    }

    // Once only: the pixels' buffer becomes the file.
    std::expected<std::vector<std::uint8_t>, ExportError> encode(const std::optional<fs::path>& source) override {
        const bool all = std::all_of(arrived_.begin(), arrived_.end(), [](std::uint8_t a) { return a != 0; });
        // A missing strip would otherwise go out as zeroed pixels without any error. The size test
        // catches a second call: by then the buffer has been moved away, while the arrival marks
        // are still set.
        if (failed() || !all || file_.size() != export_codec::kTiffPixelsAt + std::size_t{width_} * height_ * 4) {
            return std::unexpected(ExportError::encoding("the strips do not make one file"));
        }
        auto frame = checked(export_codec::tiff_frame(width_, height_, metadata_of(source)));
        if (!frame) return frame;
        // The frame is the file without its pixels: its first 8 bytes go into the room left at the
        // front, and the rest goes after the last row.
        std::copy_n(frame->begin(), export_codec::kTiffPixelsAt, file_.begin());
        file_.insert(file_.end(), frame->begin() + export_codec::kTiffPixelsAt, frame->end());
        // file_ is a member, so without the move the whole file would be copied.
        return std::move(file_);
    }

private:
    // Laid out as the finished file: room for the header, then the pixels; encode appends what
    // follows them.
    std::vector<std::uint8_t> file_;
    // Strips in; each has its own element, set by one thread.
    std::vector<std::uint8_t> arrived_;
};

}  // namespace

// Null means that this size or format is not written in strips, and the caller has to export the
// image whole. Otherwise the caller owns the writer and must cut the image by its strip_rows().
std::unique_ptr<ports::StripWriter> ExportAdapter::begin_strips(std::uint32_t width, std::uint32_t height,
                                                                const ports::ExportOptions& options) const {
    if (width == 0 || height == 0) return nullptr;
    switch (options.format) {
        case ports::ExportFormat::Jpeg: {
            const std::uint32_t rows = export_codec::jpeg_strip_rows(width, height);
            // With 0, or a strip as tall as the image, there is nothing to join: 500 rows with a
            // strip height of 512 give null.
            if (rows == 0 || rows >= height) return nullptr;
            return std::make_unique<JpegStripWriter>(width, height, rows, options);
        }
        case ports::ExportFormat::Png:
            return std::make_unique<PngStripWriter>(width, height, export_codec::png_strip_rows(width, height), options);
        case ports::ExportFormat::Tiff:
            if (!export_codec::tiff_in_strips(width, height)) return nullptr;
            return std::make_unique<TiffStripWriter>(width, height, export_codec::tiff_strip_rows(width, height), options);
        case ports::ExportFormat::Webp: return nullptr;
    }
    return nullptr;
}

void ExportAdapter::remove_stale_temporaries(const fs::path& folder) const {
    export_file::remove_stale_temporaries(folder);
}

std::expected<ExportOutcome, ExportError> ExportAdapter::export_to_destination(const ports::Rgba8Image& image,
                                                                               const std::optional<fs::path>& source,
                                                                               const fs::path& destination,
                                                                               const ports::ExportOptions& options) const {
    // Checked here since write_rgba8_image passes its image on without a check of its own.
    const std::size_t need = static_cast<std::size_t>(image.width) * image.height * 4;
    if (image.pixels.size() < need) {
        return std::unexpected(ExportError::encoding("the image holds " + decimal(image.pixels.size()) +
                                                     " bytes, expected " + decimal(need)));
    }
    return export_view({image.pixels.data(), image.width, image.height, nullptr}, source, destination, options);
}

namespace {

std::expected<ExportOutcome, ExportError> export_encoded(const Encode& encode, const std::optional<fs::path>& source,
                                                         const fs::path& destination, const ports::ExportOptions& options) {
    // 1-3: the name from the template.
    std::string image_name;
    // The template's image name comes from the source file if there is one, otherwise from the
    // destination, and stays empty if neither has a stem.
    if (source && !source->stem().empty()) {
        image_name = text::repair_utf8(source->stem().string());
    } else if (!destination.stem().empty()) {
        image_name = text::repair_utf8(destination.stem().string());
    }
    const std::string stem = text::repair_utf8(destination.stem().string());
    const std::string dest_ext = destination.extension().string();
    // The destination's own extension wins, without its dot; the format's is used when there is
    // none or just a dot.
    const std::string extension =
        dest_ext.size() > 1 ? text::repair_utf8(dest_ext.substr(1)) : std::string(default_extension(options.format));
    const ports::NameTemplateContext context{image_name, local_today()};
    auto name = name_template::resolve_destination_name(stem, extension, options.filename_template, context);
    if (!name) return std::unexpected(from_name_error(name.error()));

    // 4-5: the target in the destination's folder, and the collision policy.
    const fs::path wanted = destination.parent_path() / *name;
    auto target = resolve_output_collision(wanted, options.collision_policy, 0);
    if (!target) return std::unexpected(target.error());
    // Skipping ends here, before the image is encoded or a folder created.
    if (target->kind == OutputTarget::Kind::Skipped) return ExportOutcome{ExportOutcome::Kind::Skipped, target->path};
    if (target->path.filename().empty()) {
        return std::unexpected(ExportError::invalid_settings("invalid output path: " + display(target->path)));
    }
    // Asked whatever the policy, though it matters most for Overwrite, where the target may exist
    // and be the source. Without a source it is false.
    const auto overwrites_source = [&](const fs::path& p) { return source && same_file(*source, p); };
    if (overwrites_source(target->path)) return std::unexpected(ExportError::would_overwrite_source(display(target->path)));

    // 7: encode before anything is touched.
    auto bytes = encode();
    if (!bytes) return std::unexpected(bytes.error());

    // 8: write. Skip and AutoRename never replace a file that appeared since the check.
    const fs::path folder = target->path.parent_path().empty() ? fs::path(".") : target->path.parent_path();
    std::error_code ec;
    // A folder that already exists is not an error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ExportError::io_error(IoError::from(ec)));
    const bool replace = options.collision_policy == ports::CollisionPolicy::Overwrite;
    // Each round tries one name with the same encoded bytes. The candidate number grows every
    // time, so the loop ends at the latest when resolve_output_collision runs past its limit.
    for (;;) {
        // Recorded before the write, and again for each new name, so the record is in place before
        // a file of that name appears. A refusal stops the export.
        if (options.placement && !options.placement->record(target->path.filename().string())) {
            return std::unexpected(ExportError::io_error(IoError::with_text(
                std::make_error_code(std::errc::operation_canceled), "the file's name could not be recorded")));
        }
        auto placed = export_file::write_file_atomically(target->path, *bytes, replace);
        if (!placed) return std::unexpected(ExportError::io_error(IoError::from(placed.error())));
        if (*placed == export_file::Placed::Written) return ExportOutcome{ExportOutcome::Kind::Written, target->path};
        if (options.collision_policy == ports::CollisionPolicy::Skip) {
            return ExportOutcome{ExportOutcome::Kind::Skipped, target->path};
        }
        // If "a.jpg" was free at the check but taken at the write, candidate is 0 and the search
        // resumes at "a (1).jpg"; if that is lost too, at "a (2).jpg".
        target = resolve_output_collision(wanted, ports::CollisionPolicy::AutoRename, target->candidate + 1);
        if (!target) return std::unexpected(target.error());
        // The target has changed, so the earlier check against the source no longer covers it.
        if (overwrites_source(target->path)) {
            return std::unexpected(ExportError::would_overwrite_source(display(target->path)));
        }
    }
}

}  // namespace

}  // namespace corlith::adapters
