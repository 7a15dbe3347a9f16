/*
 * Ties a label, a slider, a number field and a reset icon to one parameter of the editor state.
 * Slider signals and step keys open a gesture, preview through live and close through endGesture,
 * which commits once if the state's value has moved. That path does not write value_; the new
 * value comes back through syncFromState, which has to be called when the state changes. Mouse,
 * key and focus events arrive through eventFilter, and a pending key gesture is ended before a
 * left press on the slider, a reset or a loss of focus is acted on.
 */
#include "ui/develop/param_slider.hpp"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "services/editor_state.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kParamResetGlyphSize = 12;
constexpr int kResetBox = 20;

}  // namespace

ParamSlider::ParamSlider(services::EditorState& editor, const ParamSpec& spec, QWidget* parent)
    : QWidget(parent), editor_(editor), spec_(spec), id_(spec.idText()) {
    const QString name = spec_.labelText();
    setObjectName(QStringLiteral("param_row_") + id_);

    label_ = new VornLabel(name, vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    label_->setFixedWidth(kLabelWidth);
    label_->installEventFilter(this);

    slider_ = new VornSlider(this);
    slider_->setObjectName(QStringLiteral("slider_") + name.toLower());
    slider_->setAccessibleName(name);
    slider_->setRange(spec_.min, spec_.max);
    // A drag moves the value on the row's steps, so that the mouse can set each of them.
    slider_->setDivisions(int(std::lround((spec_.max - spec_.min) / spec_.step)));
    slider_->installEventFilter(this);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("param_input_") + id_);
    field_->setAccessibleName(name + QStringLiteral(" value"));
    field_->setFixedWidth(kFieldWidth);
    field_->setFont(vorn::monoFont(vorn::font::figure));
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setFrame(false);
    field_->setTextMargins(0, 0, 0, 0);
    field_->installEventFilter(this);

    reset_ = new VornIconButton(glyph::kRotateCcw, QStringLiteral("Reset ") + name, this);
    reset_->setObjectName(QStringLiteral("param_reset_") + id_);
    reset_->setGlyphSize(kParamResetGlyphSize);
    reset_->setInsets(QMargins(4, 4, 4, 4));
    reset_->setMinimumBoxSize(QSize(kResetBox, kResetBox));
    reset_->installEventFilter(this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(label_);
    row->addWidget(slider_, 1);
    row->addWidget(field_);
    row->addWidget(reset_);

    connect(slider_, &VornSlider::changeStarted, this, [this] { beginGesture(); });
    connect(slider_, &VornSlider::changed, this, [this](double v) { live(v); });
    connect(slider_, &VornSlider::changeEnded, this, [this] { endGesture(); });
    keyCommit_.setSingleShot(true);
    keyCommit_.setInterval(kKeyCommitMs);
    connect(&keyCommit_, &QTimer::timeout, this, &ParamSlider::endKeyGesture);

    value_ = editor_.image().paramValue(id_);
    slider_->setValue(value_);
    showInField(value_);
}

QWidget* ParamSlider::label() const { return label_; }

void ParamSlider::syncFromState() {
    if (detached_) return;
    const double v = editor_.image().paramValue(id_);
    if (v == value_) return;
    // Taken over even while the field is being edited, so that Escape or an unreadable entry falls
    // back to the state's present value and not to an older one.
    value_ = v;
    slider_->setValue(v);
    if (!editing_) showInField(v);
}

void ParamSlider::detach() {
    detached_ = true;
    keyCommit_.stop();
    // Without the filters, a focus loss during the teardown can no longer reach commitFromField
    // and start a commit.
    for (QObject* o : std::initializer_list<QObject*>{label_, slider_, field_, reset_}) o->removeEventFilter(this);
    disconnect(slider_, nullptr, this, nullptr);
}

void ParamSlider::showInField(double v) {
    // Remembered so that commitFromField can tell typed text from text the row itself put there.
    fieldShown_ = spec_.fieldText(v);
    if (field_->text() != fieldShown_) field_->setText(fieldShown_);
}

// ---- the gesture towards the state ----

void ParamSlider::beginGesture() {
    gesture_ = true;
    // Read before any preview, as previews change the state's value and endGesture needs the one
    // from before them.
    gestureStart_ = editor_.image().paramValue(id_);
    editor_.image().startParamGesture(id_);
}

void ParamSlider::live(double v) {
    editor_.image().applyTonePreview({{id_, v}}, QString::fromLatin1(spec_.liveLabel));
}

void ParamSlider::endGesture() {
    if (!gesture_) return;
    gesture_ = false;
    // The state already holds the last previewed value, so that is the value committed, and it
    // needs no copy in the row.
    const double v = editor_.image().paramValue(id_);
    // A tap on the value it already has, or a nudge against the end of the range, changes nothing.
    if (v == gestureStart_) return;
    async::detach(editor_.image().adjustTone({{id_, v}}, spec_.commitLabel(v)));
}

void ParamSlider::step(const QKeyEvent* event, bool onSlider) {
    const std::optional<double> target =
        VornSlider::keyTarget(event, editor_.image().paramValue(id_), spec_.step, spec_.min, spec_.max, onSlider);
    if (!target) return;
    // The first step key opens the gesture and the repeats join it, so a held key ends as one
    // commit.
    if (!keyGesture_) {
        keyGesture_ = true;
        beginGesture();
    }
    // Starting a running timer restarts it, so the commit waits for 500 ms without a further step.
    keyCommit_.start();
    if (*target != editor_.image().paramValue(id_)) live(*target);
    // syncFromState leaves the field alone during editing, so the stepped value is written here.
    // It also becomes fieldShown_, and leaving the field afterwards does not commit it again.
    showInField(*target);
}

void ParamSlider::endKeyGesture() {
    keyCommit_.stop();
    // The timer, a key release, a focus loss, a press and a reset can all lead here; whichever
    // comes first commits and the rest find nothing to do.
    if (!keyGesture_) return;
    keyGesture_ = false;
    endGesture();
}

void ParamSlider::commitFromField() {
    const QString text = field_->text();
    // Leaving or confirming a field whose text did not change commits nothing.
    if (text.trimmed() == fieldShown_) {
        if (text != fieldShown_) field_->setText(fieldShown_);
        return;
    }
    const std::optional<double> typed = spec_.parseField(text);
    if (!typed) {
        showInField(value_);
        return;
    }
    // On the Kelvin row with a -100 to 100 range, "12000K" reads as 150, is clamped to 100 and
    // shown as "10000K".
    const double v = std::clamp(*typed, spec_.min, spec_.max);
    showInField(v);
    const double before = editor_.image().paramValue(id_);
    if (v == before) return;
    async::detach(editor_.image().adjustTone({{id_, v}}, spec_.commitLabel(v)));
}

void ParamSlider::reset() {
    // Closes a pending key gesture first; otherwise its timer could fire after the reset has been
    // requested.
    endKeyGesture();
    // Lets syncFromState replace the field's text with the reset value.
    editing_ = false;
    async::detach(editor_.image().resetParam(id_));
}

// ---- events of the label, slider, field and reset icon ----

bool ParamSlider::onKey(QKeyEvent* event, bool press, bool onSlider) {
    // Home and End move the number field's cursor; on the slider they go to the ends.
    if (VornSlider::isStepKey(event, onSlider)) {
        if (press) {
            // During a mouse drag gesture_ is set without keyGesture_: step keys are then
            // swallowed, so that they do not mix with the drag.
            if (!gesture_ || keyGesture_) step(event, onSlider);
        } else if (!event->isAutoRepeat()) {
            endKeyGesture();
        }
        return true;
    }
    if (!press) return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        editing_ = false;
        showInField(value_);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commitFromField();
        editing_ = false;
        return true;
    default:
        return false;
    }
}

bool ParamSlider::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == slider_) {
        // Qt delivers the second press of a quick pair as a double-click event, so both types have
        // to feed the pair rule.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            slider_->setFocus(Qt::MouseFocusReason);
            // Must precede the slider's own handling of the press: beginGesture would overwrite
            // gestureStart_ while the key gesture is still open.
            endKeyGesture();
            // Event timestamps are in milliseconds and the rule counts microseconds.
            if (taps_.press(static_cast<long long>(e->timestamp()) * 1000, e->position())) {
                // The second press of the pair resets; it is not also a tap on the track.
                reset();
                return true;
            }
            return false;
        }
    } else if (watched == field_) {
        if (type == QEvent::MouseButtonPress && !editing_) {
            editing_ = true;
            editor_.image().startParamGesture(id_);
        } else if (type == QEvent::FocusIn) {
            editing_ = true;
        } else if (type == QEvent::FocusOut) {
            endKeyGesture();
            // The window going to the back keeps the field focused within it: typing goes on.
            const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
            if (editing_ && why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason) {
                commitFromField();
                editing_ = false;
            }
        }
    } else if (watched == label_ || watched == reset_) {
        if (type == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            reset();
            return true;
        }
        return false;
    }
    if (watched == slider_ && type == QEvent::FocusOut) endKeyGesture();
    // A true result from onKey stops the event here, so the slider or line edit does not also act
    // on a key the row has used.
    if ((watched == slider_ || watched == field_) && (type == QEvent::KeyPress || type == QEvent::KeyRelease))
        return onKey(static_cast<QKeyEvent*>(event), type == QEvent::KeyPress, watched == slider_);
    return QWidget::eventFilter(watched, event);
}

}  // namespace corlith::ui
