/*
 * Draws a hue and saturation disc and turns mouse and keyboard input on it into values.
 * ColorWheelMath converts between a value and a point, the painter uses it to place the marker,
 * and the widget uses it to read the pointer. Input runs through move, which shows the value and
 * emits changed; a tap, the end of a drag or the end of a run of keys then emits changeEnded.
 * pressed_, dragging_ and keyGesture_ record which gesture is open, and a mouse press closes an
 * open key gesture before it starts its own.
 */
#include "ui/develop/grading_wheel.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QDateTime>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineF>
#include <QResizeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ui/develop/param_format.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kLabelGap = 4;
constexpr double kCrosshairHalf = 8;
constexpr double kRimWidth = 1.5;
constexpr double kWheelHaloRadius = 8;
constexpr double kWheelRingRadius = 5;
constexpr double kWheelRingWidth = 2;
constexpr double kWheelDotRadius = 4;
// In percent of saturation. Up to this level the marker's dot is a translucent white instead of a
// hue.
constexpr double kGreyDotBelow = 0.5;

QColor wheelWithOpacity(QRgb rgb, double opacity) {
    QColor c = toColor(rgb);
    c.setAlphaF(float(opacity));
    return c;
}

// Brings any angle into 0 up to but not including 360. fmod keeps the sign, so -1 stays -1 and
// needs the added turn to become 359, while 360 becomes 0.
double wrapHue(double hue) {
    const double h = std::fmod(hue, 360.0);
    return h < 0 ? h + 360.0 : h;
}

// What assistive technology reads of a wheel: its label and the hue and saturation it shows.
class ColorWheelAccessible : public QAccessibleWidget {
public:
    explicit ColorWheelAccessible(ColorWheel* wheel) : QAccessibleWidget(wheel, QAccessible::Dial) {}

    QString text(QAccessible::Text t) const override {
        const auto* wheel = static_cast<const ColorWheel*>(widget());
        if (t == QAccessible::Name) {
            const QString name = wheel->accessibleName();
            // The constructor sets the accessible name to the label, so the fallback matters when
            // the name has been cleared since.
            return name.isEmpty() ? wheel->label() : name;
        }
        if (t == QAccessible::Value) return wheel->valueText();
        return QAccessibleWidget::text(t);
    }
};

// Qt hands over the class name from the meta-object, namespace included, so the string must change
// with the class or its namespace. Null leaves the object to other factories.
QAccessibleInterface* wheelAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("corlith::ui::ColorWheel") && object && object->isWidgetType())
        return new ColorWheelAccessible(static_cast<ColorWheel*>(object));
    return nullptr;
}

std::chrono::milliseconds wallClock() { return std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch()); }

}  // namespace

// ---- geometry ----

QPointF ColorWheelMath::hueSatToOffset(QSizeF size, double hue, double saturation) {
    const QPointF c(size.width() / 2, size.height() / 2);
    const double r = std::min(size.width() / 2, size.height() / 2);
    const double t = std::clamp(saturation / 100, 0.0, 1.0);
    // Screen y grows downwards, so angles run clockwise from three o'clock, and taking off 90 puts
    // hue 0 at the top. On a 100 by 100 canvas, hue 90 at saturation 50 has theta 0 and lands on
    // (75, 50).
    const double theta = (hue - 90) * std::numbers::pi / 180;
    return {c.x() + std::cos(theta) * t * r, c.y() + t * r * std::sin(theta)};
}

// The inverse of hueSatToOffset. A point outside the disc keeps its direction and gets saturation
// 100, so a drag may leave the disc and still steer the hue. The centre has no direction and gives
// 0 for both.
HueSatResult ColorWheelMath::polarToHueSat(QPointF p, QSizeF size) {
    const QPointF c(size.width() / 2, size.height() / 2);
    const double r = std::min(size.width() / 2, size.height() / 2);
    const double dx = p.x() - c.x();
    const double dy = p.y() - c.y();
    const double d = std::sqrt(dx * dx + dy * dy);
    const double saturation = r > 0 ? std::clamp(d / r * 100, 0.0, 100.0) : 0.0;
    if (d < 0.0001) return {0, 0};
    // atan2 plus 90 runs from -90 to 270, and the upper left quarter is the negative part: -135 +
    // 90 = -45, which wraps to 315.
    return {wrapHue(std::atan2(dy, dx) * 180 / std::numbers::pi + 90), saturation};
}

// ---- painting ----

namespace {

// The disc of radius r drawn about (r, r): hues, shading, crosshair and rim.
void paintDisc(QPainter& p, QPointF c, double r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Qt's conical gradient starts at three o'clock and runs counter-clockwise: started at the top,
    // with the hues in reverse, each lies clockwise from the top where hueSatToOffset puts it.
    QConicalGradient sweep(c, 90);
    constexpr QRgb kHues[] = {0xFFFF0000, 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF, 0xFF0000FF, 0xFFFF00FF, 0xFFFF0000};
    constexpr int kStops = int(std::size(kHues)) - 1;
    // Red stands at both ends so that the sweep closes without a seam. Yellow, i = 1, goes to 1 -
    // 1/6, about 0.833: 300 degrees counter-clockwise from the top, which is 60 clockwise.
    for (int i = 0; i <= kStops; ++i) sweep.setColorAt(1.0 - double(i) / kStops, toColor(kHues[i]));
    p.setBrush(sweep);
    p.drawEllipse(c, r, r);

    // The shade fades to clear at the rim, so the hues show in full where saturation is 100 and
    // weaken towards the centre.
    QRadialGradient shade(c, r);
    shade.setColorAt(0, toColor(vorn::kWheelShade));
    shade.setColorAt(0.4, wheelWithOpacity(vorn::kWheelShade, vorn::kWheelShadeMidOpacity));
    shade.setColorAt(1, wheelWithOpacity(vorn::kWheelShade, 0));
    p.setBrush(shade);
    p.drawEllipse(c, r, r);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(wheelWithOpacity(vorn::color::white, vorn::kWheelCrosshairOpacity), 1));
    p.drawLine(QPointF(c.x() - kCrosshairHalf, c.y()), QPointF(c.x() + kCrosshairHalf, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - kCrosshairHalf), QPointF(c.x(), c.y() + kCrosshairHalf));

    p.setPen(QPen(toColor(vorn::kWheelRim), kRimWidth));
    // The radius is reduced by half the pen's width, so the stroke's outer edge meets r and is not
    // cut off by the image's border.
    p.drawEllipse(c, r - kRimWidth / 2, r - kRimWidth / 2);
}

// The gradients cost a few milliseconds a disc: each size is drawn once, at the screen's pixel
// ratio, and kept (the panel shows a handful of sizes).
const QImage& discImage(double r, qreal dpr) {
    struct Entry {
        double r;
        qreal dpr;
        QImage image;
    };
    // The function returns a reference into this vector. A later call for another size may erase
    // or move the entries, so the image has to be used before the next call.
    static std::vector<Entry> cache;
    for (const Entry& e : cache)
        if (e.r == r && e.dpr == dpr) return e.image;
    // When full, the entry added first is dropped, however recently it was used.
    constexpr std::size_t kKept = 8;
    if (cache.size() == kKept) cache.erase(cache.begin());
    // Pixels, rounded up: a radius of 43 at a ratio of 1.5 takes 129.
    const int side = int(std::ceil(2 * r * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // With the ratio set, the painter below works in logical units, so paintDisc can use r
    // unscaled.
    image.setDevicePixelRatio(dpr);
    {
        // The inner block ends the painter before the image is moved into the cache.
        QPainter p(&image);
        paintDisc(p, QPointF(r, r), r);
    }
    cache.push_back({r, dpr, std::move(image)});
    return cache.back().image;
}

}  // namespace

void ColorWheelPainter::paint(QPainter& p, QSizeF size) const {
    const QPointF c(size.width() / 2, size.height() / 2);
    const double r = std::min(size.width() / 2, size.height() / 2);
    // An empty canvas has no disc to draw and would ask discImage for an image without pixels.
    if (r <= 0) return;
    p.save();
    const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
    p.drawImage(QPointF(c.x() - r, c.y() - r), discImage(r, dpr));
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF at = ColorWheelMath::hueSatToOffset(size, hue, saturation);
    p.setPen(Qt::NoPen);
    // The marker is built from the back: halo, then ring, then dot, each painted over the one
    // before.
    if (dragging || hovering) {
        p.setBrush(wheelWithOpacity(vorn::color::white, vorn::kWheelHaloOpacity));
        p.drawEllipse(at, kWheelHaloRadius, kWheelHaloRadius);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(toColor(vorn::color::white), kWheelRingWidth));
    p.drawEllipse(at, kWheelRingRadius, kWheelRingRadius);
    p.setPen(Qt::NoPen);
    const QColor dot = saturation <= kGreyDotBelow
                           ? wheelWithOpacity(vorn::color::white, vorn::kWheelGreyDotOpacity)
                           : QColor::fromHsvF(float(wrapHue(hue) / 360), float(std::clamp(saturation / 100, 0.0, 1.0)), 1);
    p.setBrush(dot);
    p.drawEllipse(at, kWheelDotRadius, kWheelDotRadius);
    p.restore();
}

// ---- the control ----

ColorWheel::ColorWheel(const QString& label, QWidget* parent) : QWidget(parent), label_(label), clock_(wallClock) {
    // The initialiser of a static local runs once, with the first wheel made, so further wheels do
    // not install the factory again.
    static const bool registered = [] {
        QAccessible::installFactory(wheelAccessible);
        return true;
    }();
    (void)registered;
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held, or the hover look would not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!label.isEmpty()) {
        labelWidget_ = new VornLabel(label, vorn::textFont(vorn::font::captionBold), &VornuiTheme::foreground, this);
        labelWidget_->setAlignment(Qt::AlignCenter);
        // The pointer over the label is over the wheel, off its disc.
        labelWidget_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Comes after the label is made, because sizeHint adds the label's height.
    setFixedHeight(sizeHint().height());
    keyCommit_.setSingleShot(true);
    keyCommit_.setInterval(kKeyCommitMs);
    connect(&keyCommit_, &QTimer::timeout, this, &ColorWheel::endKeyGesture);
}

int ColorWheel::labelHeight() const { return labelWidget_ ? labelWidget_->sizeHint().height() + kLabelGap : 0; }

QSize ColorWheel::sizeHint() const {
    const int side = int(std::ceil(size_));
    return {side, side + labelHeight()};
}

// Narrow, the disc shrinks to the width it is given.
QSize ColorWheel::minimumSizeHint() const { return {0, sizeHint().height()}; }

// The largest square that fits under the label, centred across the width. At 200 by 100 with 20
// taken by the label, the side is 80 and the left edge 60. Painting and pointer handling both use
// it, so the marker stays where the pointer put it. Less height than the label needs gives a side
// of 0.
QRectF ColorWheel::canvasRect() const {
    const int top = labelHeight();
    const double side = std::max(0, std::min(width(), height() - top));
    return {(width() - side) / 2, double(top), side, side};
}

void ColorWheel::setWheelSize(double size) {
    if (size == size_) return;
    size_ = size;
    setFixedHeight(sizeHint().height());
    updateGeometry();
    update();
}

// Shows a value without emitting changed, so values set from outside do not come back as the
// user's edits. move is the variant that emits.
void ColorWheel::setHueSat(double hue, double saturation) {
    if (hue == hue_ && saturation == saturation_) return;
    hue_ = hue;
    saturation_ = saturation;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent e(this, valueText());
        QAccessible::updateAccessibility(&e);
    }
}

QString ColorWheel::valueText() const {
    return QStringLiteral("Hue %1°, Saturation %2%").arg(formatFixed(hue_, 0), formatFixed(saturation_, 0));
}

void ColorWheel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF canvas = canvasRect();
    p.translate(canvas.topLeft());
    // Without an image to act on the wheel fades as the other controls do.
    if (!isEnabled()) p.setOpacity(vorn::kDisabledOpacity);
    ColorWheelPainter{hue_, saturation_, hovering_, dragging_}.paint(p, canvas.size());
    if (hasFocus() && focusVisible_) {
        // The keyboard's focus shows as the rim in the ring colour.
        const double r = canvas.width() / 2;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toColor(VornuiTheme::of(this).ring), kRimWidth));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(r, r), r - kRimWidth / 2, r - kRimWidth / 2);
    }
}

void ColorWheel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (labelWidget_) labelWidget_->setGeometry(0, 0, width(), labelWidget_->sizeHint().height());
}

void ColorWheel::move(double hue, double saturation) {
    setHueSat(hue, saturation);
    emit changed(hue, saturation);
}

void ColorWheel::updateFromPosition(QPointF widgetPoint, bool commit) {
    const QRectF canvas = canvasRect();
    const HueSatResult v = ColorWheelMath::polarToHueSat(widgetPoint - canvas.topLeft(), canvas.size());
    // The wheel shows the value at once, so that a release right after reads what was sent.
    move(v.hue, v.saturation);
    // A tap passes true and so previews and commits in one go; the moves of a drag pass false and
    // leave the commit to the release.
    if (commit) emit changeEnded(v.hue, v.saturation);
}

void ColorWheel::setHovering(bool on) {
    if (on == hovering_) return;
    hovering_ = on;
    if (on) setCursor(Qt::CrossCursor);
    else unsetCursor();
    update();
}

void ColorWheel::mousePressEvent(QMouseEvent* event) {
    // The test is against the square and not the disc, so a press in a corner counts and reads as
    // a point beyond the rim.
    if (event->button() != Qt::LeftButton || !canvasRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Cleared by hand because a wheel that already has the focus gets no new focus event. The
    // pending key change is then committed first, so it stays separate from what the mouse does.
    // The press itself changes no value.
    focusVisible_ = false;
    setFocus(Qt::MouseFocusReason);
    endKeyGesture();
    pressed_ = true;
    pressAt_ = event->position();
    event->accept();
}

void ColorWheel::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    // A held button keeps the hover look even when the pointer has left the canvas.
    setHovering(pressed_ || canvasRect().contains(at));
    if (!pressed_) return;
    if (!dragging_) {
        // Until the pointer is kDragSlop away from the press, the gesture can still end as a tap.
        // Once past it, dragging_ stays set, so going back to the start does not turn the drag
        // into a tap.
        if (QLineF(pressAt_, at).length() < kDragSlop) return;
        dragging_ = true;
        update();
    }
    updateFromPosition(at, false);
}

void ColorWheel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    setHovering(canvasRect().contains(event->position()));
    if (dragging_) {
        dragging_ = false;
        update();
        // The value the wheel shows, passed once through the geometry (no hue without saturation).
        const QRectF canvas = canvasRect();
        const HueSatResult v = ColorWheelMath::polarToHueSat(
            ColorWheelMath::hueSatToOffset(canvas.size(), hue_, saturation_), canvas.size());
        emit changeEnded(v.hue, v.saturation);
        return;
    }
    handleTapUp(event->position());
}

// The first tap sets and commits a value; a second one sooner than kResetTapGap asks for a reset
// instead and sets nothing. Forgetting the time then makes a third tap the start of a new pair.
void ColorWheel::handleTapUp(QPointF widgetPoint) {
    const std::chrono::milliseconds now = clock_();
    if (!lastTapTime_ || now - *lastTapTime_ >= kResetTapGap) {
        lastTapTime_ = now;
        updateFromPosition(widgetPoint, true);
        return;
    }
    lastTapTime_.reset();
    emit resetRequested();
}

void ColorWheel::leaveEvent(QEvent* event) {
    if (!pressed_) setHovering(false);
    QWidget::leaveEvent(event);
}

void ColorWheel::keyPressEvent(QKeyEvent* event) {
    // Keys are passed on while the mouse has hold of the wheel, so the two kinds of gesture do not
    // mix.
    if (dragging_ || pressed_) {
        QWidget::keyPressEvent(event);
        return;
    }
    double hue = hue_;
    double saturation = saturation_;
    switch (event->key()) {
    // Rounding first brings a value left by the mouse onto whole numbers: from 42.6, Right gives
    // 44. Hue wraps, so Left from 0 gives 359, while saturation stops at 0 and 100.
    case Qt::Key_Left: hue = wrapHue(std::round(hue_) - 1); break;
    case Qt::Key_Right: hue = wrapHue(std::round(hue_) + 1); break;
    case Qt::Key_Up: saturation = std::min(100.0, std::round(saturation_) + 1); break;
    case Qt::Key_Down: saturation = std::max(0.0, std::round(saturation_) - 1); break;
    case Qt::Key_PageUp: saturation = std::min(100.0, std::round(saturation_) + kPageStep); break;
    case Qt::Key_PageDown: saturation = std::max(0.0, std::round(saturation_) - kPageStep); break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // A held key resets once. The open key gesture is committed before the reset, and the tap
        // time is cleared so that the next click is not taken for a second tap.
        if (!event->isAutoRepeat()) {
            endKeyGesture();
            lastTapTime_.reset();
            emit resetRequested();
        }
        return;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
    // The start is noted at the first key of a run and kept through the repeats, for endKeyGesture
    // to compare with. Each key restarts the timer, so the commit waits for a pause or a release.
    if (!keyGesture_) keyStart_ = {hue_, saturation_};
    keyGesture_ = true;
    keyCommit_.start();
    if (hue != hue_ || saturation != saturation_) move(hue, saturation);
}

void ColorWheel::keyReleaseEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Auto-repeat also sends releases; skipping them keeps a held arrow from committing at
        // every step.
        if (!event->isAutoRepeat()) endKeyGesture();
        event->accept();
        return;
    default: QWidget::keyReleaseEvent(event);
    }
}

// Reached from the timer, a key release, loss of focus, a mouse press and the reset keys. The flag
// is cleared before the signal goes out, so a call that arrives during it returns at once and the
// change is sent once.
void ColorWheel::endKeyGesture() {
    keyCommit_.stop();
    if (!keyGesture_) return;
    keyGesture_ = false;
    // Keys pressed against the ends change nothing and commit nothing.
    if (hue_ != keyStart_.hue || saturation_ != keyStart_.saturation) emit changeEnded(hue_, saturation_);
}

void ColorWheel::focusInEvent(QFocusEvent* event) {
    focusVisible_ = event->reason() != Qt::MouseFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void ColorWheel::focusOutEvent(QFocusEvent* event) {
    endKeyGesture();
    update();
    QWidget::focusOutEvent(event);
}

// A wheel disabled in the middle of a gesture drops it. The flags are cleared directly, not
// through endKeyGesture, so no changeEnded follows for a control that no longer takes input.
void ColorWheel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        keyCommit_.stop();
        keyGesture_ = pressed_ = dragging_ = false;
        setHovering(false);
    }
    QWidget::changeEvent(event);
}

}  // namespace corlith::ui
