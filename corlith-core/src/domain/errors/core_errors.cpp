/*
 * Builds the display text of the core's error values. Each display() picks its wording by kind and
 * reads just the fields that kind uses, so a field left over from another kind never shows. Where
 * the cause is itself an error value, its own text is made first and put behind the prefix, so
 * messages nest from the outermost error inwards. Numbers and floats are appended by two local
 * helpers, and nothing here changes the error or keeps state between calls.
 */
#include "domain/errors/core_errors.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace corlith::errors {
namespace {

// The buffer of 24 holds any 64-bit integer, which needs at most 20 characters with its sign.
// to_chars writes no terminating zero, so the end comes from res.ptr.
template <class N> void append_number(std::string& out, N v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// The shortest digits that read back as the same float, in plain decimal.
void append_float(std::string& out, float v) {
    // NaN and the infinities must leave before the code below, which counts on finding an 'e'
    // followed by an exponent. The sign of a NaN is not shown.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest scientific form ("-1.5e+00"), spelt out without the exponent.
    char buf[64];
    // Called without a precision, to_chars gives the fewest digits that still identify the float.
    // Plain to_chars may choose an exponent, such as 1e-05, where this function has to print
    // 0.00001.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // The sign is written at once and cut off, so the steps below deal with digits only. Negative
    // zero therefore prints as "-0".
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    // Collects the digits without the point: "1.5e+00" gives "15", and "5e+00", which has no
    // point, gives "5".
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars accepts a leading minus but not a plus, so without this step "+02" would leave
    // the exponent at 0.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // The value is 0.d1d2...dn times 10^(exponent + 1).
    const int point = exponent + 1;
    const int n = static_cast<int>(digits.size());
    // Values below 1 need zeros after the point: 1.5e-03 has digits "15" and point -2, which gives
    // "0." then "00" then "15", so 0.0015.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // The digits end at or before the decimal point, so zeros fill the gap and no point is
        // written: 1e+02 has point 3 and one digit, giving "100". Zero has point 1 and one digit,
        // giving "0".
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        // The point falls inside the digits: 1.25e+01 has digits "125" and point 2, giving "12.5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
}

// Copies both parts into a new string, so the cause may be a temporary such as the result of a
// nested display(). An empty cause leaves the bare prefix, with its colon and space.
std::string joined(std::string_view prefix, std::string_view cause) {
    std::string out(prefix);
    out += cause;
    return out;
}

}  // namespace

// The views returned here and by the other prefix functions point at string literals, so they stay
// valid for the whole run. With no default case, a compiler can warn when a new kind lacks its
// text; the final return serves only values outside the enumeration.
std::string_view image_error_prefix(ImageError::Kind kind) {
    switch (kind) {
        case ImageError::Kind::FileNotFound: return "File not found: ";
        case ImageError::Kind::UnsupportedFormat: return "Unsupported format: ";
        case ImageError::Kind::DecodeFailed: return "Decode failed: ";
        case ImageError::Kind::Io: return "IO error: ";
    }
    return "";
}

std::string ImageError::display() const { return joined(image_error_prefix(kind), text); }

std::string SettingsLoadError::display() const {
    switch (kind) {
        case Kind::InvalidJson: return joined("Invalid settings JSON: ", detail);
        case Kind::UnsupportedVersion: {
            // Both numbers are written into the same string. The upper one is the compile-time
            // constant and not part of the error value, so it reflects the running build.
            std::string out = "Unsupported schema version ";
            append_number(out, version);
            out += " (this build supports up to ";
            append_number(out, supported_version);
            out += ")";
            return out;
        }
        case Kind::UnexpectedShape: return joined("Unexpected settings shape: ", detail);
    }
    return {};
}

std::string_view catalog_error_prefix(CatalogError::Kind kind) {
    switch (kind) {
        case CatalogError::Kind::Database: return "Database error: ";
        case CatalogError::Kind::NotFound: return "Not found: ";
        case CatalogError::Kind::Io: return "IO error: ";
    }
    return "";
}

std::string CatalogError::display() const {
    // An Io error stores only the code, and its wording is asked of the code's category here, so
    // it can differ between platforms. The temporary string lives until joined() has copied it.
    return joined(catalog_error_prefix(kind), kind == Kind::Io ? io.message() : text);
}

// These two prefixes equal the catalog's, so the text alone does not tell which store failed;
// callers have to look at the type.
std::string_view preset_store_error_prefix(PresetStoreError::Kind kind) {
    switch (kind) {
        case PresetStoreError::Kind::Database: return "Database error: ";
        case PresetStoreError::Kind::NotFound: return "Not found: ";
    }
    return "";
}

std::string PresetStoreError::display() const { return joined(preset_store_error_prefix(kind), text); }

std::string_view xmp_error_prefix(XmpError::Kind kind) {
    switch (kind) {
        case XmpError::Kind::Parse: return "XMP parse error: ";
        case XmpError::Kind::Write: return "XMP write error: ";
    }
    return "";
}

std::string XmpError::display() const { return joined(xmp_error_prefix(kind), text); }

// Capitalised state names, also placed inside the transition message below, as in "invalid
// transition from Queued to Running".
std::string_view job_state_display_name(JobState state) {
    switch (state) {
        case JobState::Queued: return "Queued";
        case JobState::Running: return "Running";
        case JobState::Paused: return "Paused";
        case JobState::Cancelled: return "Cancelled";
        case JobState::Completed: return "Completed";
        case JobState::Failed: return "Failed";
    }
    return "";
}

// The number is written in decimal without padding, so id 7 becomes "job_7".
std::string job_id_text(JobId id) {
    std::string out = "job_";
    append_number(out, id);
    return out;
}

std::string JobError::display() const {
    std::string out;
    switch (kind) {
        case Kind::NotFound:
            // The id text brings its own "job_", so id 7 reads "job job_7 not found".
            out = "job " + job_id_text(id) + " not found";
            break;
        case Kind::InvalidTransition:
            out = "invalid transition from ";
            out += job_state_display_name(from);
            out += " to ";
            out += job_state_display_name(to);
            break;
        case Kind::ProgressBackwards:
            out = "progress cannot move backwards: completed ";
            // The refused value comes first and the standing one second: rejected 3 with current 5
            // reads "completed 3 < current 5".
            append_number(out, rejected);
            out += " < current ";
            append_number(out, current);
            break;
        case Kind::Persistence:
            out = joined("job persistence error: ", text);
            break;
    }
    return out;
}

std::string ImportIoError::display() const {
    // An interruption has no cause, so the io member is not consulted.
    if (kind == Kind::Interrupted) return "copy interrupted";
    return joined("io error: ", io.display());
}

std::string ImportError::display() const {
    switch (kind) {
        // Prefixes stack up here: an interrupted copy reads "import io error: copy interrupted",
        // and an I/O failure reads "import io error: io error: " and then the cause.
        case Kind::Io: return joined("import io error: ", io.display());
        // This cause is already text, unlike the io and job members, which are still error values
        // and are turned into text here.
        case Kind::Catalog: return joined("catalog error: ", catalog);
        case Kind::Job: return joined("job error: ", job.display());
        // The reason is shown as given, with no prefix, so it must read as a full message by
        // itself.
        case Kind::Refused: return refused;
    }
    return {};
}

std::string TemplateError::display() const {
    if (kind == Kind::Unclosed) return "destination template contains an unclosed `{`";
    // The token is stored without its braces and gets them back here; an empty token shows as
    // `{}`.
    return "unknown token `{" + token + "}` in destination template";
}

std::string VolumeError::display() const {
    if (kind == Kind::Unsupported) return joined("volume discovery unsupported on this platform: ", text);
    return joined("io error during volume discovery: ", io.display());
}

std::string SegmentationError::display() const {
    switch (kind) {
        case Kind::ModelUnavailable: return joined("AI model not available: ", text);
        case Kind::Failed: return joined("Segmentation failed: ", text);
        case Kind::GpuUnsupported: return "GPU not supported for DirectML";
    }
    return {};
}

std::string AccountError::display() const {
    switch (kind) {
        case Kind::NotSignedIn: return "no account is signed in";
        case Kind::RefreshFailed: return joined("access token refresh failed: ", text);
        case Kind::Revoked: return joined("account was revoked at the provider: ", text);
        // The same wording as SecretStoreError's storage kind below, so the two cannot be told
        // apart by text.
        case Kind::Storage: return joined("secure storage error: ", text);
        case Kind::Other: return joined("account error: ", text);
    }
    return {};
}

std::string SecretStoreError::display() const {
    if (kind == Kind::Unavailable) return joined("secure storage unavailable: ", text);
    return joined("secure storage error: ", text);
}

std::string FolderBrowserError::display() const {
    switch (kind) {
        case Kind::AuthenticationRequired: return "folder browser requires authentication";
        case Kind::Provider: return joined("provider error: ", text);
        case Kind::Network: return joined("network error: ", text);
    }
    return {};
}

std::string JobStoreError::display() const {
    if (kind == Kind::Database) return joined("database error: ", text);
    std::string out = "job schema version ";
    // The found version is signed and the expected one unsigned, and the helper is instantiated
    // for each, so a stored -1 shows as -1.
    append_number(out, found);
    out += " is not supported (expected ";
    append_number(out, expected);
    out += ")";
    return out;
}

std::string PublishBatchError::display() const {
    switch (kind) {
        case Kind::PortNotConfigured: return "publishing port not configured";
        case Kind::InvalidRequest: return joined("invalid publish request: ", text);
        case Kind::Provider: return joined("provider error: ", text);
    }
    return {};
}

std::string ExportError::display() const {
    switch (kind) {
        // Only Io takes its cause from the io member; the other kinds read text, which holds a
        // path, a name or a message depending on the kind.
        case Kind::Io: return joined("IO error: ", io.display());
        case Kind::Encoding: return joined("Encoding error: ", text);
        case Kind::InvalidSettings: return joined("Invalid settings: ", text);
        case Kind::WouldOverwriteSource: return joined("Output would overwrite the source image: ", text);
        case Kind::DestinationExists: return joined("Output skipped because the destination exists: ", text);
        case Kind::EmptyFilename: return joined("Resolved filename is empty: ", text);
        case Kind::ReservedFilename: return joined("Resolved filename is a reserved Windows device name: ", text);
    }
    return {};
}

std::string WatermarkError::display() const {
    std::string out;
    switch (kind) {
        case Kind::AssetRead:
            out = "IO error reading watermark asset " + path + ": " + io.display();
            break;
        case Kind::AssetDecode:
            out = "Watermark asset " + path + " decode failed: " + text;
            break;
        case Kind::AssetTooLarge:
            out = "Watermark asset " + path + " exceeds size limit of ";
            // This is the limit that was exceeded and not the asset's own size, which the error
            // does not carry. The dimension message below works the same way, in pixels per side.
            append_number(out, limit);
            out += " bytes";
            break;
        case Kind::AssetDimensions:
            out = "Watermark asset " + path + " exceeds dimension limit of ";
            append_number(out, limit);
            out += "px per side";
            break;
        case Kind::UnsafeSvg:
            out = "Unsafe or unparseable SVG " + path + ": " + text;
            break;
        case Kind::TextRender:
            out = joined("Text watermark render failed: ", text);
            break;
        case Kind::InvalidOpacity:
            out = "Invalid layer opacity ";
            // The float helper keeps exponents out of the message: 1.5 gives "Invalid layer
            // opacity 1.5 (must be within 0.0..=1.0)", where both ends of the range are allowed. A
            // NaN shows as "NaN".
            append_float(out, value);
            out += " (must be within 0.0..=1.0)";
            break;
        case Kind::InvalidScale:
            out = "Invalid layer scale ";
            append_float(out, value);
            out += " (must be > 0.0)";
            break;
    }
    return out;
}

}  // namespace corlith::errors
