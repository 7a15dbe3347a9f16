/*
 * Combines a glyph icon with the shared control states, while the style named by the look property
 * does the drawing. Setters store their value and then either rebuild the icon or announce a new
 * size, since sizeHint() is computed from the icon size, the insets and the smallest box. The
 * enabled state drives the cursor and focus policy through changeEvent().
 */
#include "ui/kit/icon_button.hpp"

#include <QKeyEvent>

#include "ui/kit/control_states.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/vorn_style.hpp"

namespace corlith::ui {

VornIconButton::VornIconButton(char32_t glyph, const QString& tooltip, QWidget* parent)
    : QToolButton(parent), glyph_(glyph), states_(new ControlStates(this, vorn::kControlRadius)) {
    states_->setClicksOnEnter(false);  // its own: an animated click, never with a modifier
    setProperty(VornStyle::kLookProperty, VornStyle::kIconLook);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setIconSize(QSize(vorn::kDefaultGlyphSize, vorn::kDefaultGlyphSize));
    setTooltipText(tooltip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refreshIcon();
    // changeEvent() reports changes only, so the first cursor and focus policy are set here.
    refreshEnabled();
}

void VornIconButton::setGlyph(char32_t glyph) {
    glyph_ = glyph;
    refreshIcon();
}

void VornIconButton::setGlyphSize(int pixelSize) {
    setIconSize(QSize(pixelSize, pixelSize));
    // Layouts keep the size hint they last asked for; without this call the button would stay at
    // its old size.
    updateGeometry();
}

void VornIconButton::setGlyphColor(std::optional<QRgb> color) {
    glyphColor_ = color;
    refreshIcon();
}

void VornIconButton::setInsets(const QMargins& insets) {
    insets_ = insets;
    updateGeometry();
}

void VornIconButton::setMinimumBoxSize(const QSize& size) {
    minimumBox_ = size;
    updateGeometry();
}

// An icon-only button has no visible text, so assistive tools get the tooltip as its name.
void VornIconButton::setTooltipText(const QString& tooltip) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

bool VornIconButton::isHovered() const { return states_->hovered(); }

bool VornIconButton::focusRingVisible() const { return states_->focusRingVisible(); }

QSize VornIconButton::sizeHint() const {
    const QSize icon = iconSize();
    const QSize content(icon.width() + insets_.left() + insets_.right(), icon.height() + insets_.top() + insets_.bottom());
    // The smallest box is a floor for each side: with insets of 8, a 20 pixel glyph needs 36 and
    // outgrows a minimum of 32, while a 12 pixel one needs 28 and is raised to 32.
    return content.expandedTo(minimumBox_);
}

void VornIconButton::refreshIcon() { setIcon(glyphIcon(glyph_, glyphColor_)); }

// Disabled, the button shows the forbidden pointer and takes no focus.
void VornIconButton::refreshEnabled() {
    const bool enabled = isEnabled();
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
}

void VornIconButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Repeats of a held key are dropped but still count as handled, so holding Enter clicks
        // once.
        if (!event->isAutoRepeat()) animateClick();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void VornIconButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) refreshEnabled();
    QToolButton::changeEvent(event);
}

}  // namespace corlith::ui
