// Crop mode's rectangle arithmetic, free of widgets so that it can be checked as tables.
//
// Rectangles are in the crop frame: the whole photo laid out unturned and unflipped as it was
// fitted into the viewport when crop mode began (`bounds`), in logical pixels. The crop rectangle
// stays axis-aligned with the photo there; the viewport turns and flips the photo and the frame
// together when it draws them, so a quarter turn never cuts the photo.
//
// Every ratio locks the crop's aspect (width / height in the photo's own frame): "Original" is the
// photo's own aspect. Nothing here resizes below the minimum of 50 pixels a side, or the bounds'
// own width (height) when that is smaller.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <array>
#include <optional>

namespace corlith::ui {

enum class CropRatio { original, r1x1, r4x3, r3x2, r16x9, r5x4, r4x5, r9x16, r2x3 };

// The order the ratios are shown in.
inline constexpr std::array<CropRatio, 9> kCropRatios = {CropRatio::original, CropRatio::r1x1,  CropRatio::r4x3,
                                                         CropRatio::r3x2,     CropRatio::r16x9, CropRatio::r5x4,
                                                         CropRatio::r4x5,     CropRatio::r9x16, CropRatio::r2x3};

// The chip text: "Original", "1:1", "4:3" ...
QString cropRatioLabel(CropRatio ratio);
// Width / height of the ratio; `original` is the aspect of `bounds` (none while they are empty).
std::optional<double> cropRatioValue(CropRatio ratio, const QRectF& bounds);

// The crop as fractions of the photo, keys in the order x, y, width, height.
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;
    bool operator==(const NormalizedRect&) const = default;
};

// The eight handles, in hit-testing order.
enum class CropHandle { tl, t, tr, ml, mr, bl, bc, br };
inline constexpr std::array<CropHandle, 8> kCropHandles = {CropHandle::tl, CropHandle::t,  CropHandle::tr,
                                                           CropHandle::ml, CropHandle::mr, CropHandle::bl,
                                                           CropHandle::bc, CropHandle::br};
// "tl", "t", ... "br".
QString cropHandleName(CropHandle handle);

inline constexpr double kCropMinSide = 50;
// A handle's hit box is this square, centred on its point as drawn.
inline constexpr double kCropHandleBox = 24;

// Whether the rectangle has a positive width and height (left < right, top < bottom).
bool hasArea(const QRectF& r);

// Moves `r` into `bounds` without resizing it; a rectangle wider (higher) than the bounds sticks
// out on the right (bottom). Bounds that are not finite give the empty rectangle.
QRectF shiftIntoBounds(const QRectF& r, const QRectF& bounds);
// The largest rectangle of `ratio` inside `r`, centred on it, shifted into the bounds. An empty or
// infinite `r` gives the empty rectangle shifted into the bounds.
QRectF recomputeRectForRatio(const QRectF& r, CropRatio ratio, const QRectF& bounds);
// (r.left - b.left) / b.width ... ; 0 for a coordinate whose bounds side is 0. Not clamped.
NormalizedRect pxToNormalized(const QRectF& r, const QRectF& b);
// The inverse: fractions of the bounds to a rectangle in them.
QRectF normalizedToPx(const NormalizedRect& n, const QRectF& b);
// ((d + 180) mod 360) - 180, in [-180, 180).
double normalizeRotation(double degrees);
// The size clamped between the minimum and the bounds, moved into the bounds.
QRectF enforceCropMinSize(const QRectF& r, const QRectF& bounds);

// ---- handles ----

// The handle's point on the rectangle.
QPointF handlePoint(const QRectF& r, CropHandle handle);
// The top-left corner of the hit box around `point` (a handle's point as drawn), pushed inside
// the overlay.
QPointF handleBoxTopLeft(QPointF point, QSizeF overlay);
// The first handle, in table order, whose hit box holds `point`; the handles are placed through
// `toOverlay` (crop frame to overlay coordinates, as the frame is drawn).
std::optional<CropHandle> hitTestCropHandle(const QRectF& r, QPointF point, QSizeF overlay,
                                            const QTransform& toOverlay = QTransform());

// The rectangle a drag of `handle` by `delta` (crop-frame pixels) makes of `start`. Without a
// ratio the handle's edges move and stop at the bounds and at the minimum distance from the
// opposite edges. With a ratio the opposite corner (for a corner) or edge (for an edge) stays where
// it was and the rectangle keeps the ratio: an edge drag sets that side and the other follows about
// the middle, moved into the bounds; a corner drag follows whichever side the pointer leads.
QRectF rectForHandleDrag(CropHandle handle, const QRectF& start, const QRectF& bounds, QPointF delta,
                         std::optional<double> ratio = std::nullopt);
// `start` moved by `delta`, kept inside the bounds.
QRectF rectForMove(const QRectF& start, const QRectF& bounds, QPointF delta);

}  // namespace corlith::ui
