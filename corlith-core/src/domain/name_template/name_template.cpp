#include "domain/name_template/name_template.hpp"

#include <array>
#include <charconv>

namespace corlith::name_template {

namespace {

constexpr std::string_view kImageName = "{image_name}";
constexpr std::string_view kDate = "{date}";

// Left to right, without overlap; inserted text is not looked at again.
std::string replace_all(std::string_view text, std::string_view token, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + token.size();
    }
    out.append(text.substr(from));
    return out;
}

// One code point of `s` at `i`: its value and length, or length 1 and `ok` false for a byte that
// starts no valid sequence.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
    bool ok = false;
};

CodePoint decode(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1, true};
    std::size_t n = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    std::size_t k = 1;
    for (; k < n; ++k) {
        if (i + k >= s.size()) break;
        const unsigned char d = b(i + k);
        if (d < lo || d > hi) break;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (k < n) return {0, k, false};  // the maximal invalid prefix becomes one U+FFFD
    return {cp, n, true};
}

// The 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const CodePoint cp = decode(s, begin);
        if (!cp.ok || !is_white_space(cp.value)) break;
        begin += cp.length;
    }
    // From the end: find the last code point that is not white space, walking forwards.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        const CodePoint cp = decode(s, i);
        i += cp.length;
        if (!cp.ok || !is_white_space(cp.value)) end = i;
    }
    return s.substr(begin, end - begin);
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
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

void append_padded(std::string& out, long long value, int width) {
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
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (stem.empty() || stem.size() > 4) return false;
    std::string upper(stem);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

std::expected<SanitizedName, DestinationNameError> sanitize_file_name(std::string_view name) {
    std::string clean;
    clean.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const CodePoint cp = decode(name, i);
        if (!cp.ok) {
            clean += "\xEF\xBF\xBD";
        } else if (is_forbidden(cp.value)) {
            clean += '_';
        } else {
            clean.append(name.substr(i, cp.length));
        }
        i += cp.length;
    }
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
    if (clean.empty()) return std::unexpected(DestinationNameError{DestinationNameError::Kind::EmptyName, {}});
    const bool reserved = is_reserved_device_name(clean);
    return SanitizedName{std::move(clean), reserved};
}

std::expected<std::string, DestinationNameError> resolve_destination_name(
    std::string_view default_stem, std::string_view extension, const std::optional<std::string>& name_template,
    const NameTemplateContext& context) {
    std::string name;
    if (name_template) {
        const std::string expanded = render_name_template(*name_template, context);
        const std::string_view trimmed = trim_white_space(expanded);
        if (trimmed.empty()) return std::unexpected(DestinationNameError{DestinationNameError::Kind::BlankTemplate, {}});
        name = trimmed;
    } else {
        name = default_stem;
    }
    auto clean = sanitize_file_name(name);
    if (!clean) return std::unexpected(clean.error());
    if (clean->reserved) return std::unexpected(DestinationNameError{DestinationNameError::Kind::ReservedName, name});
    if (extension.empty()) return std::move(clean->name);
    std::string out = std::move(clean->name);
    out += '.';
    out.append(extension);
    return out;
}

}  // namespace corlith::name_template
