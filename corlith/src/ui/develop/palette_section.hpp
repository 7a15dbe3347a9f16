// PaletteSection: the "Palette & Harmony" section's content. Under "Extracted Colors" and a
// "Rescan" link, the open image's dominant colours as a strip of equally wide swatches (each its
// hex code in black or white, whichever reads on it; a click copies the code to the clipboard),
// or a placeholder while there are none; the "Auto Harmonize Balance" button, enabled only with
// colours; and under "Harmonic Styles" the five looks, wrapping as the width needs. Every action
// is a call on the state, which applies a look as one history entry and rescans the palette.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <span>
#include <vector>

#include "models/api_records.hpp"

class QToolButton;
class QPushButton;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class VornLabel;

// The relative luminance of an sRGB colour (0 black to 1 white), as WCAG 2.0 defines it.
double relativeLuminance(int r, int g, int b);
// A swatch's text colour: black at 87 % on a colour brighter than 0.5, else white.
QRgb swatchTextColor(int r, int g, int b);
// "#AABBCC (12.3%)", a line break, "Click to copy Hex".
QString swatchToolTip(const QString& hex, double share);
// "Copied #AABBCC to clipboard".
QString copiedMessage(const QString& hex);

struct HarmonyPreset {
    const char* text;
    const char* id;
};
// The five looks, in the order shown; each button is named "harmony_preset_" + id.
std::span<const HarmonyPreset> harmonyPresets();

// One colour of the strip. A click (or Space and Enter) copies its hex text.
class PaletteSwatch : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kCopiedMessageMs = 1000;

    explicit PaletteSwatch(QWidget* parent = nullptr);
    void setColor(const models::PaletteColorDto& color);
    const QString& hex() const { return hex_; }
    QRgb fill() const { return fill_; }
    QRgb textColor() const { return ink_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();

    QString hex_;
    QRgb fill_ = 0xFF000000;
    QRgb ink_ = 0xFFFFFFFF;
};

class PaletteSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int kStripHeight = 48;
    static constexpr int kFlowGap = 6;

    explicit PaletteSection(services::EditorState& editor, QWidget* parent = nullptr);

    const std::vector<PaletteSwatch*>& swatches() const { return swatches_; }
    // The strip, shown while there are colours, and the placeholder in its place otherwise.
    QWidget* strip() const { return strip_; }
    QWidget* placeholder() const { return placeholder_; }
    QToolButton* rescanButton() const { return rescan_; }
    QPushButton* autoHarmonizeButton() const { return auto_; }
    const std::vector<QPushButton*>& presetButtons() const { return presets_; }

signals:
    // The swatches now show the state's palette.
    void swatchesShown();

private:
    void syncFromState();

    services::EditorState& editor_;
    QWidget* strip_;
    QWidget* placeholder_;
    QToolButton* rescan_;
    QPushButton* auto_;
    std::vector<PaletteSwatch*> swatches_;
    std::vector<QPushButton*> presets_;
    std::vector<models::PaletteColorDto> shown_;
};

}  // namespace corlith::ui
