// The base of a button that is painted by hand: it keeps track of when the focus ring shows
// (keyboard focus only, see FocusVisibility) and calls focusChanged() each time focus comes or goes.
#pragma once

#include <QAbstractButton>
#include <QFocusEvent>
#include <QMouseEvent>

#include "ui/kit/focus_visibility.hpp"

namespace corlith::ui {

class VornFocusButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

    bool focusRingVisible() const { return focus_.ringVisible(); }

protected:
    // Shows the ring as focusRingVisible() now says; by default a repaint.
    virtual void focusChanged() { update(); }

    void focusInEvent(QFocusEvent* event) override {
        focus_.focusIn(event->reason(), isEnabled());
        focusChanged();
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        focus_.focusOut(event->reason());
        focusChanged();
        QAbstractButton::focusOutEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        focus_.pointerPressed();
        QAbstractButton::mousePressEvent(event);
    }

private:
    FocusVisibility focus_;
};

}  // namespace corlith::ui
