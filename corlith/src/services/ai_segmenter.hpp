// The local segmenter: a 128 × 128 mask from the preview's pixels by plain arithmetic, fast enough
// for the UI thread whatever the preview's size (one pixel read per cell). It stands in for the
// core's AI mask when that fails or is overtaken.
#pragma once

#include <QByteArray>
#include <QPointF>

namespace corlith::services {

struct AiSegmenter {
    static constexpr int kSide = 128;
    static constexpr int kCells = kSide * kSide;

    // A centre prior combined with each cell's colour contrast to the image border's mean colour.
    // `rgba` holds 4 bytes per pixel, row by row; width and height are at least 1.
    static QByteArray segmentSubject(const QByteArray& rgba, int width, int height);
    // Colour similarity to the pixel under the normalised point, weighted by distance from it.
    // Every cell is scored on its own (no region growing).
    static QByteArray segmentPoint(const QByteArray& rgba, int width, int height, QPointF normalizedPoint);
};

}  // namespace corlith::services
