/*
 * Draws the crop frame and turns pointer input into crop rectangles. A press picks a handle or the
 * whole frame and records the starting rectangle and pointer in the photo's frame; each move
 * computes a new rectangle from that start and writes it to the controller. The controller's
 * changed() signal then comes back to place the handle boxes and announce the new accessible
 * value. The painter is a separate value that takes its rectangle and transform from its own
 * fields, not from the widget.
 */
#include "ui/develop/crop_overlay.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/develop/crop_controller.hpp"

namespace corlith::ui {

namespace {

QPointF unit(QPointF v) {
    const double n = std::hypot(v.x(), v.y());
    // A zero vector stays zero, so a side that collapses on screen gives an empty mark instead of
    // a division by zero.
    return n > 0 ? v / n : QPointF();
}

// The rectangle's corners as drawn, clockwise from its top-left.
std::array<QPointF, 4> corners(const QRectF& r, const QTransform& t) {
    return {t.map(r.topLeft()), t.map(r.topRight()), t.map(r.bottomRight()), t.map(r.bottomLeft())};
}

}  // namespace

void CropOverlayPainter::paint(QPainter& p, QSizeF canvas) const {
    if (!hasArea(cropRect)) return;
    const auto c = corners(cropRect, toCanvas);
    const QPolygonF frame({c[0], c[1], c[2], c[3]});
    p.save();
    // Everything outside the frame, in one even-odd fill; its edge lies under the frame's stroke,
    // so it needs no smoothing of its own.
    QPainterPath dim;
    // The canvas and the frame overlap inside one path, so points within the frame are counted
    // twice and stay undimmed.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(QPointF(0, 0), canvas));
    dim.addPolygon(frame);
    dim.closeSubpath();
    p.fillPath(dim, QColor::fromRgba(kDim));
    p.setRenderHint(QPainter::Antialiasing);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, kFrameWidth));
    p.drawPolygon(frame);

    if (isDragging) {
        QColor grid(Qt::white);
        grid.setAlphaF(kGridAlpha);
        p.setPen(QPen(grid, kGridWidth));
        for (int k = 1; k <= 2; ++k) {
            const double f = k / 3.0;
            // The ends are interpolated between corners already mapped to the canvas, so the
            // thirds lines turn and flip with the frame. For k = 1 this line runs from a third
            // along the top side to a third along the bottom side.
            p.drawLine(QLineF(c[0] + (c[1] - c[0]) * f, c[3] + (c[2] - c[3]) * f));
            p.drawLine(QLineF(c[0] + (c[3] - c[0]) * f, c[1] + (c[2] - c[1]) * f));
        }
    }

    QPen mark(Qt::white, kMarkWidth);
    // Qt's default square cap would lengthen each mark by half the pen width at both ends.
    mark.setCapStyle(Qt::FlatCap);
    p.setPen(mark);
    for (int i = 0; i < 4; ++i) {
        const QPointF at = c[std::size_t(i)];
        // The two neighbours of a corner in the clockwise order: corner 0 gets 1 and 3, corner 3
        // gets 0 and 2. Each corner therefore draws one mark along each of its sides.
        for (int n : {(i + 1) % 4, (i + 3) % 4}) {
            const QPointF to = c[std::size_t(n)] - at;
            // A side shorter than the mark limits it, so a side 12 pixels long gets marks of 12
            // and none runs past the next corner.
            const double length = std::min(kMarkLength, std::hypot(to.x(), to.y()));
            p.drawLine(QLineF(at, at + unit(to) * length));
        }
    }
    p.restore();
}

QRect CropOverlayPainter::changedArea(const CropOverlayPainter& before) const {
    auto box = [](const CropOverlayPainter& o) {
        // A null rectangle adds nothing to the union below, so only a frame that has area
        // contributes its box.
        if (!hasArea(o.cropRect)) return QRectF();
        const auto c = corners(o.cropRect, o.toCanvas);
        return QPolygonF({c[0], c[1], c[2], c[3]}).boundingRect();
    };
    // The strokes reach a little past the corners.
    const double pad = kMarkWidth + 2;
    return box(before).united(box(*this)).adjusted(-pad, -pad, pad, pad).toAlignedRect();
}

// ---- the overlay ----

namespace {

class CropOverlayAccessible : public QAccessibleWidget {
public:
    explicit CropOverlayAccessible(CropOverlay* overlay) : QAccessibleWidget(overlay, QAccessible::Graphic) {}
    QString text(QAccessible::Text t) const override {
        // The value is built from the controller on each request, so no second copy can go stale;
        // other text kinds keep the widget's defaults.
        if (t == QAccessible::Value) return static_cast<CropOverlay*>(widget())->valueText();
        return QAccessibleWidget::text(t);
    }
};

// The name has to match the meta-object's class name, namespace included. A null answer leaves the
// object to Qt's other accessibility factories.
QAccessibleInterface* overlayAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("corlith::ui::CropOverlay") && object != nullptr && object->isWidgetType())
        return new CropOverlayAccessible(static_cast<CropOverlay*>(object));
    return nullptr;
}

// With three decimals 0.750 becomes "0.75" and 1.000 becomes "1". One decimal keeps its zero, so
// an angle reads "90.0".
QString number(double v, int decimals) {
    QString s = QString::number(v, 'f', decimals);
    // Trailing zeros say nothing about a fraction.
    if (decimals > 1 && s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0'))) s.chop(1);
        if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    }
    // A tiny negative fraction such as -0.0004 rounds to "-0.000" and is stripped to "-0", which
    // would read as a negative position.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

QString handleLabel(CropHandle h) {
    switch (h) {
        case CropHandle::tl: return QStringLiteral("Crop handle top left");
        case CropHandle::t: return QStringLiteral("Crop handle top");
        case CropHandle::tr: return QStringLiteral("Crop handle top right");
        case CropHandle::ml: return QStringLiteral("Crop handle left");
        case CropHandle::mr: return QStringLiteral("Crop handle right");
        case CropHandle::bl: return QStringLiteral("Crop handle bottom left");
        case CropHandle::bc: return QStringLiteral("Crop handle bottom");
        case CropHandle::br: return QStringLiteral("Crop handle bottom right");
    }
    return {};
}

}  // namespace

CropOverlay::CropOverlay(CropController& crop, QWidget* parent) : QWidget(parent), crop_(crop) {
    // The static makes the installation run once per process, however many overlays are built.
    static const bool installed = [] {
        QAccessible::installFactory(overlayAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("crop_overlay"));
    setAccessibleName(QStringLiteral("Crop frame"));
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // on hover.
    setMouseTracking(true);
    // The viewport paints the overlay with its frame; this widget only takes the pointer.
    setAttribute(Qt::WA_NoSystemBackground);
    for (CropHandle h : kCropHandles) {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("crop_handle_") + cropHandleName(h));
        box->setAccessibleName(handleLabel(h));
        // Presses over a box have to reach the overlay itself, whose own hit test decides which
        // handle is meant.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setAttribute(Qt::WA_NoSystemBackground);
        box->setFixedSize(int(kCropHandleBox), int(kCropHandleBox));
        // The enumerator is the index, so the enum must keep running from 0 to 7 in step with the
        // array's size.
        handles_[std::size_t(h)] = box;
    }
    connect(&crop_, &CropController::changed, this, [this] {
        placeHandles();
        // Leaving crop mode in the middle of a drag must not leave a handle active for the next
        // pointer move.
        if (!crop_.isActive()) endDrag();
        emit valueChanged();
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent e(this, valueText());
            QAccessible::updateAccessibility(&e);
        }
    });
}

void CropOverlay::setFrameTransform(const QTransform& toOverlay) {
    if (toOverlay == toOverlay_) return;
    // A drag survives a new transform, because its start is kept in the photo's frame and each
    // move is mapped back with the transform of that moment.
    toOverlay_ = toOverlay;
    placeHandles();
}

void CropOverlay::placeHandles() {
    for (CropHandle h : kCropHandles) {
        const QPointF at = handleBoxTopLeft(toOverlay_.map(handlePoint(crop_.cropRect(), h)), QSizeF(size()));
        handles_[std::size_t(h)]->move(int(std::lround(at.x())), int(std::lround(at.y())));
    }
}

void CropOverlay::resizeEvent(QResizeEvent* event) {
    // The boxes are pushed inside the overlay's size, so a resize can move them even when the crop
    // stays the same.
    placeHandles();
    QWidget::resizeEvent(event);
}

QString CropOverlay::valueText() const {
    const NormalizedRect n = crop_.normalizedRect();
    // One arg() call fills all the places in a single pass, so inserted text is not searched for
    // further place markers.
    QString s = QStringLiteral("x %1, y %2, width %3, height %4, %5, %6°")
                    .arg(number(n.x, 3), number(n.y, 3), number(n.width, 3), number(n.height, 3),
                         cropRatioLabel(crop_.ratio()), number(crop_.rotation(), 1));
    if (crop_.flipHorizontal()) s += QStringLiteral(", flipped left-right");
    if (crop_.flipVertical()) s += QStringLiteral(", flipped top-bottom");
    return s;
}

Qt::CursorShape CropOverlay::cursorFor(std::optional<CropHandle> handle, bool inside) const {
    if (!handle) return inside ? Qt::SizeAllCursor : Qt::ArrowCursor;
    // The direction the handle moves in on screen, from the frame's centre.
    const QRectF r = crop_.cropRect();
    // Subtracting two mapped points drops the translation and keeps the turn and flip. After a
    // quarter turn the top handle lies sideways of the centre and gets the horizontal cursor.
    const QPointF d = toOverlay_.map(handlePoint(r, *handle)) - toOverlay_.map(r.center());
    const bool corner = *handle == CropHandle::tl || *handle == CropHandle::tr || *handle == CropHandle::bl ||
                        *handle == CropHandle::br;
    // Screen y grows downwards, so equal signs mean the line from top left to bottom right. An
    // offset of (-100, -50) gives the F diagonal; flipped left-right it is (100, -50) and gives
    // the B diagonal.
    if (corner) return d.x() * d.y() > 0 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    return std::abs(d.x()) > std::abs(d.y()) ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

void CropOverlay::updateCursor(QPointF at) {
    const auto handle = hitTestCropHandle(crop_.cropRect(), at, QSizeF(size()), toOverlay_);
    const bool inside = crop_.cropRect().contains(toOverlay_.inverted().map(at));
    const Qt::CursorShape shape = cursorFor(handle, inside);
    if (cursor().shape() != shape) setCursor(shape);
}

void CropOverlay::mousePressEvent(QMouseEvent* event) {
    if (QWidget* viewport = parentWidget()) viewport->setFocus(Qt::MouseFocusReason);
    // A further press during a drag is refused, because it would overwrite the recorded start and
    // make the crop jump.
    if (event->button() != Qt::LeftButton || !crop_.isActive() || activeHandle_ || moving_) {
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    const QPointF inFrame = toOverlay_.inverted().map(at);
    activeHandle_ = hitTestCropHandle(crop_.cropRect(), at, QSizeF(size()), toOverlay_);
    // A handle takes precedence over the frame's inside, so a drag is either a resize or a move
    // and never both.
    moving_ = !activeHandle_ && crop_.cropRect().contains(inFrame);
    if (!activeHandle_ && !moving_) return;
    // The start is recorded before setDragging(), whose signals may run other code that already
    // looks at the drag.
    dragStartRect_ = crop_.cropRect();
    dragStartPointer_ = inFrame;
    event->accept();
    crop_.setDragging(true);
}

void CropOverlay::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (!activeHandle_ && !moving_) {
        updateCursor(at);
        return;
    }
    const QRectF bounds = crop_.imageBounds();
    if (!hasArea(bounds)) return;
    // Measuring from the press and not from the last move keeps clamping from adding up: after
    // overshooting the bounds by 40 pixels, the edge picks up again once the pointer has come back
    // those 40.
    const QPointF delta = toOverlay_.inverted().map(at) - dragStartPointer_;
    const QRectF candidate = activeHandle_
                                 ? rectForHandleDrag(*activeHandle_, dragStartRect_, bounds, delta, crop_.ratioValue())
                                 : rectForMove(dragStartRect_, bounds, delta);
    // updateRect() takes the rectangle as given, so the size and bounds rules have to be met here.
    crop_.updateRect(enforceCropMinSize(candidate, bounds));
}

void CropOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) endDrag();
    // The drag is over by now, so the cursor is chosen for what lies under the pointer.
    updateCursor(event->position());
}

void CropOverlay::hideEvent(QHideEvent* event) {
    endDrag();
    QWidget::hideEvent(event);
}

bool CropOverlay::event(QEvent* event) {
    // A grab taken away (a popup, the window losing the pointer) cancels the drag.
    if (event->type() == QEvent::UngrabMouse) endDrag();
    return QWidget::event(event);
}

void CropOverlay::endDrag() {
    if (!activeHandle_ && !moving_) return;
    // The drag state is cleared before the controller is told. If setDragging() sends changed()
    // and that leads back here, the test above finds no drag and returns.
    activeHandle_.reset();
    moving_ = false;
    crop_.setDragging(false);
}

}  // namespace corlith::ui
