/*
 * Works out crop rectangles with plain functions that hold no state: ratio locking, pixel to
 * fraction conversion, angle wrapping, handle hit testing and drags. A drag first goes through
 * enforceCropMinSize, so the start has a legal size and place, and then takes either the
 * ratio-locked or the free path. Both paths treat the horizontal and vertical axis separately,
 * asking which edges the handle moves. Degenerate input, such as empty bounds or an unusable
 * ratio, gets a defined answer instead of a division by zero.
 */
#include "ui/develop/crop_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace corlith::ui {

namespace {

bool finite(const QRectF& r) {
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// clamp that answers `lo` when the range is empty, instead of being undefined.
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// The minimum gives way to small bounds, so the size range handed to clampTo is not inverted:
// bounds 30 wide give 30, bounds 400 wide give 50, and a negative width counts as 0.
double minWidth(const QRectF& b) { return std::min(kCropMinSide, std::max(0.0, b.width())); }
double minHeight(const QRectF& b) { return std::min(kCropMinSide, std::max(0.0, b.height())); }

}  // namespace

QString cropRatioLabel(CropRatio ratio) {
    switch (ratio) {
        case CropRatio::original: return QStringLiteral("Original");
        case CropRatio::r1x1: return QStringLiteral("1:1");
        case CropRatio::r4x3: return QStringLiteral("4:3");
        case CropRatio::r3x2: return QStringLiteral("3:2");
        case CropRatio::r16x9: return QStringLiteral("16:9");
        case CropRatio::r5x4: return QStringLiteral("5:4");
        case CropRatio::r4x5: return QStringLiteral("4:5");
        case CropRatio::r9x16: return QStringLiteral("9:16");
        case CropRatio::r2x3: return QStringLiteral("2:3");
    }
    return {};
}

std::optional<double> cropRatioValue(CropRatio ratio, const QRectF& bounds) {
    switch (ratio) {
        case CropRatio::original:
            // Without this test a zero height would divide by zero. Callers read the empty result
            // as "no lock": a drag becomes free, and recomputeRectForRatio only shifts the
            // rectangle.
            if (!hasArea(bounds) || !finite(bounds)) return std::nullopt;
            return bounds.width() / bounds.height();
        case CropRatio::r1x1: return 1.0;
        case CropRatio::r4x3: return 4.0 / 3.0;
        case CropRatio::r3x2: return 3.0 / 2.0;
        case CropRatio::r16x9: return 16.0 / 9.0;
        case CropRatio::r5x4: return 5.0 / 4.0;
        case CropRatio::r4x5: return 4.0 / 5.0;
        case CropRatio::r9x16: return 9.0 / 16.0;
        case CropRatio::r2x3: return 2.0 / 3.0;
    }
    return std::nullopt;
}

QString cropHandleName(CropHandle handle) {
    switch (handle) {
        case CropHandle::tl: return QStringLiteral("tl");
        case CropHandle::t: return QStringLiteral("t");
        case CropHandle::tr: return QStringLiteral("tr");
        case CropHandle::ml: return QStringLiteral("ml");
        case CropHandle::mr: return QStringLiteral("mr");
        case CropHandle::bl: return QStringLiteral("bl");
        case CropHandle::bc: return QStringLiteral("bc");
        case CropHandle::br: return QStringLiteral("br");
    }
    return {};
}

// The strict comparisons also reject NaN sides, but an infinite width passes, which is why callers
// that divide test finite() as well.
bool hasArea(const QRectF& r) { return r.left() < r.right() && r.top() < r.bottom(); }

QRectF shiftIntoBounds(const QRectF& r, const QRectF& bounds) {
    if (!finite(bounds)) return QRectF(0, 0, 0, 0);
    const double w = r.width(), h = r.height();
    // A rectangle that fits slides the shortest way: 100 wide at left 950 in bounds from 0 to 1000
    // ends at 900. One that is too wide has no room to slide and is pinned to the left edge, which
    // also keeps an inverted range away from std::clamp.
    const double left = w <= bounds.width() ? std::clamp(r.left(), bounds.left(), bounds.right() - w) : bounds.left();
    const double top = h <= bounds.height() ? std::clamp(r.top(), bounds.top(), bounds.bottom() - h) : bounds.top();
    return QRectF(left, top, w, h);
}

QRectF recomputeRectForRatio(const QRectF& r, CropRatio ratio, const QRectF& bounds) {
    if (!finite(r) || !hasArea(r)) return shiftIntoBounds(QRectF(0, 0, 0, 0), bounds);
    const std::optional<double> value = cropRatioValue(ratio, bounds);
    if (!value) return shiftIntoBounds(r, bounds);
    double w = r.width(), h = r.height();
    // Just one side is cut, so the result never grows beyond `r`. A 300 by 200 rectangle has
    // aspect 1.5: for 1:1 the width drops to 200, for 16:9 the height drops to 168.75.
    if (w / h > *value) w = *value * h;
    else h = w / *value;
    const QPointF c = r.center();
    return shiftIntoBounds(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), bounds);
}

NormalizedRect pxToNormalized(const QRectF& r, const QRectF& b) {
    const double bw = b.width(), bh = b.height();
    // With bounds starting at 100 and 800 wide, a rectangle at 300 that is 400 wide gives x 0.25
    // and width 0.5. Each axis is guarded on its own, so a zero width does not spoil y and height.
    return {bw == 0 ? 0.0 : (r.left() - b.left()) / bw, bh == 0 ? 0.0 : (r.top() - b.top()) / bh,
            bw == 0 ? 0.0 : r.width() / bw, bh == 0 ? 0.0 : r.height() / bh};
}

QRectF normalizedToPx(const NormalizedRect& n, const QRectF& b) {
    return QRectF(b.left() + n.x * b.width(), b.top() + n.y * b.height(), n.width * b.width(), n.height * b.height());
}

double normalizeRotation(double degrees) {
    // Shifting by 180 puts the wanted range at 0 to 360. fmod keeps the sign of its input, so
    // negative remainders are lifted by a turn below: 270 gives 90 and then -90, while -190 gives
    // -10, 350 and then 170. Exactly 180 comes out as -180.
    double r = std::fmod(degrees + 180.0, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0) r -= 360.0;  // a tiny negative remainder rounds up to 360
    return r - 180.0;
}

QRectF enforceCropMinSize(const QRectF& r, const QRectF& bounds) {
    // The size has to be settled before the position, whose range depends on it. A rectangle 10
    // wide at left 980 in bounds from 0 to 1000 becomes 50 wide and then moves to 950.
    const double w = clampTo(r.width(), minWidth(bounds), std::max(0.0, bounds.width()));
    const double h = clampTo(r.height(), minHeight(bounds), std::max(0.0, bounds.height()));
    const double left = clampTo(r.left(), bounds.left(), bounds.right() - w);
    const double top = clampTo(r.top(), bounds.top(), bounds.bottom() - h);
    return QRectF(left, top, w, h);
}

// ---- handles ----

QPointF handlePoint(const QRectF& r, CropHandle handle) {
    const QPointF c = r.center();
    switch (handle) {
        case CropHandle::tl: return r.topLeft();
        case CropHandle::t: return {c.x(), r.top()};
        case CropHandle::tr: return r.topRight();
        case CropHandle::ml: return {r.left(), c.y()};
        case CropHandle::mr: return {r.right(), c.y()};
        case CropHandle::bl: return r.bottomLeft();
        case CropHandle::bc: return {c.x(), r.bottom()};
        case CropHandle::br: return r.bottomRight();
    }
    return c;
}

QPointF handleBoxTopLeft(QPointF point, QSizeF overlay) {
    const double half = kCropHandleBox / 2;
    // In an overlay 800 wide, a point at 798 would start its box at 786, and it is pulled back to
    // 776 so the whole box stays reachable. An overlay narrower than the box gives 0.
    return {clampTo(point.x() - half, 0, overlay.width() - kCropHandleBox),
            clampTo(point.y() - half, 0, overlay.height() - kCropHandleBox)};
}

std::optional<CropHandle> hitTestCropHandle(const QRectF& r, QPointF point, QSizeF overlay,
                                            const QTransform& toOverlay) {
    // On a crop drawn small the boxes overlap, and the table order then decides, so the top left
    // corner wins over the top edge.
    for (CropHandle h : kCropHandles) {
        const QPointF box = handleBoxTopLeft(toOverlay.map(handlePoint(r, h)), overlay);
        // The far sides are excluded, so two boxes that touch never both hold the same point.
        if (box.x() <= point.x() && point.x() < box.x() + kCropHandleBox && box.y() <= point.y() &&
            point.y() < box.y() + kCropHandleBox)
            return h;
    }
    return std::nullopt;
}

namespace {

// A corner matches one horizontal and one vertical test, an edge handle matches just one of the
// four. The drags rely on left and right, or top and bottom, never moving together.
bool movesLeft(CropHandle h) { return h == CropHandle::tl || h == CropHandle::ml || h == CropHandle::bl; }
bool movesRight(CropHandle h) { return h == CropHandle::tr || h == CropHandle::mr || h == CropHandle::br; }
bool movesTop(CropHandle h) { return h == CropHandle::tl || h == CropHandle::t || h == CropHandle::tr; }
bool movesBottom(CropHandle h) { return h == CropHandle::bl || h == CropHandle::bc || h == CropHandle::br; }

QRectF freeDrag(CropHandle h, const QRectF& s, const QRectF& b, QPointF d) {
    double left = s.left(), top = s.top(), right = s.right(), bottom = s.bottom();
    if (movesLeft(h)) left += d.x();
    if (movesRight(h)) right += d.x();
    if (movesTop(h)) top += d.y();
    if (movesBottom(h)) bottom += d.y();
    const double minW = minWidth(b), minH = minHeight(b);
    // Each moved edge is held between the bounds and the minimum distance from its opposite edge,
    // which has not moved. With left at 100, right at 300 and a minimum of 50, dragging left by
    // 250 stops at 250 and does not turn the rectangle inside out.
    if (movesLeft(h)) left = clampTo(left, b.left(), right - minW);
    if (movesTop(h)) top = clampTo(top, b.top(), bottom - minH);
    if (movesRight(h)) right = clampTo(right, left + minW, b.right());
    if (movesBottom(h)) bottom = clampTo(bottom, top + minH, b.bottom());
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF lockedDrag(CropHandle h, const QRectF& s, const QRectF& b, QPointF d, double ratio) {
    // The smallest width at which both sides reach their minimum: for 16:9 a height of 50 needs
    // about 88.9, for 9:16 the width of 50 itself decides.
    const double wMin = std::max(minWidth(b), minHeight(b) * ratio);
    const bool sideways = h == CropHandle::ml || h == CropHandle::mr;
    const bool upDown = h == CropHandle::t || h == CropHandle::bc;
    // The room from the fixed edges to the bounds, as a width of the ratio.
    const double roomX = movesLeft(h) ? s.right() - b.left() : movesRight(h) ? b.right() - s.left() : b.width();
    // An axis the handle does not move may use the whole bounds, because the rectangle grows about
    // its middle there and is then shifted inside.
    const double roomY = movesTop(h) ? s.bottom() - b.top() : movesBottom(h) ? b.bottom() - s.top() : b.height();
    const double maxW = std::max(0.0, std::min(roomX, roomY * ratio));
    const double wantW = s.width() + (movesLeft(h) ? -d.x() : movesRight(h) ? d.x() : 0);
    const double wantH = s.height() + (movesTop(h) ? -d.y() : movesBottom(h) ? d.y() : 0);
    // For a corner, the side asking for the larger rectangle leads. At ratio 2, a 200 by 100 start
    // dragged by (20, 30) at the bottom right wants width 220, or 260 from its height, and becomes
    // 260 by 130.
    double w = sideways ? wantW : upDown ? wantH * ratio : std::max(wantW, wantH * ratio);
    // When the room is smaller than the minimum, the room wins, so the rectangle stays inside the
    // bounds.
    w = clampTo(w, std::min(wMin, maxW), maxW);
    const double h2 = w / ratio;
    double left, top;
    // The edge opposite the handle stays fixed; an axis without a moved edge keeps its middle as
    // far as the bounds allow.
    if (movesLeft(h)) left = s.right() - w;
    else if (movesRight(h)) left = s.left();
    else left = clampTo(s.center().x() - w / 2, b.left(), b.right() - w);
    if (movesTop(h)) top = s.bottom() - h2;
    else if (movesBottom(h)) top = s.top();
    else top = clampTo(s.center().y() - h2 / 2, b.top(), b.bottom() - h2);
    return QRectF(left, top, w, h2);
}

}  // namespace

QRectF rectForHandleDrag(CropHandle handle, const QRectF& start, const QRectF& bounds, QPointF delta,
                         std::optional<double> ratio) {
    // A start left outside the bounds (the view refitted meanwhile) is brought back first.
    const QRectF s = enforceCropMinSize(start, bounds);
    // lockedDrag divides by the ratio, so a missing, zero, negative or infinite one goes to the
    // free drag instead.
    if (ratio && *ratio > 0 && std::isfinite(*ratio)) return lockedDrag(handle, s, bounds, delta, *ratio);
    return freeDrag(handle, s, bounds, delta);
}

QRectF rectForMove(const QRectF& start, const QRectF& bounds, QPointF delta) {
    // The size is settled before the move and not touched after it. Each axis stops at its own
    // limit, so a rectangle pushed against one side can still slide along it.
    return shiftIntoBounds(enforceCropMinSize(start, bounds).translated(delta), bounds);
}

}  // namespace corlith::ui
