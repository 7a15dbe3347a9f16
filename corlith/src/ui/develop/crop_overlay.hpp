// The crop overlay: what lies over the viewport in crop mode.
//
// `CropOverlayPainter` draws the frame turned and flipped with the photo: the surroundings dimmed
// (black at 50 %), the crop rectangle in white, corner marks, and while a drag lasts the thirds
// grid. The viewport paints it as part of its frame.
//
// `CropOverlay` is the input and the accessible side of it, a child covering the viewport: a press
// on one of the eight handles (24 px boxes around the corners and edge middles as drawn, found in
// the order tl, t, tr, ml, mr, bl, bc, br) resizes the crop, a press inside the frame moves it;
// each move recomputes the rectangle from where the drag started and the pointer's whole movement,
// turned back into the photo's frame, so the handle follows the pointer at any angle. It writes
// only to the CropController. The cursor shows what a press would do. Eight invisible boxes,
// "crop_handle_tl" ... "crop_handle_br", mark where the handles are.
#pragma once

#include <QRectF>
#include <QTransform>
#include <QWidget>

#include <array>
#include <optional>

#include "ui/develop/crop_geometry.hpp"

class QPainter;

namespace corlith::ui {

class CropController;

struct CropOverlayPainter {
    static constexpr QRgb kDim = 0x80000000;
    static constexpr double kFrameWidth = 1.5;
    static constexpr double kGridWidth = 0.5;
    static constexpr double kGridAlpha = 0.3;
    static constexpr double kMarkWidth = 2.5;
    static constexpr double kMarkLength = 20;

    QRectF cropRect;
    bool isDragging = false;
    // The crop frame to the canvas, as the photo is drawn (turned, flipped, scaled).
    QTransform toCanvas;

    void paint(QPainter& p, QSizeF canvas) const;
    // The canvas pixels a change from `before` to this one repaints.
    QRect changedArea(const CropOverlayPainter& before) const;
    bool operator==(const CropOverlayPainter&) const = default;
};

class CropOverlay : public QWidget {
    Q_OBJECT

public:
    CropOverlay(CropController& crop, QWidget* parent);

    // The crop frame to overlay coordinates, as the viewport draws the photo now.
    void setFrameTransform(const QTransform& toOverlay);
    const QTransform& frameTransform() const { return toOverlay_; }

    // The handle being dragged, and whether the whole frame is.
    std::optional<CropHandle> activeHandle() const { return activeHandle_; }
    bool isMoving() const { return moving_; }
    // "x 0.125, y 0, width 0.75, height 1, 1:1, 90.0°, flipped left-right": the frame in the
    // photo's fractions, the ratio, the angle, the flips.
    QString valueText() const;

signals:
    // The accessible value changed.
    void valueChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void endDrag();
    void placeHandles();
    void updateCursor(QPointF at);
    Qt::CursorShape cursorFor(std::optional<CropHandle> handle, bool inside) const;

    CropController& crop_;
    QTransform toOverlay_;
    std::array<QWidget*, 8> handles_{};
    std::optional<CropHandle> activeHandle_;
    bool moving_ = false;
    QRectF dragStartRect_;
    // Where the drag started, in the photo's frame.
    QPointF dragStartPointer_;
};

}  // namespace corlith::ui
