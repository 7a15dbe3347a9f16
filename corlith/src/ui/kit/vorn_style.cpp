#include "ui/kit/vorn_style.hpp"

#include <QDialog>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include <algorithm>
#include <optional>

#include "ui/kit/control_states.hpp"
#include "ui/kit/kit_assets.hpp"

namespace corlith::ui {

namespace {

QPainterPath roundedBox(const QRectF& box, double radius) {
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

QString lookOf(const QWidget* widget) {
    return widget != nullptr ? widget->property(VornStyle::kLookProperty).toString() : QString();
}

constexpr int kUnderline = 2;  // the chosen underlined tab's accent line
constexpr int kScrollBarInset = 2;  // the handle's room from the groove's sides

// An icon of `size` with its centre on the box's own (between pixels when their sizes' parities
// differ), as a glyph centred in the box would be.
void paintIconCentred(QPainter* p, const QIcon& icon, const QRectF& box, QSize size, QIcon::Mode mode) {
    p->save();
    p->translate(box.center() - QPointF(size.width() / 2.0, size.height() / 2.0));
    icon.paint(p, QRect(QPoint(), size), Qt::AlignCenter, mode);
    p->restore();
}

// A colour with no alpha: where a fade from nothing starts.
QRgb clear(QRgb c) { return c & 0x00FFFFFF; }

}  // namespace

VornStyle::VornStyle(QStyle* base, const AppTheme& theme) : QProxyStyle(base), theme_(theme) {}

void VornStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Dialogs lie on the panel colour, not the window's background.
    if (qobject_cast<QDialog*>(widget) != nullptr) {
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, toColor(theme_.dialog.background));
        widget->setPalette(p);
    }
}

int VornStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    if (hint == SH_ToolTip_WakeUpDelay) return theme_.tooltip.waitMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

int VornStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ToolTipLabelFrameWidth:
        return 4;  // with the label's own pixel: 5 around the text
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        return kScrollBarHandleMin;
    case PM_LineEditIconSize:
        if (lookOf(widget) == QLatin1String(kSearchLook)) return kSearchGlyphSize;
        return QProxyStyle::pixelMetric(metric, option, widget);
    case PM_LineEditIconMargin:
        if (lookOf(widget) == QLatin1String(kSearchLook)) return kSearchGlyphMargin;
        return QProxyStyle::pixelMetric(metric, option, widget);
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect VornStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    if (element == SE_LineEditContents) {
        // A framed field keeps its text clear of the border by the theme's insets; a bare one
        // (inside a control that draws the frame) uses all of its box.
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame != nullptr && frame->lineWidth > 0) {
            const auto& f = theme_.textField;
            return option->rect.adjusted(f.insetHorizontal + 1, f.insetVertical + 1, -f.insetHorizontal - 1,
                                         -f.insetVertical - 1);
        }
        return option->rect;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

// A scroll bar is all groove: no arrow buttons; the handle's length shows the visible share.
QRect VornStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                const QWidget* widget) const {
    const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
    if (bar == nullptr) return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect groove = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    int handle = length;
    if (bar->maximum != bar->minimum) {
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        handle = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        handle = std::clamp(handle, std::min(kScrollBarHandleMin, length), length);
    }
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
    auto along = [&](int from, int size) {
        return horizontal ? QRect(groove.left() + from, groove.top(), size, groove.height())
                          : QRect(groove.left(), groove.top() + from, groove.width(), size);
    };
    switch (sub) {
    case SC_ScrollBarGroove:
        return groove;
    case SC_ScrollBarSlider:
        return along(start, handle);
    case SC_ScrollBarSubPage:
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + handle, length - start - handle);
    default:
        return {};  // the arrow buttons and the first/last buttons take no room
    }
}

QSize VornStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const {
    if (type == CT_LineEdit) {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame != nullptr && frame->lineWidth > 0) {
            const auto& f = theme_.textField;
            return size + QSize(2 * (f.insetHorizontal + 1), 2 * (f.insetVertical + 1));
        }
        return size;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

namespace {

// The square a radio mark or check box takes at the left of its rect, half-pixel aligned, with the
// painter saved, antialiased and faded for a disabled control; the caller restores it.
QRectF beginIndicator(QPainter* painter, const QStyleOption* option) {
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 1.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & QStyle::State_Enabled)) painter->setOpacity(0.4);
    return QRectF(QPointF(option->rect.x() + 0.5, option->rect.center().y() - side / 2.0 + 0.5), QSizeF(side, side));
}

}  // namespace

void VornStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    switch (element) {
    case PE_PanelLineEdit: {
        // Transparent, with a one-pixel border in the theme's colour, the accent while focused.
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame == nullptr || frame->lineWidth <= 0) return;
        const auto& f = theme_.textField;
        const bool focused = option->state & State_HasFocus;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(toColor(focused ? f.focusedBorder : f.border), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(roundedBox(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), f.radius));
        painter->restore();
        return;
    }
    case PE_FrameLineEdit:
        return;  // the panel draws it
    case PE_FrameFocusRect:
        if (!lookOf(widget).isEmpty()) return;  // the kit's controls show focus with their ring
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    case PE_IndicatorRadioButton: {
        // A ring in the strong border colour (the accent when on or focused) around the accent's
        // dot when on; faded when disabled. Fusion's ring is drawn darker than the window, which
        // vanishes on the theme's dark panels.
        const VornuiTheme t = VornuiTheme::of(widget);
        const bool on = option->state & State_On;
        const bool focused = option->state & State_HasFocus;
        const QRectF box = beginIndicator(painter, option);
        const qreal side = box.width();
        painter->setPen(QPen(toColor(on || focused ? t.accent : t.borderStrong), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(toColor(t.accent));
            const qreal inset = side * 0.28;
            painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
        return;
    }
    case PE_IndicatorCheckBox: {
        // A rounded box in the strong border colour (the accent when focused), filled with the
        // accent and checked when on: Fusion's box, darker than the window, vanishes on the dark
        // panels as its ring did.
        const VornuiTheme t = VornuiTheme::of(widget);
        const bool on = option->state & State_On;
        const bool partly = option->state & State_NoChange;
        const bool focused = option->state & State_HasFocus;
        const QRectF box = beginIndicator(painter, option);
        const qreal side = box.width();
        const QRectF inner = box.adjusted(0.75, 0.75, -0.75, -0.75);
        painter->setPen(QPen(toColor(on || partly || focused ? t.accent : t.borderStrong), 1.5));
        painter->setBrush(on || partly ? QBrush(toColor(t.accent)) : QBrush(Qt::NoBrush));
        painter->drawRoundedRect(inner, side * 0.2, side * 0.2);
        if (on || partly) {
            QPen mark(toColor(t.foreground), std::max(1.5, side * 0.14));
            mark.setCapStyle(Qt::RoundCap);
            mark.setJoinStyle(Qt::RoundJoin);
            painter->setPen(mark);
            painter->setBrush(Qt::NoBrush);
            const QPointF o = inner.topLeft();
            const qreal w = inner.width(), h = inner.height();
            if (on) {
                QPainterPath check(o + QPointF(w * 0.25, h * 0.52));
                check.lineTo(o + QPointF(w * 0.43, h * 0.70));
                check.lineTo(o + QPointF(w * 0.76, h * 0.32));
                painter->drawPath(check);
            } else {
                painter->drawLine(o + QPointF(w * 0.28, h * 0.5), o + QPointF(w * 0.72, h * 0.5));
            }
        }
        painter->restore();
        return;
    }
    case PE_PanelTipLabel: {
        const auto& tip = theme_.tooltip;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(option->rect, toColor(tip.background));
        painter->setPen(QPen(toColor(tip.border), 1));
        painter->drawPath(roundedBox(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), tip.radius));
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void VornStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    const QString look = lookOf(widget);
    if (element == CE_PushButton && !look.isEmpty()) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
            return drawTextButton(look, *button, painter, widget);
    }
    if (element == CE_TabBarTab && !look.isEmpty()) {
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) return drawTab(look, *tab, painter, widget);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void VornStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (control == CC_ScrollBar) {
        // The groove is the panel colour; the handle a rounded bar inset from its sides, in
        // `borderStrong`, lit to the muted foreground while hovered or dragged.
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (bar != nullptr) {
            const VornuiTheme theme = VornuiTheme::of(widget);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillRect(bar->rect, toColor(theme.panel));
            if (bar->maximum != bar->minimum) {
                const QRectF handle = QRectF(subControlRect(control, bar, SC_ScrollBarSlider, widget)).adjusted(kScrollBarInset, kScrollBarInset, -kScrollBarInset, -kScrollBarInset);
                const bool lit = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken));
                const double radius = std::min(handle.width(), handle.height()) / 2;
                painter->setPen(Qt::NoPen);
                painter->setBrush(toColor(lit ? theme.mutedForeground : theme.borderStrong));
                painter->drawRoundedRect(handle, radius, radius);
            }
            painter->restore();
            return;
        }
    }
    if (control == CC_ToolButton && option->type == VornSectionOption::Type)
        return drawSectionHeader(*static_cast<const VornSectionOption*>(option), painter, widget);
    if (control == CC_ToolButton) {
        const QString look = lookOf(widget);
        const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option);
        if (button != nullptr && look == QLatin1String(kIconLook)) return drawIconButton(*button, painter, widget);
        if (button != nullptr && look == QLatin1String(kCompactLook)) return drawCompactButton(*button, painter, widget);
        if (button != nullptr && look == QLatin1String(kMenuRowLook)) return drawMenuRow(*button, painter, widget);
        if (button != nullptr && look == QLatin1String(kStripLook)) {
            // A panel's collapse strip: its glyph in the muted colour, centred on the panel colour.
            const VornuiTheme theme = VornuiTheme::of(widget);
            painter->save();
            painter->fillRect(button->rect, toColor(theme.panel));
            painter->setPen(toColor(theme.mutedForeground));
            paintIconCentred(painter, button->icon, QRectF(button->rect), button->iconSize, QIcon::Normal);
            painter->restore();
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

// The icon button: transparent, then the hover fill, then the pressed fill, each faded in; held
// down it shrinks to 0.97 about its centre; disabled its muted icon fades to 40 %.
void VornStyle::drawIconButton(const QStyleOptionToolButton& o, QPainter* p, const QWidget* widget) const {
    const VornuiTheme theme = VornuiTheme::of(widget);
    const ControlStates* states = ControlStates::of(widget);
    const bool enabled = o.state & State_Enabled;
    const double hover = states ? states->hover() : (enabled && (o.state & State_MouseOver) ? 1 : 0);
    const double press = states ? states->press() : (enabled && (o.state & State_Sunken) ? 1 : 0);
    const double opacity = states ? states->opacity() : (enabled ? 1 : vorn::kDisabledOpacity);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF box = o.rect;
    const double scale = 1.0 + (vorn::kPressedScale - 1.0) * press;
    p->translate(box.center());
    p->scale(scale, scale);
    p->translate(-box.center());
    QRgb fill = lerpColor(clear(theme.hover), theme.hover, hover);
    fill = lerpColor(fill, theme.pressedFill, press);
    if (qAlpha(fill) > 0) p->fillPath(roundedBox(box, vorn::kControlRadius), toColor(fill));
    p->setOpacity(opacity);
    p->setPen(toColor(theme.foreground));
    paintIconCentred(p, o.icon, box, o.iconSize, enabled ? QIcon::Normal : QIcon::Disabled);
    p->restore();
}

namespace {
constexpr int kSectionMargin = 12;
constexpr int kChevronSize = 14;
constexpr int kChevronGap = 8;
}  // namespace

// A section header: the panel colour with a subtle line under an open section; the two chevrons
// cross-fade as it opens and shuts; the title (the button's font) cut with an ellipsis, muted when
// dimmed.
void VornStyle::drawSectionHeader(const VornSectionOption& o, QPainter* p, const QWidget* widget) const {
    const VornuiTheme theme = VornuiTheme::of(widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(o.rect, toColor(theme.panel));
    if (o.expanded) p->fillRect(QRect(o.rect.left(), o.rect.bottom(), o.rect.width(), 1), toColor(vorn::kSubtleLine));
    const QRectF slot(o.rect.left() + kSectionMargin, o.rect.top(), kChevronSize, o.rect.height());
    p->setFont(vorn::iconFont(kChevronSize));
    p->setPen(toColor(theme.mutedForeground));
    p->setOpacity(o.open);
    p->drawText(slot, Qt::AlignCenter, vorn::glyphText(glyph::kChevronDown));
    p->setOpacity(1 - o.open);
    p->drawText(slot, Qt::AlignCenter, vorn::glyphText(glyph::kChevronRight));
    p->setOpacity(1);
    const QFont font = widget != nullptr ? widget->font() : o.font;
    p->setFont(font);
    p->setPen(toColor(o.dim ? theme.mutedForeground : theme.foreground));
    const int left = o.rect.left() + kSectionMargin + kChevronSize + kChevronGap;
    const QRect room(left, o.rect.top(), std::max(0, o.rect.right() + 1 - left - kSectionMargin), o.rect.height());
    p->drawText(room, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(o.text, Qt::ElideRight, room.width()));
    p->restore();
}

namespace {
constexpr int kCompactInset = 6;
constexpr int kCompactGap = 4;
}  // namespace

int VornStyle::compactContentWidth(const QFontMetrics& metrics, QSize iconSize, const QString& text) {
    return kCompactInset + iconSize.width() + kCompactGap + metrics.horizontalAdvance(text) + kCompactInset;
}

// The compact button: its glyph and text in the muted colour, on `hover` while hovered or focused.
void VornStyle::drawCompactButton(const QStyleOptionToolButton& o, QPainter* p, const QWidget* widget) const {
    const VornuiTheme theme = VornuiTheme::of(widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (o.state & (State_MouseOver | State_HasFocus))
        p->fillPath(roundedBox(QRectF(o.rect), vorn::kControlRadius), toColor(theme.hover));
    p->setPen(toColor(theme.mutedForeground));
    const QRect icon(o.rect.left() + kCompactInset, o.rect.top() + (o.rect.height() - o.iconSize.height()) / 2,
                     o.iconSize.width(), o.iconSize.height());
    o.icon.paint(p, icon, Qt::AlignCenter, QIcon::Normal);
    const int x = icon.right() + 1 + kCompactGap;
    p->drawText(QRect(x, o.rect.top(), o.rect.right() + 1 - x - kCompactGap, o.rect.height()),
                Qt::AlignLeft | Qt::AlignVCenter, o.text);
    p->restore();
}

// The text buttons: a 32 px box of radius 6 filled by its look, hover faded in (an outlined one
// that is checked on the soft accent, outlined in the accent); a leading glyph and the text centred (cut with an ellipsis when the box is too narrow); disabled at 40 %.
void VornStyle::drawTextButton(const QString& look, const QStyleOptionButton& o, QPainter* p,
                               const QWidget* widget) const {
    const VornuiTheme theme = VornuiTheme::of(widget);
    const ControlStates* states = ControlStates::of(widget);
    const bool enabled = o.state & State_Enabled;
    const bool down = o.state & State_Sunken;
    const double hovered = !enabled ? 0 : states ? states->hover() : (o.state & State_MouseOver ? 1 : 0);
    QRgb fill = 0;
    QRgb border = 0;
    QRgb ink = theme.foreground;
    double radius = vorn::kControlRadius;
    std::optional<QFont> chipFont;
    if (look == QLatin1String(kFilledLook)) {
        fill = down ? theme.accentLight : lerpColor(theme.accent, theme.accentLight, hovered * 0.5);
    } else if (look == QLatin1String(kOutlinedLook)) {
        fill = down ? theme.pressedFill : lerpColor(theme.panel, theme.hover, hovered);
        border = lerpColor(theme.border, theme.borderStrong, hovered);
        // A checked one (a tool that is armed) lies on the soft accent inside an accent border.
        if (o.state & State_On) {
            fill = theme.accentSoft;
            border = theme.accent;
            ink = theme.accentLight;
        }
    } else if (look == QLatin1String(kBannerLook)) {
        radius = vorn::kSmallRadius;
        fill = (o.state & State_MouseOver) || down ? vorn::color::bannerButtonHover : 0;
        ink = vorn::color::white;
    } else if (look == QLatin1String(kChipLook)) {
        // Checked: filled and outlined in the accent, white semibold text; else transparent (the
        // hover faded in), outlined in the border colour, muted regular text.
        const bool on = o.state & State_On;
        radius = o.rect.height() / 2.0;
        fill = on ? theme.accent : lerpColor(clear(theme.hover), theme.hover, hovered);
        border = on ? theme.accent : theme.border;
        ink = on ? vorn::color::white : theme.mutedForeground;
        QFont font = widget != nullptr ? widget->font() : p->font();
        font.setWeight(on ? QFont::DemiBold : QFont::Normal);
        chipFont = font;
    } else {
        fill = down ? theme.pressedFill : lerpColor(clear(theme.hover), theme.hover, hovered);
        if (widget != nullptr && widget->property(kMutedInkProperty).toBool()) ink = theme.mutedForeground;
    }
    // Buttons without a ring of their own show keyboard focus on their border.
    if (states != nullptr && states->focusRingVisible() && look != QLatin1String(kBannerLook)) border = theme.ring;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (!enabled) p->setOpacity(vorn::kDisabledOpacity);
    const QRectF box = QRectF(o.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    p->setPen(qAlpha(border) ? QPen(toColor(border), 1) : QPen(Qt::NoPen));
    p->setBrush(qAlpha(fill) ? QBrush(toColor(fill)) : QBrush(Qt::NoBrush));
    p->drawPath(roundedBox(look == QLatin1String(kBannerLook) ? QRectF(o.rect) : box, radius));

    if (chipFont) p->setFont(*chipFont);
    const QFontMetrics fm = chipFont ? QFontMetrics(*chipFont) : o.fontMetrics;
    const bool glyph = !o.icon.isNull();
    int content = fm.horizontalAdvance(o.text);
    if (glyph) content += o.iconSize.width() + VornStyle::kGlyphGap;
    const int inset = look == QLatin1String(kBannerLook) || look == QLatin1String(kChipLook) ? 0 : VornStyle::kTextButtonInset;
    int x = o.rect.left() + std::max(inset, (o.rect.width() - content) / 2);
    p->setPen(toColor(ink));
    if (glyph) {
        QRect icon(QPoint(), o.iconSize);
        icon.moveCenter(QPoint(x + o.iconSize.width() / 2, o.rect.center().y()));
        icon.moveLeft(x);
        o.icon.paint(p, icon, Qt::AlignCenter, QIcon::Normal);
        x += o.iconSize.width() + VornStyle::kGlyphGap;
    }
    const QRect room(x, o.rect.top(), std::max(0, o.rect.right() + 1 - x - inset / 2), o.rect.height());
    p->drawText(room, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(o.text, Qt::ElideRight, room.width()));
    p->restore();
}

// The tabs. Underlined (the top bar's modules): the text in the accent and semibold when chosen,
// regular and muted otherwise, over a 2 px accent line when chosen; hovered, the other lies on
// `hover`. Raised (the left sidebar's): the chosen one on the panel colour with a one-pixel border
// and radius 4, its text in the foreground at weight 600, the other flat and muted at 500; the
// glyph before the text, both centred.
void VornStyle::drawTab(const QString& look, const QStyleOptionTab& o, QPainter* p, const QWidget* widget) const {
    const VornuiTheme theme = VornuiTheme::of(widget);
    const bool chosen = o.state & State_Selected;
    const bool hovered = (o.state & State_MouseOver) && (o.state & State_Enabled);
    QFont font = widget != nullptr ? widget->font() : p->font();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (look == QLatin1String(kUnderlineLook)) {
        const QRect text = o.rect.adjusted(0, 0, 0, -kUnderline);
        if (hovered && !chosen) p->fillRect(text, toColor(theme.hover));
        font.setWeight(chosen ? QFont::DemiBold : QFont::Normal);
        p->setFont(font);
        p->setPen(toColor(chosen ? theme.accent : theme.mutedForeground));
        p->drawText(text, Qt::AlignCenter, o.text);
        if (chosen) p->fillRect(QRect(o.rect.left(), o.rect.bottom() + 1 - kUnderline, o.rect.width(), kUnderline),
                                toColor(theme.accent));
        p->restore();
        return;
    }
    if (look == QLatin1String(kPillLook)) {
        // Pill (a section's modes): the chosen one outlined in the accent on the soft accent, its
        // text bright and bold; the others flat, muted and regular.
        const QRectF pill = QRectF(o.rect).adjusted(1.5, 2.5, -1.5, -2.5);
        if (chosen) {
            const QPainterPath path = roundedBox(pill, vorn::kSmallRadius);
            p->fillPath(path, toColor(theme.accentSoft));
            p->setPen(QPen(toColor(theme.accent), 1));
            p->drawPath(path);
        } else if (hovered) {
            p->fillPath(roundedBox(pill, vorn::kSmallRadius), toColor(theme.hover));
        }
        font.setWeight(chosen ? QFont::Bold : QFont::Normal);
        p->setFont(font);
        p->setPen(toColor(chosen ? theme.foreground : theme.mutedForeground));
        p->drawText(o.rect, Qt::AlignCenter, o.text);
        p->restore();
        return;
    }
    QRect box = o.rect;
    const int half = VornStyle::kRaisedTabGap / 2;
    if (o.position == QStyleOptionTab::Beginning || o.position == QStyleOptionTab::Middle) box.adjust(0, 0, -half, 0);
    if (o.position == QStyleOptionTab::End || o.position == QStyleOptionTab::Middle) box.adjust(half, 0, 0, 0);
    if (chosen) {
        const QPainterPath path = roundedBox(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), vorn::kSmallRadius);
        p->fillPath(path, toColor(theme.panel));
        p->setPen(QPen(toColor(theme.border), 1));
        p->drawPath(path);
    } else if (hovered) {
        p->fillPath(roundedBox(QRectF(box), vorn::kSmallRadius), toColor(theme.hover));
    }
    font.setWeight(chosen ? QFont::DemiBold : QFont::Medium);
    const QFontMetrics fm(font);
    const int iconWidth = o.icon.isNull() ? 0 : o.iconSize.width();
    const int gap = o.icon.isNull() ? 0 : VornStyle::kGlyphGap;
    const int textWidth = fm.horizontalAdvance(o.text);
    const int left = box.left() + (box.width() - iconWidth - gap - textWidth) / 2;
    const QColor ink = toColor(chosen ? theme.foreground : theme.mutedForeground);
    p->setPen(ink);
    if (!o.icon.isNull()) {
        paintIconCentred(p, o.icon, QRectF(left, box.top(), iconWidth, box.height()), o.iconSize, QIcon::Normal);
    }
    p->setFont(font);
    p->drawText(QRect(left + iconWidth + gap, box.top(), textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                o.text);
    p->restore();
}

// A menu row: `hover` faded in while hovered, at once while it has the focus; the icon (the check
// mark of a chosen row) in its slot; the label in the foreground, cut with an ellipsis.
void VornStyle::drawMenuRow(const QStyleOptionToolButton& o, QPainter* p, const QWidget* widget) const {
    const VornuiTheme theme = VornuiTheme::of(widget);
    const ControlStates* states = ControlStates::of(widget);
    const double hover = states ? states->hover() : (o.state & State_MouseOver ? 1 : 0);
    const double highlight = o.state & State_HasFocus ? 1.0 : hover;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (highlight > 0)
        p->fillPath(roundedBox(QRectF(o.rect), vorn::kControlRadius), toColor(lerpColor(clear(theme.hover), theme.hover, highlight)));
    const QRectF slot(o.rect.left() + kMenuRowMargin, o.rect.top(), kMenuRowSlot, o.rect.height());
    if (!o.icon.isNull()) paintIconCentred(p, o.icon, slot, o.iconSize, QIcon::Normal);
    const QFont font = widget != nullptr ? widget->font() : o.font;
    p->setFont(font);
    p->setPen(toColor(theme.foreground));
    const int left = o.rect.left() + kMenuRowLabelLeft;
    const QRect label(left, o.rect.top(), std::max(0, o.rect.right() + 1 - left - kMenuRowMargin), o.rect.height());
    p->drawText(label, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(o.text, Qt::ElideRight, label.width()));
    p->restore();
}

}  // namespace corlith::ui
