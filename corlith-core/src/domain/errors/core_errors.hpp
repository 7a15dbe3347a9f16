// The error enumerations the core's ports and services share, each with its fixed display texts.
//
// A variant with a cause displays as its prefix (ending in ": ") followed by the cause's own text;
// a variant without one as its fixed text. The letter case of the prefixes differs between
// enumerations and is kept as it is. Causes stay inside the value until it is shown, so callers can
// look at the variant first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "domain/errors/io_error.hpp"
#include "domain/errors/job_error.hpp"

namespace corlith::errors {

// The image loader.
struct ImageError {
    enum class Kind : std::uint8_t { FileNotFound, UnsupportedFormat, DecodeFailed, Io };

    Kind kind;
    std::string text;

    static ImageError file_not_found(std::string path) { return {Kind::FileNotFound, std::move(path)}; }
    static ImageError unsupported_format(std::string t) { return {Kind::UnsupportedFormat, std::move(t)}; }
    static ImageError decode_failed(std::string cause) { return {Kind::DecodeFailed, std::move(cause)}; }
    static ImageError io(std::string cause) { return {Kind::Io, std::move(cause)}; }

    // "File not found: ", "Unsupported format: ", "Decode failed: " or "IO error: " and the text.
    std::string display() const;

    bool operator==(const ImageError&) const = default;
};

// The fixed prefix of each kind.
std::string_view image_error_prefix(ImageError::Kind kind);

// The loader of stored settings text.
struct SettingsLoadError {
    enum class Kind : std::uint8_t { InvalidJson, UnsupportedVersion, UnexpectedShape };

    // The highest settings schema version this build reads.
    static constexpr std::uint32_t supported_version = 1;

    Kind kind = Kind::InvalidJson;
    std::string detail;         // InvalidJson: the reader's text; UnexpectedShape: the shape's text
    std::uint32_t version = 0;  // UnsupportedVersion

    static SettingsLoadError invalid_json(std::string detail) { return {Kind::InvalidJson, std::move(detail), 0}; }
    static SettingsLoadError unsupported_version(std::uint32_t version) {
        return {Kind::UnsupportedVersion, {}, version};
    }
    static SettingsLoadError unexpected_shape(std::string detail) {
        return {Kind::UnexpectedShape, std::move(detail), 0};
    }

    // "Invalid settings JSON: ...", "Unsupported schema version N (this build supports up to 1)",
    // "Unexpected settings shape: ...".
    std::string display() const;
    // The same text, under the name older callers use.
    std::string message() const { return display(); }

    bool operator==(const SettingsLoadError&) const = default;
};

// Every catalog operation, and opening the catalog. Stored settings that cannot be read or
// written arrive as Database.
struct CatalogError {
    enum class Kind : std::uint8_t { Database, NotFound, Io };

    Kind kind;
    std::string text;    // Database and NotFound
    std::error_code io;  // Io

    static CatalogError database(std::string t) { return {Kind::Database, std::move(t), {}}; }
    static CatalogError not_found(std::string t) { return {Kind::NotFound, std::move(t), {}}; }
    static CatalogError io_error(std::error_code ec) { return {Kind::Io, {}, ec}; }

    // "Database error: ", "Not found: " or "IO error: " followed by the payload.
    std::string display() const;

    bool operator==(const CatalogError&) const = default;
};

// The fixed prefix of each kind.
std::string_view catalog_error_prefix(CatalogError::Kind kind);

// The preset store.
struct PresetStoreError {
    enum class Kind : std::uint8_t { Database, NotFound };

    Kind kind;
    std::string text;

    static PresetStoreError database(std::string t) { return {Kind::Database, std::move(t)}; }
    static PresetStoreError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }

    // "Database error: " or "Not found: " followed by the text.
    std::string display() const;

    bool operator==(const PresetStoreError&) const = default;
};

// The fixed prefix of each kind.
std::string_view preset_store_error_prefix(PresetStoreError::Kind kind);

// Converting edit settings to and from XMP.
struct XmpError {
    enum class Kind : std::uint8_t { Parse, Write };

    Kind kind;
    std::string text;

    static XmpError parse(std::string t) { return {Kind::Parse, std::move(t)}; }
    static XmpError write(std::string t) { return {Kind::Write, std::move(t)}; }

    // "XMP parse error: " or "XMP write error: " followed by the text.
    std::string display() const;

    bool operator==(const XmpError&) const = default;
};

// The fixed prefix of each kind.
std::string_view xmp_error_prefix(XmpError::Kind kind);

// File operations of camera import.
struct ImportIoError {
    enum class Kind : std::uint8_t { Interrupted, Io };

    Kind kind = Kind::Interrupted;
    IoError io;

    static ImportIoError interrupted() { return {Kind::Interrupted, {}}; }
    static ImportIoError io_error(IoError e) { return {Kind::Io, std::move(e)}; }

    // "copy interrupted", or "io error: " and the I/O error.
    std::string display() const;
    bool operator==(const ImportIoError&) const = default;
};

// The import runner.
struct ImportError {
    enum class Kind : std::uint8_t { Io, Catalog, Job, Refused };

    Kind kind = Kind::Io;
    ImportIoError io;
    std::string catalog;  // the catalog error's display text
    JobError job;
    std::string refused;  // why the run was not started

    static ImportError io_error(ImportIoError e) { return {Kind::Io, std::move(e), {}, {}, {}}; }
    static ImportError catalog_error(std::string catalog_text) { return {Kind::Catalog, {}, std::move(catalog_text), {}, {}}; }
    static ImportError job_error(JobError e) { return {Kind::Job, {}, {}, std::move(e), {}}; }
    static ImportError refusal(std::string why) { return {Kind::Refused, {}, {}, {}, std::move(why)}; }

    // "import io error: ", "catalog error: " or "job error: " and the cause's text; a refusal's own text.
    std::string display() const;
    bool operator==(const ImportError&) const = default;
};

// The import destination template ("{date}", "{base_name}", "{ext}").
struct TemplateError {
    enum class Kind : std::uint8_t { UnknownToken, Unclosed };

    Kind kind = Kind::Unclosed;
    std::string token;  // UnknownToken: the text between the braces

    static TemplateError unknown_token(std::string t) { return {Kind::UnknownToken, std::move(t)}; }
    static TemplateError unclosed() { return {Kind::Unclosed, {}}; }

    // "unknown token `{foo}` in destination template", "destination template contains an unclosed `{`".
    std::string display() const;
    bool operator==(const TemplateError&) const = default;
};

// Listing the volumes an import can read from.
struct VolumeError {
    enum class Kind : std::uint8_t { Unsupported, Io };

    Kind kind = Kind::Unsupported;
    std::string text;  // Unsupported
    IoError io;        // Io

    static VolumeError unsupported(std::string t) { return {Kind::Unsupported, std::move(t), {}}; }
    static VolumeError io_error(IoError e) { return {Kind::Io, {}, std::move(e)}; }

    std::string display() const;
    bool operator==(const VolumeError&) const = default;
};

// AI mask generation.
struct SegmentationError {
    enum class Kind : std::uint8_t { ModelUnavailable, Failed, GpuUnsupported };

    Kind kind = Kind::Failed;
    std::string text;  // ModelUnavailable and Failed

    static SegmentationError model_unavailable(std::string t) { return {Kind::ModelUnavailable, std::move(t)}; }
    static SegmentationError failed(std::string t) { return {Kind::Failed, std::move(t)}; }
    static SegmentationError gpu_unsupported() { return {Kind::GpuUnsupported, {}}; }

    std::string display() const;
    bool operator==(const SegmentationError&) const = default;
};

// The account provider.
struct AccountError {
    enum class Kind : std::uint8_t { NotSignedIn, RefreshFailed, Revoked, Storage, Other };

    Kind kind = Kind::Other;
    std::string text;  // every kind but NotSignedIn

    static AccountError not_signed_in() { return {Kind::NotSignedIn, {}}; }
    static AccountError refresh_failed(std::string t) { return {Kind::RefreshFailed, std::move(t)}; }
    static AccountError revoked(std::string t) { return {Kind::Revoked, std::move(t)}; }
    static AccountError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static AccountError other(std::string t) { return {Kind::Other, std::move(t)}; }

    std::string display() const;
    bool operator==(const AccountError&) const = default;
};

// The operating system's credential store, as the account service uses it.
struct SecretStoreError {
    enum class Kind : std::uint8_t { Unavailable, Storage };

    Kind kind = Kind::Storage;
    std::string text;

    static SecretStoreError unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
    static SecretStoreError storage(std::string t) { return {Kind::Storage, std::move(t)}; }

    std::string display() const;
    bool operator==(const SecretStoreError&) const = default;
};

// The cloud folder browser.
struct FolderBrowserError {
    enum class Kind : std::uint8_t { AuthenticationRequired, Provider, Network };

    Kind kind = Kind::Provider;
    std::string text;  // Provider and Network

    static FolderBrowserError authentication_required() { return {Kind::AuthenticationRequired, {}}; }
    static FolderBrowserError provider(std::string t) { return {Kind::Provider, std::move(t)}; }
    static FolderBrowserError network(std::string t) { return {Kind::Network, std::move(t)}; }

    std::string display() const;
    bool operator==(const FolderBrowserError&) const = default;
};

// The job store.
struct JobStoreError {
    enum class Kind : std::uint8_t { Database, UnsupportedSchema };

    Kind kind = Kind::Database;
    std::string text;          // Database
    std::int32_t found = 0;    // UnsupportedSchema: as stored, which may be any 32-bit value
    std::uint32_t expected = 0;

    static JobStoreError database(std::string t) { return {Kind::Database, std::move(t), 0, 0}; }
    static JobStoreError unsupported_schema(std::int32_t found, std::uint32_t expected) {
        return {Kind::UnsupportedSchema, {}, found, expected};
    }

    // "database error: " and the text, or "job schema version 2 is not supported (expected 1)".
    std::string display() const;
    bool operator==(const JobStoreError&) const = default;
};

// The publish batch and the publishers.
struct PublishBatchError {
    enum class Kind : std::uint8_t { PortNotConfigured, InvalidRequest, Provider };

    Kind kind = Kind::Provider;
    std::string text;  // InvalidRequest and Provider

    static PublishBatchError port_not_configured() { return {Kind::PortNotConfigured, {}}; }
    static PublishBatchError invalid_request(std::string t) { return {Kind::InvalidRequest, std::move(t)}; }
    static PublishBatchError provider(std::string t) { return {Kind::Provider, std::move(t)}; }

    std::string display() const;
    bool operator==(const PublishBatchError&) const = default;
};

// The export encoder and its file output. Paths arrive as text in their display form.
struct ExportError {
    enum class Kind : std::uint8_t {
        Io,
        Encoding,
        InvalidSettings,
        WouldOverwriteSource,
        DestinationExists,
        EmptyFilename,
        ReservedFilename,
    };

    Kind kind = Kind::Encoding;
    std::string text;  // every kind but Io
    IoError io;        // Io

    static ExportError io_error(IoError e) { return {Kind::Io, {}, std::move(e)}; }
    static ExportError encoding(std::string t) { return {Kind::Encoding, std::move(t), {}}; }
    static ExportError invalid_settings(std::string t) { return {Kind::InvalidSettings, std::move(t), {}}; }
    static ExportError would_overwrite_source(std::string path) { return {Kind::WouldOverwriteSource, std::move(path), {}}; }
    static ExportError destination_exists(std::string path) { return {Kind::DestinationExists, std::move(path), {}}; }
    static ExportError empty_filename(std::string t) { return {Kind::EmptyFilename, std::move(t), {}}; }
    static ExportError reserved_filename(std::string name) { return {Kind::ReservedFilename, std::move(name), {}}; }

    std::string display() const;
    bool operator==(const ExportError&) const = default;
};

// The watermark renderer. Paths arrive as text in their display form.
struct WatermarkError {
    enum class Kind : std::uint8_t {
        AssetRead,
        AssetDecode,
        AssetTooLarge,
        AssetDimensions,
        UnsafeSvg,
        TextRender,
        InvalidOpacity,
        InvalidScale,
    };

    Kind kind = Kind::TextRender;
    std::string path;         // the asset kinds and UnsafeSvg
    std::string text;         // AssetDecode, UnsafeSvg and TextRender
    IoError io;               // AssetRead
    std::uint64_t limit = 0;  // AssetTooLarge (bytes) and AssetDimensions (pixels)
    float value = 0;          // InvalidOpacity and InvalidScale

    static WatermarkError asset_read(std::string path, IoError e) {
        return {Kind::AssetRead, std::move(path), {}, std::move(e), 0, 0};
    }
    static WatermarkError asset_decode(std::string path, std::string message) {
        return {Kind::AssetDecode, std::move(path), std::move(message), {}, 0, 0};
    }
    static WatermarkError asset_too_large(std::string path, std::uint64_t bytes) {
        return {Kind::AssetTooLarge, std::move(path), {}, {}, bytes, 0};
    }
    static WatermarkError asset_dimensions(std::string path, std::uint64_t pixels) {
        return {Kind::AssetDimensions, std::move(path), {}, {}, pixels, 0};
    }
    static WatermarkError unsafe_svg(std::string path, std::string reason) {
        return {Kind::UnsafeSvg, std::move(path), std::move(reason), {}, 0, 0};
    }
    static WatermarkError text_render(std::string message) { return {Kind::TextRender, {}, std::move(message), {}, 0, 0}; }
    static WatermarkError invalid_opacity(float v) { return {Kind::InvalidOpacity, {}, {}, {}, 0, v}; }
    static WatermarkError invalid_scale(float v) { return {Kind::InvalidScale, {}, {}, {}, 0, v}; }

    // Numbers in their shortest decimal form without an exponent: 1.5, 5, -1, NaN, inf.
    std::string display() const;
    bool operator==(const WatermarkError&) const = default;
};

}  // namespace corlith::errors
