// The tone panel's parameter rows as data: their labels, steps and texts, and the ranges the core's
// parameter table gives their ids. One formatter writes every number ("exactly N decimals", halves
// away from zero, never "-0.00"); the temperature field speaks Kelvin over the -100..100 scale.
#pragma once

#include <QPointF>
#include <QString>

#include <optional>
#include <span>

namespace corlith::ui {

// x with exactly `decimals` decimals, halves rounded away from zero; a value that rounds to zero
// has no minus sign.
QString formatFixed(double x, int decimals);
// The decimal number a whole text spells (blanks around it allowed); none for anything else,
// infinities and NaN included.
std::optional<double> parseNumber(const QString& text);
// v x 40 + 6000 rounded to a whole number, then "K": -100 is "2000K", 100 "10000K".
QString formatKelvin(double v);
// Every "K" removed, the rest read as a number x: (x - 6000) / 40.
std::optional<double> parseKelvin(const QString& text);

struct ParamSpec {
    const char* label;      // shown at the row's left
    const char* id;         // the parameter id
    double min;
    double max;
    double step;            // one arrow key
    const char* liveLabel;  // the preview's label and the start of the commit label
    int commitDecimals;     // of the value in the commit label
    bool kelvin;            // the number field speaks Kelvin

    QString labelText() const { return QString::fromLatin1(label); }
    QString idText() const { return QString::fromLatin1(id); }
    // The number field's text of a value: Kelvin, else two decimals.
    QString fieldText(double v) const;
    std::optional<double> parseField(const QString& text) const;
    // The live label, a blank, and the value.
    QString commitLabel(double v) const;
};

// The twelve rows of "Basic" (a gap after the sixth) and the three of "Detail".
std::span<const ParamSpec> basicParams();
std::span<const ParamSpec> detailParams();
inline constexpr int kBasicGapAfter = 6;

// Two pointer-downs at most 300 ms and 100 px apart (both inclusive) make a reset; the pair is then
// spent, so a third quick press starts a new pair.
class DoubleTapRule {
public:
    static constexpr long long kMaxGapUs = 300000;
    static constexpr double kMaxDistance = 100;

    // A press at `timeUs` (microseconds) and `position`; true when it completes a reset pair.
    bool press(long long timeUs, QPointF position);
    void forget() { last_.reset(); }

private:
    struct Press {
        long long timeUs;
        QPointF position;
    };
    std::optional<Press> last_;
};

}  // namespace corlith::ui
