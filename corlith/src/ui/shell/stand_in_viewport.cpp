/*
 * Shows the editor's preview image cropped, turned and flipped inside a widget. A change in
 * EditorState leads to sync, which compares the picture and crop with the last ones seen and asks
 * for a repaint when either differs. The paint step takes the crop in whole pixels from cropSource
 * and the fitted box from pictureRect, then lets the painter's transform do the turning and
 * flipping.
 */
#include "ui/shell/stand_in_viewport.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "services/editor_state.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {
constexpr int kMargin = 16;
}

StandInViewport::StandInViewport(services::EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("viewport"));
    setAccessibleName(QStringLiteral("Image"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::ClickFocus);
    connect(&editor_, &services::EditorState::changed, this, &StandInViewport::sync);
    sync();
}

// Repaints only when the picture or its geometry changed, so that other notifications cost nothing.
void StandInViewport::sync() {
    // The cache key changes when the image's pixels do, so it can be compared instead of the
    // pixels. 0 stands for no preview and matches the initial shownImage_.
    const qint64 key = editor_.previewImage().isNull() ? 0 : editor_.previewImage().cacheKey();
    if (key == shownImage_ && editor_.appliedCrop() == shownCrop_) return;
    shownImage_ = key;
    shownCrop_ = editor_.appliedCrop();
    ++repaintsAsked_;
    update();
}

// Needs a preview that is not null: for a size of 0, the upper limit in span would fall below its
// lower one. Both callers check first.
QRectF StandInViewport::cropSource() const {
    const QImage& image = editor_.previewImage();
    const models::CropState& c = editor_.appliedCrop();
    const double w = image.width(), h = image.height();
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.width) || !std::isfinite(c.height))
        return QRectF(0, 0, w, h);
    // Whole pixels, at least one, inside the frame: the cut the export makes.
    auto span = [](double from, double length, double size) {
        // Stopping at size - 1 leaves room for one pixel. With size 100, from 0.996 and length
        // 0.1, b rounds to 100 and is held at 99, e is held at 100, and the span is one pixel
        // wide.
        double b = std::clamp(std::round(from * size), 0.0, size - 1.0);
        double e = std::clamp(std::round((from + length) * size), b + 1.0, size);
        return std::pair(b, e - b);
    };
    const auto [left, width] = span(c.x, c.width, w);
    const auto [top, height] = span(c.y, c.height, h);
    return QRectF(left, top, width, height);
}

QRectF StandInViewport::pictureRect() const {
    if (editor_.previewImage().isNull()) return {};
    const QRectF source = cropSource();
    const double theta = editor_.appliedCrop().degrees * std::numbers::pi / 180.0;
    const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
    // The upright box around the turned crop: 300 x 200 turned by 90 degrees needs 200 x 300. In a
    // 432 x 332 widget the room is 400 x 300, so the scale is min(2, 1) = 1.
    const double bw = source.width() * c + source.height() * s;
    const double bh = source.width() * s + source.height() * c;
    const QRectF room = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (room.width() <= 0 || room.height() <= 0 || bw <= 0 || bh <= 0) return {};
    const double scale = std::min(room.width() / bw, room.height() / bh);
    const QSizeF size(bw * scale, bh * scale);
    return QRectF(room.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void StandInViewport::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.fillRect(rect(), toColor(theme.background));
    const QImage& image = editor_.previewImage();
    const QRectF box = pictureRect();
    if (image.isNull() || box.isEmpty()) return;
    const QRectF source = cropSource();
    const models::CropState& crop = editor_.appliedCrop();
    const double theta = crop.degrees * std::numbers::pi / 180.0;
    const double bw = source.width() * std::abs(std::cos(theta)) + source.height() * std::abs(std::sin(theta));
    // The box has the picture's proportions, so its width alone gives back the scale that
    // pictureRect used.
    const double scale = box.width() / bw;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter applies these calls to the image in reverse: turned about its own centre first,
    // then scaled and flipped, then moved to the middle of the box. Swapping scale and rotate
    // would reverse the turn's direction under a single flip.
    p.translate(box.center());
    p.scale(scale * (crop.flipHorizontal ? -1 : 1), scale * (crop.flipVertical ? -1 : 1));
    p.rotate(crop.degrees);  // clockwise on screen
    p.drawImage(QRectF(-source.width() / 2, -source.height() / 2, source.width(), source.height()), image, source);
}

}  // namespace corlith::ui
