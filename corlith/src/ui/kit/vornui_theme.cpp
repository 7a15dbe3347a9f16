#include "ui/kit/vornui_theme.hpp"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

namespace corlith::ui {

namespace {

std::shared_ptr<const AppTheme>& installed() {
    static std::shared_ptr<const AppTheme> theme;
    return theme;
}

int lerpChannel(int a, int b, double t) {
    const double v = a + (b - a) * t;
    return std::clamp(static_cast<int>(std::trunc(v)), 0, 255);
}

QString css(QRgb c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

QString px(int n) { return QString::number(n) + QStringLiteral("px"); }

// Tooltips wait as long as the theme says before they show.
class VornStyle : public QProxyStyle {
public:
    VornStyle(QStyle* base, int tooltipWaitMs) : QProxyStyle(base), tooltipWaitMs_(tooltipWaitMs) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return tooltipWaitMs_;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int tooltipWaitMs_;
};

}  // namespace

namespace vorn {

QFont textFont(int pixelSize, int weight) {
    QFont f(QString::fromLatin1(kFontFamily));
    f.setPixelSize(pixelSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QFont iconFont(int pixelSize) {
    QFont f(QString::fromLatin1(kIconFontFamily));
    f.setPixelSize(pixelSize);
    // Icons are shapes: no synthetic styles, no hinting that would shift their strokes.
    f.setStyleStrategy(QFont::NoFontMerging);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QString glyphText(char32_t codePoint) { return QString::fromUcs4(&codePoint, 1); }

}  // namespace vorn

QRgb lerpColor(QRgb a, QRgb b, double t) {
    return qRgba(lerpChannel(qRed(a), qRed(b), t), lerpChannel(qGreen(a), qGreen(b), t),
                 lerpChannel(qBlue(a), qBlue(b), t), lerpChannel(qAlpha(a), qAlpha(b), t));
}

VornuiTheme VornuiTheme::of(const QWidget*) {
    if (const AppTheme* theme = installedAppTheme())
        if (const VornuiTheme* v = theme->extension<VornuiTheme>()) return *v;
    return VornuiTheme{};
}

VornuiTheme VornuiTheme::lerp(const ThemeExtension* other, double t) const {
    const auto* o = dynamic_cast<const VornuiTheme*>(other);
    if (o == nullptr) return *this;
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
    constexpr QRgb accent = 0xFF5E81AC;
    constexpr QRgb white = 0xFFFFFFFF;
    constexpr QRgb panel = 0xFF111113;
    constexpr QRgb border = 0xFF27272A;
    constexpr QRgb text = 0xFFFAFAFA;
    constexpr QRgb muted = 0xFFA1A1AA;
    constexpr QRgb accentSoft = 0x265E81AC;

    AppTheme t;
    t.colors = ColorScheme{
        .primary = accent,
        .onPrimary = white,
        .primaryContainer = accentSoft,
        .onPrimaryContainer = accent,
        .secondary = accent,
        .onSecondary = white,
        .surface = 0xFF0F0F11,
        .onSurface = text,
        .surfaceContainerHighest = panel,
        .surfaceContainerHigh = panel,
        .outline = border,
        .outlineVariant = border,
        .error = 0xFFEF4444,
        .onError = white,
    };
    t.scaffoldBackground = 0xFF09090B;
    t.divider = border;
    t.fontFamily = QString::fromLatin1(vorn::kFontFamily);
    t.tapSplash = false;
    t.extensions.push_back(std::make_shared<const VornuiTheme>());
    t.slider = {.trackHeight = 3,
                .activeTrack = accent,
                .inactiveTrack = 0xFF3F3F46,
                .thumb = accent,
                .overlay = accentSoft,
                .thumbRadius = 6,
                .thumbElevation = 1,
                .pressedElevation = 6,
                .overlayRadius = 12};
    t.textField = {.dense = true,
                   .hint = {12, muted},
                   .insetHorizontal = 8,
                   .insetVertical = 6,
                   .filled = false,
                   .radius = 6,
                   .gap = 4,
                   .border = border,
                   .focusedBorder = accent};
    t.iconButton = {
        .foreground = text, .disabledForeground = muted, .hoverBackground = 0xFF1F1F23, .focus = accentSoft, .radius = 6};
    t.tooltip = {.background = panel, .border = border, .radius = 6, .text = {11, text}, .waitMs = 400};
    t.snackBar = {.background = panel, .border = border, .text = {12, text}, .radius = 8, .floating = true};
    t.dialog = {.background = panel,
                .border = border,
                .radius = 8,
                .title = {14, text},
                .titleWeight = 600,
                .content = {12, text}};
    t.text = {.bodyMedium = {12, text}, .bodySmall = {11, text}, .labelMedium = {11, muted}, .labelSmall = {10, muted}};
    return t;
}

QString styleSheetFor(const AppTheme& t) {
    const auto& f = t.textField;
    const auto& s = t.slider;
    const auto& b = t.iconButton;
    const auto& tip = t.tooltip;
    const auto& d = t.dialog;
    QString sheet;
    // Under a style sheet the application font is not used: the family and size are set here.
    sheet += QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2; }\n")
                 .arg(t.fontFamily, px(t.text.bodyMedium.pixelSize));
    sheet += QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %3; border-radius: %4; "
                            "font-size: %5; padding: 4px 6px; }\n")
                 .arg(css(tip.background), css(tip.text.color), css(tip.border), px(tip.radius), px(tip.text.pixelSize));
    sheet += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { background: transparent; color: %1; border: 1px "
                            "solid %2; border-radius: %3; padding: %4 %5; }\n")
                 .arg(css(t.text.bodyMedium.color), css(f.border), px(f.radius), px(f.insetVertical),
                      px(f.insetHorizontal));
    sheet += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: %1; }\n")
                 .arg(css(f.focusedBorder));
    // A field inside a kit control (the search field) draws no frame of its own: the control does.
    sheet += QStringLiteral("QLineEdit[vornBare=\"true\"] { border: none; background: transparent; padding: 0; }\n");
    sheet += QStringLiteral("QSlider::groove:horizontal { height: %1; background: %2; border-radius: 1px; }\n"
                            "QSlider::sub-page:horizontal { background: %3; border-radius: 1px; }\n"
                            "QSlider::handle:horizontal { background: %4; width: %5; height: %5; margin: %6 0; "
                            "border-radius: %7; }\n")
                 .arg(px(s.trackHeight), css(s.inactiveTrack), css(s.activeTrack), css(s.thumb),
                      px(2 * s.thumbRadius), px(-(2 * s.thumbRadius - s.trackHeight) / 2), px(s.thumbRadius));
    sheet += QStringLiteral("QToolButton { color: %1; background: transparent; border: none; border-radius: %2; }\n"
                            "QToolButton:hover { background: %3; }\n"
                            "QToolButton:focus { background: %4; }\n"
                            "QToolButton:disabled { color: %5; }\n")
                 .arg(css(b.foreground), px(b.radius), css(b.hoverBackground), css(b.focus), css(b.disabledForeground));
    sheet += QStringLiteral("QDialog { background: %1; color: %2; font-size: %3; }\n")
                 .arg(css(d.background), css(d.content.color), px(d.content.pixelSize));
    return sheet;
}

void installAppTheme(QApplication& app, const AppTheme& theme) {
    installed() = std::make_shared<const AppTheme>(theme);

    QPalette p;
    const ColorScheme& c = theme.colors;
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
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor::fromRgba(muted));

    app.setStyle(new VornStyle(QStyleFactory::create(QStringLiteral("Fusion")), theme.tooltip.waitMs));
    app.setPalette(p);
    QFont font(theme.fontFamily);
    font.setPixelSize(theme.text.bodyMedium.pixelSize);
    app.setFont(font);
    app.setStyleSheet(styleSheetFor(theme));
}

const AppTheme* installedAppTheme() { return installed().get(); }

}  // namespace corlith::ui
