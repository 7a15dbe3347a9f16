// ToneCurveEditor: the "Tone Curve" section's editor: a row of channel buttons (RGB, Red, Green,
// Blue) with a reset icon at its end, and a square canvas below on which the shown channel's curve
// is edited. A tap on empty canvas adds a point and commits it; a tap on a point selects it, and a
// second tap on an interior point within 350 ms and 25 px removes it. A drag moves a point (or a
// new one made where the drag began), previewing every move and committing once when it ends; the
// end points move only vertically, an interior point stays 0.01 from its neighbours and is
// removed when dragged more than 40 px above or below the canvas. With the canvas focused, Page Up
// and Page Down select the previous and next point, Home and End the first and last, the arrows
// move the selected point by 0.01 (Shift: 0.001), previewing, and commit once on the key's release;
// Delete removes a selected interior point. The editor holds no state of the image: its owner gives
// it the points of each channel and receives the actions.
#pragma once

#include <QPointF>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "models/params.hpp"
#include "ui/develop/curve_painter.hpp"

class QKeyEvent;

namespace corlith::ui {

class ToneCurveEditor;
class VornIconButton;

// The square canvas the curve is drawn and edited on.
class ToneCurveCanvas : public QWidget {
    Q_OBJECT

public:
    explicit ToneCurveCanvas(ToneCurveEditor& editor, QWidget* parent = nullptr);
    // The editor is going away: what the canvas still sees (the focus leaving as the window
    // closes) no longer reaches it.
    void detach() { detached_ = true; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {240, 240}; }
    QSize minimumSizeHint() const override { return {120, 120}; }

    const ToneCurvePainter& painter() const { return painter_; }
    // Takes the editor's current points and indices; repaints only when the drawing changes.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool detached_ = false;
    void press(QPointF at);

    ToneCurveEditor& editor_;
    ToneCurvePainter painter_;
    bool pressed_ = false;
    bool panning_ = false;
    QPointF pressAt_;
};

// A channel's button: a dot in the channel's colour and its label; the shown channel's button lies
// on its colour at 18 % with a border in it.
class CurveChannelButton : public QToolButton {
    Q_OBJECT

public:
    CurveChannelButton(models::CurveChannel channel, QWidget* parent = nullptr);
    models::CurveChannel channel() const { return channel_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    models::CurveChannel channel_;
};

class ToneCurveEditor : public QWidget {
    Q_OBJECT

public:
    using Channel = models::CurveChannel;
    using Points = models::CurvePoints;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<std::int64_t()>;

    static constexpr double kHitRadius = 24;
    static constexpr std::int64_t kDoubleTapMs = 350;
    static constexpr double kDoubleTapDistance = 25;
    static constexpr double kRemoveDistance = 40;
    static constexpr double kMinGap = 0.01;
    static constexpr double kKeyStep = 0.01;
    static constexpr double kFineKeyStep = 0.001;
    static constexpr int kKeyCommitMs = 500;
    static constexpr int kResetBox = 24;

    explicit ToneCurveEditor(QWidget* parent = nullptr);
    ~ToneCurveEditor() override;

    // The channel shown. Showing another one clears the selected point.
    Channel channel() const { return channel_; }
    void setChannel(Channel channel);
    // The points of a channel (pointsByChannel); a channel without a list shows the identity.
    void setPoints(Channel channel, Points points);
    const std::optional<Points>& points(Channel channel) const { return pointsByChannel_[std::size_t(channel)]; }
    // The drag's working copy while a drag (or a key gesture) is under way, else the shown
    // channel's points.
    Points currentPoints() const;

    std::optional<int> selectedIndex() const { return selectedIndex_; }
    std::optional<int> hoverIndex() const { return hoverIndex_; }
    std::optional<int> dragIndex() const { return dragIndex_; }
    bool dragging() const { return dragPoints_.has_value(); }

    void setClock(Clock clock) { clock_ = std::move(clock); }

    // The first of the current points drawn within kHitRadius of the canvas position.
    std::optional<int> hitTestPoint(QPointF q) const;

    CurveChannelButton* channelButton(Channel channel) const { return buttons_[std::size_t(channel)]; }
    VornIconButton* resetButton() const { return reset_; }
    ToneCurveCanvas* canvas() const { return canvas_; }
    // What assistive technology reads as the canvas's value: the selected point, else the count.
    QString accessibleValue() const;

    // The owner's actions. Every list handed over is the receiver's own copy.
    std::function<void(Channel)> onChannelChanged;
    std::function<void(Channel, Points)> onPreview;
    std::function<void(Channel, Points)> onCommit;
    std::function<void(Channel)> onReset;

    // The canvas's gestures, at canvas positions.
    void handleTap(QPointF q);
    void handlePanStart(QPointF q);
    void handlePanUpdate(QPointF q);
    void handlePanEnd();
    // The pointer over the canvas, or gone from it.
    void handleHover(std::optional<QPointF> q);
    // A key on the canvas; false when the editor does not take it.
    bool handleKey(QKeyEvent* event, bool press);
    // Ends a key gesture under way (committing it).
    void endKeyGesture();
    // Drops a drag under way without committing it (the editor is being disabled).
    void cancelGesture();

private:
    void preview(const Points& points);
    void commit(const Points& points);
    void changed();
    void syncButtons();
    void select(std::optional<int> index);
    // x for the interior point i of the list, kept kMinGap from its neighbours.
    static double keepBetween(const Points& points, std::size_t i, double x);

    Channel channel_ = Channel::rgb;
    std::array<std::optional<Points>, 4> pointsByChannel_;
    std::optional<int> selectedIndex_;
    std::optional<int> hoverIndex_;
    std::optional<int> dragIndex_;
    std::optional<Points> dragPoints_;
    std::optional<QPointF> lastTapPosition_;
    std::optional<std::int64_t> lastTapTime_;
    bool keyGesture_ = false;
    Points keyStart_;
    QTimer keyCommit_;
    Clock clock_;

    std::array<CurveChannelButton*, 4> buttons_{};
    VornIconButton* reset_;
    ToneCurveCanvas* canvas_ = nullptr;
};

}  // namespace corlith::ui
