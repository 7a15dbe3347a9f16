// VornSlider: a value between min and max, with optional discrete steps, on a 3 px track (the
// accent up to the thumb, `borderStrong` after it) with an 18 x 18 thumb: a dot of radius 5.5 and,
// while hovered, a soft halo and a ring. Disabled while it has no action (setEnabled). The pointer
// drags or taps the value; focused, the arrow keys step it (one division, else 5 % of the range).
// A gesture reports its start, each change and its end; a keyboard gesture ends when the key is
// released, or 500 ms after its last repeat.
#pragma once

#include <QTimer>
#include <QWidget>

#include <optional>

#include "ui/kit/focus_visibility.hpp"
#include "ui/kit/tween.hpp"

namespace corlith::ui {

class VornSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int kKeyGestureEndMs = 500;

    explicit VornSlider(QWidget* parent = nullptr);

    double value() const { return value_; }
    double minimum() const { return min_; }
    double maximum() const { return max_; }
    // The value as the thumb shows it: clamped into the range.
    double shownValue() const;
    // Sets the value without reporting it (the caller's own state changed).
    void setValue(double value);
    void setRange(double min, double max);
    void setDivisions(std::optional<int> divisions);
    // How far one arrow key moves the value.
    double keyStep() const;

    bool isHovered() const { return hovered_; }
    bool isDragging() const { return dragging_; }
    // The thumb's centre in the widget.
    QPointF thumbCenter() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void changeStarted(double value);
    void changed(double value);
    void changeEnded(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    double trackLeft() const;
    double trackRight() const;
    double valueAt(double x) const;
    double quantised(double v) const;
    void moveTo(double v);
    void endKeyGesture();

    double value_ = 0;
    double min_ = 0;
    double max_ = 1;
    std::optional<int> divisions_;
    bool hovered_ = false;
    bool dragging_ = false;
    bool keyGesture_ = false;
    FocusVisibility focus_;
    QTimer keyGestureEnd_;
    Tween hover_;    // the halo and the ring
    Tween overlay_;  // the overlay circle while dragging or focused from the keyboard
};

}  // namespace corlith::ui
