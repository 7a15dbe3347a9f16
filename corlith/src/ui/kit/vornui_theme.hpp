// The Vorn theme: the UI's one dark look. `VornuiTheme` is the record of the fifteen colour roles
// the UI's own controls look up; `buildVornuiTheme` makes the application theme, installed as the
// application's style (VornStyle, which draws the stock controls: buttons, tabs, text fields,
// tooltips, dialogs), palette and font. The kit's sizes, fonts and the few fixed colours beside
// the roles are here too: the one place the controls take their looks from.
#pragma once

#include <QColor>
#include <QFont>
#include <QRgb>
#include <QString>

#include <memory>
#include <vector>

class QApplication;
class QPalette;
class QWidget;

namespace corlith::ui {

// Something a theme carries beside its standard settings, found again by its type.
class ThemeExtension {
public:
    virtual ~ThemeExtension() = default;
    bool operator==(const ThemeExtension&) const = default;
};

// The theme's colours, each written here once: the roles' defaults and the few fixed colours
// beside them; the application theme, the palette and the style take them from here.
namespace vorn::color {
inline constexpr QRgb background = 0xFF09090B;
inline constexpr QRgb surface = 0xFF0F0F11;
inline constexpr QRgb panel = 0xFF111113;
inline constexpr QRgb hover = 0xFF1F1F23;
inline constexpr QRgb border = 0xFF27272A;
inline constexpr QRgb borderStrong = 0xFF3F3F46;
inline constexpr QRgb mutedForeground = 0xFFA1A1AA;
inline constexpr QRgb foreground = 0xFFFAFAFA;
inline constexpr QRgb accent = 0xFF5E81AC;
inline constexpr QRgb accentLight = 0xFF81A1C1;
inline constexpr QRgb accentSoft = 0x265E81AC;
inline constexpr QRgb destructive = 0xFFEF4444;
inline constexpr QRgb popover = 0xFF18181B;
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;
// The start-up error banner: white text on a dark red, its button lit white at 20 %.
inline constexpr QRgb bannerFill = 0xFF5C1A1A;
inline constexpr QRgb bannerButtonHover = 0x33FFFFFF;
// The viewport: the canvas around the picture and the checkerboard under transparent pixels.
inline constexpr QRgb canvas = 0xFF0D0D0F;
inline constexpr QRgb checkerDark = 0xFF3A3A3A;
inline constexpr QRgb checkerLight = 0xFF4A4A4A;
// The tone curve: its canvas, grid and the four channels' colours (master, red, green, blue).
inline constexpr QRgb curveCanvas = surface;
inline constexpr QRgb curveGrid = border;
inline constexpr QRgb curveHollow = background;
inline constexpr QRgb curveMaster = foreground;
inline constexpr QRgb curveRed = 0xFFEF4444;
inline constexpr QRgb curveGreen = 0xFF22C55E;
inline constexpr QRgb curveBlue = 0xFF3B82F6;
// Black at 60 %: the menus' shadow and the badges over a thumbnail.
inline constexpr QRgb shade = 0x99000000;
}  // namespace vorn::color

struct VornuiTheme final : ThemeExtension {
    QRgb background = vorn::color::background;
    QRgb surface = vorn::color::surface;
    QRgb panel = vorn::color::panel;
    QRgb hover = vorn::color::hover;
    QRgb border = vorn::color::border;
    QRgb borderStrong = vorn::color::borderStrong;
    QRgb mutedForeground = vorn::color::mutedForeground;
    QRgb foreground = vorn::color::foreground;
    QRgb accent = vorn::color::accent;
    QRgb accentLight = vorn::color::accentLight;
    QRgb accentSoft = vorn::color::accentSoft;
    QRgb destructive = vorn::color::destructive;
    QRgb popover = vorn::color::popover;
    QRgb pressedFill = vorn::color::border;
    QRgb ring = vorn::color::accent;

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
inline constexpr int kBodyTextPx = 12;   // the application's font
inline constexpr int kSmallTextPx = 11;
inline constexpr const char* kIconFontFamily = "Lucide";

// Fixed colours the controls use beside the roles.
inline constexpr QRgb kSubtleLine = color::hover;          // section header line, idle drag handle and item border
inline constexpr QRgb kSeparator = color::border;          // toolbar separators, menu dividers, panel header line
inline constexpr QRgb kPlaceholderFill = color::popover;   // a picture that could not be shown
inline constexpr QRgb kPlaceholderGlyph = color::borderStrong;
inline constexpr QRgb kMenuShadow = color::shade;
inline constexpr double kFocusGlowOpacity = 0.3;      // the focus ring's soft glow
// The grading wheels: the disc darkens towards its centre in the surface colour (opaque at the
// centre, 85 % at 0.4 of the radius, clear at the rim) inside a rim of the border colour; the
// crosshair, the handle's halo and the dot of an unsaturated handle are white at these opacities.
inline constexpr QRgb kWheelShade = color::surface;
inline constexpr double kWheelShadeMidOpacity = 0.85;
inline constexpr QRgb kWheelRim = color::border;
inline constexpr double kWheelCrosshairOpacity = 0.15;
inline constexpr double kWheelHaloOpacity = 0.25;
inline constexpr double kWheelGreyDotOpacity = 0.7;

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

// A role of the text font: its pixel size and CSS weight (400 regular, 500 medium, 600 semibold,
// 700 bold).
struct FontRole {
    int pixelSize;
    int weight = 400;
};

// The text's roles, each size and weight declared here once; the controls and screens ask for a role.
namespace font {
inline constexpr FontRole display{28, 700};              // the splash card's title
inline constexpr FontRole heading{14, 600};              // a panel's heading
inline constexpr FontRole notice{14};                    // the empty viewport's line
inline constexpr FontRole title{13, 600};                // panel and section headers, an empty list's title
inline constexpr FontRole subtitle{13};                  // the splash card's subtitle
inline constexpr FontRole body{kBodyTextPx};             // fields, menu rows, banners, tips
inline constexpr FontRole bodyMedium{kBodyTextPx, 500};  // list rows' names, text buttons
inline constexpr FontRole bodyStrong{kBodyTextPx, 600};  // the module's name, a banner's button
inline constexpr FontRole bodyBold{kBodyTextPx, 700};    // the HSL view's group headings, a section's main action
inline constexpr FontRole caption{kSmallTextPx};         // secondary lines, slider labels, raised tabs
inline constexpr FontRole captionMedium{kSmallTextPx, 500};
inline constexpr FontRole captionStrong{kSmallTextPx, 600};  // badges, the current history row
inline constexpr FontRole captionBold{kSmallTextPx, 700};    // a form's section labels
inline constexpr FontRole small{10};                         // a list row's details
inline constexpr FontRole smallMedium{10, 500};              // tags
inline constexpr FontRole tiny{9};                           // history times
inline constexpr FontRole tinyBold{9, 700};                   // a palette swatch's hex text
inline constexpr FontRole figure{10};                        // a slider's value field, in fixed-width digits
}  // namespace font

// The text font in a role.
QFont textFont(FontRole role);
// The system's fixed-width font in a role.
QFont monoFont(FontRole role);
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

// The palette of the stock controls in the theme's colours.
QPalette paletteFor(const AppTheme& theme);

// Makes `theme` the application's: its style (VornStyle), palette and font, the tooltips' font.
// VornuiTheme::of reads it from then on.
void installAppTheme(QApplication& app, const AppTheme& theme);

// The installed application theme, or null before installAppTheme.
const AppTheme* installedAppTheme();

}  // namespace corlith::ui
