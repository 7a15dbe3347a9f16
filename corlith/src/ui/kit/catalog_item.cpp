/*
 * Paints a row's box by blending between its idle and hovered colours, with selection overriding
 * both.
 */
#include "ui/kit/catalog_item.hpp"

#include <QPainter>

namespace corlith::ui {

void paintCatalogItemBox(QPainter& p, const QRectF& box, bool selected, double hovered, const VornuiTheme& theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Clearing the alpha byte keeps the hue the same at both ends, so the fade changes opacity
    // only.
    QRgb fill = lerpColor(theme.hover & 0x00FFFFFF, theme.hover, hovered);
    QRgb border = lerpColor(vorn::kSubtleLine, theme.borderStrong, hovered);
    if (selected) {
        fill = theme.accentSoft;
        border = theme.accent;
    }
    p.setPen(QPen(toColor(border), 1));
    p.setBrush(toColor(fill));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), vorn::kControlRadius, vorn::kControlRadius);
    p.restore();
}

}  // namespace corlith::ui
