/*
 * Builds a ShotMetadata from parsed EXIF entries, and turns its date text back into seconds for
 * capture_seconds. The small readers answer nullopt for a missing or unusable value, so one bad
 * tag normally empties just its own field. read_clock serves both directions: with ':' it vets the
 * EXIF date that shot_from_exif then rewrites with '-', and with '-' it vets that rewritten form.
 */
#include "domain/image/shot_metadata.hpp"

#include <chrono>

#include "domain/image/raw_decoder.hpp"

namespace corlith::image {

namespace {

using D = ExifDirectory;

std::optional<std::string> text_field(const ExifData& exif, D directory, std::uint16_t tag) {
    const ExifEntry* e = find_exif(exif, directory, tag);
    // Type 2 is EXIF's ASCII type; an entry of another type counts as absent instead of having its
    // bytes read as text.
    if (e == nullptr || e->type != 2) return std::nullopt;
    return raw_format::fixed_field(reinterpret_cast<const char*>(e->value.data()), e->value.size());
}

// Two or four decimal digits at `at`, or none.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

struct ClockReading {
    int year, month, day, hour, minute, second;
};

// "YYYY?MM?DD HH:MM:SS" with `date_separator` for "?", as the whole text, of a real calendar time.
std::optional<ClockReading> read_clock(std::string_view s, char date_separator) {
    // The length is tested first, which keeps the fixed indexes up to 16 inside the text.
    if (s.size() != 19 || s[4] != date_separator || s[7] != date_separator || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':') {
        return std::nullopt;
    }
    const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    // The chrono constructors accept out-of-range parts, so ok() is what refuses 2023-02-29 or
    // month 13. Year 0000 and a leap second written as 60 are refused too.
    if (*y < 1 || !date.ok() || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
    return ClockReading{*y, *mo, *d, *h, *mi, *se};
}

std::optional<double> gps_coordinate(const ExifData& exif, std::uint16_t value_tag, std::uint16_t ref_tag,
                                     char negative) {
    const auto deg = exif_rational(exif, D::Gps, value_tag, 0);
    const auto min = exif_rational(exif, D::Gps, value_tag, 1);
    const auto sec = exif_rational(exif, D::Gps, value_tag, 2);
    if (!deg || !min || !sec) return std::nullopt;
    // A missing or empty reference leaves the coordinate positive; only a first letter equal to
    // `negative` flips the sign.
    const auto ref = exif_text(exif, D::Gps, ref_tag);
    return raw_format::gps_degrees(static_cast<float>(*deg), static_cast<float>(*min), static_cast<float>(*sec),
                                   ref && !ref->empty() && ref->front() == negative);
}

std::optional<float> positive(std::optional<double> v) {
    // Written as a negated comparison so that NaN is refused along with zero and negatives.
    if (!v || !(*v > 0.0)) return std::nullopt;
    return static_cast<float>(*v);
}

}  // namespace

ShotMetadata shot_from_exif(const ExifData& exif) {
    ShotMetadata m;
    m.make = text_field(exif, D::Primary, exif_tag::kMake);
    m.model = text_field(exif, D::Primary, exif_tag::kModel);
    m.lens_make = text_field(exif, D::Exif, exif_tag::kLensMake);
    m.lens_model = text_field(exif, D::Exif, exif_tag::kLensModel);
    if (auto seconds = positive(exif_rational(exif, D::Exif, exif_tag::kExposureTime))) {
        m.shutter_speed = raw_format::shutter_speed(*seconds);
    }
    for (std::uint16_t tag : {exif_tag::kDateTimeOriginal, exif_tag::kDateTimeDigitized}) {
        const auto text = exif_text(exif, D::Exif, tag);
        // A date that is present but malformed does not end the search: the digitized time is
        // tried next.
        if (!text || !read_clock(*text, ':')) continue;
        std::string shown = *text;
        // read_clock has approved 19 characters, so both positions exist: "2024:05:01 10:20:30"
        // becomes "2024-05-01 10:20:30".
        shown[4] = '-';
        shown[7] = '-';
        m.date_taken = std::move(shown);
        break;
    }
    if (auto iso = exif_unsigned(exif, D::Exif, exif_tag::kIsoSpeed); iso && *iso > 0) m.iso = *iso;
    m.aperture = positive(exif_rational(exif, D::Exif, exif_tag::kFNumber));
    m.focal_length = positive(exif_rational(exif, D::Exif, exif_tag::kFocalLength));
    m.gps_latitude = gps_coordinate(exif, exif_tag::kGpsLatitude, exif_tag::kGpsLatitudeRef, 'S');
    m.gps_longitude = gps_coordinate(exif, exif_tag::kGpsLongitude, exif_tag::kGpsLongitudeRef, 'W');
    // A position is kept whole or not at all; half of one would name no place.
    if (!m.gps_latitude || !m.gps_longitude) m.gps_latitude = m.gps_longitude = std::nullopt;
    return m;
}

std::optional<std::int64_t> capture_seconds(std::string_view date_taken) {
    const auto c = read_clock(date_taken, '-');
    if (!c) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(c->year), std::chrono::month(static_cast<unsigned>(c->month)),
                                           std::chrono::day(static_cast<unsigned>(c->day))};
    // sys_days counts days from 1970-01-01, so "1970-01-02 00:00:01" gives 1 * 86400 + 1 = 86401.
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    const std::int64_t seconds = days * 86'400 + c->hour * 3'600 + c->minute * 60 + c->second;
    if (seconds <= 0) return std::nullopt;
    return seconds;
}

}  // namespace corlith::image
