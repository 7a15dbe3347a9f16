/*
 * Paints a flat box in one pass, the fill first and the edge lines over it, looking the theme up
 * at each paint so that only a fixed fill is ever stored as a colour.
 */
#include "ui/shell/shell_widgets.hpp"

#include <QPainter>

namespace corlith::ui {

ThemedBox::ThemedBox(const QString& name, Role fill, Qt::Edges edges, QWidget* parent)
    : QWidget(parent), fill_(fill), edges_(edges) {
    setObjectName(name);
}

void ThemedBox::setFixedFill(QRgb color) {
    fixedFill_ = color;
    update();
}

void ThemedBox::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.fillRect(rect(), toColor(fixedFill_.value_or(theme.*fill_)));
    const QColor line = toColor(theme.border);
    const QRect r = rect();
    // The lines lie inside the widget: at a height of 40 the bottom one covers row 39.
    if (edges_ & Qt::TopEdge) p.fillRect(QRect(0, 0, r.width(), 1), line);
    if (edges_ & Qt::BottomEdge) p.fillRect(QRect(0, r.height() - 1, r.width(), 1), line);
    if (edges_ & Qt::LeftEdge) p.fillRect(QRect(0, 0, 1, r.height()), line);
    if (edges_ & Qt::RightEdge) p.fillRect(QRect(r.width() - 1, 0, 1, r.height()), line);
}

}  // namespace corlith::ui
