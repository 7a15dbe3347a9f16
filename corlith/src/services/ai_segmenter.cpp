/*
 * Builds selection masks from an RGBA preview by plain arithmetic on colour and position, one byte
 * per cell of a kSide by kSide grid. Both entry points read the preview through a Sampler, score
 * each cell, and turn the score into a byte with toByte. They differ in the reference colour: the
 * mean of the border cells for a subject, the pixel under the point for a click.
 */
#include "services/ai_segmenter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace corlith::services {

namespace {

struct Rgb {
    double r, g, b;
};

// The cells' nearest preview pixels, without averaging. A cell whose pixel lies past the end of
// the buffer has no sample: it stays 0 and counts nowhere.
class Sampler {
public:
    Sampler(const QByteArray& rgba, int width, int height) : rgba_(rgba), width_(width), height_(height) {}

    // The product is 64-bit and is taken before the division. A preview smaller than the grid
    // gives neighbouring cells the same pixel.
    std::optional<Rgb> cell(int i, int j) const {
        const std::int64_t sx = std::clamp<std::int64_t>(std::int64_t{i} * width_ / AiSegmenter::kSide, 0, width_ - 1);
        const std::int64_t sy = std::clamp<std::int64_t>(std::int64_t{j} * height_ / AiSegmenter::kSide, 0, height_ - 1);
        return at(sx, sy);
    }

    std::optional<Rgb> at(std::int64_t sx, std::int64_t sy) const {
        const std::int64_t offset = (sy * width_ + sx) * 4;
        // Only the three colour bytes must exist: at offset 4, a 7-byte buffer is enough.
        if (offset + 2 >= rgba_.size()) return std::nullopt;
        const auto* p = reinterpret_cast<const std::uint8_t*>(rgba_.constData()) + offset;
        return Rgb{double(p[0]), double(p[1]), double(p[2])};
    }

private:
    // A reference, so the buffer must outlive the sampler.
    const QByteArray& rgba_;
    std::int64_t width_, height_;
};

char toByte(double value) {
    // Truncates, so 0.5 gives 127 and only 1.0 or more gives 255.
    return static_cast<char>(static_cast<std::uint8_t>(std::trunc(std::clamp(value * 255.0, 0.0, 255.0))));
}

// Black to white is about 1.73, not 1.
double colourDistance(const Rgb& a, const Rgb& b) {
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db) / 255.0;
}

bool inBorder(int i, int j) { return i < 12 || i > 116 || j < 12 || j > 116; }

// A normalised coordinate's pixel, clamped into the image (a point that is not a number takes 0).
std::int64_t seedIndex(double v, int size) {
    const double scaled = std::isfinite(v) ? std::floor(v * size) : 0.0;
    // Clamped before the cast, so a huge value cannot overflow it; 1.0 at size 200 gives 199.
    return static_cast<std::int64_t>(std::clamp(scaled, 0.0, double(size - 1)));
}

}  // namespace

QByteArray AiSegmenter::segmentSubject(const QByteArray& rgba, int width, int height) {
    const Sampler sampler(rgba, width, height);
    double sumR = 0, sumG = 0, sumB = 0;
    std::int64_t count = 0;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            if (!inBorder(i, j)) continue;
            if (const auto c = sampler.cell(i, j)) {
                sumR += c->r;
                sumG += c->g;
                sumB += c->b;
                ++count;
            }
        }
    // Black stands in when no border cell had a sample, which avoids dividing by zero.
    const Rgb mean = count > 0 ? Rgb{sumR / count, sumG / count, sumB / count} : Rgb{0, 0, 0};

    QByteArray out(kCells, '\0');
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const auto c = sampler.cell(i, j);
            if (!c) continue;
            const double dx = (i + 0.5) / kSide - 0.5;
            const double dy = ((j + 0.5) / kSide - 0.46) * 1.15;
            // 1 at (0.5, 0.46) of the image, falling off faster vertically.
            const double prior = std::exp(-(dx * dx + dy * dy) / 0.1089);
            const double contrast = colourDistance(*c, mean);
            // A central cell of the mean colour scores 0.08, which the logistic curve turns into
            // 171.
            const double score = 0.48 * prior + 0.52 * contrast - 0.4;
            out[j * kSide + i] = toByte(1.0 / (1.0 + std::exp(-9.0 * score)));
        }
    return out;
}

QByteArray AiSegmenter::segmentPoint(const QByteArray& rgba, int width, int height, QPointF normalizedPoint) {
    const Sampler sampler(rgba, width, height);
    const double x = normalizedPoint.x(), y = normalizedPoint.y();
    QByteArray out(kCells, '\0');
    const auto seed = sampler.at(seedIndex(x, width), seedIndex(y, height));
    // Without a seed colour the mask stays all zero.
    if (!seed) return out;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const auto c = sampler.cell(i, j);
            if (!c) continue;
            const double dc = colourDistance(*c, *seed);
            const double px = (i + 0.5) / kSide - x, py = (j + 0.5) / kSide - y;
            const double ds = std::sqrt(px * px + py * py);
            // Colour distance 0.2 at position distance 0.1 gives exp(-1.45), byte 59.
            out[j * kSide + i] = toByte(std::exp(-4.5 * dc - 5.5 * ds));
        }
    return out;
}

}  // namespace corlith::services
