// ParamSlider: one parameter row of the tone panel: its label (80 px), a slider, the number field
// (56 px) and a reset icon. A drag or tap previews every value live and commits the last one as
// one history entry when it ends; a drag moves the value on the row's steps, one a pixel at most,
// ten times finer with Shift held. On the slider or the field the arrow keys step the value, Page
// Up and Page Down ten steps, and on the slider Home and End go to the ends; each previews, and a
// key gesture commits once, when the key is released (or 500 ms after its last repeat). The field
// commits a typed value on Enter or when it loses focus, clamped into the range, and commits
// nothing when its text did not change or is not a number. Two presses on the slider within
// 300 ms and 100 px, a double-click on the label or on the reset icon reset the parameter; the
// second press is not also a tap. The row follows the state (undo, redo, another image) without
// overwriting the field while it is being edited.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/develop/param_format.hpp"

class QLineEdit;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class VornIconButton;
class VornLabel;
class VornSlider;

class ParamSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 80;
    static constexpr int kFieldWidth = 56;
    static constexpr int kKeyCommitMs = 500;

    ParamSlider(services::EditorState& editor, const ParamSpec& spec, QWidget* parent = nullptr);

    const ParamSpec& spec() const { return spec_; }
    // The value the row shows.
    double value() const { return value_; }
    bool isEditing() const { return editing_; }
    QWidget* label() const;
    VornSlider* slider() const { return slider_; }
    QLineEdit* field() const { return field_; }
    VornIconButton* resetButton() const { return reset_; }
    // The key gesture's commit, while one is under way (tests drive or shorten it).
    QTimer& keyCommitTimer() { return keyCommit_; }

    // Takes the state's value when it differs from the shown one (cheap: runs on every
    // notification).
    void syncFromState();
    // From now on the row sends nothing to the state (its panel is being destroyed).
    void detach();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void beginGesture();
    void live(double v);
    void endGesture();
    void step(const QKeyEvent* event, bool onSlider);
    void endKeyGesture();
    void commitFromField();
    void reset();
    void showInField(double v);
    bool onKey(QKeyEvent* event, bool press, bool onSlider);

    services::EditorState& editor_;
    const ParamSpec spec_;
    QString id_;
    VornLabel* label_;
    VornSlider* slider_;
    QLineEdit* field_;
    VornIconButton* reset_;

    double value_ = 0;
    double gestureStart_ = 0;
    bool gesture_ = false;
    bool keyGesture_ = false;
    bool editing_ = false;
    bool detached_ = false;
    QString fieldShown_;  // the text the row last put in the field
    DoubleTapRule taps_;
    QTimer keyCommit_;
};

}  // namespace corlith::ui
