// VornSlider: a value between min and max, with optional discrete steps, on a 3 px track (the
// accent up to the thumb, `borderStrong` after it) with an 18 x 18 thumb: a dot of radius 5.5 and,
// while hovered, a soft halo and a ring. Disabled while it has no action (setEnabled).
//
// A press on the track jumps to the value under the pointer, a press on the thumb takes it where
// it is; dragging then moves the value by the pointer's travel, one step a pixel at most however
// narrow the track (on a track with more pixels than steps the thumb follows the pointer), and
// ten times finer with Shift held, so a mouse can set every step. Focused, the arrow keys move
// one step (a division, else 5 % of the range), Page Up and Page Down ten, Home and End go to the
// ends. A gesture reports its start, each change and its end; a keyboard gesture ends when the
// key is released, or 500 ms after its last repeat.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

#include "ui/kit/focus_visibility.hpp"
#include "ui/kit/tween.hpp"

class QKeyEvent;

namespace corlith::ui {

class VornSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int kKeyGestureEndMs = 500;
    // Page Up and Page Down move this many steps; Shift makes a drag this many times finer.
    static constexpr int kPageSteps = 10;
    static constexpr double kFineDrag = 10;

    // Where a key moves a value of [min, max] by `step`: the arrows one step, Page Up and Page
    // Down ten, Home and End (with `ends`) to the ends, clamped. None for any other key, or one
    // held with a modifier (Shift+arrow selects text in a number field beside the slider).
    static std::optional<double> keyTarget(const QKeyEvent* event, double value, double step, double min, double max,
                                           bool ends = true);
    // The key is one that keyTarget moves by (its release ends a keyboard gesture).
    static bool isStepKey(const QKeyEvent* event, bool ends = true);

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
    // A value set from outside the pointer and the keys (assistive technology): one whole
    // gesture, reported as a drag or a key press would be.
    void setValueAsUser(double value);
    // How far one arrow key moves the value.
    double keyStep() const;
    // How far one pixel of a plain drag moves the value: the track's own scale, one division at
    // most.
    double dragPerPixel() const;
    // The keyboard gesture's end, while one is under way (tests drive or shorten it).
    QTimer& keyGestureTimer() { return keyGestureEnd_; }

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
    void dragTo(const QMouseEvent* event);
    void moveTo(double v);
    void endKeyGesture();
    // The thumb's marks at the painter's device position of its centre, from a kept picture of
    // them made for that sub-pixel place; false when the painter's transform is not a scale
    // with a shift, the marks are drawn with an opacity, or the thumb is the dot alone.
    bool paintThumbFromCache(QPainter& p, QPointF centre, QRgb thumb, QRgb soft, double overlay, double hover);

    // The thumb's marks drawn once, kept for the places a drag passes again: one picture per
    // eighth of a device pixel the centre sits past a whole one, all for one look (colours,
    // hover, overlay and scale), which a change of look drops.
    struct ThumbPicture {
        int phaseX = 0;
        int phaseY = 0;
        QImage image;
    };
    struct ThumbLook {
        QRgb thumb = 0;
        QRgb soft = 0;
        double overlay = -1;
        double hover = -1;
        double scaleX = 0;
        double scaleY = 0;
        bool operator==(const ThumbLook&) const = default;
    };
    ThumbLook thumbLook_;
    std::vector<ThumbPicture> thumbPictures_;

    double value_ = 0;
    double min_ = 0;
    double max_ = 1;
    std::optional<int> divisions_;
    bool hovered_ = false;
    bool dragging_ = false;
    bool keyGesture_ = false;
    // The drag's value before quantising, and where the pointer was last.
    double dragRaw_ = 0;
    double dragX_ = 0;
    FocusVisibility focus_;
    QTimer keyGestureEnd_;
    Tween hover_;    // the halo and the ring
    Tween overlay_;  // the overlay circle while dragging or focused from the keyboard
};

}  // namespace corlith::ui
