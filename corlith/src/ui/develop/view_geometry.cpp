/*
 * Works out where a picture lies in a viewport and how its pixels map there. The placing methods
 * share fitScale(), whose 0 means that there is nothing to place and makes them return early.
 * Scrolling and panning first work out a free pan and then hold it within the limits of the zoom
 * in force. OutputFrame::of() supplies the size to fit, and toViewport() turns the resulting
 * rectangle into a transform.
 */
#include "ui/develop/view_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace corlith::ui {

namespace {
// A default QSizeF is -1 by -1, so it counts as having no room, like a zero size.
bool hasRoom(QSizeF s) { return s.width() > 0 && s.height() > 0; }
}  // namespace

double ViewGeometry::fitScale() const {
    if (!hasRoom(viewport_) || !hasRoom(content_)) return 0;
    // The tighter side decides: 4000 x 2000 in 800 x 600 gives min(0.2, 0.3) = 0.2, drawn as 800 x
    // 400.
    return std::min(viewport_.width() / content_.width(), viewport_.height() / content_.height());
}

QRectF ViewGeometry::drawnRect() const {
    const double s = fitScale();
    if (s <= 0) return {};
    const double w = content_.width() * s * zoom_;
    const double h = content_.height() * s * zoom_;
    return {(viewport_.width() - w) / 2 + pan_.x(), (viewport_.height() - h) / 2 + pan_.y(), w, h};
}

void ViewGeometry::fit() {
    zoom_ = 1.0;
    pan_ = {};
}

QPointF ViewGeometry::panAtAnchor(QPointF anchor, double oldZoom, double newZoom) const {
    const double s = fitScale();
    if (s <= 0 || oldZoom <= 0) return pan_;
    // Solves one axis: u is the fraction of the drawn picture under the anchor, and the result
    // puts that fraction back there. With v = 800, c * s = 800, p = 0, a = 200 and zoom 1 to 2, u
    // is 0.25 and the pan 200; the picture then starts at -200, and -200 + 0.25 * 1600 = 200.
    auto axis = [&](double v, double c, double p, double a) {
        const double oldSize = c * s * oldZoom;
        const double newSize = c * s * newZoom;
        const double oldStart = (v - oldSize) / 2 + p;
        const double u = (a - oldStart) / oldSize;
        return a - u * newSize - (v - newSize) / 2;
    };
    return {axis(viewport_.width(), content_.width(), pan_.x(), anchor.x()),
            axis(viewport_.height(), content_.height(), pan_.y(), anchor.y())};
}

QPointF ViewGeometry::clampedPan() const {
    const double s = fitScale();
    if (s <= 0) return pan_;
    const double w = content_.width() * s * zoom_;
    const double h = content_.height() * s * zoom_;
    // A picture much smaller than the viewport would give a negative limit, which std::clamp does
    // not allow as a range; 0 keeps it centred. For w = 400 in 800: 200 - 400 + 60 = -140, so 0.
    const double limitX = std::max(0.0, w / 2 - viewport_.width() / 2 + kPanMargin * w);
    const double limitY = std::max(0.0, h / 2 - viewport_.height() / 2 + kPanMargin * h);
    return {std::clamp(pan_.x(), -limitX, limitX), std::clamp(pan_.y(), -limitY, limitY)};
}

double ViewGeometry::scrollFactor(double dy) { return std::pow(1.25, -dy / 100.0); }

bool ViewGeometry::scroll(double dy, QPointF anchor) {
    if (dy == 0 || !std::isfinite(dy) || fitScale() <= 0) return false;
    const double newZoom = std::clamp(zoom_ * scrollFactor(dy), kMinZoom, kMaxZoom);
    const double oldZoom = zoom_;
    const QPointF oldPan = pan_;
    // The order matters: the anchor is solved with the old pan, and clampedPan() reads zoom_, so
    // the new zoom must be stored before it runs.
    pan_ = panAtAnchor(anchor, oldZoom, newZoom);
    zoom_ = newZoom;
    pan_ = clampedPan();
    return zoom_ != oldZoom || pan_ != oldPan;
}

bool ViewGeometry::panBy(QPointF delta) {
    if (fitScale() <= 0) return false;
    const QPointF old = pan_;
    pan_ += delta;
    pan_ = clampedPan();
    return pan_ != old;
}

// ---- the output frame ----

OutputFrame OutputFrame::whole(QSizeF image) {
    OutputFrame f;
    f.crop = QRectF(QPointF(0, 0), image);
    f.size = image;
    return f;
}

OutputFrame OutputFrame::of(QSizeF image, const models::CropState& c) {
    OutputFrame f = whole(image);
    if (!hasRoom(image)) return f;
    const double W = image.width(), H = image.height();
    // If one of the four is not finite, the crop stays the whole picture, but the angle and flips
    // below still apply.
    if (std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.width) && std::isfinite(c.height)) {
        // Whole pixels as the export cuts them, at least one pixel, inside the picture.
        auto cut = [](double start, double length, double total, double& lo, double& hi) {
            const double a = std::clamp(start, 0.0, 1.0);
            const double b = std::clamp(start + length, 0.0, 1.0);
            lo = std::round(a * total);
            hi = std::round(b * total);
            // Keeps at least one pixel: a start of 1.0 with length 0 on 100 pixels rounds to 100
            // and 100, and becomes 99 to 100.
            lo = std::clamp(lo, 0.0, total - 1);
            hi = std::clamp(hi, lo + 1, total);
        };
        double l, r, t, b;
        cut(c.x, c.width, W, l, r);
        cut(c.y, c.height, H, t, b);
        f.crop = QRectF(l, t, r - l, b - t);
    }
    f.degrees = std::isfinite(c.degrees) ? c.degrees : 0.0;
    f.flipHorizontal = c.flipHorizontal;
    f.flipVertical = c.flipVertical;
    const double turns = f.degrees / 90.0;
    const double cw = f.crop.width(), ch = f.crop.height();
    // Quarter turns are sized without sine and cosine, whose rounding would leave whole-pixel
    // sizes slightly off.
    if (turns == std::round(turns)) {
        const bool odd = std::fmod(std::abs(turns), 2.0) == 1.0;
        f.size = odd ? QSizeF(ch, cw) : QSizeF(cw, ch);
    } else {
        const double a = f.degrees * M_PI / 180.0;
        const double cs = std::abs(std::cos(a)), sn = std::abs(std::sin(a));
        f.size = QSizeF(cw * cs + ch * sn, cw * sn + ch * cs);
    }
    return f;
}

bool OutputFrame::isWhole(QSizeF image) const {
    return crop == QRectF(QPointF(0, 0), image) && std::fmod(degrees, 360.0) == 0 && !flipHorizontal && !flipVertical;
}

QTransform OutputFrame::toViewport(const QRectF& target) const {
    if (size.width() <= 0 || target.width() <= 0) return {};
    const double s = target.width() / size.width();
    // QTransform applies the last call first: the crop's centre moves to the origin, is turned,
    // then flipped and scaled, then moved to the target's centre. Flips therefore act on the
    // turned picture.
    QTransform t;
    t.translate(target.center().x(), target.center().y());
    t.scale(flipHorizontal ? -s : s, flipVertical ? -s : s);
    t.rotate(degrees);
    t.translate(-crop.center().x(), -crop.center().y());
    return t;
}

}  // namespace corlith::ui
