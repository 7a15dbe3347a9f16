#include "ui/kit/icon_button.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/focus_ring.hpp"

namespace corlith::ui {

VornIconButton::VornIconButton(char32_t glyph, const QString& tooltip, QWidget* parent)
    : VornFocusButton(parent),
      glyph_(glyph),
      ring_(new FocusRing(this, vorn::kControlRadius)),
      hover_(this, 0),
      press_(this, 0),
      opacity_(this, 1) {
    setTooltipText(tooltip);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, [this] { refresh(); });
    connect(this, &QAbstractButton::released, this, [this] { refresh(); });
    refresh();
}

void VornIconButton::setGlyph(char32_t glyph) {
    glyph_ = glyph;
    update();
}

void VornIconButton::setGlyphSize(int pixelSize) {
    glyphSize_ = pixelSize;
    updateGeometry();
    update();
}

void VornIconButton::setGlyphColor(std::optional<QRgb> color) {
    glyphColor_ = color;
    update();
}

void VornIconButton::setInsets(const QMargins& insets) {
    insets_ = insets;
    updateGeometry();
}

void VornIconButton::setMinimumBoxSize(const QSize& size) {
    minimumBox_ = size;
    updateGeometry();
}

void VornIconButton::setTooltipText(const QString& tooltip) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

QSize VornIconButton::sizeHint() const {
    const QSize content(glyphSize_ + insets_.left() + insets_.right(), glyphSize_ + insets_.top() + insets_.bottom());
    return content.expandedTo(minimumBox_);
}

// The states the painting follows, set from the platform's: enabled, hovered, held down, focus.
void VornIconButton::refresh() {
    const bool enabled = isEnabled();
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    hover_.animateTo(enabled && hovered_ ? 1 : 0);
    press_.animateTo(enabled && isDown() ? 1 : 0);
    opacity_.animateTo(enabled ? 1.0 : vorn::kDisabledOpacity);
    if (ring_) ring_->setRingVisible(enabled && focusRingVisible());
    update();
}

void VornIconButton::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const double scale = 1.0 + (vorn::kPressedScale - 1.0) * press_.value();
    p.translate(box.center());
    p.scale(scale, scale);
    p.translate(-box.center());

    // Transparent, then the hover fill, then the pressed fill, each faded in.
    QRgb fill = lerpColor(theme.hover & 0x00FFFFFF, theme.hover, hover_.value());
    fill = lerpColor(fill, theme.pressedFill, press_.value());
    if (qAlpha(fill) > 0) {
        QPainterPath path;
        path.addRoundedRect(box, vorn::kControlRadius, vorn::kControlRadius);
        p.fillPath(path, toColor(fill));
    }

    const bool enabled = isEnabled();
    p.setOpacity(opacity_.value());
    p.setPen(toColor(enabled ? glyphColor_.value_or(theme.foreground) : theme.mutedForeground));
    p.setFont(vorn::iconFont(glyphSize_));
    p.drawText(box.marginsRemoved(QMarginsF(insets_)), Qt::AlignCenter, vorn::glyphText(glyph_));
}

void VornIconButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    refresh();
    QAbstractButton::enterEvent(event);
}

void VornIconButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    refresh();
    QAbstractButton::leaveEvent(event);
}

void VornIconButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (!event->isAutoRepeat()) animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void VornIconButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) refresh();
    QAbstractButton::changeEvent(event);
}

}  // namespace corlith::ui
