/*
 * Draws a tone curve from a snapshot and converts between curve values and pixels. Curve values
 * run from 0 to 1 with y upwards while pixel y runs downwards, so both conversions flip y; only
 * pixelToCurve() clamps. paint() works from back to front, from the ground over the grid to the
 * line and the dots, and takes the curve from the snapshot's own fields. shouldRepaint() compares
 * those fields, so one added to the drawing has to be added there too.
 */
#include "ui/develop/curve_painter.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "ui/develop/curve_spline.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr double kGridOpacity = 0.6;
constexpr double kDiagonalOpacity = 0.4;
constexpr double kCurveHaloOpacity = 0.3;

QColor curveWithOpacity(QRgb rgb, double opacity) {
    QColor c = toColor(rgb);
    c.setAlphaF(float(opacity));
    return c;
}

// The colour at the opacity laid over an opaque ground, as one opaque colour.
QColor over(QRgb top, double opacity, QRgb ground) {
    // A top of 200 at 0.6 over a ground of 20 gives 120 + 8 = 128.
    auto mix = [&](int a, int b) { return int(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(qRed(top), qRed(ground)), mix(qGreen(top), qGreen(ground)), mix(qBlue(top), qBlue(ground)));
}

}  // namespace

QColor curveChannelColor(models::CurveChannel channel) {
    switch (channel) {
    case models::CurveChannel::red: return toColor(vorn::color::curveRed);
    case models::CurveChannel::green: return toColor(vorn::color::curveGreen);
    case models::CurveChannel::blue: return toColor(vorn::color::curveBlue);
    // The rgb channel and any value without a case of its own.
    default: return toColor(vorn::color::curveMaster);
    }
}

QPointF curveToPixel(const models::CurvePoint& p, QSizeF size) {
    return {p.x * size.width(), (1 - p.y) * size.height()};
}

// An empty side is taken as 1 to avoid dividing by zero. On a 240 px square (60, 60) gives x 0.25,
// y 0.75, and (300, -12) gives 1 and 1.
models::CurvePoint pixelToCurve(QPointF px, QSizeF size) {
    const double w = size.width() > 0 ? size.width() : 1;
    const double h = size.height() > 0 ? size.height() : 1;
    return {std::clamp(px.x() / w, 0.0, 1.0), std::clamp(1 - px.y() / h, 0.0, 1.0)};
}

void ToneCurvePainter::paint(QPainter& painter, QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    painter.save();
    painter.fillRect(QRectF(0, 0, w, h), toColor(vorn::color::curveCanvas));

    // The grid, diagonal and border lie on the opaque ground: their colours are composed over it
    // once, so that they are drawn opaque (blending thin lines costs far more than filling them).
    const QRgb ground = vorn::color::curveCanvas;
    const QColor grid = over(vorn::color::curveGrid, kGridOpacity, ground);
    for (int i = 1; i < 4; ++i) {
        // Rounded down to whole pixels to keep the lines sharp: a width of 250 gives 62, 125 and
        // 187.
        painter.fillRect(QRectF(std::floor(w * i / 4), 0, 1, h), grid);
        painter.fillRect(QRectF(0, std::floor(h * i / 4), w, 1), grid);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(over(vorn::color::curveGrid, kDiagonalOpacity, ground), 1));
    painter.drawLine(QPointF(0, h), QPointF(w, 0));
    const QColor border = toColor(vorn::color::curveGrid);
    painter.fillRect(QRectF(0, 0, w, 1), border);
    painter.fillRect(QRectF(0, h - 1, w, 1), border);
    painter.fillRect(QRectF(0, 0, 1, h), border);
    painter.fillRect(QRectF(w - 1, 0, 1, h), border);

    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = curveChannelColor(channel);
    const models::CurvePoints line = CurveSpline::computeSplinePoints(points);
    QPolygonF polyline;
    polyline.reserve(qsizetype(line.size()));
    for (const models::CurvePoint& p : line) polyline << curveToPixel(p, size);
    QPen curvePen(color, kCurveWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(curvePen);
    painter.drawPolyline(polyline);

    // Keeps real transparency, unlike the grid, because what lies below it is not one flat colour.
    const QColor halo = curveWithOpacity(color.rgba(), kCurveHaloOpacity);
    const QColor hollow = toColor(vorn::color::curveHollow);
    for (int i = 0; i < int(points.size()); ++i) {
        const QPointF at = curveToPixel(points[std::size_t(i)], size);
        // An empty index equals no i, so with nothing selected or hovered no point is lit.
        const bool selected = selectedIndex == i;
        const bool lit = selected || hoverIndex == i;
        if (lit) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(halo);
            painter.drawEllipse(at, kHaloRadius, kHaloRadius);
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(lit ? QColor(Qt::white) : color, kRingWidth));
        painter.drawEllipse(at, kRingRadius, kRingRadius);
        painter.setPen(Qt::NoPen);
        // Hover and selection share the halo and white ring; only the selected dot is filled with
        // the channel's colour.
        painter.setBrush(selected ? color : hollow);
        painter.drawEllipse(at, kDotRadius, kDotRadius);
    }
    painter.restore();
}

bool ToneCurvePainter::shouldRepaint(const ToneCurvePainter& old) const {
    return channel != old.channel || points != old.points || selectedIndex != old.selectedIndex ||
           hoverIndex != old.hoverIndex;
}

}  // namespace corlith::ui
