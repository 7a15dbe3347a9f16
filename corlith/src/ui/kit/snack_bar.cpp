/*
 * Puts one message bar at the bottom of a top-level window and removes it after a delay. show()
 * retires the bars already there and builds a new one, whose constructor does the rest: label,
 * resize filter, placement, fade-in, stacking and timer. A bar is a direct child of its window,
 * which is how show() and current() find it without a registry. Deletion is deferred to the event
 * loop, so a retired bar carries the "leaving" property meanwhile and current() passes over it.
 */
#include "ui/kit/snack_bar.hpp"

#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "ui/kit/label.hpp"
#include "ui/kit/tween.hpp"

namespace corlith::ui {

namespace {

// The fallback is static because callers receive a reference into it; it is built once, on the
// first call.
const AppTheme::SnackBar& snackTheme() {
    static const AppTheme fallback = buildVornuiTheme();
    const AppTheme* t = installedAppTheme();
    return (t ? *t : fallback).snackBar;
}

QFont textFontOf(const AppTheme::SnackBar& s) { return vorn::textFont({s.text.pixelSize}); }

}  // namespace

VornSnackBar* VornSnackBar::current(const QWidget* context) {
    if (context == nullptr) return nullptr;
    for (auto* bar : context->window()->findChildren<VornSnackBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (bar->isVisible() && !bar->property("leaving").toBool()) return bar;
    return nullptr;
}

VornSnackBar* VornSnackBar::show(QWidget* context, const QString& text, int durationMs, std::optional<QRgb> background) {
    if (context == nullptr) return nullptr;
    QWidget* window = context->window();
    for (auto* old : window->findChildren<VornSnackBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->setProperty("leaving", true);
        old->hide();
        old->deleteLater();
    }
    return new VornSnackBar(window, text, durationMs, background);
}

VornSnackBar::VornSnackBar(QWidget* window, const QString& text, int durationMs, std::optional<QRgb> background)
    : QWidget(window), window_(window), text_(text), label_(nullptr), durationMs_(durationMs), background_(background),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("vorn_snack_bar"));
    setAccessibleName(text);
    const AppTheme::SnackBar& s = snackTheme();
    label_ = new VornLabel(text, textFontOf(s), &VornuiTheme::foreground, this);
    label_->setFixedColor(s.text.color);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAttribute(Qt::WA_NoSystemBackground);
    window_->installEventFilter(this);
    // Runs after the label exists, since it sets the label's geometry too, and before the first
    // show, so the bar appears in its final place.
    place();
    fadeIn(this);
    QWidget::show();
    raise();
    // Over the screens, under an open menu.
    if (auto* menu = window_->findChild<QWidget*>(QStringLiteral("vorn_menu_barrier"), Qt::FindDirectChildrenOnly))
        stackUnder(menu);
    timer_->setSingleShot(true);
    // With the bar as context object the connection dies with it, so nothing fires if the window
    // is destroyed first.
    connect(timer_, &QTimer::timeout, this, [this] {
        setProperty("leaving", true);
        hide();
        deleteLater();
    });
    timer_->start(durationMs_);
}

QRgb VornSnackBar::background() const { return background_.value_or(snackTheme().background); }

// Across the bottom of the window, inside its margins, as tall as the wrapped text.
void VornSnackBar::place() {
    // A window 400 px wide gives a bar of 400 - 2 * 15 = 370 and a text width of 370 - 2 * 16 =
    // 338. The clamps keep a very narrow window from producing negative widths.
    const int width = std::max(0, window_->width() - 2 * kSideMargin);
    const int textWidth = std::max(0, width - 2 * kPaddingHorizontal);
    // The 10000 is only generous room for wrapping; the height used is that of the wrapped text.
    const int textHeight =
        QFontMetrics(textFontOf(snackTheme())).boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, text_).height();
    const int height = textHeight + 2 * kPaddingVertical;
    setGeometry(kSideMargin, window_->height() - kBottomMargin - height, width, height);
    label_->setGeometry(kPaddingHorizontal, kPaddingVertical, textWidth, textHeight);
}

bool VornSnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) place();
    // Passing the event on unconsumed lets the window still handle its own resize.
    return QWidget::eventFilter(watched, event);
}

void VornSnackBar::paintEvent(QPaintEvent*) {
    const AppTheme::SnackBar& s = snackTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(toColor(s.border), 1));
    p.setBrush(toColor(background()));
    // The half-pixel inset puts the one-pixel border on whole pixels inside the widget, where its
    // outer half would otherwise be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
}

}  // namespace corlith::ui
