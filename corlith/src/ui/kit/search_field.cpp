#include "ui/kit/search_field.hpp"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/focus_ring.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vorn_style.hpp"

namespace corlith::ui {

namespace {
constexpr int kInsetHorizontal = 8;
constexpr int kInsetVertical = 6;
// The line edit places its leading glyph a margin in, centred in a slot 6 px wider than the glyph.
constexpr int kGlyphSlotExtra = 6;
constexpr int kGlyphLift = 2;
}  // namespace

VornSearchField::VornSearchField(const QString& hintText, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), ring_(new FocusRing(this, vorn::kControlRadius)), hover_(this, 0),
      focus_(this, 0) {
    setObjectName(QStringLiteral("vorn_search_ring"));
    setFixedHeight(vorn::kSearchFieldHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    setFocusProxy(edit_);
    edit_->setFrame(false);  // the field draws the frame
    edit_->setPlaceholderText(hintText);
    edit_->setAccessibleName(hintText);
    edit_->setFont(vorn::textFont(vorn::font::body));
    edit_->setProperty(VornStyle::kLookProperty, QString::fromLatin1(VornStyle::kSearchLook));
    // The search glyph, muted, kInsetHorizontal from the field's edge (the style sizes the slot).
    QAction* searchGlyph =
        edit_->addAction(glyphIcon(glyph::kSearch, VornuiTheme::of(this).mutedForeground), QLineEdit::LeadingPosition);
    searchGlyph->setText(hintText);
    const int slotLeft = VornStyle::kSearchGlyphMargin;
    // The text starts a glyph's gap after the glyph. The line edit reaches kGlyphLift lower than
    // the text's box, so that the glyph, centred on the line edit, sits on the field's middle row
    // of pixels as the text does; the text keeps its box through the bottom text margin.
    edit_->setTextMargins(kInsetHorizontal + VornStyle::kSearchGlyphSize + VornStyle::kSearchGlyphGap -
                              (slotLeft + VornStyle::kSearchGlyphSize + kGlyphSlotExtra),
                          0, 0, kGlyphLift);
    edit_->installEventFilter(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kInsetVertical, kInsetHorizontal, kInsetVertical - kGlyphLift);
    row->addWidget(edit_);
    connect(edit_, &QLineEdit::textEdited, this, &VornSearchField::changed);
}

QString VornSearchField::text() const { return edit_->text(); }

QSize VornSearchField::sizeHint() const { return {200, vorn::kSearchFieldHeight}; }

void VornSearchField::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QRgb outline = lerpColor(theme.border, theme.borderStrong, hover_.value());
    outline = lerpColor(outline, theme.accent, focus_.value());
    p.setPen(QPen(toColor(outline), 1));
    p.setBrush(toColor(theme.panel));
    p.drawRoundedRect(box, vorn::kControlRadius, vorn::kControlRadius);
}

void VornSearchField::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    hover_.animateTo(1);
    QWidget::enterEvent(event);
}

void VornSearchField::leaveEvent(QEvent* event) {
    hovered_ = false;
    hover_.animateTo(0);
    QWidget::leaveEvent(event);
}

bool VornSearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        focused_ = event->type() == QEvent::FocusIn;
        focus_.animateTo(focused_ ? 1 : 0);
        ring_->setRingVisible(focused_);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace corlith::ui
