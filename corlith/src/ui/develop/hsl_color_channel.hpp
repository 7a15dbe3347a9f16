// The HSL section's two vocabularies: eight colour ranges and the three dimensions (plus the
// tab that shows all of them) whose pairs name the 24 "hsl_<range>_<dimension>" parameters, and
// the texts the section writes: a row's value and the history label of a change.
#pragma once

#include <QRgb>
#include <QString>

#include <array>

namespace corlith::ui {

enum class HslColorChannel { red, orange, yellow, green, aqua, blue, purple, magenta };
enum class HslDimension { hue, saturation, luminance, all };

inline constexpr std::array<HslColorChannel, 8> kHslChannels = {
    HslColorChannel::red,  HslColorChannel::orange, HslColorChannel::yellow, HslColorChannel::green,
    HslColorChannel::aqua, HslColorChannel::blue,   HslColorChannel::purple, HslColorChannel::magenta};
// The tabs, in their order; `all` names no parameter.
inline constexpr std::array<HslDimension, 4> kHslTabs = {HslDimension::hue, HslDimension::saturation,
                                                         HslDimension::luminance, HslDimension::all};
inline constexpr std::array<HslDimension, 3> kHslDimensions = {HslDimension::hue, HslDimension::saturation,
                                                               HslDimension::luminance};

QString label(HslColorChannel c);
QString idWord(HslColorChannel c);
// The range's colour, opaque.
QRgb color(HslColorChannel c);
QString label(HslDimension d);
QString idWord(HslDimension d);

// "hsl_", the range's id word, "_" and the dimension's: "hsl_red_hue".
QString paramIdFor(HslColorChannel c, HslDimension d);

// A row's value: the number without decimals, "+" before it unless it reads negative ("+0",
// "+25", "-25").
QString formatHslValue(double v);
// The history label of a change: "Red Hue +12" for an id of three parts, else the id, a blank and
// the number without decimals.
QString formatHslLabel(const QString& id, double v);

}  // namespace corlith::ui
