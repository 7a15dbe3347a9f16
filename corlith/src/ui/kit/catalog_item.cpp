#include "ui/kit/catalog_item.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corlith::ui {

VornCatalogItem::VornCatalogItem(QWidget* content, QWidget* parent) : QWidget(parent), hover_(this, 0), select_(this, 0) {
    setObjectName(QStringLiteral("vorn_catalog_box"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    if (content) column->addWidget(content);
}

void VornCatalogItem::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    select_.animateTo(selected ? 1 : 0);
}

void VornCatalogItem::paintBox(QPainter& p, const QRectF& box, bool selected, double hovered, const VornuiTheme& theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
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

void VornCatalogItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The selected look and the other cross-fade.
    const VornuiTheme theme = VornuiTheme::of(this);
    const double selected = select_.value();
    if (selected < 1) {
        p.setOpacity(1 - selected);
        paintBox(p, rect(), false, hover_.value(), theme);
    }
    if (selected > 0) {
        p.setOpacity(selected);
        paintBox(p, rect(), true, 0, theme);
    }
}

void VornCatalogItem::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    hover_.animateTo(1);
    QWidget::enterEvent(event);
}

void VornCatalogItem::leaveEvent(QEvent* event) {
    hovered_ = false;
    hover_.animateTo(0);
    QWidget::leaveEvent(event);
}

void VornCatalogItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit secondaryTapped(event->globalPosition().toPoint());
        return;
    }
    pressed_ = event->button() == Qt::LeftButton;
}

void VornCatalogItem::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tap) emit tapped();
}

}  // namespace corlith::ui
