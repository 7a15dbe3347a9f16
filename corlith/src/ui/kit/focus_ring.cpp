/*
 * Draws the ring in a sibling widget that tracks its target. The setters and the target's filtered
 * events lead to follow(), which decides whether the ring shows and places it around the target
 * with a margin for the glow. paintEvent() takes the same margin off again to find the box, so
 * both must use the same value.
 */
#include "ui/kit/focus_ring.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

// The corner radius grows with the box, which keeps the outlines parallel: radius 6 inflated by 2
// becomes 8.
QPainterPath roundedBox(const QRectF& box, double inflate, double radius) {
    QPainterPath p;
    p.addRoundedRect(box.adjusted(-inflate, -inflate, inflate, inflate), radius + inflate, radius + inflate);
    return p;
}

// The share of a blurred edge at distance d outside it: a normal distribution's upper tail.
double blurredCoverage(double d, double sigma) { return 0.5 * std::erfc(d / (sigma * std::sqrt(2.0))); }

}  // namespace

FocusRing::FocusRing(QWidget* target, double radius) : QWidget(target->parentWidget()), target_(target), radius_(radius) {
    // The ring lies above the target and its siblings, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    target->installEventFilter(this);
    // The target's parent owns the ring, so deleting the target alone would otherwise leave it
    // behind.
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
}

void FocusRing::paint(QPainter& painter, const QRectF& box, double radius, QRgb color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The glow: the box grown by 1 and blurred (blur radius 6 is a sigma of 6 / sqrt(3) + 0.5),
    // in one-pixel bands outward.
    const double sigma = 6.0 * 0.57735 + 0.5;
    QColor glow = toColor(color);
    for (int band = 0; band < vorn::kFocusRingMargin; ++band) {
        // Distance from the band's middle to the edge of the box grown by 1. Band 0 gives -0.5,
        // just inside that edge, for a coverage of about 0.55; later bands fade outward.
        const double coverage = blurredCoverage(band + 0.5 - 1.0, sigma);
        glow.setAlphaF(float(vorn::kFocusGlowOpacity * coverage * qAlpha(color) / 255.0));
        painter.setBrush(glow);
        // Subtracting the inner outline leaves a frame, so bands do not add up and the control's
        // own box stays unpainted.
        painter.drawPath(roundedBox(box, band + 1, radius).subtracted(roundedBox(box, band, radius)));
    }
    // The hard ring, two pixels wide, over the glow.
    painter.setBrush(toColor(color));
    painter.drawPath(roundedBox(box, 2, radius).subtracted(roundedBox(box, 0, radius)));
    painter.restore();
}

void FocusRing::setRingVisible(bool visible) {
    if (visible == wanted_) return;
    wanted_ = visible;
    follow();
}

void FocusRing::setBox(std::optional<QRect> box) {
    if (box == box_) return;
    box_ = box;
    follow();
}

void FocusRing::follow() {
    const bool show = wanted_ && target_ && parentWidget() && target_->isVisible();
    if (!show) {
        hide();
        return;
    }
    const int m = vorn::kFocusRingMargin;
    // Siblings share the parent's coordinates. A part at (10, 4) of a target at (100, 50) is moved
    // to (110, 54); the whole box is already in them.
    const QRect box = box_ ? box_->translated(target_->pos()) : target_->geometry();
    setGeometry(box.adjusted(-m, -m, m, m));
    raise();
    QWidget::show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        // Raising the target could cover the ring, so follow() raises the ring again.
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::ParentChange:
            // setParent() hides a widget, so follow() must come after it to show the ring again.
            setParent(target_->parentWidget());
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int m = vorn::kFocusRingMargin;
    paint(p, QRectF(rect().adjusted(m, m, -m, -m)), radius_, VornuiTheme::of(this).accent);
}

}  // namespace corlith::ui
