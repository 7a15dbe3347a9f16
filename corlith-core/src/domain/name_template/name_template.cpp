/*
 * Builds a destination file name from a template or a default stem. resolve_destination_name
 * expands the placeholders, trims the ends, cleans the characters and refuses device names, in
 * that order, and returns a DestinationNameError from the first step that fails. Trimming and
 * cleaning advance by whole UTF-8 sequences, so a multi-byte character is kept or replaced as a
 * unit. The functions share no state beyond the two placeholder constants.
 */
#include "domain/name_template/name_template.hpp"

#include <array>
#include <charconv>

#include "domain/text/utf8.hpp"

namespace corlith::name_template {

namespace {

constexpr std::string_view kImageName = "{image_name}";
constexpr std::string_view kDate = "{date}";

// Left to right, without overlap; inserted text is not looked at again.
std::string replace_all(std::string_view text, std::string_view token, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    // Marks the end of what has been copied from text. The search resumes there, in text and not
    // in out. The token must not be empty, or this position would never advance.
    std::size_t from = 0;
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + token.size();
    }
    out.append(text.substr(from));
    return out;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Unicode white space off both ends; an ill-formed byte counts as none.
std::string_view trim_white_space(std::string_view s) {
    const unsigned char* const first = bytes_of(s);
    const unsigned char* const end = first + s.size();
    const auto white_at = [&](const unsigned char* p, text::Utf8Step step) {
        // Validity is tested first, so no code point is decoded from an ill-formed sequence.
        return step.valid && text::is_white_space(text::utf8_code_point(p, step.length));
    };
    const unsigned char* p = first;
    while (p < end) {
        const text::Utf8Step step = text::utf8_step(p, end);
        if (!white_at(p, step)) break;
        p += step.length;
    }
    const auto begin = static_cast<std::size_t>(p - first);
    // From the end: the last code point that is not white space, found walking forwards.
    std::size_t last = begin;
    // White space only moves p, while anything else moves last behind itself. For " a b " begin is
    // 1 and last ends at 4, which gives "a b"; if all is white space, last stays at begin and the
    // view is empty.
    while (p < end) {
        const text::Utf8Step step = text::utf8_step(p, end);
        const bool white = white_at(p, step);
        p += step.length;
        if (!white) last = static_cast<std::size_t>(p - first);
    }
    return s.substr(begin, last - begin);
}

bool is_forbidden(char32_t c) {
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|': return true;
        // The control characters U+0000 to U+001F and U+007F to U+009F.
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// Zeros go between sign and digits, and a longer number is written whole: 5 at width 2 gives "05",
// -5 at width 4 gives "-0005", 12024 at width 4 stays "12024". The smallest long long must not be
// passed, as its negation overflows.
void append_padded(std::string& out, long long value, int width) {
    // A long long has at most 19 digits, so the conversion cannot run out of room.
    std::array<char, 24> buf{};
    const bool negative = value < 0;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), negative ? -value : value);
    const auto digits = static_cast<int>(r.ptr - buf.data());
    if (negative) out += '-';
    for (int i = digits; i < width; ++i) out += '0';
    out.append(buf.data(), r.ptr);
}

}  // namespace

std::string DestinationNameError::message() const {
    switch (kind) {
        case Kind::BlankTemplate: return "filename template resolved to a blank name";
        case Kind::EmptyName: return "resolved filename is empty";
        case Kind::ReservedName: return name;
    }
    return {};
}

// Writes the fields as they stand, without checking that they form a real calendar date.
std::string format_date(const std::chrono::year_month_day& date) {
    std::string out;
    append_padded(out, static_cast<int>(date.year()), 4);
    out += '-';
    append_padded(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    append_padded(out, static_cast<unsigned>(date.day()), 2);
    return out;
}

std::string render_name_template(std::string_view name_template, const NameTemplateContext& context) {
    const std::string named = replace_all(name_template, kImageName, context.image_name);
    return replace_all(named, kDate, format_date(context.date));
}

bool is_reserved_device_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    // Without a full stop, find gives npos and the whole name is the stem; "nul.tar.gz" is judged
    // by "nul" alone.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (stem.empty() || stem.size() > 4) return false;
    std::string upper(stem);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    // The size test comes first so that upper[3] exists. COM0 and LPT0 are not reserved.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// For example "a:b. ." becomes "a_b": the colon is replaced, then the stop, the space and the stop
// drop off the end. A reserved name is flagged here, not refused.
std::expected<SanitizedName, DestinationNameError> sanitize_file_name(std::string_view name) {
    const std::string repaired = text::repair_utf8(name);
    std::string clean;
    clean.reserve(repaired.size());
    const unsigned char* const first = bytes_of(repaired);
    const unsigned char* const end = first + repaired.size();
    for (const unsigned char* p = first; p < end;) {
        const std::size_t length = text::utf8_step(p, end).length;  // well-formed after the repair
        if (is_forbidden(text::utf8_code_point(p, length))) {
            clean += '_';
        } else {
            clean.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
    }
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
    // Reached by names made only of full stops and spaces; a forbidden character leaves an
    // underscore and so keeps the name from being empty.
    if (clean.empty()) return std::unexpected(DestinationNameError{DestinationNameError::Kind::EmptyName, {}});
    // Has to be worked out before the next line moves clean away.
    const bool reserved = is_reserved_device_name(clean);
    return SanitizedName{std::move(clean), reserved};
}

std::expected<std::string, DestinationNameError> resolve_destination_name(
    std::string_view default_stem, std::string_view extension, const std::optional<std::string>& name_template,
    const NameTemplateContext& context) {
    std::string name;
    if (name_template) {
        const std::string expanded = render_name_template(*name_template, context);
        // A view into expanded, which must outlive it until name has taken its copy.
        const std::string_view trimmed = trim_white_space(expanded);
        // Catches only templates that expand to white space. One that gives "..." passes here and
        // fails in sanitize_file_name as EmptyName.
        if (trimmed.empty()) return std::unexpected(DestinationNameError{DestinationNameError::Kind::BlankTemplate, {}});
        name = trimmed;
    } else {
        name = default_stem;
    }
    auto clean = sanitize_file_name(name);
    if (!clean) return std::unexpected(clean.error());
    if (clean->reserved) return std::unexpected(DestinationNameError{DestinationNameError::Kind::ReservedName, name});
    // The extension cannot alter the device name verdict, which depends only on what precedes the
    // first full stop.
    if (extension.empty()) return std::move(clean->name);
    std::string out = std::move(clean->name);
    out += '.';
    out.append(extension);
    return out;
}

}  // namespace corlith::name_template
