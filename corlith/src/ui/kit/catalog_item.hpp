// The box of one catalog row (radius 6, 8 px inner margin), which the catalog's list paints around
// each row's content: `accentSoft` with an accent border when selected, `hover` with a
// `borderStrong` border when hovered, a subtle-line border otherwise.
#pragma once

#include <QRectF>

#include "ui/kit/vornui_theme.hpp"

class QPainter;

namespace corlith::ui {

inline constexpr int kCatalogItemPadding = 8;

// The box in its state: `hovered` from 0 to 1 (the hover's fade).
void paintCatalogItemBox(QPainter& painter, const QRectF& box, bool selected, double hovered, const VornuiTheme& theme);

}  // namespace corlith::ui
