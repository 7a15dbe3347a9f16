/*
 * Holds the crop while the user edits it and tells listeners what changed. Each public operation
 * that changes state takes a snapshot, sets the fields and hands the snapshot to notifyFrom, which
 * compares old with new, so an operation that changes nothing sends nothing. The rectangle is kept
 * in the pixels of imageBounds_ and leaves as fractions through normalizedRect.
 */
#include "ui/develop/crop_controller.hpp"

#include <algorithm>
#include <cmath>

namespace corlith::ui {

// A new field must be added here, in snapshot(), which fills the members by position, and in
// notifyFrom. Two bools swapped there would still compile.
struct CropController::Snapshot {
    bool isActive;
    bool isDragging;
    CropRatio ratio;
    double rotation;
    bool flipHorizontal;
    bool flipVertical;
    QRectF cropRect;
    QRectF imageBounds;
};

CropController::CropController(QObject* parent) : QObject(parent) {}

CropController::Snapshot CropController::snapshot() const {
    return {isActive_, isDragging_, ratio_, rotation_, flipHorizontal_, flipVertical_, cropRect_, imageBounds_};
}

// Runs after the fields are set, so a directly connected slot reads the finished state. A ratio
// change that also moves the frame sends ratioChanged, rectChanged and then a single `changed`.
void CropController::notifyFrom(const Snapshot& b) {
    bool any = false;
    auto tell = [&](bool differs, void (CropController::*signal)()) {
        if (!differs) return;
        any = true;
        emit(this->*signal)();
    };
    tell(b.isActive != isActive_, &CropController::activeChanged);
    tell(b.isDragging != isDragging_, &CropController::draggingChanged);
    tell(b.ratio != ratio_, &CropController::ratioChanged);
    tell(b.rotation != rotation_, &CropController::rotationChanged);
    tell(b.flipHorizontal != flipHorizontal_ || b.flipVertical != flipVertical_, &CropController::flipsChanged);
    tell(b.cropRect != cropRect_ || b.imageBounds != imageBounds_, &CropController::rectChanged);
    if (any) emit changed();
}

void CropController::enterCrop(const QRectF& bounds) { enterCrop(bounds, models::CropState{}); }

void CropController::enterCrop(const QRectF& bounds, const models::CropState& applied) {
    const Snapshot before = snapshot();
    imageBounds_ = bounds;
    // A crop with a non-finite or empty side cannot be placed, so the frame opens on the whole
    // image instead.
    const bool usable = std::isfinite(applied.x) && std::isfinite(applied.y) && std::isfinite(applied.width) &&
                        std::isfinite(applied.height) && applied.width > 0 && applied.height > 0;
    cropRect_ = usable ? normalizedToPx({applied.x, applied.y, applied.width, applied.height}, bounds) : bounds;
    // The cut to the image comes before the minimum size, since the cut can leave a sliver.
    if (hasArea(bounds)) cropRect_ = enforceCropMinSize(cropRect_.intersected(bounds), bounds);
    else cropRect_ = bounds;
    // The chip whose aspect the crop has; a crop of no chip's aspect keeps its shape until the
    // user changes it.
    ratio_ = CropRatio::original;
    if (hasArea(cropRect_))
        for (CropRatio r : kCropRatios) {
            const std::optional<double> v = cropRatioValue(r, bounds);
            // The tolerance is relative, 0.1%. For an aspect of 1.5, 1501 x 1000 matches (off by
            // 0.00067) and 1502 x 1000 does not (0.00133). The first match wins.
            if (v && std::abs(cropRect_.width() / cropRect_.height() / *v - 1) < 1e-3) {
                ratio_ = r;
                break;
            }
        }
    rotation_ = std::isfinite(applied.degrees) ? applied.degrees : 0.0;
    flipHorizontal_ = applied.flipHorizontal;
    flipVertical_ = applied.flipVertical;
    isActive_ = true;
    isDragging_ = false;
    notifyFrom(before);
}

// The rectangle, ratio, angle and flips stay readable after leaving; the next enterCrop overwrites
// them all.
void CropController::exitCrop() {
    const Snapshot before = snapshot();
    isActive_ = false;
    isDragging_ = false;
    notifyFrom(before);
}

void CropController::updateRect(const QRectF& rect) {
    const Snapshot before = snapshot();
    // Taken as given, with no check against the bounds or the minimum size: that is up to the
    // caller.
    cropRect_ = rect;
    notifyFrom(before);
}

void CropController::setRatio(CropRatio ratio) {
    const Snapshot before = snapshot();
    ratio_ = ratio;
    cropRect_ = recomputeRectForRatio(cropRect_, ratio, imageBounds_);
    enforceMinSize();
    notifyFrom(before);
}

void CropController::rotateCw() {
    const Snapshot before = snapshot();
    // The quarter turn adds to the straighten angle, so 12.5 becomes 102.5 before it is
    // normalized.
    rotation_ = normalizeRotation(rotation_ + 90);
    enforceMinSize();
    notifyFrom(before);
}

void CropController::rotateCcw() {
    const Snapshot before = snapshot();
    rotation_ = normalizeRotation(rotation_ - 90);
    enforceMinSize();
    notifyFrom(before);
}

void CropController::setRotation(double degrees) {
    // A NaN would pass through the clamp and, being unequal to itself, count as a change in every
    // later comparison.
    if (!std::isfinite(degrees)) return;
    const Snapshot before = snapshot();
    rotation_ = std::clamp(degrees, -kMaxFreeRotation, kMaxFreeRotation);
    notifyFrom(before);
}

void CropController::toggleFlipHorizontal() {
    const Snapshot before = snapshot();
    flipHorizontal_ = !flipHorizontal_;
    notifyFrom(before);
}

void CropController::toggleFlipVertical() {
    const Snapshot before = snapshot();
    flipVertical_ = !flipVertical_;
    notifyFrom(before);
}

void CropController::setDragging(bool dragging) {
    const Snapshot before = snapshot();
    isDragging_ = dragging;
    notifyFrom(before);
}

NormalizedRect CropController::normalizedRect() const {
    if (!hasArea(imageBounds_)) return {};
    return pxToNormalized(cropRect_, imageBounds_);
}

void CropController::enforceMinSize() {
    // Capping the minimum at the image's own side keeps a small image workable: a side shorter
    // than kCropMinSide is then taken whole.
    const double minW = std::min(kCropMinSide, imageBounds_.width());
    const double minH = std::min(kCropMinSide, imageBounds_.height());
    const double w = std::max(minW, std::min(cropRect_.width(), imageBounds_.width()));
    const double h = std::max(minH, std::min(cropRect_.height(), imageBounds_.height()));
    // The top left corner is kept while the size grows, so the frame can stick out at the right or
    // bottom until it is shifted back.
    cropRect_ = shiftIntoBounds(QRectF(cropRect_.left(), cropRect_.top(), w, h), imageBounds_);
}

}  // namespace corlith::ui
