/*
 * Builds the kit's one theme, blends its colours, makes its fonts and puts the result on the
 * application. A default VornuiTheme is the source of the colours: buildVornuiTheme spreads them
 * over the AppTheme's roles and keeps a copy as an extension, and paletteFor turns the same
 * AppTheme into a QPalette. installAppTheme stores its own copy in a static pointer, then sets
 * style, palette and fonts from it. VornuiTheme::of and installedAppTheme read that pointer, so
 * what they return depends on whether an install has already run.
 */
#include "ui/kit/vornui_theme.hpp"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>
#include <QToolTip>

#include "ui/kit/vorn_style.hpp"

#include <algorithm>
#include <cmath>

namespace corlith::ui {

namespace {

// Being a function-local static, the pointer is created on first use and is null until
// installAppTheme assigns it. The reference returned lets that function replace the theme in
// place.
std::shared_ptr<const AppTheme>& installed() {
    static std::shared_ptr<const AppTheme> theme;
    return theme;
}

// Truncates rather than rounds: from 10 to 21 at t = 0.5 gives 15.5, so 15. At t = 0 and t = 1 the
// ends come out exactly. The clamp matters when t leaves 0..1: from 200 to 250 at t = 1.5 gives
// 275, held to 255.
int lerpChannel(int a, int b, double t) {
    const double v = a + (b - a) * t;
    return std::clamp(static_cast<int>(std::trunc(v)), 0, 255);
}

}  // namespace

namespace vorn {

QFont textFont(FontRole role) {
    QFont f(QString::fromLatin1(kFontFamily));
    f.setPixelSize(role.pixelSize);
    f.setWeight(static_cast<QFont::Weight>(role.weight));
    return f;
}

QFont monoFont(FontRole role) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(role.pixelSize);
    f.setWeight(static_cast<QFont::Weight>(role.weight));
    // Figures in a fixed-width face draw the same unshaped (a script that needs shaping still
    // gets it), and a value field's new text during a drag costs half as much.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// With merging off, a code point the icon family lacks is not borrowed from another font.
QFont iconFont(int pixelSize) {
    QFont f(QString::fromLatin1(kIconFontFamily));
    f.setPixelSize(pixelSize);
    // Icons are shapes: no synthetic styles, no hinting that would shift their strokes.
    f.setStyleStrategy(QFont::NoFontMerging);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Goes through UCS-4 because a code point above U+FFFF takes two QChars, so the string's size may
// be 2 for one glyph.
QString glyphText(char32_t codePoint) { return QString::fromUcs4(&codePoint, 1); }

}  // namespace vorn

// Alpha is blended like the colour channels and nothing is premultiplied, so a fade from a
// transparent colour also passes through that colour's red, green and blue.
QRgb lerpColor(QRgb a, QRgb b, double t) {
    return qRgba(lerpChannel(qRed(a), qRed(b), t), lerpChannel(qGreen(a), qGreen(b), t),
                 lerpChannel(qBlue(a), qBlue(b), t), lerpChannel(qAlpha(a), qAlpha(b), t));
}

// The widget is ignored, since one theme serves the whole application. The result is a copy: it
// stays usable after another install but does not follow it. With no theme installed, or one
// without this extension, the defaults are returned.
VornuiTheme VornuiTheme::of(const QWidget*) {
    if (const AppTheme* theme = installedAppTheme())
        if (const VornuiTheme* v = theme->extension<VornuiTheme>()) return *v;
    return VornuiTheme{};
}

VornuiTheme VornuiTheme::lerp(const ThemeExtension* other, double t) const {
    const auto* o = dynamic_cast<const VornuiTheme*>(other);
    // The cast gives null both for a null argument and for another kind of extension; either way
    // there is nothing to blend towards, whatever t is.
    if (o == nullptr) return *this;
    // r starts from the defaults, so a colour missing from the list below would keep its default
    // in a blend instead of moving between the two themes.
    VornuiTheme r;
    r.background = lerpColor(background, o->background, t);
    r.surface = lerpColor(surface, o->surface, t);
    r.panel = lerpColor(panel, o->panel, t);
    r.hover = lerpColor(hover, o->hover, t);
    r.border = lerpColor(border, o->border, t);
    r.borderStrong = lerpColor(borderStrong, o->borderStrong, t);
    r.mutedForeground = lerpColor(mutedForeground, o->mutedForeground, t);
    r.foreground = lerpColor(foreground, o->foreground, t);
    r.accent = lerpColor(accent, o->accent, t);
    r.accentLight = lerpColor(accentLight, o->accentLight, t);
    r.accentSoft = lerpColor(accentSoft, o->accentSoft, t);
    r.destructive = lerpColor(destructive, o->destructive, t);
    r.popover = lerpColor(popover, o->popover, t);
    r.pressedFill = lerpColor(pressedFill, o->pressedFill, t);
    r.ring = lerpColor(ring, o->ring, t);
    return r;
}

AppTheme buildVornuiTheme() {
    const VornuiTheme v;
    AppTheme t;
    t.colors = ColorScheme{
        .primary = v.accent,
        .onPrimary = vorn::color::white,
        .primaryContainer = v.accentSoft,
        .onPrimaryContainer = v.accent,
        .secondary = v.accent,
        .onSecondary = vorn::color::white,
        .surface = v.surface,
        .onSurface = v.foreground,
        .surfaceContainerHighest = v.panel,
        .surfaceContainerHigh = v.panel,
        .outline = v.border,
        .outlineVariant = v.border,
        .error = v.destructive,
        .onError = vorn::color::white,
    };
    t.scaffoldBackground = v.background;
    t.divider = v.border;
    t.fontFamily = QString::fromLatin1(vorn::kFontFamily);
    t.tapSplash = false;
    // VornuiTheme::of finds this copy by its type; without it, callers would get the defaults even
    // with this theme installed.
    t.extensions.push_back(std::make_shared<const VornuiTheme>(v));
    t.slider = {.trackHeight = 3,
                .activeTrack = v.accent,
                .inactiveTrack = v.borderStrong,
                .thumb = v.accent,
                .overlay = v.accentSoft,
                .thumbRadius = 6,
                .thumbElevation = 1,
                .pressedElevation = 6,
                .overlayRadius = 12};
    t.textField = {.dense = true,
                   .hint = {vorn::kBodyTextPx, v.mutedForeground},
                   .insetHorizontal = 8,
                   .insetVertical = 6,
                   .filled = false,
                   .radius = vorn::kControlRadius,
                   .gap = 4,
                   .border = v.border,
                   .focusedBorder = v.accent};
    t.iconButton = {.foreground = v.foreground,
                    .disabledForeground = v.mutedForeground,
                    .hoverBackground = v.hover,
                    .focus = v.accentSoft,
                    .radius = vorn::kControlRadius};
    t.tooltip = {.background = v.panel,
                 .border = v.border,
                 .radius = vorn::kControlRadius,
                 .text = {vorn::kSmallTextPx, v.foreground},
                 .waitMs = 400};
    t.snackBar = {.background = v.panel,
                  .border = v.border,
                  .text = {vorn::kBodyTextPx, v.foreground},
                  .radius = vorn::kOverlayRadius,
                  .floating = true};
    t.dialog = {.background = v.panel,
                .border = v.border,
                .radius = vorn::kOverlayRadius,
                .title = {14, v.foreground},
                .titleWeight = 600,
                .content = {vorn::kBodyTextPx, v.foreground}};
    t.text = {.bodyMedium = {vorn::kBodyTextPx, v.foreground},
              .bodySmall = {vorn::kSmallTextPx, v.foreground},
              .labelMedium = {vorn::kSmallTextPx, v.mutedForeground},
              .labelSmall = {10, v.mutedForeground}};
    return t;
}

QPalette paletteFor(const AppTheme& theme) {
    QPalette p;
    const ColorScheme& c = theme.colors;
    // Disabled text shares the colour of the theme's medium labels.
    const QRgb muted = theme.text.labelMedium.color;
    p.setColor(QPalette::Window, QColor::fromRgba(theme.scaffoldBackground));
    p.setColor(QPalette::WindowText, QColor::fromRgba(c.onSurface));
    p.setColor(QPalette::Base, QColor::fromRgba(c.surface));
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(c.surfaceContainerHigh));
    p.setColor(QPalette::Text, QColor::fromRgba(c.onSurface));
    p.setColor(QPalette::Button, QColor::fromRgba(c.surfaceContainerHighest));
    p.setColor(QPalette::ButtonText, QColor::fromRgba(c.onSurface));
    p.setColor(QPalette::BrightText, QColor::fromRgba(c.error));
    p.setColor(QPalette::Highlight, QColor::fromRgba(c.primary));
    p.setColor(QPalette::HighlightedText, QColor::fromRgba(c.onPrimary));
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(theme.tooltip.background));
    p.setColor(QPalette::ToolTipText, QColor::fromRgba(theme.tooltip.text.color));
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(theme.textField.hint.color));
    p.setColor(QPalette::Link, QColor::fromRgba(c.primary));
    p.setColor(QPalette::Mid, QColor::fromRgba(theme.divider));
    p.setColor(QPalette::Dark, QColor::fromRgba(c.outline));
    // The calls above set a role for all colour groups at once, so these Disabled overrides have
    // to come after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor::fromRgba(muted));
    return p;
}

void installAppTheme(QApplication& app, const AppTheme& theme) {
    // Stored before the style is set, because setStyle repolishes existing widgets and any theme
    // lookup made then should find the new theme. The old theme loses this reference here, so a
    // pointer from installedAppTheme should not be kept across an install.
    installed() = std::make_shared<const AppTheme>(theme);
    // No style sheet: a style sheet's font would override every font a widget asks for.
    app.setStyleSheet(QString());
    // The application takes ownership of the style, and the proxy style of its Fusion base, so
    // neither is deleted here.
    app.setStyle(new VornStyle(QStyleFactory::create(QStringLiteral("Fusion")), theme));
    app.setPalette(paletteFor(theme));
    app.setFont(vorn::textFont({theme.text.bodyMedium.pixelSize}));
    QToolTip::setFont(vorn::textFont({theme.tooltip.text.pixelSize}));
    // Tooltips keep a palette and font of their own. This reads the application's palette back, so
    // it must follow setPalette to carry the tooltip colours.
    QToolTip::setPalette(app.palette());
}

// Null before the first install; the caller does not own the theme.
const AppTheme* installedAppTheme() { return installed().get(); }

}  // namespace corlith::ui
