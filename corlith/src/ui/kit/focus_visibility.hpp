// When the kit shows a control's focus ring: for keyboard focus only. Focus that a pointer press
// gave shows none until the control loses focus again; a window that loses and regains activation
// keeps what it showed.
#pragma once

#include <Qt>

namespace corlith::ui {

class FocusVisibility {
public:
    void pointerPressed() { pointerDown_ = true; }

    void focusIn(Qt::FocusReason reason, bool enabled) {
        focused_ = true;
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            visible_ = keptVisible_ && enabled;
        else
            visible_ = enabled && !pointerDown_ && reason != Qt::MouseFocusReason;
    }

    void focusOut(Qt::FocusReason reason) {
        keptVisible_ = (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) && visible_;
        focused_ = visible_ = pointerDown_ = false;
    }

    bool focused() const { return focused_; }
    bool ringVisible() const { return focused_ && visible_; }

private:
    bool focused_ = false;
    bool visible_ = false;
    bool pointerDown_ = false;
    bool keptVisible_ = false;
};

}  // namespace corlith::ui
