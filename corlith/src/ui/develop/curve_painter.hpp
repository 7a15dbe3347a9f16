// ToneCurvePainter: draws a tone curve's canvas: the dark ground, a quarter grid, the identity
// diagonal, a border, the curve in its channel's colour and the control points as rings, the
// hovered and selected ones haloed and the selected one filled.
#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <optional>

#include "models/params.hpp"

class QPainter;

namespace corlith::ui {

// The colour a channel's curve, points and button are drawn in.
QColor curveChannelColor(models::CurveChannel channel);

// A point of the curve's 0..1 square at its pixel on a canvas of the size, and back (clamped).
QPointF curveToPixel(const models::CurvePoint& p, QSizeF size);
models::CurvePoint pixelToCurve(QPointF px, QSizeF size);

struct ToneCurvePainter {
    static constexpr double kHaloRadius = 9;
    static constexpr double kRingRadius = 4.5;
    static constexpr double kRingWidth = 1.5;
    static constexpr double kDotRadius = 3.5;
    static constexpr double kCurveWidth = 2;

    models::CurveChannel channel = models::CurveChannel::rgb;
    models::CurvePoints points;
    std::optional<int> selectedIndex;
    std::optional<int> hoverIndex;

    void paint(QPainter& painter, QSizeF size) const;
    // Whether a canvas painted with `old` looks different with this one.
    bool shouldRepaint(const ToneCurvePainter& old) const;
};

}  // namespace corlith::ui
