#include "ui/kit/vorn_style.hpp"

#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace corlith::ui {

namespace {

QPainterPath roundedBox(const QRectF& box, double radius) {
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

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

void VornStyle::unpolish(QWidget* widget) { QProxyStyle::unpolish(widget); }

int VornStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    if (hint == SH_ToolTip_WakeUpDelay) return theme_.tooltip.waitMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

int VornStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ToolTipLabelFrameWidth:
        return 4;  // with the label's own pixel: 5 around the text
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
    QProxyStyle::drawControl(element, option, painter, widget);
}

void VornStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

}  // namespace corlith::ui
