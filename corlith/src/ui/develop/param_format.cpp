/*
 * Turns parameter values into text and typed text back into values, in plain decimals or in Kelvin
 * as the kelvin flag of a ParamSpec chooses. Both notations go through formatFixed and
 * parseNumber, so rounding and the refusal of bad input are each settled in one place. The
 * parameter rows are tables built at compile time and handed out as spans over static storage.
 * DoubleTapRule stands apart and remembers one press that is not yet part of a pair.
 */
#include "ui/develop/param_format.hpp"

#include <QLineF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "corlith_api_ids.hpp"

namespace corlith::ui {

QString formatFixed(double x, int decimals) {
    if (!std::isfinite(x)) return QString::number(x);
    decimals = std::clamp(decimals, 0, 9);
    const double scale = std::pow(10.0, decimals);
    const double scaled = x * scale;
    // A hair away from zero first, so that a decimal half stored a little below it (1.005) rounds
    // as it reads.
    const double rounded = std::round(scaled + std::copysign(1e-9 * std::max(1.0, std::abs(scaled)), scaled));
    // Doubles hold whole numbers exactly up to 2^53, a little above 9e15, so larger results skip
    // the integer route and are left to Qt.
    if (std::abs(rounded) >= 9e15) return QString::number(x, 'f', decimals);
    const auto whole = static_cast<std::int64_t>(rounded);
    QString digits = QString::number(whole < 0 ? -whole : whole);
    // Zeros in front keep a digit before the point: 0.05 with two decimals gives whole 5, padded
    // to "005" and written "0.05".
    if (digits.size() <= decimals) digits = QString(decimals + 1 - digits.size(), u'0') + digits;
    if (decimals > 0) digits.insert(digits.size() - decimals, u'.');
    // The sign comes from the rounded integer, so -0.001 with two decimals gives whole 0 and reads
    // "0.00".
    return whole < 0 ? QStringLiteral("-") + digits : digits;
}

std::optional<double> parseNumber(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString formatKelvin(double v) { return formatFixed(v * 40 + 6000, 0) + u'K'; }

std::optional<double> parseKelvin(const QString& text) {
    QString t = text;
    t.remove(u'K');
    const auto x = parseNumber(t);
    if (!x) return std::nullopt;
    // The inverse of formatKelvin: "6500K" gives 500 / 40 = 12.5.
    return (*x - 6000) / 40;
}

QString ParamSpec::fieldText(double v) const { return kelvin ? formatKelvin(v) : formatFixed(v, 2); }

std::optional<double> ParamSpec::parseField(const QString& text) const {
    return kelvin ? parseKelvin(text) : parseNumber(text);
}

QString ParamSpec::commitLabel(double v) const {
    return QString::fromLatin1(liveLabel) + u' ' + formatFixed(v, commitDecimals);
}

namespace {

// A row over the id's control span, as the core's parameter table gives it.
consteval ParamSpec row(const char* label, const char* id, double step, const char* liveLabel, int commitDecimals,
                        bool kelvin = false) {
    const std::size_t i = api_ids::param::index_of(id);
    // The function is consteval, so reaching this throw stops the build: an id absent from the
    // parameter table cannot get into a row.
    if (i == api_ids::param::kParams.size()) throw "not a parameter id";
    return {label, id, api_ids::param::kParams[i].min, api_ids::param::kParams[i].max, step, liveLabel, commitDecimals,
            kelvin};
}

constexpr std::array<ParamSpec, 12> kBasic{{
    row("Exposure", "exposure", 0.05, "Exposure", 2),
    row("Contrast", "contrast", 1, "Contrast", 1),
    row("Highlights", "highlights", 1, "Highlights", 1),
    row("Shadows", "shadows", 1, "Shadows", 1),
    row("Whites", "whites", 1, "Whites", 1),
    row("Blacks", "blacks", 1, "Blacks", 1),
    row("Temperature", "temperature", 1, "Temperature", 1, true),
    row("Tint", "tint", 1, "Tint", 1),
    row("Vibrance", "vibrance", 1, "Vibrance", 1),
    row("Saturation", "saturation", 1, "Saturation", 1),
    row("Clarity", "clarity", 1, "Clarity", 1),
    row("Dehaze", "dehaze", 1, "Dehaze", 1),
}};

constexpr std::array<ParamSpec, 3> kDetail{{
    row("Sharpening", "sharpening", 1, "Sharpening", 1),
    row("NR Luminance", "noise_reduction_luminance", 1, "NR Lum", 1),
    row("NR Color", "noise_reduction_color", 1, "NR Color", 1),
}};

}  // namespace

std::span<const ParamSpec> basicParams() { return kBasic; }
std::span<const ParamSpec> detailParams() { return kDetail; }

bool DoubleTapRule::press(long long timeUs, QPointF position) {
    const std::optional<Press> previous = last_;
    // Stored before the tests, so that a press too late or too far away for a pair becomes the
    // first press of the next one.
    last_ = Press{timeUs, position};
    if (!previous) return false;
    const long long gap = timeUs - previous->timeUs;
    if (gap < 0 || gap > kMaxGapUs || QLineF(previous->position, position).length() > kMaxDistance) return false;
    last_.reset();
    return true;
}

}  // namespace corlith::ui
