/*
 * Pins the exact display text of the core error types, character for character. Each table row
 * builds an error through its factory function, renders it with display() and hands the text to
 * check, which compares it with a literal. Several rows wrap one error in another, either as an
 * object or as its already rendered text, which fixes how prefixes pile up. The job test also
 * covers the final-state predicate and the text form of job ids.
 */
#include "domain/errors/core_errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace corlith::errors {
namespace {

// One rendered message with the text it must equal.
struct Row {
    // Owned, because display() results are built while the table is being filled and must outlive
    // that expression.
    std::string shown;
    const char* expected;
};

// Goes through the whole table even after a mismatch, so one run reports every wrong text. A
// failure points at this shared line; the two printed strings tell which row it was.
void check(const std::vector<Row>& rows) {
    for (const Row& r : rows) EXPECT_EQ(r.shown, r.expected);
}

// Shared by the rows that need an operating system error. Its message comes from the standard
// library's text for the code, so the expected strings rely on the platform wording "No such file
// or directory".
const IoError no_such_file = IoError::from(std::make_error_code(std::errc::no_such_file_or_directory));

// Covers the errors of import, templates, volumes, segmentation, accounts, secret storage, folder
// browsing, job storage and publishing.
TEST(CoreErrors, DisplayTexts) {
    // with_text puts its own message in place of the system's for the same code, and the outer
    // error still adds its prefix. Every wrapping layer adds its own prefix without looking at
    // what it wraps. That is why a SecretStoreError text inside AccountError::storage reads
    // "secure storage error: secure storage error: get failed: locked": both types use the same
    // words. In the template errors the token is passed bare and the message supplies the braces,
    // foo becoming `{foo}`. unsupported_schema takes the version found first and the expected one
    // second.
    check({
        {ImportIoError::interrupted().display(), "copy interrupted"},
        {ImportIoError::io_error(no_such_file).display(), "io error: No such file or directory"},
        {ImportIoError::io_error(IoError::with_text(std::make_error_code(std::errc::no_such_file_or_directory),
                                                    "source volume not found: /media/card"))
             .display(),
         "io error: source volume not found: /media/card"},

        {ImportError::io_error(ImportIoError::interrupted()).display(), "import io error: copy interrupted"},
        {ImportError::catalog_error("Database error: disk I/O error").display(),
         "catalog error: Database error: disk I/O error"},
        {ImportError::job_error(JobError::not_found(42)).display(), "job error: job job_42 not found"},

        {TemplateError::unknown_token("foo").display(), "unknown token `{foo}` in destination template"},
        {TemplateError::unclosed().display(), "destination template contains an unclosed `{`"},

        {VolumeError::unsupported("no mount table").display(),
         "volume discovery unsupported on this platform: no mount table"},
        {VolumeError::io_error(no_such_file).display(), "io error during volume discovery: No such file or directory"},

        {SegmentationError::model_unavailable("birefnet.onnx").display(), "AI model not available: birefnet.onnx"},
        {SegmentationError::failed("insufficient pixels").display(), "Segmentation failed: insufficient pixels"},
        {SegmentationError::gpu_unsupported().display(), "GPU not supported for DirectML"},

        {AccountError::not_signed_in().display(), "no account is signed in"},
        {AccountError::refresh_failed("timeout").display(), "access token refresh failed: timeout"},
        {AccountError::revoked("invalid_grant").display(), "account was revoked at the provider: invalid_grant"},
        {AccountError::storage(SecretStoreError::storage("get failed: locked").display()).display(),
         "secure storage error: secure storage error: get failed: locked"},
        {AccountError::other("stored access token is not UTF-8").display(),
         "account error: stored access token is not UTF-8"},

        {SecretStoreError::unavailable("no D-Bus session").display(), "secure storage unavailable: no D-Bus session"},
        {SecretStoreError::storage("set failed: denied").display(), "secure storage error: set failed: denied"},

        {FolderBrowserError::authentication_required().display(), "folder browser requires authentication"},
        {FolderBrowserError::provider("drive api returned HTTP 500: x").display(),
         "provider error: drive api returned HTTP 500: x"},
        {FolderBrowserError::network("http transport error: refused").display(),
         "network error: http transport error: refused"},

        {JobStoreError::database("Save failed: disk full").display(), "database error: Save failed: disk full"},
        {JobStoreError::unsupported_schema(2, 1).display(), "job schema version 2 is not supported (expected 1)"},
        // A stored row may hold any 32-bit value; it is shown as stored.
        {JobStoreError::unsupported_schema(-1, 1).display(), "job schema version -1 is not supported (expected 1)"},

        {PublishBatchError::port_not_configured().display(), "publishing port not configured"},
        {PublishBatchError::invalid_request("no items").display(), "invalid publish request: no items"},
        {PublishBatchError::provider("job job_3 not found").display(), "provider error: job job_3 not found"},
    });
}

// Job ids appear as job_ followed by the number, also when the error is wrapped by another type.
TEST(JobError, DisplayTexts) {
    // The two states, and the two progress counts, share a type, so swapped arguments would
    // compile. The rows use unequal values to catch that: progress_backwards(3, 5) must name 3 as
    // completed and 5 as current. The last row uses the largest 64-bit unsigned value, 2^64 - 1,
    // which would come out wrong through a signed or narrower conversion.
    check({
        {JobError::not_found(7).display(), "job job_7 not found"},
        {JobError::invalid_transition(JobState::Completed, JobState::Cancelled).display(),
         "invalid transition from Completed to Cancelled"},
        {JobError::invalid_transition(JobState::Queued, JobState::Running).display(),
         "invalid transition from Queued to Running"},
        {JobError::invalid_transition(JobState::Paused, JobState::Failed).display(),
         "invalid transition from Paused to Failed"},
        {JobError::progress_backwards(3, 5).display(), "progress cannot move backwards: completed 3 < current 5"},
        {JobError::persistence(JobStoreError::database("Save failed: x").display()).display(),
         "job persistence error: database error: Save failed: x"},
        {job_id_text(18446744073709551615ull), "job_18446744073709551615"},
    });
    // Paused is not a final state, while Cancelled is. The two are checked here because no message
    // depends on them.
    EXPECT_FALSE(is_final(JobState::Paused));
    EXPECT_TRUE(is_final(JobState::Cancelled));
}

// Each factory takes the detail text alone and the type supplies the prefix.
TEST(ImageError, DisplayTexts) {
    // Paths, format names and decoder messages are shown as passed, with no quoting or change of
    // case.
    check({
        {ImageError::file_not_found("/shots/a.jpg").display(), "File not found: /shots/a.jpg"},
        {ImageError::unsupported_format("heic").display(), "Unsupported format: heic"},
        {ImageError::decode_failed("Not a JPEG file").display(), "Decode failed: Not a JPEG file"},
        {ImageError::io("short read").display(), "IO error: short read"},
    });
}

// Mixes a wrapped system error with errors that carry only a path or a reason.
TEST(ExportError, DisplayTexts) {
    // The wrapped IoError contributes just its message, so the permission row also rests on the
    // platform's wording. The reserved name is shown as given, "con" staying in lower case.
    check({
        {ExportError::io_error(IoError::from(std::make_error_code(std::errc::permission_denied))).display(),
         "IO error: Permission denied"},
        {ExportError::encoding("libpng error").display(), "Encoding error: libpng error"},
        {ExportError::invalid_settings("invalid output path: /out/").display(),
         "Invalid settings: invalid output path: /out/"},
        {ExportError::would_overwrite_source("/shots/a.jpg").display(),
         "Output would overwrite the source image: /shots/a.jpg"},
        {ExportError::destination_exists("/out/img_1.jpg").display(),
         "Output skipped because the destination exists: /out/img_1.jpg"},
        {ExportError::empty_filename("filename template resolved to a blank name").display(),
         "Resolved filename is empty: filename template resolved to a blank name"},
        {ExportError::reserved_filename("con").display(), "Resolved filename is a reserved Windows device name: con"},
    });
}

// Besides paths and limits, this fixes how float values are written inside a message.
TEST(WatermarkError, DisplayTexts) {
    // Floats appear as the shortest decimal that identifies the f32, without an exponent and
    // without a trailing ".0". So 5.0f gives "5", 0.1f gives "0.1" rather than the digits of its
    // f64 neighbour, 1e-7f gives "0.0000001" and 1e20f gives a 1 with twenty zeros. The values
    // without digits are spelled "NaN" and "inf". Formatting through std::to_string would break
    // these rows, since it prints six decimals. The size limit is shown in plain bytes: 67108864
    // is 64 * 1024 * 1024.
    check({
        {WatermarkError::asset_read("/wm/logo.png", no_such_file).display(),
         "IO error reading watermark asset /wm/logo.png: No such file or directory"},
        {WatermarkError::asset_decode("/wm/logo.png", "bad header").display(),
         "Watermark asset /wm/logo.png decode failed: bad header"},
        {WatermarkError::asset_too_large("/wm/big.png", 67108864).display(),
         "Watermark asset /wm/big.png exceeds size limit of 67108864 bytes"},
        {WatermarkError::asset_dimensions("/wm/big.svg", 8192).display(),
         "Watermark asset /wm/big.svg exceeds dimension limit of 8192px per side"},
        {WatermarkError::unsafe_svg("<text-layer>", "script element").display(),
         "Unsafe or unparseable SVG <text-layer>: script element"},
        {WatermarkError::text_render("Unsafe or unparseable SVG <text-layer>: x").display(),
         "Text watermark render failed: Unsafe or unparseable SVG <text-layer>: x"},
        {WatermarkError::invalid_opacity(1.5f).display(), "Invalid layer opacity 1.5 (must be within 0.0..=1.0)"},
        {WatermarkError::invalid_opacity(5.0f).display(), "Invalid layer opacity 5 (must be within 0.0..=1.0)"},
        {WatermarkError::invalid_opacity(0.1f).display(), "Invalid layer opacity 0.1 (must be within 0.0..=1.0)"},
        {WatermarkError::invalid_opacity(std::nanf("")).display(),
         "Invalid layer opacity NaN (must be within 0.0..=1.0)"},
        {WatermarkError::invalid_opacity(1e20f).display(),
         "Invalid layer opacity 100000000000000000000 (must be within 0.0..=1.0)"},
        {WatermarkError::invalid_scale(-1.0f).display(), "Invalid layer scale -1 (must be > 0.0)"},
        {WatermarkError::invalid_scale(0.0f).display(), "Invalid layer scale 0 (must be > 0.0)"},
        {WatermarkError::invalid_scale(1e-7f).display(), "Invalid layer scale 0.0000001 (must be > 0.0)"},
        {WatermarkError::invalid_scale(-12.25f).display(), "Invalid layer scale -12.25 (must be > 0.0)"},
        {WatermarkError::invalid_scale(std::numeric_limits<float>::infinity()).display(),
         "Invalid layer scale inf (must be > 0.0)"},
    });
}

}  // namespace
}  // namespace corlith::errors
