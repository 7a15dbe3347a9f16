/*
 * Watches a control from outside through an event filter and turns what it sees into animated
 * values and the ring's visibility. Handlers first record the change in hovered_ or focus_, then
 * call refresh(), which reads the enabled and pressed state from the control itself and gives each
 * tween its new target. Calling refresh() before recording would animate towards the old state.
 */
#include "ui/kit/control_states.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>

#include "ui/kit/focus_ring.hpp"

namespace corlith::ui {

ControlStates::ControlStates(QWidget* control, std::optional<double> ringRadius)
    : QObject(control),
      control_(control),
      hover_(control, 0),
      press_(control, 0),
      opacity_(control, control->isEnabled() ? 1.0 : vorn::kDisabledOpacity) {
    // of() finds the states by this name, among direct children only, so a container never answers
    // with the states of a control inside it.
    setObjectName(QStringLiteral("vorn_control_states"));
    if (ringRadius) ring_ = new FocusRing(control, *ringRadius);
    control->installEventFilter(this);
    // The filter has no case that refreshes when the button goes down or up, so these signals
    // bring isDown() into the press fade.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        connect(button, &QAbstractButton::pressed, this, &ControlStates::refresh);
        connect(button, &QAbstractButton::released, this, &ControlStates::refresh);
    }
}

const ControlStates* ControlStates::of(const QWidget* control) {
    if (control == nullptr) return nullptr;
    return control->findChild<ControlStates*>(QStringLiteral("vorn_control_states"), Qt::FindDirectChildrenOnly);
}

bool ControlStates::focusRingVisible() const { return control_->isEnabled() && focus_.ringVisible(); }

void ControlStates::setRingBox(std::optional<QRect> box) {
    if (ring_) ring_->setBox(box);
}

bool ControlStates::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_) {
        switch (event->type()) {
        case QEvent::Enter:
            hovered_ = true;
            refresh();
            break;
        case QEvent::Leave:
            hovered_ = false;
            refresh();
            break;
        case QEvent::EnabledChange:
            refresh();
            break;
        case QEvent::MouseButtonPress:
            // Remembered until focus leaves, so focus set after the press shows no ring even if
            // its reason is not the mouse.
            focus_.pointerPressed();
            break;
        case QEvent::KeyPress: {
            // Enter and Return press a button as Space does.
            const auto* key = static_cast<QKeyEvent*>(event);
            auto* button = qobject_cast<QAbstractButton*>(control_);
            if (button != nullptr && clicksOnEnter_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                // A held key clicks once: its repeats are swallowed too, as the control sees none
                // of these key events.
                if (!key->isAutoRepeat()) button->click();
                return true;
            }
            break;
        }
        case QEvent::FocusIn:
            focus_.focusIn(static_cast<QFocusEvent*>(event)->reason(), control_->isEnabled());
            refresh();
            break;
        case QEvent::FocusOut:
            focus_.focusOut(static_cast<QFocusEvent*>(event)->reason());
            refresh();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ControlStates::refresh() {
    const bool enabled = control_->isEnabled();
    const auto* button = qobject_cast<QAbstractButton*>(control_);
    // hovered_ is masked here and not cleared, so a control enabled again under the pointer goes
    // back to its hovered look.
    hover_.animateTo(enabled && hovered_ ? 1 : 0);
    press_.animateTo(enabled && button != nullptr && button->isDown() ? 1 : 0);
    opacity_.animateTo(enabled ? 1.0 : vorn::kDisabledOpacity);
    if (ring_) ring_->setRingVisible(focusRingVisible());
    control_->update();
}

}  // namespace corlith::ui
