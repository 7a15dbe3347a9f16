/*
 * Looks the words and colours of both enums up in constant tables and joins the words into
 * parameter ids, which formatHslLabel takes apart again at the underscores, so paramIdFor and it
 * must change together.
 */
#include "ui/develop/hsl_color_channel.hpp"

#include <QStringList>

#include "ui/develop/param_format.hpp"

namespace corlith::ui {

namespace {

struct Channel {
    const char* label;
    const char* word;
    QRgb color;
};

// The enumerator's value is the index used by of(), so the entries must stand in the order of
// HslColorChannel; swapping two would give a range the wrong name, id and colour.
constexpr Channel kChannels[] = {
    {"Red", "red", 0xFFEF4444},      {"Orange", "orange", 0xFFF97316}, {"Yellow", "yellow", 0xFFEAB308},
    {"Green", "green", 0xFF22C55E},  {"Aqua", "aqua", 0xFF06B6D4},     {"Blue", "blue", 0xFF3B82F6},
    {"Purple", "purple", 0xFFA855F7}, {"Magenta", "magenta", 0xFFEC4899},
};

struct Dimension {
    const char* label;
    const char* word;
};

constexpr Dimension kDimensions[] = {
    {"Hue", "hue"}, {"Saturation", "saturation"}, {"Luminance", "luminance"}, {"All", "all"}};

const Channel& of(HslColorChannel c) { return kChannels[static_cast<int>(c)]; }
const Dimension& of(HslDimension d) { return kDimensions[static_cast<int>(d)]; }

QString capitalised(const QString& word) { return word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1); }

}  // namespace

QString label(HslColorChannel c) { return QString::fromLatin1(of(c).label); }
QString idWord(HslColorChannel c) { return QString::fromLatin1(of(c).word); }
QRgb color(HslColorChannel c) { return of(c).color; }
QString label(HslDimension d) { return QString::fromLatin1(of(d).label); }
QString idWord(HslDimension d) { return QString::fromLatin1(of(d).word); }

QString paramIdFor(HslColorChannel c, HslDimension d) {
    return QStringLiteral("hsl_") + idWord(c) + u'_' + idWord(d);
}

QString formatHslValue(double v) {
    // The sign follows the number shown, so -0.4 reads "+0" and never "-0" or a bare "0".
    const QString text = formatFixed(v, 0);
    return text.startsWith(u'-') ? text : u'+' + text;
}

QString formatHslLabel(const QString& id, double v) {
    // "hsl_red_hue" gives three parts, the first of which is not checked, and reads "Red Hue +12"
    // for 12. An underscore within an id word would make four parts and fall through to the plain
    // form.
    const QStringList parts = id.split(u'_');
    if (parts.size() == 3) return capitalised(parts[1]) + u' ' + capitalised(parts[2]) + u' ' + formatHslValue(v);
    return id + u' ' + formatFixed(v, 0);
}

}  // namespace corlith::ui
