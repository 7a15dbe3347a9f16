/*
 * Animates a number for a widget's painting and fades whole widgets in or out. A Tween stores each
 * animation step in value_ and asks its owner to repaint, so paint code only has to read value().
 * The fades work through an opacity effect and clean up once finished.
 */
#include "ui/kit/tween.hpp"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>

namespace corlith::ui {

QEasingCurve easeInOut() {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return c;
}

Tween::Tween(QWidget* owner, double initial, int durationMs)
    : owner_(owner), animation_(new QVariantAnimation(owner)), value_(initial), target_(initial) {
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(easeInOut());
    // The lambda holds this Tween, yet the connection lives as long as the owner and the
    // animation, hence the explicit disconnect in the destructor.
    QObject::connect(animation_, &QVariantAnimation::valueChanged, owner, [this](const QVariant& v) {
        value_ = v.toDouble();
        owner_->update();
    });
}

// The animation belongs to the widget and outlives this member by a moment: it steps no more.
Tween::~Tween() {
    animation_->stop();
    QObject::disconnect(animation_, nullptr, owner_, nullptr);
}

void Tween::animateTo(double target) {
    // Compared with the target, not the current value, so repeating a request midway does not
    // restart the animation.
    if (target == target_) return;
    target_ = target;
    animation_->stop();
    if (!owner_->isVisible()) {
        jumpTo(target);
        return;
    }
    // Starting from the current value avoids a jump on reversal: at 0.6 on the way to 1,
    // animateTo(0) runs from 0.6 down to 0.
    animation_->setStartValue(value_);
    animation_->setEndValue(target);
    animation_->start();
}

void Tween::jumpTo(double value) {
    animation_->stop();
    value_ = target_ = value;
    owner_->update();
}

namespace {
QPropertyAnimation* fade(QWidget* w, double from, double to) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(from);
    // The widget takes ownership of the effect and drops any it had before.
    w->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", w);
    animation->setDuration(vorn::kStateChangeMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}
}  // namespace

void fadeIn(QWidget* w) {
    QPropertyAnimation* in = fade(w, 0.0, 1.0);
    QObject::connect(in, &QPropertyAnimation::finished, w, [w] { w->setGraphicsEffect(nullptr); });
    in->start(QAbstractAnimation::DeleteWhenStopped);
}

void fadeOutAndDelete(QWidget* w) {
    QPropertyAnimation* out = fade(w, 1.0, 0.0);
    // Deletion is deferred, so the widget is not destroyed while the animation is still emitting
    // its signal.
    QObject::connect(out, &QPropertyAnimation::finished, w, &QObject::deleteLater);
    out->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace corlith::ui
