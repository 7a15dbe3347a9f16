#include "ui/shell/shell_widgets.hpp"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/focus_ring.hpp"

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
    if (edges_ & Qt::TopEdge) p.fillRect(QRect(0, 0, r.width(), 1), line);
    if (edges_ & Qt::BottomEdge) p.fillRect(QRect(0, r.height() - 1, r.width(), 1), line);
    if (edges_ & Qt::LeftEdge) p.fillRect(QRect(0, 0, 1, r.height()), line);
    if (edges_ & Qt::RightEdge) p.fillRect(QRect(r.width() - 1, 0, 1, r.height()), line);
}

TextLine::TextLine(const QString& text, const QFont& font, ThemedBox::Role color, QWidget* parent)
    : QWidget(parent), text_(text), font_(font), color_(color) {
    setFont(font);  // what font() answers; the painting uses font_ whatever a style sheet sets
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void TextLine::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextLine::setFixedColor(QRgb color) {
    fixedColor_ = color;
    update();
}

void TextLine::setWordWrap(bool wrap) {
    wrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

QSize TextLine::sizeHint() const {
    const QFontMetrics m(font_);
    return QSize(m.horizontalAdvance(text_) + 1, m.height());
}

QSize TextLine::minimumSizeHint() const { return QSize(0, QFontMetrics(font_).height()); }

int TextLine::heightForWidth(int width) const {
    if (!wrap_) return QFontMetrics(font_).height();
    return QFontMetrics(font_).boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text_).height();
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(toColor(fixedColor_.value_or(VornuiTheme::of(this).*color_)));
    if (wrap_) {
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text_);
    } else {
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font_).elidedText(text_, Qt::ElideRight, width()));
    }
}

GlyphLabel::GlyphLabel(char32_t glyph, int pixelSize, ThemedBox::Role color, QWidget* parent)
    : QWidget(parent), glyph_(glyph), pixelSize_(pixelSize), color_(color) {}

QSize GlyphLabel::sizeHint() const { return QSize(pixelSize_ + 2, pixelSize_ + 2); }

void GlyphLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(vorn::iconFont(pixelSize_));
    p.setPen(toColor(VornuiTheme::of(this).*color_));
    p.drawText(rect(), Qt::AlignCenter, vorn::glyphText(glyph_));
}

FrameButton::FrameButton(const QString& accessibleName, double ringRadius, QWidget* parent)
    : VornFocusButton(parent), ring_(new FocusRing(this, ringRadius)) {
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void FrameButton::keyPressEvent(QKeyEvent* e) {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) return click();
    QAbstractButton::keyPressEvent(e);
}

// Out of focus the ring is hidden: focusRingVisible() is false then.
void FrameButton::focusChanged() { ring_->setRingVisible(focusRingVisible()); }

void FrameButton::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void FrameButton::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

namespace {
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBannerButtonHover = 0x33FFFFFF;
constexpr int kBannerTextPx = 12;
}  // namespace

FlatTextButton::FlatTextButton(const QString& text, QWidget* parent) : FrameButton(text, vorn::kSmallRadius, parent) {
    setText(text);
}

QSize FlatTextButton::sizeHint() const {
    const QFontMetrics m(vorn::textFont(kBannerTextPx, 600));
    return QSize(m.horizontalAdvance(text()) + 16, m.height() + 8);
}

void FlatTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered() || isDown()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), vorn::kSmallRadius, vorn::kSmallRadius);
        p.fillPath(path, toColor(kBannerButtonHover));
    }
    p.setFont(vorn::textFont(kBannerTextPx, 600));
    p.setPen(toColor(kWhite));
    p.drawText(rect(), Qt::AlignCenter, text());
}

namespace {
constexpr int kModuleTabTextPx = 12;
constexpr int kModuleTabPadding = 16;
}  // namespace

ModuleTab::ModuleTab(const QString& label, QWidget* parent) : FrameButton(label, 0, parent) {
    setText(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void ModuleTab::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    update();
}

QSize ModuleTab::sizeHint() const {
    const QFontMetrics m(vorn::textFont(kModuleTabTextPx, 600));
    return QSize(m.horizontalAdvance(text()) + 2 * kModuleTabPadding, m.height() + 8);
}

void ModuleTab::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    if (hovered() && !active_) p.fillRect(rect().adjusted(0, 0, 0, -kUnderline), toColor(theme.hover));
    p.setFont(vorn::textFont(kModuleTabTextPx, active_ ? 600 : 400));
    p.setPen(toColor(active_ ? theme.accent : theme.mutedForeground));
    p.drawText(rect().adjusted(0, 0, 0, -kUnderline), Qt::AlignCenter, text());
    if (active_) p.fillRect(QRect(0, height() - kUnderline, width(), kUnderline), toColor(theme.accent));
}

namespace {
constexpr int kSidebarTabGlyphPx = 13;
constexpr int kSidebarTabTextPx = 11;
constexpr int kSidebarTabHeight = 28;
}  // namespace

SidebarTab::SidebarTab(char32_t glyph, const QString& label, QWidget* parent)
    : FrameButton(label, vorn::kSmallRadius, parent), glyph_(glyph) {
    setText(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarTab::setChosen(bool chosen) {
    if (chosen_ == chosen) return;
    chosen_ = chosen;
    update();
}

QSize SidebarTab::sizeHint() const { return QSize(80, kSidebarTabHeight); }

void SidebarTab::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (chosen_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), vorn::kSmallRadius, vorn::kSmallRadius);
        p.fillPath(path, toColor(theme.panel));
        p.setPen(QPen(toColor(theme.border), 1));
        p.drawPath(path);
    } else if (hovered()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), vorn::kSmallRadius, vorn::kSmallRadius);
        p.fillPath(path, toColor(theme.hover));
    }
    const QFont icon = vorn::iconFont(kSidebarTabGlyphPx);
    const QFont label = vorn::textFont(kSidebarTabTextPx, chosen_ ? 600 : 500);
    const QString glyph = vorn::glyphText(glyph_);
    const int iconWidth = QFontMetrics(icon).horizontalAdvance(glyph);
    const int gap = 6;
    const int textWidth = QFontMetrics(label).horizontalAdvance(text());
    const int left = (width() - iconWidth - gap - textWidth) / 2;
    const QColor ink = toColor(chosen_ ? theme.foreground : theme.mutedForeground);
    p.setPen(ink);
    p.setFont(icon);
    p.drawText(QRect(left, 0, iconWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, glyph);
    p.setFont(label);
    p.drawText(QRect(left + iconWidth + gap, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace corlith::ui
