#include "export/export_adapter.hpp"

#include <atomic>
#include <charconv>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "domain/image/source_metadata.hpp"
#include "domain/image/utf8.hpp"
#include "domain/name_template/name_template.hpp"
#include "export/encoders.hpp"
#include "export/output_file.hpp"

namespace corlith::adapters {

namespace {

namespace fs = std::filesystem;
using errors::IoError;
using ports::ExportError;
using ports::ExportOutcome;

constexpr std::uint32_t kMaxCandidates = 10000;

std::string display(const fs::path& p) { return image::utf8::repair(p.string()); }

std::string decimal(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::chrono::year_month_day local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

ExportError from_name_error(const name_template::DestinationNameError& e) {
    using Kind = name_template::DestinationNameError::Kind;
    if (e.kind == Kind::ReservedName) return ExportError::reserved_filename(e.message());
    return ExportError::empty_filename(e.message());
}

// Both paths resolved to their canonical form and equal; a path that cannot be resolved (the
// target does not exist yet) passes.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    return !ea && !eb && ca == cb;
}

std::expected<std::vector<std::uint8_t>, ExportError> checked(export_codec::Encoded encoded) {
    if (!encoded) return std::unexpected(ExportError::encoding(std::move(encoded.error())));
    return std::move(*encoded);
}

std::expected<std::vector<std::uint8_t>, ExportError> encode_view(const export_codec::Rgba8View& view, ports::ExportFormat format,
                                                                 std::uint8_t quality,
                                                                 const export_codec::FileMetadata& metadata = {});

// What an export of the source keeps of it: its EXIF, read when the file is about to be encoded.
export_codec::FileMetadata metadata_of(const std::optional<fs::path>& source) {
    export_codec::FileMetadata metadata;
    if (source) metadata.exif = image::read_source_exif(*source);
    return metadata;
}

using Encode = std::function<std::expected<std::vector<std::uint8_t>, ExportError>()>;

// Name, collision policy and source check, then `encode`, then the atomic write.
std::expected<ExportOutcome, ExportError> export_encoded(const Encode& encode, const std::optional<fs::path>& source,
                                                         const fs::path& destination, const ports::ExportOptions& options);

std::expected<ExportOutcome, ExportError> export_view(const export_codec::Rgba8View& view, const std::optional<fs::path>& source,
                                                      const fs::path& destination, const ports::ExportOptions& options) {
    return export_encoded([&] { return encode_view(view, options.format, options.quality, metadata_of(source)); }, source,
                          destination, options);
}

fs::path destination_of(image::ImageId id, const fs::path& folder, ports::ExportFormat format) {
    return folder / ("img_" + decimal(id) + "." + std::string(default_extension(format)));
}

}  // namespace

std::string_view default_extension(ports::ExportFormat format) {
    switch (format) {
        case ports::ExportFormat::Jpeg: return "jpg";
        case ports::ExportFormat::Png: return "png";
        case ports::ExportFormat::Tiff: return "tif";
        case ports::ExportFormat::Webp: return "webp";
    }
    return "jpg";
}

std::uint8_t float_to_byte(float v) { return export_codec::float_to_byte(v); }

std::expected<OutputTarget, ExportError> resolve_output_collision(const fs::path& path, ports::CollisionPolicy policy,
                                                                  std::uint32_t first_candidate) {
    using Policy = ports::CollisionPolicy;
    if (first_candidate == 0) {
        if (!export_file::path_taken(path)) return OutputTarget{OutputTarget::Kind::Write, path, 0};
        if (policy == Policy::Overwrite) return OutputTarget{OutputTarget::Kind::Write, path, 0};
        if (policy == Policy::Skip) return OutputTarget{OutputTarget::Kind::Skipped, path, 0};
        first_candidate = 1;
    }
    const std::string stem_bytes = path.stem().string();
    const std::string stem = image::utf8::is_valid(stem_bytes) ? stem_bytes : "file";
    const std::string ext_bytes = path.extension().string();
    const std::string ext = ext_bytes.size() > 1 && image::utf8::is_valid(ext_bytes) ? ext_bytes : "";
    for (std::uint32_t i = first_candidate; i <= kMaxCandidates; ++i) {
        const fs::path candidate = path.parent_path() / (stem + " (" + decimal(i) + ")" + ext);
        if (!export_file::path_taken(candidate)) return OutputTarget{OutputTarget::Kind::Write, candidate, i};
    }
    return std::unexpected(
        ExportError::io_error(IoError::with_text(std::make_error_code(std::errc::file_exists), "no free file name")));
}

std::expected<std::vector<std::uint8_t>, ExportError> ExportAdapter::encode_rgba8(const ports::Rgba8Image& image,
                                                                                  ports::ExportFormat format,
                                                                                  std::uint8_t quality) {
    const std::size_t need = static_cast<std::size_t>(image.width) * image.height * 4;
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
    switch (format) {
        case ports::ExportFormat::Jpeg: return checked(export_codec::encode_jpeg(view, quality, metadata));
        case ports::ExportFormat::Png: return checked(export_codec::encode_png(view, metadata));
        case ports::ExportFormat::Tiff: return checked(export_codec::encode_tiff(view, metadata));
        case ports::ExportFormat::Webp: return checked(export_codec::encode_webp(view, metadata));
    }
    return std::unexpected(ExportError::encoding("unknown format"));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ExportError> ExportAdapter::encode_image(std::span<const float> pixels,
                                                                                  std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  ports::ExportFormat format,
                                                                                  std::uint8_t quality) const {
    const std::size_t need = static_cast<std::size_t>(width) * height * 4;
    if (pixels.size() != need) {
        return std::unexpected(ExportError::encoding("the pixel buffer holds " + decimal(pixels.size()) +
                                                     " values, expected " + decimal(need)));
    }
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
    return encode_view({nullptr, width, height, pixels.data()}, format, quality, metadata_of(source));
}

std::expected<std::vector<std::uint8_t>, ExportError> ExportAdapter::encode_rgba8_of(
    const ports::Rgba8Image& image, ports::ExportFormat format, std::uint8_t quality,
    const std::optional<fs::path>& source) const {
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
    const std::size_t need = static_cast<std::size_t>(width) * height * 4;
    if (pixels.size() != need) {
        return std::unexpected(ExportError::encoding("the pixel buffer holds " + decimal(pixels.size()) +
                                                     " values, expected " + decimal(need)));
    }
    return export_view({nullptr, width, height, pixels.data()}, source,
                       destination_of(id, destination_folder, options.format), options);
}

namespace {

// JPEG strips of the encoder's own height, each encoded as it comes and joined at the end: the file
// is the one encode_jpeg makes of the whole image.
class JpegStripWriter final : public ports::StripWriter {
public:
    JpegStripWriter(std::uint32_t width, std::uint32_t height, std::uint32_t strip_rows, const ports::ExportOptions& options)
        : width_(width), height_(height), strip_rows_(strip_rows), options_(options),
          parts_((height + strip_rows - 1) / strip_rows, export_codec::Encoded(std::unexpect, "a strip is missing")) {}

    std::uint32_t strip_rows() const override { return strip_rows_; }

    void add_strip(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8) override {
        const std::size_t k = first_row / strip_rows_;
        const bool whole = first_row % strip_rows_ == 0 && k < parts_.size() &&
                           count == std::min(strip_rows_, height_ - first_row) &&
                           rgba8.size() >= std::size_t{count} * width_ * 4;
        if (!whole) {
            failed_.store(true);
            return;
        }
        parts_[k] = export_codec::encode_jpeg_piece({rgba8.data(), width_, count, nullptr}, options_.quality);
    }

    std::expected<ExportOutcome, ExportError> write(image::ImageId id, const std::optional<fs::path>& source,
                                                    const fs::path& destination_folder) override {
        const Encode join = [&] { return encode(source); };
        return export_encoded(join, source, destination_of(id, destination_folder, options_.format), options_);
    }

    // The strips joined into one file; their parts go into it, so once only.
    std::expected<std::vector<std::uint8_t>, ExportError> encode(const std::optional<fs::path>& source) override {
        std::vector<std::vector<std::uint8_t>> bytes;
        bytes.reserve(parts_.size());
        for (export_codec::Encoded& part : parts_) {
            if (!part) return std::unexpected(ExportError::encoding(std::move(part.error())));
            bytes.push_back(std::move(*part));
        }
        auto joined = failed_.load() ? std::nullopt : export_codec::join_jpeg_strips(bytes, width_, height_, strip_rows_);
        if (!joined) return std::unexpected(ExportError::encoding("the strips do not make one file"));
        bytes = {};
        return export_codec::with_jpeg_metadata(std::move(*joined), width_, height_, metadata_of(source));
    }

private:
    std::uint32_t width_, height_, strip_rows_;
    ports::ExportOptions options_;
    // A strip not yet in reads as failed.
    std::vector<export_codec::Encoded> parts_;
    std::atomic<bool> failed_{false};
};

}  // namespace

std::unique_ptr<ports::StripWriter> ExportAdapter::begin_strips(std::uint32_t width, std::uint32_t height,
                                                                const ports::ExportOptions& options) const {
    if (options.format != ports::ExportFormat::Jpeg) return nullptr;
    const std::uint32_t rows = export_codec::jpeg_strip_rows(width, height);
    if (rows == 0 || rows >= height) return nullptr;
    return std::make_unique<JpegStripWriter>(width, height, rows, options);
}

void ExportAdapter::remove_stale_temporaries(const fs::path& folder) const {
    export_file::remove_stale_temporaries(folder);
}

std::expected<ExportOutcome, ExportError> ExportAdapter::export_to_destination(const ports::Rgba8Image& image,
                                                                               const std::optional<fs::path>& source,
                                                                               const fs::path& destination,
                                                                               const ports::ExportOptions& options) const {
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
    if (source && !source->stem().empty()) {
        image_name = image::utf8::repair(source->stem().string());
    } else if (!destination.stem().empty()) {
        image_name = image::utf8::repair(destination.stem().string());
    }
    const std::string stem = image::utf8::repair(destination.stem().string());
    const std::string dest_ext = destination.extension().string();
    const std::string extension =
        dest_ext.size() > 1 ? image::utf8::repair(dest_ext.substr(1)) : std::string(default_extension(options.format));
    const ports::NameTemplateContext context{image_name, local_today()};
    auto name = name_template::resolve_destination_name(stem, extension, options.filename_template, context);
    if (!name) return std::unexpected(from_name_error(name.error()));

    // 4-5: the target in the destination's folder, and the collision policy.
    const fs::path wanted = destination.parent_path() / *name;
    auto target = resolve_output_collision(wanted, options.collision_policy, 0);
    if (!target) return std::unexpected(target.error());
    if (target->kind == OutputTarget::Kind::Skipped) return ExportOutcome{ExportOutcome::Kind::Skipped, target->path};
    if (target->path.filename().empty()) {
        return std::unexpected(ExportError::invalid_settings("invalid output path: " + display(target->path)));
    }
    const auto overwrites_source = [&](const fs::path& p) { return source && same_file(*source, p); };
    if (overwrites_source(target->path)) return std::unexpected(ExportError::would_overwrite_source(display(target->path)));

    // 7: encode before anything is touched.
    auto bytes = encode();
    if (!bytes) return std::unexpected(bytes.error());

    // 8: write. Skip and AutoRename never replace a file that appeared since the check.
    const fs::path folder = target->path.parent_path().empty() ? fs::path(".") : target->path.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ExportError::io_error(IoError::from(ec)));
    const bool replace = options.collision_policy == ports::CollisionPolicy::Overwrite;
    for (;;) {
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
        target = resolve_output_collision(wanted, ports::CollisionPolicy::AutoRename, target->candidate + 1);
        if (!target) return std::unexpected(target.error());
        if (overwrites_source(target->path)) {
            return std::unexpected(ExportError::would_overwrite_source(display(target->path)));
        }
    }
}

}  // namespace

}  // namespace corlith::adapters
