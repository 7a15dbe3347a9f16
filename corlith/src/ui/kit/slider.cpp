#include "ui/kit/slider.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace corlith::ui {

namespace {

constexpr double kTrackHeight = 3;
constexpr double kThumbSize = 18;
constexpr double kDotRadius = 5.5;
constexpr double kHaloRadius = 10;
constexpr double kHaloOpacity = 0.28;
constexpr double kHaloSigma = 5;
constexpr double kRingRadius = 8.5;
constexpr double kRingWidth = 2;
constexpr double kRingOpacity = 0.7;
constexpr double kOverlayRadius = 12;
// The track keeps room at both ends for the halo, which reaches three sigma past its radius.
constexpr double kTrackInset = 16;
constexpr int kHeight = 32;
constexpr double kUndividedStep = 0.05;

// The farthest any mark of the thumb reaches from its centre: the halo's blur.
constexpr double kThumbReach = kHaloRadius + 3 * kHaloSigma;
// A kept picture of the thumb serves centres within an eighth of a device pixel of its own.
constexpr int kThumbPhases = 8;

QColor withOpacity(QRgb c, double opacity) {
    QColor q = toColor(c);
    q.setAlphaF(float(q.alphaF() * opacity));
    return q;
}

// The overlay circle, the halo, the dot and the ring about `c`, each over what is under it.
void paintThumbMarks(QPainter& p, QPointF c, QRgb thumb, QRgb soft, double overlay, double h) {
    p.setPen(Qt::NoPen);
    if (overlay > 0) {
        p.setBrush(withOpacity(soft, overlay));
        p.drawEllipse(c, kOverlayRadius, kOverlayRadius);
    }
    if (h > 0) {
        // A disc of radius 10 under a normal blur of sigma 5: at distance d from the centre its
        // opacity is that of a blurred edge 10 - d away.
        QRadialGradient halo(c, kThumbReach);
        constexpr int kStops = 16;
        for (int i = 0; i <= kStops; ++i) {
            const double d = kThumbReach * i / kStops;
            const double coverage = 0.5 * std::erfc((d - kHaloRadius) / (kHaloSigma * std::sqrt(2.0)));
            halo.setColorAt(double(i) / kStops, withOpacity(thumb, kHaloOpacity * coverage * h));
        }
        p.setBrush(halo);
        p.drawEllipse(c, kThumbReach, kThumbReach);
    }
    p.setBrush(toColor(thumb));
    p.drawEllipse(c, kDotRadius, kDotRadius);
    if (h > 0) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withOpacity(thumb, kRingOpacity * h), kRingWidth));
        p.drawEllipse(c, kRingRadius, kRingRadius);
    }
}

// The slider as assistive technology reads it: a slider with its value and range, which a value
// set from there moves as the user would.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(VornSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(slider()->shownValue());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->shownValue(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValueAsUser(value.toDouble()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->keyStep(); }

private:
    VornSlider* slider() const { return static_cast<VornSlider*>(widget()); }
};

QAccessibleInterface* sliderAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("corlith::ui::VornSlider") && object && object->isWidgetType())
        return new SliderAccessible(static_cast<VornSlider*>(object));
    return nullptr;
}

}  // namespace

VornSlider::VornSlider(QWidget* parent) : QWidget(parent), hover_(this, 0), overlay_(this, 0) {
    static const bool registered = [] {
        QAccessible::installFactory(sliderAccessible);
        return true;
    }();
    (void)registered;
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    keyGestureEnd_.setSingleShot(true);
    keyGestureEnd_.setInterval(kKeyGestureEndMs);
    connect(&keyGestureEnd_, &QTimer::timeout, this, &VornSlider::endKeyGesture);
}

QSize VornSlider::sizeHint() const { return {160, kHeight}; }
QSize VornSlider::minimumSizeHint() const { return {int(2 * kTrackInset) + 16, kHeight}; }

double VornSlider::shownValue() const { return max_ > min_ ? std::clamp(value_, min_, max_) : min_; }

void VornSlider::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    update();
}

void VornSlider::setRange(double min, double max) {
    min_ = min;
    max_ = max;
    update();
}

void VornSlider::setDivisions(std::optional<int> divisions) {
    divisions_ = divisions && *divisions > 0 ? divisions : std::nullopt;
    update();
}

double VornSlider::keyStep() const { return (max_ - min_) * (divisions_ ? 1.0 / *divisions_ : kUndividedStep); }

double VornSlider::dragPerPixel() const {
    const double span = trackRight() - trackLeft();
    const double range = std::max(0.0, max_ - min_);
    const double perPixel = span > 0 ? range / span : range;
    return divisions_ ? std::min(perPixel, range / *divisions_) : perPixel;
}

bool VornSlider::isStepKey(const QKeyEvent* e, bool ends) {
    if (e->modifiers() & ~Qt::KeypadModifier) return false;
    switch (e->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    case Qt::Key_Home:
    case Qt::Key_End:
        return ends;
    default:
        return false;
    }
}

std::optional<double> VornSlider::keyTarget(const QKeyEvent* e, double value, double step, double min, double max,
                                            bool ends) {
    if (!isStepKey(e, ends)) return std::nullopt;
    double v = value;
    switch (e->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        v = value + step;
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        v = value - step;
        break;
    case Qt::Key_PageUp:
        v = value + kPageSteps * step;
        break;
    case Qt::Key_PageDown:
        v = value - kPageSteps * step;
        break;
    case Qt::Key_Home:
        v = min;
        break;
    case Qt::Key_End:
        v = max;
        break;
    }
    return std::clamp(v, min, std::max(min, max));
}

double VornSlider::trackLeft() const { return kTrackInset; }
double VornSlider::trackRight() const { return std::max(trackLeft(), width() - kTrackInset); }

QPointF VornSlider::thumbCenter() const {
    const double t = max_ > min_ ? (shownValue() - min_) / (max_ - min_) : 0.0;
    return {trackLeft() + t * (trackRight() - trackLeft()), height() / 2.0};
}

double VornSlider::quantised(double v) const {
    v = std::clamp(v, min_, max_);
    if (!divisions_ || max_ <= min_) return v;
    const double step = (max_ - min_) / *divisions_;
    return min_ + std::round((v - min_) / step) * step;
}

double VornSlider::valueAt(double x) const {
    const double span = trackRight() - trackLeft();
    const double t = span > 0 ? std::clamp((x - trackLeft()) / span, 0.0, 1.0) : 0.0;
    return quantised(min_ + t * (max_ - min_));
}

// A new value from the user: reported only when it differs from the one the slider has.
void VornSlider::moveTo(double v) {
    if (v == value_) return;
    value_ = v;
    update();
    emit changed(v);
    QAccessibleValueChangeEvent event(this, v);
    QAccessible::updateAccessibility(&event);
}

void VornSlider::setValueAsUser(double value) {
    if (!isEnabled() || dragging_ || !std::isfinite(value)) return;
    endKeyGesture();
    emit changeStarted(value_);
    moveTo(quantised(std::clamp(value, min_, max_)));
    emit changeEnded(value_);
}

void VornSlider::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    const bool enabled = isEnabled();
    const QRgb active = enabled ? theme.accent : theme.mutedForeground;
    const QRgb inactive = theme.borderStrong;
    const QRgb thumb = active;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(enabled ? 1.0 : vorn::kDisabledOpacity);
    const QPointF c = thumbCenter();
    const double top = height() / 2.0 - kTrackHeight / 2;
    const double r = kTrackHeight / 2;
    p.setPen(Qt::NoPen);
    // The whole track, then its active part up to the thumb's centre (the thumb covers the join).
    p.setBrush(toColor(inactive));
    p.drawRoundedRect(QRectF(trackLeft() - r, top, trackRight() - trackLeft() + 2 * r, kTrackHeight), r, r);
    p.setBrush(toColor(active));
    p.drawRoundedRect(QRectF(trackLeft() - r, top, c.x() - trackLeft() + r, kTrackHeight), r, r);

    // Antialiased discs, the halo's gradient above all, cost a drag's every move more than the
    // rest of its paint: the marks are drawn once for where the thumb sits and kept.
    if (!paintThumbFromCache(p, c, thumb, theme.accentSoft, overlay_.value(), hover_.value()))
        paintThumbMarks(p, c, thumb, theme.accentSoft, overlay_.value(), hover_.value());
}

bool VornSlider::paintThumbFromCache(QPainter& p, QPointF centre, QRgb thumb, QRgb soft, double overlay, double hover) {
    // The dot alone is cheap: nothing is kept for a thumb that is not hovered or held.
    if (overlay <= 0 && hover <= 0) {
        thumbLook_ = {};
        thumbPictures_.clear();
        return false;
    }
    const QTransform toDevice = p.deviceTransform();
    if (p.opacity() != 1.0 || toDevice.type() > QTransform::TxScale || toDevice.m11() <= 0 || toDevice.m22() <= 0)
        return false;
    const ThumbLook look{thumb, soft, overlay, hover, toDevice.m11(), toDevice.m22()};
    if (!(look == thumbLook_)) {
        thumbLook_ = look;
        thumbPictures_.clear();
    }
    const QPointF at = toDevice.map(centre);
    const QPoint whole(int(std::floor(at.x())), int(std::floor(at.y())));
    const int phaseX = int(std::lround((at.x() - whole.x()) * kThumbPhases));
    const int phaseY = int(std::lround((at.y() - whole.y()) * kThumbPhases));
    // Room for the reach at this scale and a pixel of antialiasing on each side.
    const QPoint half(int(std::ceil(kThumbReach * look.scaleX)) + 2, int(std::ceil(kThumbReach * look.scaleY)) + 2);
    auto kept = std::find_if(thumbPictures_.begin(), thumbPictures_.end(),
                             [&](const ThumbPicture& t) { return t.phaseX == phaseX && t.phaseY == phaseY; });
    if (kept == thumbPictures_.end()) {
        QImage image(2 * half.x() + 2, 2 * half.y() + 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter m(&image);
        m.setRenderHint(QPainter::Antialiasing);
        m.scale(look.scaleX, look.scaleY);
        const QPointF c((half.x() + double(phaseX) / kThumbPhases) / look.scaleX,
                        (half.y() + double(phaseY) / kThumbPhases) / look.scaleY);
        paintThumbMarks(m, c, thumb, soft, overlay, hover);
        m.end();
        thumbPictures_.push_back({phaseX, phaseY, std::move(image)});
        kept = thumbPictures_.end() - 1;
    }
    p.save();
    // The picture's pixels land on the device's own, one to one: a world transform that undoes
    // the rest of the painter's mapping.
    p.setTransform(toDevice.inverted() * p.worldTransform());
    p.drawImage(whole - half, kept->image);
    p.restore();
    return true;
}

void VornSlider::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    hover_.animateTo(isEnabled() ? 1 : 0);
    QWidget::enterEvent(event);
}

void VornSlider::leaveEvent(QEvent* event) {
    hovered_ = false;
    hover_.animateTo(0);
    QWidget::leaveEvent(event);
}

void VornSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return QWidget::mousePressEvent(event);
    focus_.pointerPressed();
    endKeyGesture();
    dragging_ = true;
    overlay_.animateTo(1);
    emit changeStarted(value_);
    const double x = event->position().x();
    // The thumb is taken where it is, so that a fine drag starts from the value it shows.
    const bool onThumb = std::abs(x - thumbCenter().x()) <= kThumbSize / 2;
    dragRaw_ = onThumb ? shownValue() : valueAt(x);
    dragX_ = x;
    moveTo(onThumb ? value_ : dragRaw_);
}

void VornSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) dragTo(event);
}

// The pointer's travel since the last move, at the drag's scale: the value follows however far the
// pointer goes past an end, and comes back as it returns.
void VornSlider::dragTo(const QMouseEvent* event) {
    const double x = event->position().x();
    const double scale = event->modifiers() & Qt::ShiftModifier ? dragPerPixel() / kFineDrag : dragPerPixel();
    dragRaw_ += (x - dragX_) * scale;
    dragX_ = x;
    moveTo(quantised(dragRaw_));
}

void VornSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    overlay_.animateTo(focus_.ringVisible() ? 1 : 0);
    emit changeEnded(value_);
}

void VornSlider::keyPressEvent(QKeyEvent* event) {
    const std::optional<double> target = keyTarget(event, shownValue(), keyStep(), min_, max_);
    if (!target || dragging_) return QWidget::keyPressEvent(event);
    if (!keyGesture_) {
        keyGesture_ = true;
        emit changeStarted(value_);
    }
    keyGestureEnd_.start();
    moveTo(quantised(*target));
}

void VornSlider::keyReleaseEvent(QKeyEvent* event) {
    if (keyGesture_ && !event->isAutoRepeat() && isStepKey(event)) endKeyGesture();
    QWidget::keyReleaseEvent(event);
}

void VornSlider::endKeyGesture() {
    keyGestureEnd_.stop();
    if (!keyGesture_) return;
    keyGesture_ = false;
    emit changeEnded(value_);
}

void VornSlider::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event->reason(), isEnabled());
    overlay_.animateTo(focus_.ringVisible() || dragging_ ? 1 : 0);
    QWidget::focusInEvent(event);
}

void VornSlider::focusOutEvent(QFocusEvent* event) {
    focus_.focusOut(event->reason());
    endKeyGesture();
    overlay_.animateTo(dragging_ ? 1 : 0);
    QWidget::focusOutEvent(event);
}

void VornSlider::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
        if (!isEnabled()) {
            endKeyGesture();
            if (dragging_) {
                dragging_ = false;
                emit changeEnded(value_);
            }
            hover_.animateTo(0);
            overlay_.animateTo(0);
        }
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace corlith::ui
