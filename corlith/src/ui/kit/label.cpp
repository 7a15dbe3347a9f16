/*
 * Keeps the whole text in full_ and hands QLabel only what fits. A new text, a resize and a font
 * change each end in elide(), which works out the shown text, tooltip and accessible name from
 * full_. Colour takes its own path through applyColor() into the palette.
 */
#include "ui/kit/label.hpp"

#include <QEvent>
#include <QFontMetrics>

namespace corlith::ui {

VornLabel::VornLabel(const QString& text, const QFont& font, Role color, QWidget* parent)
    : QLabel(parent), color_(color) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyColor();
    setText(text);
}

void VornLabel::setText(const QString& text) {
    // QLabel::text() is the shown text, so an equal text is skipped only once something shows.
    if (text == full_ && !QLabel::text().isEmpty()) return;
    full_ = text;
    updateGeometry();
    elide();
}

void VornLabel::setColor(Role color) {
    color_ = color;
    fixedColor_.reset();
    applyColor();
}

void VornLabel::setFixedColor(QRgb color) {
    fixedColor_ = color;
    applyColor();
}

void VornLabel::applyColor() {
    QPalette p = palette();
    // A fixed colour wins over the role until setColor() clears it.
    p.setColor(QPalette::WindowText, toColor(fixedColor_.value_or(VornuiTheme::of(this).*color_)));
    setPalette(p);
}

// A one-line label asks for its whole text and settles for less: an ellipsis then.
QSize VornLabel::sizeHint() const {
    if (wordWrap()) return QLabel::sizeHint();
    const QFontMetrics m(font());
    return {m.horizontalAdvance(full_) + 2 * margin() + 1, m.height() + 2 * margin()};
}

QSize VornLabel::minimumSizeHint() const {
    if (wordWrap()) return QLabel::minimumSizeHint();
    // Zero width lets a layout squeeze the label below its text, which elide() then cuts.
    return {0, QFontMetrics(font()).height() + 2 * margin()};
}

void VornLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void VornLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void VornLabel::elide() {
    QString shown = full_;
    if (!wordWrap()) shown = QFontMetrics(font()).elidedText(full_, Qt::ElideRight, contentsRect().width());
    if (shown != QLabel::text()) QLabel::setText(shown);
    // The tooltip is the label's own only while the text is cut.
    const bool cut = shown != full_;
    // While the text fits, a caller's tooltip stays; only one left by an earlier cut is cleared.
    if (cut || tipIsText_) setToolTip(cut ? full_ : QString());
    tipIsText_ = cut;
    setAccessibleName(full_);
}

}  // namespace corlith::ui
