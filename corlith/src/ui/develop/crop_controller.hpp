// CropController: the state of crop mode, shared by the viewport, the crop overlay, the crop bars
// and the editor screen's apply step. It works in the crop frame of crop_geometry.hpp: the photo
// laid out unturned as it was fitted when crop mode began (`imageBounds`), with the crop rectangle
// inside it. It never calls the core and stores nothing: leaving without applying discards the
// choice.
//
// Every public operation that changes something tells so once at its end: the signals of the
// fields that changed, then `changed()`.
#pragma once

#include <QObject>
#include <QRectF>

#include "models/ui_records.hpp"
#include "ui/develop/crop_geometry.hpp"

namespace corlith::ui {

class CropController : public QObject {
    Q_OBJECT

public:
    static constexpr double kMaxFreeRotation = 45;

    explicit CropController(QObject* parent = nullptr);

    bool isActive() const { return isActive_; }
    bool isDragging() const { return isDragging_; }
    CropRatio ratio() const { return ratio_; }
    // Degrees, clockwise on screen for positive values.
    double rotation() const { return rotation_; }
    bool flipHorizontal() const { return flipHorizontal_; }
    bool flipVertical() const { return flipVertical_; }
    const QRectF& cropRect() const { return cropRect_; }
    const QRectF& imageBounds() const { return imageBounds_; }
    // The locked aspect (width / height in the photo's frame) of the current ratio.
    std::optional<double> ratioValue() const { return cropRatioValue(ratio_, imageBounds_); }

    // Crop mode over the whole photo laid out at `bounds`: the full frame, "Original", no turn or flip.
    void enterCrop(const QRectF& bounds);
    // Crop mode starting from an applied crop: its rectangle, angle and flips; the ratio whose
    // aspect the rectangle has ("Original" when none has).
    void enterCrop(const QRectF& bounds, const models::CropState& applied);
    void exitCrop();
    // Takes the rectangle as it is (callers have applied the size and bounds rules).
    void updateRect(const QRectF& rect);
    // Locks the ratio and shrinks the crop about its centre to it.
    void setRatio(CropRatio ratio);
    // A quarter turn more (less); the crop rectangle stays as it is in the photo's frame.
    void rotateCw();
    void rotateCcw();
    // The free angle, held within +-45 degrees.
    void setRotation(double degrees);
    void toggleFlipHorizontal();
    void toggleFlipVertical();
    void setDragging(bool dragging);

    // The crop as fractions of the photo (the full frame while the bounds are empty); no rotation
    // or flip applied: those travel beside it.
    NormalizedRect normalizedRect() const;

signals:
    void activeChanged();
    void draggingChanged();
    void ratioChanged();
    void rotationChanged();
    void flipsChanged();
    void rectChanged();
    // Once at the end of every operation that changed anything.
    void changed();

private:
    struct Snapshot;
    Snapshot snapshot() const;
    void notifyFrom(const Snapshot& before);
    void enforceMinSize();

    bool isActive_ = false;
    bool isDragging_ = false;
    CropRatio ratio_ = CropRatio::original;
    double rotation_ = 0;
    bool flipHorizontal_ = false;
    bool flipVertical_ = false;
    QRectF cropRect_{0, 0, 0, 0};
    QRectF imageBounds_{0, 0, 0, 0};
};

}  // namespace corlith::ui
