// ControlStates: what a kit control's looks follow, kept beside the control for VornStyle, which
// draws it: hover and press faded in over 150 ms, the fade to 40 % while disabled, and whether its
// focus shows the ring (keyboard focus only, see FocusVisibility), with the FocusRing itself when
// the control has one. Enter and Return click a button as Space does.
#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

#include "ui/kit/focus_visibility.hpp"
#include "ui/kit/tween.hpp"

class QWidget;

namespace corlith::ui {

class FocusRing;

class ControlStates : public QObject {
    Q_OBJECT

public:
    // The states of `control` (a child of it); with a radius, a focus ring of that radius goes
    // around the control while its focus shows.
    explicit ControlStates(QWidget* control, std::optional<double> ringRadius = std::nullopt);

    // The states a control carries, or null for a control without them.
    static const ControlStates* of(const QWidget* control);

    double hover() const { return hover_.value(); }
    double press() const { return press_.value(); }
    double opacity() const { return opacity_.value(); }
    bool hovered() const { return hovered_; }
    bool focusRingVisible() const;
    // The ring around this part of the control only (a tab of a tab bar); none: the whole box.
    void setRingBox(std::optional<QRect> box);
    // Whether Enter and Return click a button control (they do unless the control says otherwise).
    void setClicksOnEnter(bool clicks) { clicksOnEnter_ = clicks; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QWidget* control_;
    FocusVisibility focus_;
    QPointer<FocusRing> ring_;
    bool hovered_ = false;
    bool clicksOnEnter_ = true;
    Tween hover_;    // 0 idle, 1 hovered
    Tween press_;    // 0 up, 1 held down
    Tween opacity_;  // 1 enabled, 0.4 disabled
};

}  // namespace corlith::ui
