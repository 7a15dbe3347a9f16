/*
 * Turns mouse and key input on a square canvas into edits of one channel's tone curve and reports
 * them through the owner's callbacks. The canvas sorts raw events into taps, drags, hovers and
 * keys; the editor holds the selection and the working copy they act on. After a state change
 * changed() makes the canvas take a new snapshot to draw. Stored lists change only in setPoints(),
 * so a committed edit stays visible only if the owner hands the new list back. Mouse drags and key
 * gestures share one working copy, so one ends before the other starts.
 */
#include "ui/develop/curve_editor.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

using models::CurveChannel;
using models::CurvePoint;
using models::CurvePoints;

constexpr int kDotSize = 7;
constexpr int kButtonPadX = 8;
constexpr int kButtonGap = 6;
constexpr int kButtonHeight = 24;
constexpr double kButtonFillOpacity = 0.18;
constexpr int kCurveRowSpacing = 4;
constexpr int kCurveResetGlyphSize = 12;

std::int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString number2(double v) { return QString::number(v, 'f', 2); }

// The canvas to assistive technology: its name, and the selected point (or the count) as its value.
class CanvasAccessible : public QAccessibleWidget {
public:
    CanvasAccessible(ToneCurveCanvas* canvas, ToneCurveEditor* editor)
        : QAccessibleWidget(canvas, QAccessible::Canvas), editor_(editor) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return editor_ ? editor_->accessibleValue() : QString();
        return QAccessibleWidget::text(t);
    }

private:
    QPointer<ToneCurveEditor> editor_;
};

// Qt offers objects of other classes here too; null leaves those to the other factories.
QAccessibleInterface* canvasAccessible(const QString&, QObject* object) {
    auto* canvas = qobject_cast<ToneCurveCanvas*>(object);
    if (canvas == nullptr) return nullptr;
    return new CanvasAccessible(canvas, qobject_cast<ToneCurveEditor*>(canvas->parentWidget()));
}

void installCanvasAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(canvasAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

// With 5 points the indices 1 to 3 are interior; a list of two or fewer has none. The size is cast
// before the subtraction because an unsigned 0 - 1 would wrap to a huge number.
bool isInterior(const CurvePoints& p, int i) { return i > 0 && i < int(p.size()) - 1; }

}  // namespace

// ---- the canvas ----

ToneCurveCanvas::ToneCurveCanvas(ToneCurveEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    // Before the name, whose change event makes and keeps the canvas's accessible interface.
    installCanvasAccessibility();
    setObjectName(QStringLiteral("tone_curve_canvas"));
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background, so painting has to cover the whole widget; the painter's
    // first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes a whole snapshot, so painting never reads the editor. An equal snapshot returns early,
// which lets callers ask for a refresh freely and spares both the repaint and the accessibility
// event.
void ToneCurveCanvas::refresh() {
    ToneCurvePainter next{editor_.channel(), editor_.currentPoints(), editor_.selectedIndex(), editor_.hoverIndex()};
    if (!next.shouldRepaint(painter_)) return;
    painter_ = std::move(next);
    update();
    QAccessibleValueChangeEvent event(this, editor_.accessibleValue());
    QAccessible::updateAccessibility(&event);
}

void ToneCurveCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    painter_.paint(p, size());
}

void ToneCurveCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Not every container asks for the height for a width (a folding section does not): the
    // canvas holds itself square to the width it is given.
    if (height() != width()) setFixedHeight(width());
}

// The press itself edits no point: the next moves or the release decide between drag and tap.
// Ending the key gesture first commits its edit and frees the working copy for a drag.
void ToneCurveCanvas::press(QPointF at) {
    setFocus(Qt::MouseFocusReason);
    editor_.endKeyGesture();
    pressed_ = true;
    panning_ = false;
    pressAt_ = at;
}

void ToneCurveCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    press(event->position());
}

void ToneCurveCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press like the first; the tap rule decides.
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    press(event->position());
}

void ToneCurveCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (!pressed_) {
        editor_.handleHover(at);
        return;
    }
    // Both axes are added up: with a start distance of 10, a move of 6 across and 4 down starts
    // the drag, 6 and 3 does not.
    if (!panning_) {
        // Within the slop the press may still be a tap; the drag starts where the press was.
        if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
        panning_ = true;
        editor_.handlePanStart(pressAt_);
    }
    editor_.handlePanUpdate(at);
}

void ToneCurveCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    if (panning_) {
        panning_ = false;
        editor_.handlePanEnd();
    } else {
        editor_.handleTap(event->position());
    }
    // Hover stood still during the press and leaving was ignored, so it is worked out anew from
    // where the button came up.
    if (rect().contains(event->position().toPoint())) editor_.handleHover(event->position());
    else editor_.handleHover(std::nullopt);
}

void ToneCurveCanvas::leaveEvent(QEvent* event) {
    if (!pressed_ && !detached_) editor_.handleHover(std::nullopt);
    QWidget::leaveEvent(event);
}

void ToneCurveCanvas::keyPressEvent(QKeyEvent* event) {
    if (!editor_.handleKey(event, true)) QWidget::keyPressEvent(event);
}

void ToneCurveCanvas::keyReleaseEvent(QKeyEvent* event) {
    if (!editor_.handleKey(event, false)) QWidget::keyReleaseEvent(event);
}

void ToneCurveCanvas::changeEvent(QEvent* event) {
    // Disabled mid-drag (the image closed), the canvas sees no release: the drag ends here, and
    // the curve shown is the state's again.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && !detached_) {
        pressed_ = false;
        panning_ = false;
        editor_.cancelGesture();
    }
    QWidget::changeEvent(event);
}

// With the focus gone, the release of a held arrow key goes elsewhere, so the gesture ends and
// commits here.
void ToneCurveCanvas::focusOutEvent(QFocusEvent* event) {
    if (!detached_) editor_.endKeyGesture();
    QWidget::focusOutEvent(event);
}

// ---- the channel buttons ----

CurveChannelButton::CurveChannelButton(CurveChannel channel, QWidget* parent) : QToolButton(parent), channel_(channel) {
    setText(models::curveLabel(channel));
    setAccessibleName(text());
    setObjectName(QStringLiteral("tone_curve_channel_") + text().toLower());
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFont(vorn::textFont(vorn::font::caption));
}

// Measured in the bold font of the checked state, so a button keeps its width when checked. A
// label 30 px wide gives 8 + 7 + 6 + 30 + 8 = 59 by 24.
QSize CurveChannelButton::sizeHint() const {
    QFont bold = vorn::textFont(vorn::font::captionBold);
    const int textWidth = QFontMetrics(bold).horizontalAdvance(text());
    return {kButtonPadX + kDotSize + kButtonGap + textWidth + kButtonPadX, kButtonHeight};
}

void CurveChannelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const VornuiTheme theme = VornuiTheme::of(this);
    const QColor color = curveChannelColor(channel_);
    const bool on = isChecked();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (on) {
        QColor fill = color;
        fill.setAlphaF(float(kButtonFillOpacity));
        p.setBrush(fill);
        p.setPen(QPen(color, 1));
        p.drawRoundedRect(box, vorn::kSmallRadius, vorn::kSmallRadius);
    } else if (underMouse()) {
        p.setBrush(toColor(theme.hover));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(box, vorn::kSmallRadius, vorn::kSmallRadius);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(toColor(theme.ring), 1));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), vorn::kSmallRadius, vorn::kSmallRadius);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double cy = height() / 2.0;
    p.drawEllipse(QPointF(kButtonPadX + kDotSize / 2.0, cy), kDotSize / 2.0, kDotSize / 2.0);
    p.setFont(on ? vorn::textFont(vorn::font::captionBold) : vorn::textFont(vorn::font::caption));
    p.setPen(toColor(on ? theme.foreground : theme.mutedForeground));
    const QRect text = rect().adjusted(kButtonPadX + kDotSize + kButtonGap, 0, 0, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, this->text());
}

// ---- the editor ----

ToneCurveEditor::ToneCurveEditor(QWidget* parent) : QWidget(parent), clock_(steadyMs) {
    setObjectName(QStringLiteral("tone_curve_editor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCurveRowSpacing * 2);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(kCurveRowSpacing);
    // The channel row scrolls sideways when the panel is narrower than its buttons.
    auto* strip = new QScrollArea(this);
    strip->setObjectName(QStringLiteral("tone_curve_channels"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(true);
    strip->setFixedHeight(kButtonHeight);
    strip->viewport()->setAutoFillBackground(false);
    auto* buttons = new QWidget(strip);
    buttons->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kCurveRowSpacing);
    for (CurveChannel c : models::kCurveChannels) {
        auto* b = new CurveChannelButton(c, buttons);
        // Stored by channel value, and each slot has to be filled before syncButtons() runs, which
        // uses the pointers unchecked.
        buttons_[std::size_t(c)] = b;
        row->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, c] {
            syncButtons();  // a click toggles the check; the shown channel decides it
            if (onChannelChanged) onChannelChanged(c);
        });
    }
    row->addStretch(1);
    strip->setWidget(buttons);
    top->addWidget(strip, 1);

    reset_ = new VornIconButton(glyph::kRotateCcw, QString(), this);
    reset_->setObjectName(QStringLiteral("tone_curve_reset_button"));
    reset_->setGlyphSize(kCurveResetGlyphSize);
    reset_->setInsets(QMargins(6, 6, 6, 6));
    reset_->setMinimumBoxSize(QSize(kResetBox, kResetBox));
    // Only tells the owner, as the channel buttons do: the curve and the channel change when it
    // calls setPoints() or setChannel().
    connect(reset_, &QToolButton::clicked, this, [this] {
        if (onReset) onReset(channel_);
    });
    top->addWidget(reset_);
    column->addLayout(top);

    canvas_ = new ToneCurveCanvas(*this, this);
    column->addWidget(canvas_);

    // Restarted by each arrow press on a selected point; commits a key gesture 500 ms after the
    // last one if no release has come.
    keyCommit_.setSingleShot(true);
    keyCommit_.setInterval(kKeyCommitMs);
    connect(&keyCommit_, &QTimer::timeout, this, &ToneCurveEditor::endKeyGesture);
    syncButtons();
    changed();
}

// The canvas is a child and is deleted after the editor's own members are gone, so events reaching
// it then must not call back.
ToneCurveEditor::~ToneCurveEditor() { canvas_->detach(); }

void ToneCurveEditor::setChannel(Channel channel) {
    if (channel == channel_) return;
    // A key gesture belongs to the channel it began on.
    endKeyGesture();
    // Drops a mouse drag uncommitted; moves still coming find no working copy and do nothing. Both
    // calls run before channel_ changes, because commit() sends the list under channel_.
    cancelGesture();
    channel_ = channel;
    // An index of the other channel's list means nothing on this one.
    selectedIndex_.reset();
    syncButtons();
    changed();
}

// While a gesture runs, the working copy is still shown, so an owner that answers previews with
// setPoints() does not disturb it. The list is stored as given and has to be in ascending x, since
// editing takes its first and last entries as the end points.
void ToneCurveEditor::setPoints(Channel channel, Points points) {
    pointsByChannel_[std::size_t(channel)] = std::move(points);
    if (channel == channel_) changed();
}

// Returns a copy, which callers edit freely. A channel whose list was set empty gives an empty
// list; the identity stands in only where none was set.
ToneCurveEditor::Points ToneCurveEditor::currentPoints() const {
    if (dragPoints_) return *dragPoints_;
    const auto& p = pointsByChannel_[std::size_t(channel_)];
    return p ? *p : models::identityCurve();
}

void ToneCurveEditor::syncButtons() {
    for (CurveChannelButton* b : buttons_) b->setChecked(b->channel() == channel_);
    const QString label = models::curveLabel(channel_);
    reset_->setTooltipText(QStringLiteral("Reset ") + label + QStringLiteral(" Curve"));
    if (canvas_) canvas_->setAccessibleName(label + QStringLiteral(" Curve"));
}

void ToneCurveEditor::changed() {
    if (canvas_) canvas_->refresh();
}

void ToneCurveEditor::select(std::optional<int> index) { selectedIndex_ = index; }

// Goes by index, not by nearness: of two points within reach the lower index wins. The radius is
// inclusive, so 24 px straight down hits, while 18 across and 16 down (24.08) misses.
std::optional<int> ToneCurveEditor::hitTestPoint(QPointF q) const {
    const Points pts = currentPoints();
    const QSizeF size = canvas_->size();
    for (int i = 0; i < int(pts.size()); ++i) {
        const QPointF d = curveToPixel(pts[std::size_t(i)], size) - q;
        if (std::hypot(d.x(), d.y()) <= kHitRadius) return i;
    }
    return std::nullopt;
}

QString ToneCurveEditor::accessibleValue() const {
    const Points pts = currentPoints();
    // The index can outlive its list when setPoints() gives a shorter one; the count is read out
    // then.
    if (selectedIndex_ && *selectedIndex_ >= 0 && *selectedIndex_ < int(pts.size())) {
        const CurvePoint& p = pts[std::size_t(*selectedIndex_)];
        return QStringLiteral("Point %1 of %2: input %3, output %4")
            .arg(*selectedIndex_ + 1)
            .arg(pts.size())
            .arg(number2(p.x), number2(p.y));
    }
    return QStringLiteral("%1 points").arg(pts.size());
}

void ToneCurveEditor::preview(const Points& points) {
    if (onPreview) onPreview(channel_, Points(points));
}

void ToneCurveEditor::commit(const Points& points) {
    if (onCommit) onCommit(channel_, Points(points));
}

void ToneCurveEditor::handleTap(QPointF q) {
    const std::int64_t now = clock_();
    const std::optional<int> hit = hitTestPoint(q);
    Points pts = currentPoints();
    // Both limits are exclusive: 349 ms counts and 350 does not, and a tap 15 across and 20 down
    // from the last is exactly 25 px away and starts anew.
    const bool secondTap = lastTapTime_ && now - *lastTapTime_ < kDoubleTapMs && lastTapPosition_ &&
                           std::hypot(lastTapPosition_->x() - q.x(), lastTapPosition_->y() - q.y()) < kDoubleTapDistance;
    if (secondTap && hit && isInterior(pts, *hit)) {
        pts.erase(pts.begin() + *hit);
        selectedIndex_.reset();
        hoverIndex_.reset();
        dragPoints_.reset();
        changed();
        preview(pts);
        commit(pts);
        lastTapTime_.reset();
        return;
    }
    lastTapTime_ = now;
    lastTapPosition_ = q;
    if (hit) {
        select(hit);
        changed();
        return;
    }
    const CurvePoint added = pixelToCurve(q, canvas_->size());
    pts.push_back(added);
    // A stable sort puts the new point, added at the end, after one of equal x. Adding 0.25 to 0,
    // 0.5 and 1 places it at index 1.
    std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    select(int(std::find(pts.begin(), pts.end(), added) - pts.begin()));
    dragPoints_.reset();
    changed();
    preview(pts);
    commit(pts);
}

void ToneCurveEditor::handlePanStart(QPointF q) {
    const std::optional<int> hit = hitTestPoint(q);
    dragPoints_ = currentPoints();
    if (hit) {
        dragIndex_ = hit;
        select(hit);
        changed();
        return;
    }
    const CurvePoint added = pixelToCurve(q, canvas_->size());
    dragPoints_->push_back(added);
    std::stable_sort(dragPoints_->begin(), dragPoints_->end(),
                     [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    dragIndex_ = int(std::find(dragPoints_->begin(), dragPoints_->end(), added) - dragPoints_->begin());
    select(dragIndex_);
    changed();
    preview(*dragPoints_);
}

// Needs an interior i, as both neighbours are read. Between 0.2 and 0.5 an x of 0.6 becomes 0.49;
// between 0.5 and 0.51 the limits cross and the result is 0.505. That case has to come first,
// because std::clamp is undefined when lo is above hi.
double ToneCurveEditor::keepBetween(const Points& p, std::size_t i, double x) {
    const double lo = p[i - 1].x + kMinGap;
    const double hi = p[i + 1].x - kMinGap;
    // Neighbours closer than two gaps leave no room: the point sits midway between them.
    if (lo > hi) return (p[i - 1].x + p[i + 1].x) / 2;
    return std::clamp(x, lo, hi);
}

void ToneCurveEditor::handlePanUpdate(QPointF q) {
    // Empty after a cancel or after the point was pulled off the canvas; the rest of the drag is
    // ignored.
    if (!dragIndex_ || !dragPoints_) return;
    Points& pts = *dragPoints_;
    const int i = *dragIndex_;
    if (i < 0 || i >= int(pts.size())) return;
    const double w = std::max(1, canvas_->width());
    const double h = std::max(1, canvas_->height());
    const double y = std::clamp(1 - q.y() / h, 0.0, 1.0);
    const int last = int(pts.size()) - 1;
    // End points are pinned to x 0 and 1, so the list keeps spanning the whole input range. They
    // are handled before the removal test and so cannot be pulled off.
    if (i == 0) {
        pts[0] = {0, y};
    } else if (i == last) {
        pts[std::size_t(last)] = {1, y};
    } else if (q.y() < -kRemoveDistance || q.y() > h + kRemoveDistance) {
        // Copied first, because pts refers into the working copy reset below. On a canvas 240
        // high, a y of -41 or 281 removes the point, while -40 only holds it at the top.
        Points rest = pts;
        rest.erase(rest.begin() + i);
        dragIndex_.reset();
        dragPoints_.reset();
        selectedIndex_.reset();
        // The pointer is far off the canvas; until it comes back nothing is under it.
        hoverIndex_.reset();
        changed();
        preview(rest);
        commit(rest);
        return;
    } else {
        // The gap keeps the point between its neighbours, so the order and dragIndex_ stay valid
        // without sorting.
        pts[std::size_t(i)] = {keepBetween(pts, std::size_t(i), q.x() / w), y};
    }
    changed();
    preview(pts);
}

void ToneCurveEditor::handlePanEnd() {
    // A point pulled off the canvas was committed as it went; committing the unchanged curve
    // again would merge into that entry and leave undo nothing to take back.
    if (!dragPoints_) {
        dragIndex_.reset();
        changed();
        return;
    }
    // The working copy goes before the commit, so a list the owner sets in reply is shown at once.
    const Points final = *dragPoints_;
    dragIndex_.reset();
    dragPoints_.reset();
    commit(final);
    changed();
}

void ToneCurveEditor::handleHover(std::optional<QPointF> q) {
    const std::optional<int> hit = q ? hitTestPoint(*q) : std::nullopt;
    if (hit == hoverIndex_) return;
    hoverIndex_ = hit;
    changed();
}

bool ToneCurveEditor::handleKey(QKeyEvent* event, bool press) {
    const int key = event->key();
    const bool move = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
    if (!press) {
        if (!move) return false;
        // A held key can send releases marked as repeats; ending there would commit at every
        // repeat.
        if (!event->isAutoRepeat()) endKeyGesture();
        return true;
    }
    const Points pts = currentPoints();
    const int n = int(pts.size());
    auto selectAt = [&](int index) {
        if (n == 0) return true;
        // The gesture's edit belongs to the point selected until now, so it is committed before
        // the selection moves. Going past either end stays there: index 4 of 4 points becomes 3.
        endKeyGesture();
        select(std::clamp(index, 0, n - 1));
        changed();
        return true;
    };
    const int sel = selectedIndex_ && *selectedIndex_ < n ? *selectedIndex_ : -1;
    switch (key) {
    case Qt::Key_PageDown: return selectAt(sel < 0 ? 0 : sel + 1);
    case Qt::Key_PageUp: return selectAt(sel < 0 ? n - 1 : sel - 1);
    case Qt::Key_Home: return selectAt(0);
    case Qt::Key_End: return selectAt(n - 1);
    case Qt::Key_Delete:
    case Qt::Key_Backspace: {
        if (sel < 0 || !isInterior(pts, sel)) return true;
        endKeyGesture();
        // Read again, since committing the key gesture may have made the owner set a new list.
        Points rest = currentPoints();
        rest.erase(rest.begin() + sel);
        selectedIndex_.reset();
        hoverIndex_.reset();
        changed();
        preview(rest);
        commit(rest);
        return true;
    }
    default: break;
    }
    if (!move) return false;
    if (sel < 0) return true;
    if (!keyGesture_) {
        // A drag by mouse owns the working copy; keys wait for it to end.
        if (dragPoints_) return true;
        keyGesture_ = true;
        keyStart_ = pts;
        dragPoints_ = pts;
        dragIndex_ = sel;
    }
    keyCommit_.start();
    const double step = (event->modifiers() & Qt::ShiftModifier) ? kFineKeyStep : kKeyStep;
    Points& work = *dragPoints_;
    CurvePoint& p = work[std::size_t(sel)];
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        p.y = std::clamp(p.y + (key == Qt::Key_Up ? step : -step), 0.0, 1.0);
    } else if (isInterior(work, sel)) {
        // Left and right do not move an end point, though the key is taken. At 0.2 with the next
        // point at 0.215, a step right stops at 0.205.
        p.x = keepBetween(work, std::size_t(sel), p.x + (key == Qt::Key_Right ? step : -step));
    }
    changed();
    preview(work);
    return true;
}

// Clears keyGesture_ as well, so no later timer, release or focus loss can commit the dropped
// edit. The owner is told nothing and the selection stays.
void ToneCurveEditor::cancelGesture() {
    keyCommit_.stop();
    keyGesture_ = false;
    if (!dragPoints_ && !dragIndex_) return;
    dragPoints_.reset();
    dragIndex_.reset();
    changed();
}

void ToneCurveEditor::endKeyGesture() {
    keyCommit_.stop();
    if (!keyGesture_) return;
    // Cleared before the commit, so a callback that leads back here cannot commit twice.
    keyGesture_ = false;
    // Keys against the edge of the square moved nothing: nothing to commit.
    if (dragPoints_ && *dragPoints_ == keyStart_) {
        dragIndex_.reset();
        dragPoints_.reset();
        changed();
        return;
    }
    handlePanEnd();
}

}  // namespace corlith::ui
