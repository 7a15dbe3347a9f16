#include "ui/develop/viewport.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegion>
#include <QTextEdit>
#include <QThreadPool>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "services/editor_state.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kSpinnerTickMs = 16;
constexpr int kSpinnerStepDegrees = 6;  // one turn a second
constexpr double kSpinnerStroke = 2;
constexpr int kEmptyTextSize = 14;

// Widgets that take typed text; while one has focus the viewport's keys are typing.
bool takesText(const QWidget* w) {
    if (w == nullptr) return false;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    if (auto* box = qobject_cast<const QComboBox*>(w)) return box->isEditable();
    return false;
}

bool noOtherModifier(const QKeyEvent* e) {
    return (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
}

// Whether every pixel is fully opaque (previews usually are; the checkerboard is then painted only
// around the picture).
bool isOpaque(const QImage& image) {
    if (image.isNull() || !image.hasAlphaChannel()) return !image.isNull();
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255) return false;
    }
    return true;
}

// The scaled frame is made in strips of this many rows, taken in turn by this thread and up to
// this many pool threads: small strips let whoever is running take the next, so a helper the busy
// machine has not scheduled yet holds nobody up.
constexpr int kStripRows = 64;
constexpr int kMaxHelpers = 3;

// Runs f(0) up to f(n - 1) on this thread and up to `helpers` pool threads, and returns once all
// have. A helper that starts late finds nothing left and touches only the shared counters.
template <class F>
void inStrips(int n, int helpers, const F& f) {
    struct Shared {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
    };
    auto shared = std::make_shared<Shared>();
    auto work = [n, &f](Shared& s) {
        for (int i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < n;) {
            f(i);
            if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) s.done.notify_all();
        }
    };
    for (int i = 0; i < std::min(helpers, n - 1); ++i)
        QThreadPool::globalInstance()->start([shared, work] { work(*shared); });
    work(*shared);
    for (int d; (d = shared->done.load(std::memory_order_acquire)) < n;) shared->done.wait(d);
}

}  // namespace

DevelopViewport::DevelopViewport(services::EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("develop_viewport"));
    setAccessibleName(QStringLiteral("Viewport"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 64);

    checker_ = QPixmap(2 * kCheckerSquare, 2 * kCheckerSquare);
    {
        QPainter p(&checker_);
        p.fillRect(checker_.rect(), toColor(kCheckerLight));  // c + r even
        p.fillRect(kCheckerSquare, 0, kCheckerSquare, kCheckerSquare, toColor(kCheckerDark));
        p.fillRect(0, kCheckerSquare, kCheckerSquare, kCheckerSquare, toColor(kCheckerDark));
    }

    spinner_.setInterval(kSpinnerTickMs);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinnerPhase_ = (spinnerPhase_ + kSpinnerStepDegrees) % 360;
        const QPoint c = rect().center();
        update(QRect(c.x() - kSpinnerSize, c.y() - kSpinnerSize, 2 * kSpinnerSize, 2 * kSpinnerSize));
    });

    connect(&editor_, &services::EditorState::changed, this, &DevelopViewport::syncFromState);
    qApp->installEventFilter(this);
    syncFromState();
}

DevelopViewport::~DevelopViewport() { qApp->removeEventFilter(this); }

bool DevelopViewport::cropMode() const { return editor_.activeTool() == models::EditorTool::crop; }

QTransform DevelopViewport::imageTransform() const { return frame_.toViewport(view_.drawnRect()); }

void DevelopViewport::fitToView() {
    if (view_.isFitted()) return;
    view_.fit();
    update();
    emit viewChanged();
}

void DevelopViewport::syncFromState() {
    bool dirty = false;
    const QImage& image = editor_.previewImage();
    const bool newPicture = image.cacheKey() != imageKey_;
    if (newPicture) {
        imageKey_ = image.cacheKey();
        imageOpaque_ = isOpaque(image);
        dirty = true;
    }
    const bool cropMode = this->cropMode();
    const models::CropState& crop = editor_.appliedCrop();
    if (image.size() != imageSize_ || crop != crop_ || cropMode != cropMode_) {
        imageSize_ = image.size();
        crop_ = crop;
        cropMode_ = cropMode;
        const QSizeF size = image.isNull() ? QSizeF() : QSizeF(image.size());
        frame_ = cropMode ? OutputFrame::whole(size) : OutputFrame::of(size, crop);
        view_.setContent(image.isNull() ? QSizeF() : frame_.size);
        view_.setView(view_.zoom(), view_.clampedPan());
        dirty = true;
    }
    // A newly opened photo starts fitted.
    if (editor_.openedPath() != openedPath_) {
        openedPath_ = editor_.openedPath();
        if (!view_.isFitted()) {
            view_.fit();
            emit viewChanged();
        }
        dirty = true;
    }
    const bool busy = editor_.showBusyIndicator();
    if (busy != spinner_.isActive()) {
        if (busy) spinner_.start();
        else spinner_.stop();
        dirty = true;
    }
    // A new picture is painted at once, before whatever the state reads back after it.
    if (newPicture && isVisible()) repaint();
    else if (dirty) update();
}

// ---- painting ----

void DevelopViewport::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    paintFrame(p);
}

void DevelopViewport::paintFrame(QPainter& p, bool direct) {
    const VornuiTheme theme = VornuiTheme::of(this);
    const QRect area = rect();
    const QRect inner = area.adjusted(1, 1, -1, -1);
    // The checkerboard and the picture cover the inside: the canvas shows only under the border.
    for (const QRect& r : QRegion(area) - QRegion(inner)) p.fillRect(r, toColor(kCanvasColor));
    const QImage& image = editor_.previewImage();
    const QRectF target = image.isNull() ? QRectF() : view_.drawnRect();
    const bool axisAligned = std::fmod(frame_.degrees, 360.0) == 0;
    // Under an opaque, unturned picture the checkerboard would only be painted over.
    QRegion checker(inner);
    if (imageOpaque_ && axisAligned && !target.isEmpty()) {
        const QRect covered(QPoint(int(std::ceil(target.left())), int(std::ceil(target.top()))),
                            QPoint(int(std::floor(target.right())) - 1, int(std::floor(target.bottom())) - 1));
        checker -= covered;
    }
    for (const QRect& r : checker) p.fillRect(r, QBrush(checker_));

    if (image.isNull()) {
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::textFont(kEmptyTextSize));
        p.drawText(inner, Qt::AlignCenter, QStringLiteral("Open an image to begin editing\n(Ctrl+O)"));
    } else {
        if (!target.isEmpty()) {
            p.save();
            p.setClipRect(inner);
            // Filtered while a preview pixel covers less than two device pixels; beyond that each
            // one is drawn as the square it is, so a magnified view stays sharp instead of smeared.
            const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
            const double magnification = target.width() * dpr / std::max(1.0, frame_.size.width());
            const bool smooth = magnification < kSharpMagnification;
            p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            const bool scaleOnly = axisAligned && !frame_.flipHorizontal && !frame_.flipVertical;
            // Sharp squares are a cheap blit already; the kept frame lies on the device's pixel grid.
            if (scaleOnly && smooth && !direct && p.transform().isIdentity()) {
                drawScaledFrame(p, image, target, inner, dpr);
            } else if (scaleOnly) {
                // Scaling only: the raster engine's scaled blit, clipped to what is visible.
                p.drawImage(target, image, frame_.crop);
            } else {
                p.setRenderHint(QPainter::Antialiasing);
                p.setTransform(frame_.toViewport(target), true);
                p.drawImage(frame_.crop, image, frame_.crop);
            }
            p.restore();
        }
    }

    if (spinner_.isActive()) {
        const QPointF c = QRectF(area).center();
        const double r = kSpinnerSize / 2.0;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(toColor(theme.accent), kSpinnerStroke);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts sixteenths of a degree, counter-clockwise from three o'clock.
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -spinnerPhase_ * 16, 270 * 16);
        p.restore();
    }

    p.setPen(toColor(theme.border));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area.adjusted(0, 0, -1, -1));
}

void DevelopViewport::drawScaledFrame(QPainter& p, const QImage& image, const QRectF& target, const QRect& inner,
                                       double dpr) {
    ScaledFrame& f = scaled_;
    if (f.imageKey != image.cacheKey() || f.crop != frame_.crop || f.target != target || f.inner != inner ||
        f.dpr != dpr) {
        f.imageKey = image.cacheKey();
        f.crop = frame_.crop;
        f.target = target;
        f.inner = inner;
        f.dpr = dpr;
        // Every device pixel the direct draw could touch; those it leaves stay transparent.
        f.device = QTransform::fromScale(dpr, dpr).mapRect(QRectF(inner).intersected(target)).toAlignedRect();
        if (f.pixels.size() != f.device.size() || !f.pixels.isDetached())
            f.pixels = QImage(f.device.size(), QImage::Format_ARGB32_Premultiplied);
        ++scaledBuilds_;
        // Strips over disjoint rows of the one buffer, each painter drawing the picture as the
        // viewport's would, moved to its strip (bits() taken here: it must not detach on a worker).
        uchar* bits = f.pixels.bits();
        const qsizetype stride = f.pixels.bytesPerLine();
        const int rows = f.device.height(), width = f.device.width();
        const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
        const int strips = std::max(1, (rows + kStripRows - 1) / kStripRows);
        const QRect device = f.device;
        const QRectF crop = f.crop;
        inStrips(strips, std::min(kMaxHelpers, threads - 1), [&](int strip) {
            const int first = strip * kStripRows, last = std::min(rows, first + kStripRows);
            QImage part(bits + first * stride, width, last - first, stride, QImage::Format_ARGB32_Premultiplied);
            // The picture is copied in, so only the edge, which it may leave, is cleared first.
            for (int y = 0; y < part.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
                if (first + y == 0 || first + y == rows - 1) std::fill(line, line + width, 0);
                else line[0] = line[width - 1] = 0;
            }
            QPainter sp(&part);
            sp.setCompositionMode(QPainter::CompositionMode_Source);
            sp.translate(-device.left(), -(device.top() + first));
            sp.scale(dpr, dpr);
            sp.setClipRect(inner);
            sp.setRenderHint(QPainter::SmoothPixmapTransform);
            sp.drawImage(target, image, crop);
        });
    }
    // Copied in device pixels: the part an opaque picture covers whole as opaque pixels (a plain
    // copy), the edge around it blended, where the picture left pixels clear.
    const uchar* bits = f.pixels.constBits();
    const qsizetype stride = f.pixels.bytesPerLine();
    auto copy = [&](const QRect& r, QImage::Format format) {
        const QPoint at = r.topLeft() - f.device.topLeft();
        QImage part(bits + at.y() * stride + at.x() * 4, r.width(), r.height(), stride, format);
        part.setDevicePixelRatio(dpr);
        p.drawImage(QPointF(r.topLeft()) / dpr, part);
    };
    QRect whole;
    if (!image.hasAlphaChannel()) {
        const QRectF shown = QTransform::fromScale(dpr, dpr).mapRect(QRectF(inner).intersected(target));
        whole = QRect(QPoint(int(std::ceil(shown.left())), int(std::ceil(shown.top()))),
                      QPoint(int(std::floor(shown.right())) - 1, int(std::floor(shown.bottom())) - 1));
    }
    if (!whole.isEmpty()) copy(whole, QImage::Format_RGB32);
    for (const QRect& r : QRegion(f.device) - QRegion(whole)) copy(r, QImage::Format_ARGB32_Premultiplied);
}

void DevelopViewport::resizeEvent(QResizeEvent* event) {
    view_.setViewport(QSizeF(size()));
    view_.setView(view_.zoom(), view_.clampedPan());
    QWidget::resizeEvent(event);
}

// ---- pointer ----

void DevelopViewport::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (cropMode()) return;
    // Qt reports +120 per notch upwards; the view takes 100 units per notch, positive downwards.
    const double dy = -event->angleDelta().y() * ViewGeometry::kScrollPerNotch / 120.0;
    if (view_.scroll(dy, event->position())) {
        update();
        emit viewChanged();
    }
}

void DevelopViewport::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const bool spacePan = event->button() == Qt::LeftButton && spaceDown_;
    if ((spacePan || event->button() == Qt::MiddleButton) && !cropMode()) {
        panning_ = true;
        panFrom_ = event->position();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DevelopViewport::mouseMoveEvent(QMouseEvent* event) {
    if (!panning_) return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - panFrom_;
    panFrom_ = event->position();
    if (spaceDown_) spacePanned_ = true;
    if (view_.panBy(delta)) {
        update();
        emit viewChanged();
    }
}

void DevelopViewport::mouseReleaseEvent(QMouseEvent* event) {
    if (panning_ && (event->buttons() & (Qt::LeftButton | Qt::MiddleButton)) == 0) panning_ = false;
    QWidget::mouseReleaseEvent(event);
}

void DevelopViewport::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !cropMode() && !spaceDown_) fitToView();
    else mousePressEvent(event);
}

void DevelopViewport::hideEvent(QHideEvent* event) {
    spaceDown_ = false;
    panning_ = false;
    QWidget::hideEvent(event);
}

// ---- keys ----

void DevelopViewport::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event, true)) QWidget::keyPressEvent(event);
}

void DevelopViewport::keyReleaseEvent(QKeyEvent* event) {
    if (!handleKey(event, false)) QWidget::keyReleaseEvent(event);
}

bool DevelopViewport::keysAreOurs(QObject* receiver) const {
    auto* w = qobject_cast<QWidget*>(receiver);
    if (w == nullptr || !isVisible() || w->window() != window()) return false;
    if (QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr) return false;
    // A key event reaches the focus widget first; later deliveries to its parents are not new keys.
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && w != focus) return false;
    return !takesText(focus);
}

bool DevelopViewport::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched != this && keysAreOurs(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A focused button keeps Space for itself.
        QWidget* focus = QApplication::focusWidget();
        if (key->key() == Qt::Key_Space && qobject_cast<QAbstractButton*>(focus) != nullptr) return false;
        return handleKey(key, type == QEvent::KeyPress);
    }
    return QWidget::eventFilter(watched, event);
}

bool DevelopViewport::handleKey(QKeyEvent* event, bool press) {
    if (event->key() == Qt::Key_Space) {
        if (event->isAutoRepeat()) return true;
        if (press) {
            spaceDown_ = true;
            spacePanned_ = false;
        } else {
            spaceDown_ = false;
            if (panning_ && !(QApplication::mouseButtons() & Qt::MiddleButton)) panning_ = false;
            if (!spacePanned_) fitToView();
        }
        return true;
    }
    if (!press) return false;
    // Ctrl+O opens a photo: the overlay key is O alone (Shift does not matter).
    if (event->key() == Qt::Key_O && noOtherModifier(event)) {
        if (!event->isAutoRepeat()) editor_.toggleMaskOverlay();
        return true;
    }
    if (event->key() == Qt::Key_0 && (event->modifiers() & Qt::ControlModifier) &&
        !(event->modifiers() & Qt::KeypadModifier)) {
        fitToView();
        return true;
    }
    return false;
}

}  // namespace corlith::ui
