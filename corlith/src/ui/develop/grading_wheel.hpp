// The colour grading wheel: a hue and a saturation picked on a disc. Hue 0 lies straight up from
// the centre and grows clockwise on screen (90 to the right); the saturation is the distance from
// the centre in percent of the radius. ColorWheelMath maps positions to values and back,
// ColorWheelPainter draws the disc, and ColorWheel is the control: a drag previews every position
// and commits the shown value once when it ends; a tap previews and commits its position at once,
// and a second tap less than 350 ms after it resets the zone instead. Focused, the arrow keys turn
// the hue (Left, Right) and change the saturation (Up, Down; Page Up and Page Down ten times as
// far), each previewed and committed once when the key is released (or 500 ms after its last
// repeat); Delete resets.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QPainter;

namespace corlith::ui {

class VornLabel;

struct HueSatResult {
    double hue = 0;
    double saturation = 0;
};

struct ColorWheelMath {
    // Where a hue (degrees) and a saturation (percent, clamped into 0..100) lie on a wheel of the size.
    static QPointF hueSatToOffset(QSizeF size, double hue, double saturation);
    // The hue in [0, 360) and the saturation (0..100) at a position; the centre itself is 0, 0 and
    // a position outside the disc has saturation 100.
    static HueSatResult polarToHueSat(QPointF position, QSizeF size);
};

struct ColorWheelPainter {
    double hue = 0;
    double saturation = 0;
    bool hovering = false;
    bool dragging = false;

    // Draws the wheel into the square of `size` at the painter's origin.
    void paint(QPainter& painter, QSizeF size) const;
};

class ColorWheel : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kResetTapGap{350};
    static constexpr int kKeyCommitMs = 500;
    // How far the pointer travels before a press becomes a drag.
    static constexpr double kDragSlop = 2;
    static constexpr double kPageStep = 10;

    using Clock = std::function<std::chrono::milliseconds()>;

    explicit ColorWheel(const QString& label, QWidget* parent = nullptr);

    QString label() const { return label_; }
    double hue() const { return hue_; }
    double saturation() const { return saturation_; }
    // Shows the values without reporting them (the caller's own state changed).
    void setHueSat(double hue, double saturation);
    // The canvas's side when the room allows it.
    double wheelSize() const { return size_; }
    void setWheelSize(double size);
    // Where the disc lies in the widget: a square under the label.
    QRectF canvasRect() const;
    // A point of the canvas (the disc's square) in widget coordinates.
    QPointF toWidget(QPointF canvasPoint) const { return canvasRect().topLeft() + canvasPoint; }
    bool isHovering() const { return hovering_; }
    bool isDragging() const { return dragging_; }
    // The wall clock the taps are timed by (tests inject their own).
    void setClock(Clock clock) { clock_ = std::move(clock); }
    QTimer& keyCommitTimer() { return keyCommit_; }
    // The text assistive technology reads as the wheel's value: "Hue 210°, Saturation 45%".
    QString valueText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void changed(double hue, double saturation);
    void changeEnded(double hue, double saturation);
    void resetRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateFromPosition(QPointF widgetPoint, bool commit);
    void move(double hue, double saturation);
    void handleTapUp(QPointF widgetPoint);
    void setHovering(bool on);
    void endKeyGesture();
    int labelHeight() const;

    QString label_;
    VornLabel* labelWidget_ = nullptr;
    double hue_ = 0;
    double saturation_ = 0;
    double size_ = 86;
    bool hovering_ = false;
    bool dragging_ = false;
    bool pressed_ = false;
    bool keyGesture_ = false;
    bool focusVisible_ = false;
    HueSatResult keyStart_;
    QPointF pressAt_;
    std::optional<std::chrono::milliseconds> lastTapTime_;
    Clock clock_;
    QTimer keyCommit_;
};

}  // namespace corlith::ui
