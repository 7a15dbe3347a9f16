// The Vorn theme: the UI's one dark look. `VornuiTheme` is the record of the fifteen colour roles
// the UI's own controls look up; `buildVornuiTheme` makes the application theme, which also styles
// Qt's stock controls (dialogs, tooltips, text fields, sliders, tool buttons) to match. The kit's
// sizes, fonts and the few fixed colours beside the roles are here too: the one place the controls
// take their looks from.
#pragma once

#include <QColor>
#include <QFont>
#include <QRgb>
#include <QString>

#include <memory>
#include <vector>

class QApplication;
class QWidget;

namespace corlith::ui {

// Something a theme carries beside its standard settings, found again by its type.
class ThemeExtension {
public:
    virtual ~ThemeExtension() = default;
    bool operator==(const ThemeExtension&) const = default;
};

struct VornuiTheme final : ThemeExtension {
    QRgb background = 0xFF09090B;
    QRgb surface = 0xFF0F0F11;
    QRgb panel = 0xFF111113;
    QRgb hover = 0xFF1F1F23;
    QRgb border = 0xFF27272A;
    QRgb borderStrong = 0xFF3F3F46;
    QRgb mutedForeground = 0xFFA1A1AA;
    QRgb foreground = 0xFFFAFAFA;
    QRgb accent = 0xFF5E81AC;
    QRgb accentLight = 0xFF81A1C1;
    QRgb accentSoft = 0x265E81AC;
    QRgb destructive = 0xFFEF4444;
    QRgb popover = 0xFF18181B;
    QRgb pressedFill = 0xFF27272A;
    QRgb ring = 0xFF5E81AC;

    // The record of the widget's theme, or the default record when that theme carries none.
    static VornuiTheme of(const QWidget* context);

    // Every colour interpolated channel by channel, alpha included, from this record's (t = 0) to
    // the other's (t = 1); this record unchanged when the other is not a VornuiTheme.
    VornuiTheme lerp(const ThemeExtension* other, double t) const;

    bool operator==(const VornuiTheme&) const = default;
};

// Linear interpolation of one ARGB colour, each channel truncated toward zero and clamped.
QRgb lerpColor(QRgb a, QRgb b, double t);

// Shared visual constants of the controls.
namespace vorn {
inline constexpr int kControlRadius = 6;
inline constexpr int kOverlayRadius = 8;  // menus, dialogs, snack bars, cards
inline constexpr int kSmallRadius = 4;    // tabs, thumbnails, progress bar
inline constexpr int kStateChangeMs = 150;
inline constexpr int kExpandMs = 200;
inline constexpr int kThemeChangeMs = 200;
inline constexpr const char* kFontFamily = "Inter";
inline constexpr const char* kIconFontFamily = "Lucide";

// Fixed colours the controls use beside the roles.
inline constexpr QRgb kSubtleLine = 0xFF1F1F23;       // section header line, idle drag handle and item border
inline constexpr QRgb kSeparator = 0xFF27272A;        // toolbar separators, menu dividers, panel header line
inline constexpr QRgb kPlaceholderFill = 0xFF18181B;  // a picture that could not be shown
inline constexpr QRgb kPlaceholderGlyph = 0xFF3F3F46;
inline constexpr QRgb kMenuShadow = 0x99000000;       // black at 60 %
inline constexpr double kFocusGlowOpacity = 0.3;      // the focus ring's soft glow

// Sizes.
inline constexpr int kIconButtonMinSize = 32;
inline constexpr int kIconButtonInset = 8;
inline constexpr int kDefaultGlyphSize = 16;
inline constexpr double kPressedScale = 0.97;
inline constexpr double kDisabledOpacity = 0.4;
inline constexpr int kFocusRingMargin = 8;  // room outside a control for its ring and glow
inline constexpr int kSearchFieldHeight = 32;
inline constexpr int kPanelHeaderHeight = 36;
inline constexpr int kSectionHeaderHeight = 32;
inline constexpr int kMenuRowHeight = 32;
inline constexpr int kSnackBarMs = 4000;

// The text font at a pixel size and CSS weight (400 regular, 500 medium, 600 semibold, 700 bold).
QFont textFont(int pixelSize, int weight = 400);
// The icon font at a pixel size.
QFont iconFont(int pixelSize);
// A glyph of the icon font as text.
QString glyphText(char32_t codePoint);
}  // namespace vorn

inline QColor toColor(QRgb c) { return QColor::fromRgba(c); }

struct ColorScheme {
    QRgb primary, onPrimary, primaryContainer, onPrimaryContainer, secondary, onSecondary, surface, onSurface,
        surfaceContainerHighest, surfaceContainerHigh, outline, outlineVariant, error, onError;
};

struct TextStyle {
    int pixelSize;
    QRgb color;
};

struct AppTheme {
    ColorScheme colors;
    QRgb scaffoldBackground;
    QRgb divider;
    QString fontFamily;
    bool tapSplash;
    std::vector<std::shared_ptr<const ThemeExtension>> extensions;

    struct Slider {
        int trackHeight;
        QRgb activeTrack, inactiveTrack, thumb, overlay;
        int thumbRadius, thumbElevation, pressedElevation, overlayRadius;
    } slider;
    struct TextField {
        bool dense;
        TextStyle hint;
        int insetHorizontal, insetVertical;
        bool filled;
        int radius, gap;
        QRgb border, focusedBorder;
    } textField;
    struct IconButton {
        QRgb foreground, disabledForeground, hoverBackground, focus;
        int radius;
    } iconButton;
    struct Tooltip {
        QRgb background, border;
        int radius;
        TextStyle text;
        int waitMs;
    } tooltip;
    struct SnackBar {
        QRgb background, border;
        TextStyle text;
        int radius;
        bool floating;
    } snackBar;
    struct Dialog {
        QRgb background, border;
        int radius;
        TextStyle title;
        int titleWeight;
        TextStyle content;
    } dialog;
    struct Text {
        TextStyle bodyMedium, bodySmall, labelMedium, labelSmall;
    } text;

    // The extension of type T this theme carries, or null.
    template <class T>
    const T* extension() const {
        for (const auto& e : extensions)
            if (auto* t = dynamic_cast<const T*>(e.get())) return t;
        return nullptr;
    }
};

AppTheme buildVornuiTheme();

// Makes `theme` the application's: its palette, font, the style sheet of the stock controls and
// the tooltip delay. VornuiTheme::of reads it from then on.
void installAppTheme(QApplication& app, const AppTheme& theme);

// The installed application theme, or null before installAppTheme.
const AppTheme* installedAppTheme();

// The style sheet that gives the stock controls the theme's look.
QString styleSheetFor(const AppTheme& theme);

}  // namespace corlith::ui
