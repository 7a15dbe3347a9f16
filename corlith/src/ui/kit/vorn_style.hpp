// VornStyle: the theme as Qt's style over Fusion. It draws the stock controls in the theme's
// looks (text fields, tooltips, dialogs) and the kit's buttons and tabs by the look each carries,
// so that the controls keep Qt's own widgets (their fonts, focus, keys and accessibility) and
// paint nothing themselves. Colours come from VornuiTheme; the palette and font from the theme.
#pragma once

#include <QProxyStyle>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

class VornStyle : public QProxyStyle {
    Q_OBJECT

public:
    VornStyle(QStyle* base, const AppTheme& theme);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::unpolish;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;

private:
    AppTheme theme_;
};

}  // namespace corlith::ui
