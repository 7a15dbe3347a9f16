#include "ui/develop/viewport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QThreadPool>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "services/editor_state.hpp"
#include "ui/develop/picture_scaler.hpp"
#include "ui/kit/list_view.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/text_focus.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kSpinnerTickMs = 16;
constexpr int kSpinnerStepDegrees = 6;  // one turn a second
constexpr double kSpinnerStroke = 2;

// Whether every pixel is fully opaque (previews usually are; the checkerboard is then painted only
// around the picture).
bool isOpaque(const QImage& image) {
    if (image.isNull() || !image.hasAlphaChannel()) return !image.isNull();
    // Alpha is the top byte of each little-endian word in both formats.
    static_assert(std::endian::native == std::endian::little);
    const QImage::Format format = image.format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_ARGB32 &&
        format != QImage::Format_RGBA8888 && format != QImage::Format_RGBA8888_Premultiplied)
        return false;
    // The sizes are read once: a call per pixel would keep the loop from being vectorised.
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        std::uint32_t all = 0xff000000u;
        for (int x = 0; x < width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, line + 4 * x, 4);
            all &= v;
        }
        if (all != 0xff000000u) return false;
    }
    return true;
}

// A scaled picture is made in strips of this many rows by up to this many pool threads; small
// strips let whoever is running take the next, so a helper the busy machine has not scheduled yet
// holds nobody up.
constexpr int kStripRows = 32;
constexpr int kMaxHelpers = 8;
// How long the calling (UI) thread sleeps between looks at the helpers' progress: when no strip
// was taken in that time, it makes the rest itself.
constexpr auto kProgressLook = std::chrono::microseconds(1000);

// Runs f(0) up to f(n - 1) on up to `helpers` pool threads and returns once all have. The calling
// (UI) thread sleeps meanwhile, so the picture costs it no work while the pool keeps up; when the
// pool takes no strip for a while (every thread busy, or the machine loaded), it makes the strips
// left itself. A helper that starts late finds nothing left and touches only the shared counters.
// Waking a thread costs its waker a system call: this thread wakes one helper, and each helper
// the next, so the calling thread pays for one wake however many help. With `callerWorks` the
// calling thread makes strips from the start too, for work that a waiting frame is held up by.
template <class F>
void inStrips(int n, int helpers, const F& f, bool callerWorks = false) {
    struct Shared {
        std::atomic<int> next{0};
        alignas(64) std::atomic<int> done{0};  // apart from `next`, which the helpers keep taking
        std::atomic<int> toWake{0};
        int strips = 0;
        std::mutex lock;
        std::condition_variable allDone;
    };
    auto shared = std::make_shared<Shared>();
    shared->strips = n;
    auto work = [n, &f](Shared& s) {
        for (int i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < n;) {
            f(i);
            if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
                std::lock_guard<std::mutex> held(s.lock);
                s.allDone.notify_all();
            }
        }
    };
    struct Helper {
        std::shared_ptr<Shared> shared;
        decltype(work) run;
        void operator()() const {
            // Another helper is woken only while strips are left for it.
            if (shared->toWake.fetch_sub(1, std::memory_order_relaxed) > 1 &&
                shared->next.load(std::memory_order_relaxed) < shared->strips)
                QThreadPool::globalInstance()->start(Helper{shared, run});
            run(*shared);
        }
    };
    shared->toWake.store(std::min(helpers, n), std::memory_order_relaxed);
    if (helpers > 0) QThreadPool::globalInstance()->start(Helper{shared, work});
    if (helpers <= 0 || callerWorks) work(*shared);
    std::unique_lock<std::mutex> held(shared->lock);
    auto allDone = [&] { return shared->done.load(std::memory_order_acquire) >= n; };
    int taken = 0;
    while (!allDone()) {
        shared->allDone.wait_for(held, kProgressLook, allDone);
        const int now = std::min(n, shared->next.load(std::memory_order_relaxed));
        if (allDone() || (now < n && now > taken)) {
            taken = now;
            continue;
        }
        // No strip taken since the last look: the rest are made here; those still in flight
        // end within a strip's time.
        if (now < n) {
            held.unlock();
            work(*shared);
            held.lock();
        }
        shared->allDone.wait(held, allDone);
    }
}

}  // namespace

DevelopViewport::DevelopViewport(services::EditorState& editor, QWidget* parent, CropController* crop)
    : QWidget(parent),
      editor_(editor),
      cropController_(crop != nullptr ? crop : new CropController(this)),
      overlay_(new CropOverlay(*cropController_, this)) {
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

    // O and Ctrl+0 are the window's shortcuts: a focused text field claims its letters before any
    // shortcut is tried (Qt's ShortcutOverride), and the keys it does not claim are left to it too.
    // Ctrl+O opens a photo: the overlay key is O alone (Shift does not matter).
    auto bind = [this](const QList<QKeySequence>& keys, void (DevelopViewport::*action)()) {
        auto* s = new QShortcut(this);
        s->setKeys(keys);
        s->setContext(Qt::WindowShortcut);
        s->setAutoRepeat(false);
        connect(s, &QShortcut::activated, this, [this, action] {
            if (!textFieldHasFocus(this)) (this->*action)();
        });
    };
    bind({QKeySequence(Qt::Key_O), QKeySequence(Qt::SHIFT | Qt::Key_O)}, &DevelopViewport::toggleOverlay);
    bind({QKeySequence(Qt::CTRL | Qt::Key_0)}, &DevelopViewport::fitToView);

    const services::ImageState* image = &editor_.image();
    for (auto signal : {&services::ImageState::previewChanged, &services::ImageState::cropChanged,
                        &services::ImageState::toolChanged, &services::ImageState::imageChanged})
        connect(image, signal, this, &DevelopViewport::syncFromState);
    connect(&editor_, &services::EditorState::busyChanged, this, &DevelopViewport::syncFromState);
    connect(cropController_, &CropController::changed, this, &DevelopViewport::syncFromState);
    overlay_->hide();
    // The washes are laid again only when they changed: a repaint costs one draw otherwise.
    connect(image, &services::ImageState::masksChanged, this, qOverload<>(&QWidget::update));
    // Space is seen from wherever focus is: it pans while held and fits when tapped.
    qApp->installEventFilter(this);
    syncFromState();
}

DevelopViewport::~DevelopViewport() {
    qApp->removeEventFilter(this);
    // The overlay goes before a controller of the viewport's own, which it refers to.
    delete overlay_;
}

bool DevelopViewport::cropMode() const { return cropController_->isActive(); }

QTransform DevelopViewport::imageTransform() const { return frame_.toViewport(view_.drawnRect()); }

void DevelopViewport::toggleOverlay() { editor_.image().toggleMaskOverlay(); }

void DevelopViewport::fitToView() {
    if (view_.isFitted()) return;
    view_.fit();
    refreshOverlay(true);
    update();
    emit viewChanged();
}

QTransform DevelopViewport::cropFrameTransform() const {
    const QRectF b = cropController_->imageBounds();
    if (!hasArea(b) || imageSize_.isEmpty()) return {};
    // The crop frame is the photo laid out at its bounds: fractions of them are fractions of the photo.
    const QTransform toImage = QTransform::fromTranslate(-b.left(), -b.top()) *
                               QTransform::fromScale(imageSize_.width() / b.width(), imageSize_.height() / b.height());
    return toImage * imageTransform();
}

bool DevelopViewport::syncCropMode() {
    const QImage& image = editor_.image().previewImage();
    const bool wanted = editor_.image().activeTool() == models::EditorTool::crop && !image.isNull();
    if (wanted == cropController_->isActive()) return false;
    if (wanted) {
        // Crop mode starts fitted, from the applied crop, angle and flips.
        if (!view_.isFitted()) {
            view_.fit();
            emit viewChanged();
        }
        const QRectF bounds = ViewGeometry(QSizeF(size()), QSizeF(image.size())).drawnRect();
        cropController_->enterCrop(bounds, editor_.image().appliedCrop());
    } else {
        cropController_->exitCrop();
        backdrop_ = QImage();
    }
    overlay_->setGeometry(rect());
    overlay_->setVisible(wanted);
    return true;
}

OutputFrame DevelopViewport::wantedFrame() const {
    const QImage& image = editor_.image().previewImage();
    const QSizeF size = image.isNull() ? QSizeF() : QSizeF(image.size());
    if (!cropController_->isActive()) return OutputFrame::of(size, editor_.image().appliedCrop());
    models::CropState turned;
    turned.degrees = cropController_->rotation();
    turned.flipHorizontal = cropController_->flipHorizontal();
    turned.flipVertical = cropController_->flipVertical();
    return OutputFrame::of(size, turned);
}

void DevelopViewport::refreshOverlay(bool repaintAll) {
    CropOverlayPainter painter;
    if (cropController_->isActive()) {
        painter.cropRect = cropController_->cropRect();
        painter.isDragging = cropController_->isDragging();
        painter.toCanvas = cropFrameTransform();
        overlay_->setFrameTransform(painter.toCanvas);
    }
    if (painter == overlayPainter_) return;
    const QRect area = painter.changedArea(overlayPainter_);
    overlayPainter_ = painter;
    if (!repaintAll && !area.isEmpty()) update(area);
}

async::Future<models::Outcome<void>> DevelopViewport::applyCrop() {
    if (!cropController_->isActive()) co_return std::unexpected(QStringLiteral("crop mode is off"));
    if (applying_) co_return std::unexpected(QStringLiteral("the crop is being applied"));
    applying_ = true;
    QPointer<DevelopViewport> self(this);
    QPointer<CropController> crop(cropController_);
    services::EditorState& editor = editor_;
    const NormalizedRect n = crop->normalizedRect();
    auto applying = editor.image().applyCropRotate(n.height, n.width, n.x, n.y, crop->rotation(),
                                                   crop->flipHorizontal(), crop->flipVertical());
    auto applied = co_await std::move(applying);
    if (!self) co_return applied;
    self->applying_ = false;
    if (!applied) {
        VornSnackBar::show(self, models::failureText(QStringLiteral("Crop failed: "), applied.error()));
        co_return applied;
    }
    editor.image().setActiveTool(models::EditorTool::pointer);
    if (crop && crop->isActive()) crop->exitCrop();
    co_return applied;
}

void DevelopViewport::cancelCrop() {
    editor_.image().setActiveTool(models::EditorTool::pointer);
    if (cropController_->isActive()) cropController_->exitCrop();
}

void DevelopViewport::syncFromState() {
    // Entering or leaving crop mode notifies again from inside; this call sees it through.
    if (syncing_) return;
    const QScopedValueRollback<bool> guard(syncing_, true);
    const bool modeChanged = syncCropMode();
    bool dirty = modeChanged;
    const bool armed = editor_.image().activeTool() == models::EditorTool::aiSelect;
    if (armed != (cursor().shape() == Qt::CrossCursor)) {
        if (armed) setCursor(Qt::CrossCursor);
        else unsetCursor();
    }
    bool pictureOnly = true;
    const QImage& image = editor_.image().previewImage();
    const bool newPicture = image.cacheKey() != imageKey_;
    if (newPicture) {
        imageKey_ = image.cacheKey();
        imageOpaque_.reset();
        dirty = true;
    }
    const OutputFrame frame = wantedFrame();
    if (image.size() != imageSize_ || !(frame == frame_) || modeChanged) {
        imageSize_ = image.size();
        frame_ = frame;
        view_.setContent(image.isNull() ? QSizeF() : frame_.size);
        view_.setView(view_.zoom(), view_.clampedPan());
        dirty = true;
        pictureOnly = false;
    }
    // A newly opened photo starts fitted.
    if (editor_.image().openedPath() != openedPath_) {
        openedPath_ = editor_.image().openedPath();
        if (!view_.isFitted()) {
            view_.fit();
            emit viewChanged();
        }
        dirty = true;
        pictureOnly = false;
    }
    refreshOverlay(dirty && !pictureOnly);
    const bool busy = editor_.showBusyIndicator();
    if (busy != spinner_.isActive()) {
        if (busy) spinner_.start();
        else spinner_.stop();
        dirty = true;
        pictureOnly = false;
    }
    // A new picture is painted at once, before whatever the state reads back after it. When only
    // the picture changed (a drag's new values), what lies around it is as the last paint left it:
    // only the picture's own pixels are painted again.
    if (newPicture && isVisible()) {
        if (pictureOnly && !image.isNull()) repaint(pictureRect());
        else repaint();
    } else if (dirty) {
        update();
    }
}

QRect DevelopViewport::pictureRect() const {
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (std::fmod(frame_.degrees, 360.0) != 0) return inner;
    // The picture's edges rounded outwards; a smoothly scaled one reaches a pixel past them.
    return view_.drawnRect().toAlignedRect().adjusted(-1, -1, 1, 1) & inner;
}

// ---- painting ----

void DevelopViewport::paintEvent(QPaintEvent* event) {
    ++paints_;
    QPainter p(this);
    paintFrame(p, false, event->rect());
}

bool DevelopViewport::imageOpaque() {
    if (!imageOpaque_) imageOpaque_ = isOpaque(editor_.image().previewImage());
    return *imageOpaque_;
}

namespace {

// The whole pixels inside a rectangle.
QRect wholePixelsIn(const QRectF& r) {
    return QRect(QPoint(int(std::ceil(r.left())), int(std::ceil(r.top()))),
                 QPoint(int(std::floor(r.right())) - 1, int(std::floor(r.bottom())) - 1));
}

// The device pixels a fill of the rectangle covers: its edges rounded half away from zero.
QRect filledPixelsOf(const QRectF& r) {
    return QRect(QPoint(int(std::lround(r.left())), int(std::lround(r.top()))),
                 QPoint(int(std::lround(r.right())) - 1, int(std::lround(r.bottom())) - 1));
}

// The painter's pixels themselves, when they can be written in place: a raster engine painting
// into an image of a format the scaler writes (a widget's backing store is such an image), with
// no clip, opacity or blending of the caller's own, and a system clip of at most one rectangle.
// Each of the pixel's four bytes times a / 255, rounded as the raster engine rounds.
inline QRgb byteMul(QRgb x, uint a) {
    uint t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// x weighed a / 256 and y weighed b / 256 (a + b = 256), each of the four bytes.
inline QRgb interpolate256(QRgb x, uint a, QRgb y, uint b) {
    uint t = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
    t = (t >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b;
    return (x & 0xff00ff00u) | t;
}

QImage* writablePixels(QPainter& p) {
    QPaintEngine* engine = p.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || p.hasClipping() || p.opacity() != 1.0 ||
        p.compositionMode() != QPainter::CompositionMode_SourceOver || engine->systemClip().rectCount() > 1)
        return nullptr;
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    // A shared image would be copied by bits(), away from the buffer the engine paints into.
    const QImage::Format format = image->format();
    return image->isDetached() && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied)
               ? image
               : nullptr;
}

}  // namespace

void DevelopViewport::paintFrame(QPainter& p, bool direct, const QRect& exposed) {
    const VornuiTheme theme = VornuiTheme::of(this);
    const QRect area = rect();
    const QRect inner = area.adjusted(1, 1, -1, -1);
    // What lies wholly outside the exposed part is not drawn at all.
    const QRect shown = exposed.isNull() ? area : exposed & area;
    const bool border = !inner.contains(shown);
    // The checkerboard and the picture cover the inside: the canvas shows only under the border.
    if (border)
        for (const QRect& r : QRegion(area) - QRegion(inner)) p.fillRect(r, toColor(kCanvasColor));
    const QImage& image = editor_.image().previewImage();
    if (cropController_->isActive() && !image.isNull() && !direct) drawCropBackdrop(p);
    else paintPicture(p, direct, inner, shown);
    if (!image.isNull()) paintMask(p, inner & shown, direct);
    flushCopy();

    if (cropController_->isActive() && !image.isNull()) {
        p.save();
        p.setClipRect(inner);
        overlayPainter_.paint(p, QSizeF(area.size()));
        p.restore();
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

    if (border) {
        p.setPen(toColor(theme.border));
        p.setBrush(Qt::NoBrush);
        p.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void DevelopViewport::drawCropBackdrop(QPainter& p) {
    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    const QRect area = rect();
    const BackdropKey key{editor_.image().previewImage().cacheKey(), frame_, view_.drawnRect(), area.size(), dpr};
    if (backdrop_.isNull() || !(key == backdropKey_)) {
        backdrop_ = QImage((QSizeF(area.size()) * dpr).toSize(), QImage::Format_RGB32);
        backdrop_.setDevicePixelRatio(dpr);
        backdrop_.fill(toColor(kCanvasColor));
        QPainter b(&backdrop_);
        const QRect inner = area.adjusted(1, 1, -1, -1);
        paintPicture(b, false, inner, inner);
        flushCopy();
        backdropKey_ = key;
    }
    p.drawImage(QPointF(0, 0), backdrop_);
}

void DevelopViewport::paintPicture(QPainter& p, bool direct, const QRect& inner, const QRect& shown) {
    const VornuiTheme theme = VornuiTheme::of(this);
    const QImage& image = editor_.image().previewImage();
    const QRectF target = image.isNull() ? QRectF() : view_.drawnRect();
    const bool axisAligned = std::fmod(frame_.degrees, 360.0) == 0;
    const bool scaleOnly = axisAligned && !frame_.flipHorizontal && !frame_.flipVertical;
    // Filtered while a preview pixel covers less than two device pixels; beyond that each one is
    // drawn as the square it is, so a magnified view stays sharp instead of smeared.
    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    const double magnification = target.width() * dpr / std::max(1.0, frame_.size.width());
    const bool smooth = magnification < kSharpMagnification;
    // Sharp squares are a cheap blit already; a smoothly scaled picture is made on the device's
    // own pixel grid.
    const QTransform toDevice = p.deviceTransform();
    const bool scaled = !target.isEmpty() && axisAligned && smooth && !direct && PictureScaler::reads(image.format()) &&
                        toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0 && toDevice.m22() > 0;
    const PictureScaler* scaler = nullptr;
    if (scaled) {
        // Only what this paint shows is made.
        QRect clip = filledPixelsOf(toDevice.mapRect(QRectF(inner)));
        const QRegion system = p.paintEngine() != nullptr ? p.paintEngine()->systemClip() : QRegion();
        if (!system.isEmpty()) clip &= system.boundingRect();
        // A drag's pictures keep the frame: the last paint's mapping of rows and columns serves.
        const QRectF to = toDevice.mapRect(target);
        if (scaler_ && scaler_->madeFor(image, frame_.crop, to, clip, frame_.flipHorizontal, frame_.flipVertical))
            scaler_->repoint(image);
        else
            scaler_ = std::make_unique<PictureScaler>(image, frame_.crop, to, clip, frame_.flipHorizontal,
                                                      frame_.flipVertical);
        scaler = scaler_.get();
    }

    // Under an opaque, unturned picture the checkerboard would only be painted over.
    QRegion checker(inner & shown);
    if (scaled) {
        if (imageOpaque_ != false && !scaler->covered().isEmpty())
            checker -= wholePixelsIn(toDevice.inverted().mapRect(QRectF(scaler->covered())));
    } else if (axisAligned && !target.isEmpty() && imageOpaque()) {
        checker -= wholePixelsIn(target);
    }
    for (const QRect& r : checker) p.fillRect(r, QBrush(checker_));

    if (image.isNull()) {
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::textFont(vorn::font::notice));
        p.drawText(inner, Qt::AlignCenter, QStringLiteral("Open an image to begin editing\n(Ctrl+O)"));
    } else if (scaled) {
        drawScaled(p, *scaler, toDevice,
                   ScaledKey{image.cacheKey(), frame_.crop, toDevice.mapRect(target), frame_.flipHorizontal,
                             frame_.flipVertical});
    } else if (!target.isEmpty()) {
        p.save();
        p.setClipRect(inner);
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        if (scaleOnly) {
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

// ---- the mask's washes ----

std::vector<MaskWash> maskWashes(const models::MaskLayer& l, bool showOverlay) {
    std::vector<MaskWash> out;
    if (showOverlay) out.push_back({0xFFEF4444, 0.42});
    if (l.exposure > 0.01) out.push_back({0xFFFFFFFF, 0.8 * std::min(1.0, l.exposure / 5)});
    else if (l.exposure < -0.01) out.push_back({0xFF000000, 0.8 * std::min(1.0, -l.exposure / 5)});
    if (l.temperature > 0.5) out.push_back({0xFFFF8C00, std::min(0.8, 0.4 * l.temperature / 100)});
    else if (l.temperature < -0.5) out.push_back({0xFF008CFF, std::min(0.8, 0.4 * -l.temperature / 100)});
    if (l.tint > 0.5) out.push_back({0xFFFF00B4, std::min(0.8, 0.35 * l.tint / 100)});
    else if (l.tint < -0.5) out.push_back({0xFF00FF64, std::min(0.8, 0.35 * -l.tint / 100)});
    return out;
}

void DevelopViewport::spare(QImage image) {
    // Enough for one mask's tints and their blend; the oldest go first.
    constexpr std::size_t kSpares = 5;
    if (image.isNull()) return;
    spare_.push_back(std::move(image));
    if (spare_.size() > kSpares) spare_.erase(spare_.begin());
}

QImage DevelopViewport::takeBuffer(QSize size) {
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
        if (it->size() == size && it->isDetached()) {
            QImage taken = std::move(*it);
            spare_.erase(it);
            return taken;
        }
    return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

void DevelopViewport::followMask(const models::MaskLayer& layer) {
    const QSize size(layer.width, layer.height);
    if (tintBytes_ == layer.bytes && tintInverted_ == layer.inverted && tintSize_ == size) return;
    for (auto& [color, image] : tints_) spare(std::move(image));
    tints_.clear();
    shades_.clear();
    spare(std::exchange(combined_, QImage()));
    tintBytes_ = layer.bytes;
    tintInverted_ = layer.inverted;
    tintSize_ = size;
    ++tintMask_;
}

const QImage& DevelopViewport::tint(const models::MaskLayer& layer, QRgb color) {
    for (const auto& [c, image] : tints_)
        if (c == color) return image;
    QImage made = takeBuffer(tintSize_);
    if (!made.isNull()) {
        // One premultiplied pixel for each mask value.
        std::array<QRgb, 256> shade;
        for (int a = 0; a < 256; ++a) shade[std::size_t(a)] = qPremultiply(qRgba(qRed(color), qGreen(color), qBlue(color), a));
        if (layer.inverted) std::reverse(shade.begin(), shade.end());
        const auto* in = reinterpret_cast<const uchar*>(layer.bytes->constData());
        const int width = made.width(), height = made.height();
        const qsizetype have = std::min<qsizetype>(layer.bytes->size(), qsizetype(width) * height);
        // bits() once here: the strips must not detach the image on a worker.
        uchar* bits = made.bits();
        const qsizetype stride = made.bytesPerLine();
        const int strips = (height + kStripRows - 1) / kStripRows;
        const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
        inStrips(strips, std::min(kMaxHelpers, threads), [&](int strip) {
            for (int y = strip * kStripRows, last = std::min(height, y + kStripRows); y < last; ++y) {
                auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
                const qsizetype start = qsizetype(y) * width;
                const int cols = static_cast<int>(std::clamp<qsizetype>(have - start, 0, width));
                for (int x = 0; x < cols; ++x) row[x] = shade[in[start + x]];
                // What a short mask does not reach stays clear, as in the state's overlay.
                std::fill(row + cols, row + width, QRgb(0));
            }
        });
    }
    ++tintBuilds_;
    tints_.emplace_back(color, std::move(made));
    return tints_.back().second;
}

const std::array<QRgb, 256>& DevelopViewport::shades(QRgb color) {
    for (const auto& [c, table] : shades_)
        if (c == color) return table;
    std::array<QRgb, 256> table;
    for (int v = 0; v < 256; ++v) {
        const int a = tintInverted_ ? 255 - v : v;
        table[std::size_t(v)] = qPremultiply(qRgba(qRed(color), qGreen(color), qBlue(color), a));
    }
    ++tintBuilds_;
    shades_.emplace_back(color, table);
    return shades_.back().second;
}

void DevelopViewport::layWashes(const models::MaskLayer& layer, const std::vector<MaskWash>& washes,
                                const QTransform& toViewport, const QRect& visible, double dpr,
                                const WashTarget* onto) {
    // The washes over one another at each mask value, as a painter lays them (source over, each
    // at its opacity).
    std::array<QRgb, 256> blend;
    {
        std::array<std::array<double, 4>, 256> acc{};
        for (const MaskWash& wash : washes) {
            const std::array<QRgb, 256>& table = shades(wash.color);
            for (std::size_t v = 0; v < 256; ++v) {
                const QRgb c = table[v];
                const double o = wash.opacity, a = qAlpha(c) * o, keep = 1.0 - a / 255.0;
                auto& d = acc[v];
                d = {qRed(c) * o + d[0] * keep, qGreen(c) * o + d[1] * keep, qBlue(c) * o + d[2] * keep,
                     a + d[3] * keep};
            }
        }
        const auto byte = [](double x) { return std::clamp(int(std::lround(x)), 0, 255); };
        for (std::size_t v = 0; v < 256; ++v) {
            const int a = byte(acc[v][3]);
            blend[v] = qRgba(std::min(byte(acc[v][0]), a), std::min(byte(acc[v][1]), a),
                             std::min(byte(acc[v][2]), a), a);
        }
    }

    // Where each device pixel's centre falls in the mask: the picture's point under it (inside the
    // cut only), times the mask's pixels per preview pixel, between the four mask pixels around it.
    const QImage& preview = editor_.image().previewImage();
    const int mw = layer.width, mh = layer.height;
    const double sx = double(mw) / std::max(1, preview.width());
    const double sy = double(mh) / std::max(1, preview.height());
    const QSize pixels = washes_.size();
    const QRectF cut = frame_.crop;
    struct Tap {
        int first = 0, second = 0, weight = 0;  // weight of `second`, in 1/256
    };
    const auto tapOf = [](double at, int size) {
        Tap t;
        const double f = std::floor(at);
        t.first = int(f);
        t.weight = int(std::lround((at - f) * 256));
        if (t.weight == 256) {
            ++t.first;
            t.weight = 0;
        }
        t.second = t.first + 1;
        if (t.first < 0) t = {0, 0, 0};
        else if (t.second >= size) t = {size - 1, size - 1, 0};
        return t;
    };
    // A view that only scales and moves: each column has its own mask column, each row its row.
    const double ax = toViewport.m11(), bx = toViewport.dx(), ay = toViewport.m22(), by = toViewport.dy();
    std::vector<Tap> columns(std::size_t(pixels.width()));
    int firstColumn = pixels.width(), endColumn = 0;
    for (int i = 0; i < pixels.width(); ++i) {
        const double x = (visible.left() + (i + 0.5) / dpr - bx) / ax;
        if (x < cut.left() || x >= cut.right()) continue;
        firstColumn = std::min(firstColumn, i);
        endColumn = i + 1;
        columns[std::size_t(i)] = tapOf(x * sx - 0.5, mw);
    }
    const bool single = washes.size() == 1;
    // The kept picture's copy is made by the strips, for the rows they cover; the rest after them.
    std::optional<PendingCopy> copy = onto != nullptr ? std::exchange(pendingCopy_, std::nullopt) : std::nullopt;
    const auto* mask = reinterpret_cast<const uchar*>(layer.bytes->constData());
    uchar* bits = washes_.bits();
    const qsizetype stride = washes_.bytesPerLine();
    const int rows = pixels.height();
    const int strips = (rows + kStripRows - 1) / kStripRows;
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    // The frame that shows a new mask waits for these strips: this thread makes them as well.
    inStrips(strips, std::min(kMaxHelpers, threads), [&](int strip) {
        for (int j = strip * kStripRows, last = std::min(rows, j + kStripRows); j < last; ++j) {
            auto* out = reinterpret_cast<QRgb*>(bits + j * stride);
            const double y = (visible.top() + (j + 0.5) / dpr - by) / ay;
            if (y < cut.top() || y >= cut.bottom() || firstColumn >= endColumn) {
                std::fill(out, out + pixels.width(), QRgb(0));
                continue;
            }
            const Tap r = tapOf(y * sy - 0.5, mh);
            const uchar* top = mask + qsizetype(r.first) * mw;
            const uchar* bottom = mask + qsizetype(r.second) * mw;
            const int wy = r.weight;
            std::fill(out, out + firstColumn, QRgb(0));
            if (single) {
                // One wash is linear in the mask's value: the sampled value's colour.
                for (int i = firstColumn; i < endColumn; ++i) {
                    const Tap& c = columns[std::size_t(i)];
                    const int upper = top[c.first] * (256 - c.weight) + top[c.second] * c.weight;
                    const int lower = bottom[c.first] * (256 - c.weight) + bottom[c.second] * c.weight;
                    out[i] = blend[std::size_t((upper * (256 - wy) + lower * wy + 32768) >> 16)];
                }
            } else {
                // Washes over one another are not: the four colours around the point, sampled.
                for (int i = firstColumn; i < endColumn; ++i) {
                    const Tap& c = columns[std::size_t(i)];
                    const QRgb upper =
                        interpolate256(blend[top[c.first]], 256 - c.weight, blend[top[c.second]], c.weight);
                    const QRgb lower =
                        interpolate256(blend[bottom[c.first]], 256 - c.weight, blend[bottom[c.second]], c.weight);
                    out[i] = interpolate256(upper, 256 - wy, lower, wy);
                }
            }
            std::fill(out + endColumn, out + pixels.width(), QRgb(0));
        }
        // Blended onto the device while the rows are at hand, over the kept picture copied first.
        if (onto != nullptr) blendRows(*onto, copy ? &*copy : nullptr, strip * kStripRows, std::min(rows, (strip + 1) * kStripRows));
    }, true);
    if (copy) copyOutside(*copy, onto->at.y(), onto->at.y() + rows);
}

void DevelopViewport::blendRows(const WashTarget& onto, const PendingCopy* copy, int first, int end) const {
    const uchar* bits = washes_.constBits();
    const qsizetype stride = washes_.bytesPerLine();
    if (copy != nullptr)
        for (int y = std::max(copy->rows.top(), onto.at.y() + first), last = std::min(copy->rows.bottom() + 1, onto.at.y() + end);
             y < last; ++y) {
            const int row = y - copy->rows.top();
            std::memcpy(copy->to + row * copy->toStride, copy->from + row * copy->fromStride,
                        std::size_t(copy->rows.width()) * 4);
        }
    for (int y = std::max(onto.clip.top(), onto.at.y() + first), last = std::min(onto.clip.bottom() + 1, onto.at.y() + end);
         y < last; ++y) {
        auto* to = reinterpret_cast<QRgb*>(onto.bits + y * onto.stride) + onto.clip.left();
        const auto* from = reinterpret_cast<const QRgb*>(bits + (y - onto.at.y()) * stride) + (onto.clip.left() - onto.at.x());
        for (int x = 0, n = onto.clip.width(); x < n; ++x) {
            const QRgb c = from[x];
            const uint a = qAlpha(c);
            // Source over, premultiplied, rounded as the raster engine rounds.
            if (a != 0) to[x] = a == 255 ? c : c + byteMul(to[x], 255 - a);
        }
    }
}

void DevelopViewport::copyOutside(const PendingCopy& copy, int top, int end) {
    for (int y = copy.rows.top(); y <= copy.rows.bottom(); ++y) {
        if (y >= top && y < end) continue;
        const int row = y - copy.rows.top();
        std::memcpy(copy.to + row * copy.toStride, copy.from + row * copy.fromStride, std::size_t(copy.rows.width()) * 4);
    }
}

std::optional<DevelopViewport::WashTarget> DevelopViewport::washTarget(QPainter& p, const QRect& inner,
                                                                     const QRect& visible) const {
    QImage* device = writablePixels(p);
    if (device == nullptr) return std::nullopt;
    const QTransform toDevice = p.deviceTransform();
    if (toDevice.type() > QTransform::TxScale || toDevice.m11() <= 0 || toDevice.m22() <= 0) return std::nullopt;
    // The washes' pixels must be the device's own, one for one.
    const QPointF origin = toDevice.map(QPointF(visible.topLeft()));
    const QPoint at(int(std::lround(origin.x())), int(std::lround(origin.y())));
    if (std::abs(origin.x() - at.x()) > 1e-6 || std::abs(origin.y() - at.y()) > 1e-6 ||
        std::abs(toDevice.m11() - washes_.devicePixelRatio()) > 1e-9 ||
        std::abs(toDevice.m22() - washes_.devicePixelRatio()) > 1e-9)
        return std::nullopt;
    QRect clip = filledPixelsOf(toDevice.mapRect(QRectF(inner))) & QRect(at, washes_.size()) & device->rect();
    const QRegion system = p.paintEngine() != nullptr ? p.paintEngine()->systemClip() : QRegion();
    if (!system.isEmpty()) clip &= system.boundingRect();
    return WashTarget{device->bits(), device->bytesPerLine(), at, clip};
}

void DevelopViewport::paintMask(QPainter& p, const QRect& inner, bool direct) {
    const models::MaskLayer* layer = editor_.image().activeMaskLayer();
    if (layer == nullptr || layer->id.isEmpty() || !layer->bytes || layer->bytes->isEmpty() || layer->width <= 0 ||
        layer->height <= 0)
        return;
    const std::vector<MaskWash> washes = maskWashes(*layer, editor_.image().showMaskOverlay());
    if (washes.empty()) return;
    followMask(*layer);
    const QTransform toViewport = imageTransform();
    const QRect visible = toViewport.mapRect(frame_.crop).toAlignedRect() & rect().adjusted(1, 1, -1, -1);
    if (visible.isEmpty() || inner.isEmpty()) return;
    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;

    // An unturned view (scaled, moved, flipped) samples the mask's bytes straight onto the
    // device's grid; a turned one, or a mask shorter than its size, goes through the painter.
    const bool unturned = !direct && toViewport.type() <= QTransform::TxScale &&
                          layer->bytes->size() >= qsizetype(layer->width) * layer->height;
    bool blended = false;
    if (unturned) {
        WashKey key{tintMask_, washes, toViewport, frame_.crop, visible, dpr, false};
        if (washes_.isNull() || !(key == washKey_)) {
            // The same buffer while the view keeps its size: no fresh memory for each mask.
            const QSize pixels = (QSizeF(visible.size()) * dpr).toSize();
            if (washes_.size() != pixels || !washes_.isDetached())
                washes_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            washes_.setDevicePixelRatio(dpr);
            // A new wash is blended onto the window's pixels in the same pass, when they can be
            // written in place; a kept one is drawn.
            const std::optional<WashTarget> onto = washTarget(p, inner, visible);
            layWashes(*layer, washes, toViewport, visible, dpr, onto ? &*onto : nullptr);
            washKey_ = std::move(key);
            ++washBuilds_;
            blended = onto.has_value();
        }
    } else {
        // The washes laid together at the mask's own size (unscaled blends), kept until the mask
        // or a wash changes; then scaled once onto the visible part, kept until the view changes
        // too. One wash is its tint as it is.
        if (washes.size() > 1 && (combined_.isNull() || combinedMask_ != tintMask_ || combinedWashes_ != washes)) {
            if (combined_.size() != tintSize_ || !combined_.isDetached()) combined_ = takeBuffer(tintSize_);
            combined_.fill(Qt::transparent);
            QPainter c(&combined_);
            for (const MaskWash& wash : washes) {
                c.setOpacity(wash.opacity);
                c.drawImage(0, 0, tint(*layer, wash.color));
            }
            combinedMask_ = tintMask_;
            combinedWashes_ = washes;
        }
        const QImage& laid = washes.size() == 1 ? tint(*layer, washes.front().color) : combined_;
        if (laid.isNull()) return;
        const double singleOpacity = washes.size() == 1 ? washes.front().opacity : 1.0;
        WashKey key{tintMask_, washes, toViewport, frame_.crop, visible, dpr, true};
        if (washes_.isNull() || !(key == washKey_)) {
            // The mask covers the whole preview, however many pixels it has: the part under the
            // picture's cut is laid over the cut.
            const QImage& preview = editor_.image().previewImage();
            const double sx = double(laid.width()) / std::max(1, preview.width());
            const double sy = double(laid.height()) / std::max(1, preview.height());
            const QRectF source(frame_.crop.x() * sx, frame_.crop.y() * sy, frame_.crop.width() * sx,
                                frame_.crop.height() * sy);
            // The same buffer while the view keeps its size: no fresh memory for each mask.
            const QSize pixels = (QSizeF(visible.size()) * dpr).toSize();
            if (washes_.size() != pixels || !washes_.isDetached())
                washes_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            washes_.setDevicePixelRatio(dpr);
            // Scaled in bands of rows side by side on the worker pool, each its own painter over
            // its rows of the buffer (bits() taken here: the image must not detach on a worker).
            // Each pixel samples the mask by its own place, so the bands meet seamlessly.
            uchar* bits = washes_.bits();
            const qsizetype stride = washes_.bytesPerLine();
            const int rows = pixels.height();
            const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
            const int bands = std::clamp(rows / kStripRows, 1, std::min(kMaxHelpers, threads));
            inStrips(bands, bands, [&](int band) {
                const int first = rows * band / bands, last = rows * (band + 1) / bands;
                QImage part(bits + first * stride, pixels.width(), last - first, stride,
                            QImage::Format_ARGB32_Premultiplied);
                part.setDevicePixelRatio(dpr);
                part.fill(Qt::transparent);
                QPainter w(&part);
                w.setRenderHint(QPainter::SmoothPixmapTransform);
                w.setRenderHint(QPainter::Antialiasing);
                w.translate(-QPointF(visible.left(), visible.top() + first / dpr));
                w.setTransform(toViewport, true);
                w.setOpacity(singleOpacity);
                w.drawImage(frame_.crop, laid, source);
            });
            washKey_ = std::move(key);
            ++washBuilds_;
        }
    }
    if (blended) return;
    if (unturned && !washes_.isNull()) {
        // Kept washes over the picture: blended in place in strips side by side, with the kept
        // picture's copy in the same pass.
        if (const std::optional<WashTarget> onto = washTarget(p, inner, visible)) {
            std::optional<PendingCopy> copy = std::exchange(pendingCopy_, std::nullopt);
            const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
            const CompositeKey key{frameKey_, washBuilds_, copy ? copy->rows : QRect(), onto->clip, onto->at};
            if (copy && !onto->clip.isEmpty()) {
                const QRect clip = onto->clip;
                const qsizetype cstride = composite_.bytesPerLine();
                if (!composite_.isNull() && key == compositeKey_) {
                    // The same picture under the same washes: the blend kept from the last paint.
                    const QRect rows = copy->rows;
                    const int n = rows.height();
                    inStrips((n + kStripRows - 1) / kStripRows, std::min(kMaxHelpers, threads), [&](int strip) {
                        for (int r = strip * kStripRows, last = std::min(n, r + kStripRows); r < last; ++r) {
                            const int y = rows.top() + r;
                            uchar* to = copy->to + r * copy->toStride;
                            const uchar* from = copy->from + r * copy->fromStride;
                            if (y < clip.top() || y > clip.bottom()) {
                                std::memcpy(to, from, std::size_t(rows.width()) * 4);
                                continue;
                            }
                            const int a = std::clamp(clip.left(), rows.left(), rows.right() + 1) - rows.left();
                            const int b = std::clamp(clip.right() + 1, rows.left(), rows.right() + 1) - rows.left();
                            std::memcpy(to, from, std::size_t(a) * 4);
                            std::memcpy(to + b * 4, from + b * 4, std::size_t(rows.width() - b) * 4);
                        }
                    }, true);
                    // The kept blend over the whole clip, on the rows the picture's copy left.
                    const int m = clip.height();
                    inStrips((m + kStripRows - 1) / kStripRows, std::min(kMaxHelpers, threads), [&](int strip) {
                        for (int r = strip * kStripRows, last = std::min(m, r + kStripRows); r < last; ++r)
                            std::memcpy(onto->bits + (clip.top() + r) * onto->stride + clip.left() * 4,
                                        composite_.constBits() + r * cstride, std::size_t(clip.width()) * 4);
                    }, true);
                    return;
                }
            }
            const int rows = washes_.height();
            inStrips((rows + kStripRows - 1) / kStripRows, std::min(kMaxHelpers, threads), [&](int strip) {
                blendRows(*onto, copy ? &*copy : nullptr, strip * kStripRows, std::min(rows, (strip + 1) * kStripRows));
            }, true);
            if (copy) copyOutside(*copy, onto->at.y(), onto->at.y() + rows);
            if (copy && !onto->clip.isEmpty()) {
                // Kept for the next paint of the same.
                const QRect clip = onto->clip;
                if (composite_.size() != clip.size() || !composite_.isDetached())
                    composite_ = QImage(clip.size(), QImage::Format_ARGB32_Premultiplied);
                for (int r = 0; r < clip.height(); ++r)
                    std::memcpy(composite_.bits() + r * composite_.bytesPerLine(),
                                onto->bits + (clip.top() + r) * onto->stride + clip.left() * 4,
                                std::size_t(clip.width()) * 4);
                compositeKey_ = key;
            }
            return;
        }
    }
    flushCopy();
    p.save();
    p.setClipRect(inner);
    p.drawImage(QPointF(visible.topLeft()), washes_);
    p.restore();
}

bool DevelopViewport::scaleInto(const PictureScaler& scaler, uchar* bits, qsizetype stride, uchar* copyTo,
                                qsizetype copyStride) {
    const QRect covered = scaler.covered();
    const int rows = covered.height();
    const std::size_t rowBytes = std::size_t(covered.width()) * 4;
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    const int strips = (rows + kStripRows - 1) / kStripRows;
    std::vector<unsigned char> opaque(std::size_t(strips), 1);
    inStrips(strips, std::min(kMaxHelpers, threads), [&](int strip) {
        const int first = strip * kStripRows, last = std::min(rows, first + kStripRows);
        const bool whole = scaler.scaleRows(covered.top() + first, covered.top() + last, bits + first * stride, stride);
        opaque[std::size_t(strip)] = whole;
        // Copied while the rows are at hand.
        if (whole && copyTo != nullptr)
            for (int y = first; y < last; ++y) std::memcpy(copyTo + y * copyStride, bits + y * stride, rowBytes);
    });
    ++scaledPaints_;
    return std::all_of(opaque.begin(), opaque.end(), [](unsigned char o) { return o != 0; });
}

void DevelopViewport::drawScaled(QPainter& p, const PictureScaler& scaler, const QTransform& toDevice,
                                 const ScaledKey& key) {
    const QRect covered = scaler.covered();
    if (covered.isEmpty()) return;
    // The painter's own pixels, when the frame can be copied onto them (bits() taken here: the
    // image must not detach on a worker).
    QImage* pixels = writablePixels(p);
    if (pixels != nullptr && !pixels->rect().contains(covered)) pixels = nullptr;
    const bool kept = !frameBuffer_.isNull() && key == frameKey_ && frameCovered_.contains(covered);
    if (!kept) {
        if (frameBuffer_.size() != covered.size() || !frameBuffer_.isDetached())
            frameBuffer_ = QImage(covered.size(), QImage::Format_ARGB32_Premultiplied);
        // A picture not known to have clear pixels goes onto the painter's pixels strip by strip.
        uchar* to = nullptr;
        qsizetype toStride = 0;
        if (pixels != nullptr && imageOpaque_ != false) {
            toStride = pixels->bytesPerLine();
            to = pixels->bits() + covered.top() * toStride + covered.left() * 4;
        }
        frameKey_ = {};
        frameOpaque_ = scaleInto(scaler, frameBuffer_.bits(), frameBuffer_.bytesPerLine(), to, toStride);
        frameKey_ = key;
        frameCovered_ = covered;
        if (!frameOpaque_) imageOpaque_ = false;
        if (to != nullptr) {
            if (frameOpaque_) return;
            // Clear pixels after all: the checkerboard goes back under them, and the picture is blended.
            p.fillRect(toDevice.inverted().mapRect(QRectF(covered)), QBrush(checker_));
        }
    }
    const qsizetype stride = frameBuffer_.bytesPerLine();
    const QPoint offset = covered.topLeft() - frameCovered_.topLeft();
    const uchar* from = frameBuffer_.constBits() + offset.y() * stride + offset.x() * 4;
    if (kept && frameOpaque_ && pixels != nullptr) {
        // The kept frame is copied in place: by the new washes' strips where they are laid in this
        // paint, else by flushCopy() once the washes are drawn.
        const qsizetype toStride = pixels->bytesPerLine();
        pendingCopy_ = PendingCopy{from, stride, pixels->bits() + covered.top() * toStride + covered.left() * 4, toStride,
                                   covered};
        return;
    }
    // An opaque frame is a plain copy; a translucent one is blended over the checkerboard.
    QImage shown(from, covered.width(), covered.height(), stride,
                 frameOpaque_ ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(toDevice.m11());
    p.drawImage(toDevice.inverted().map(QPointF(covered.topLeft())), shown);
}

void DevelopViewport::flushCopy() {
    if (!pendingCopy_) return;
    const PendingCopy c = *std::exchange(pendingCopy_, std::nullopt);
    const std::size_t rowBytes = std::size_t(c.rows.width()) * 4;
    const int rows = c.rows.height();
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    inStrips((rows + kStripRows - 1) / kStripRows, std::min(kMaxHelpers, threads), [&](int strip) {
        for (int y = strip * kStripRows, last = std::min(rows, y + kStripRows); y < last; ++y)
            std::memcpy(c.to + y * c.toStride, c.from + y * c.fromStride, rowBytes);
    }, true);
}

void DevelopViewport::resizeEvent(QResizeEvent* event) {
    view_.setViewport(QSizeF(size()));
    view_.setView(view_.zoom(), view_.clampedPan());
    overlay_->setGeometry(rect());
    // Crop mode entered before the viewport had a size lays the photo out again once it has one.
    const QImage& image = editor_.image().previewImage();
    if (cropController_->isActive() && !hasArea(cropController_->imageBounds()) && !image.isNull())
        cropController_->enterCrop(ViewGeometry(QSizeF(size()), QSizeF(image.size())).drawnRect(),
                                   editor_.image().appliedCrop());
    refreshOverlay(true);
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
    if (event->button() == Qt::LeftButton && !cropMode()) clickFrom_ = event->position();
    QWidget::mousePressEvent(event);
}

std::optional<QPointF> DevelopViewport::previewPointAt(QPointF position) const {
    const QImage& image = editor_.image().previewImage();
    if (image.isNull() || view_.drawnRect().isEmpty()) return std::nullopt;
    bool invertible = false;
    const QPointF at = imageTransform().inverted(&invertible).map(position);
    const QRectF crop = frame_.crop;
    if (!invertible || at.x() < crop.left() || at.y() < crop.top() || at.x() >= crop.right() || at.y() >= crop.bottom())
        return std::nullopt;
    return QPointF(std::clamp(at.x() / image.width(), 0.0, 1.0), std::clamp(at.y() / image.height(), 0.0, 1.0));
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
    // A click (not a drag) with "Click Object" armed selects the object under the pointer.
    const std::optional<QPointF> from = std::exchange(clickFrom_, std::nullopt);
    if (event->button() == Qt::LeftButton && from && !panning_ &&
        (event->position() - *from).manhattanLength() <= QApplication::startDragDistance() &&
        editor_.image().activeTool() == models::EditorTool::aiSelect && !cropMode())
        if (const std::optional<QPointF> point = previewPointAt(event->position()))
            async::detach(editor_.image().selectPoint(*point));
    QWidget::mouseReleaseEvent(event);
}

void DevelopViewport::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press fits the view; its release selects nothing more.
    if (event->button() == Qt::LeftButton && !cropMode() && !spaceDown_) {
        clickFrom_.reset();
        fitToView();
    } else {
        mousePressEvent(event);
    }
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
    // A key event reaches the focus widget of its window first, active or not; later deliveries
    // to its parents are not new keys.
    QWidget* focus = window()->focusWidget();
    if (focus != nullptr && w != focus) return false;
    return !takesTypedText(focus);
}

bool DevelopViewport::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched != this && keysAreOurs(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A focused button or list of the kit keeps Space for itself.
        QWidget* focus = window()->focusWidget();
        if (key->key() == Qt::Key_Space &&
            (qobject_cast<QAbstractButton*>(focus) != nullptr || dynamic_cast<KeepsSpaceKey*>(focus) != nullptr))
            return false;
        return handleKey(key, type == QEvent::KeyPress);
    }
    return QWidget::eventFilter(watched, event);
}

bool DevelopViewport::handleKey(QKeyEvent* event, bool press) {
    const int key = event->key();
    if (cropController_->isActive() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        if (!press) return false;
        if (!event->isAutoRepeat()) {
            if (key == Qt::Key_Escape) cancelCrop();
            else async::detach(applyCrop());
        }
        return true;
    }
    if (key != Qt::Key_Space) return false;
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

}  // namespace corlith::ui
