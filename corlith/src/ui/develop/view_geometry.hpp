// The develop viewport's view arithmetic, free of widgets so that it can be checked as tables.
//
// `ViewGeometry` places a picture of W x H pixels in a viewport of Vw x Vh logical pixels: fitted
// (letter-boxed and centred) at zoom 1, magnified about the centre by the zoom, shifted by the pan
// (the picture centre's offset from the viewport centre). The wheel zooms about the pointer, the
// pan is held so that at least 15 % of the drawn picture stays inside the viewport.
//
// `OutputFrame` is the picture as it is exported: the applied crop (fractions of the unrotated
// frame, cut at whole pixels), turned clockwise about its centre (the bounding box of the turned
// rectangle) and then flipped. The viewport fits that frame and draws the preview through the
// transform it gives.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include "models/ui_records.hpp"

namespace corlith::ui {

class ViewGeometry {
public:
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 16;
    static constexpr double kPanMargin = 0.15;
    // One notch of a mouse wheel is 120 units of Qt's angle delta, 100 units of scroll.
    static constexpr double kScrollPerNotch = 100;

    ViewGeometry() = default;
    ViewGeometry(QSizeF viewport, QSizeF content) : viewport_(viewport), content_(content) {}

    void setViewport(QSizeF viewport) { viewport_ = viewport; }
    // The picture's pixel size; an empty size means there is no picture.
    void setContent(QSizeF content) { content_ = content; }
    QSizeF viewport() const { return viewport_; }
    QSizeF content() const { return content_; }

    double zoom() const { return zoom_; }
    QPointF pan() const { return pan_; }
    // Sets both as they are (no clamping); for restoring a view.
    void setView(double zoom, QPointF pan) {
        zoom_ = zoom;
        pan_ = pan;
    }
    bool isFitted() const { return zoom_ == 1.0 && pan_.isNull(); }

    // Where the picture lies in the viewport; empty when either size is empty.
    QRectF drawnRect() const;
    // The fit scale: viewport pixels per picture pixel at zoom 1 (0 when either size is empty).
    double fitScale() const;

    // Zoom 1, pan (0, 0).
    void fit();
    // The pan that keeps the picture point under `anchor` in place when the zoom goes from
    // `oldZoom` to `newZoom`; the current pan when there is no picture or no room.
    QPointF panAtAnchor(QPointF anchor, double oldZoom, double newZoom) const;
    // The current pan held within the limits of the current zoom.
    QPointF clampedPan() const;
    // A scroll of `dy` units (positive downwards) at `anchor`: zoom by 1.25^(-dy/100) within
    // [0.1, 16] about the anchor. A scroll of 0, or without a picture, changes nothing. Answers
    // whether the view changed.
    bool scroll(double dy, QPointF anchor);
    // Moves the pan by `delta` within the limits. Answers whether the view changed.
    bool panBy(QPointF delta);

    // 1.25^(-dy/100).
    static double scrollFactor(double dy);

private:
    QSizeF viewport_;
    QSizeF content_;
    double zoom_ = 1.0;
    QPointF pan_;
};

// The exported frame of a picture of `image` pixels under the applied crop, angle and flips.
struct OutputFrame {
    // The cut rectangle in the picture's pixels (whole pixels, at least one pixel, inside it).
    QRectF crop;
    // The size of the turned and flipped result.
    QSizeF size;
    double degrees = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;

    static OutputFrame of(QSizeF image, const models::CropState& crop);
    // The whole picture, unturned (crop mode shows it so).
    static OutputFrame whole(QSizeF image);

    bool isWhole(QSizeF image) const;
    bool operator==(const OutputFrame&) const = default;
    // Maps picture pixels into the viewport so that the output frame fills `target` (a rectangle
    // of the frame's aspect ratio, such as ViewGeometry::drawnRect for this frame's size).
    QTransform toViewport(const QRectF& target) const;
};

}  // namespace corlith::ui
