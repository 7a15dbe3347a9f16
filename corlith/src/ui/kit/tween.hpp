// A number that moves to a new target along the kit's ease-in-out curve and repaints its widget at
// each step: the controls' hover, press, opacity and scale changes.
#pragma once

#include "ui/kit/vornui_theme.hpp"

#include <QEasingCurve>

class QVariantAnimation;
class QWidget;

namespace corlith::ui {

// The kit's ease-in-out: the cubic Bézier (0.42, 0) (0.58, 1).
QEasingCurve easeInOut();

// Fades `w` in from nothing over the kit's state change; once it is opaque it paints directly again.
void fadeIn(QWidget* w);
// Fades `w` out over the kit's state change, then deletes it.
void fadeOutAndDelete(QWidget* w);

class Tween {
public:
    Tween(QWidget* owner, double initial, int durationMs = vorn::kStateChangeMs);
    ~Tween();
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    double value() const { return value_; }
    double target() const { return target_; }
    // Moves to `target` over the duration; at once while the widget is not visible.
    void animateTo(double target);
    void jumpTo(double value);

private:
    QWidget* owner_;
    QVariantAnimation* animation_;
    double value_;
    double target_;
};

}  // namespace corlith::ui
