/*
 * Ties one exposure slider to the editor state in both directions: a drag opens a gesture, sends a
 * preview for each change and commits its last value, and the state's change signal comes back
 * through sync(), which refreshes the slider.
 */
#include "ui/shell/stand_in_tone_panel.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "services/editor_state.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/shell_widgets.hpp"

namespace corlith::ui {

namespace {
const QString kExposure = QStringLiteral("exposure");
}

StandInTonePanel::StandInTonePanel(services::EditorState& editor, QWidget* parent)
    : QWidget(parent), editor_(editor), exposure_(new VornSlider(this)) {
    setObjectName(QStringLiteral("tone_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* label = new TextLine(QStringLiteral("Exposure"), vorn::textFont(11, 500), &VornuiTheme::mutedForeground, this);
    exposure_->setObjectName(QStringLiteral("exposure_slider"));
    exposure_->setAccessibleName(QStringLiteral("Exposure"));
    exposure_->setRange(kExposureMin, kExposureMax);
    exposure_->setDivisions(kExposureDivisions);  // steps of 0.05
    column->addWidget(label);
    column->addWidget(exposure_);
    column->addStretch(1);

    connect(exposure_, &VornSlider::changeStarted, this, [this](double) { editor_.startParamGesture(kExposure); });
    connect(exposure_, &VornSlider::changed, this,
            [this](double v) { editor_.applyTonePreview({{kExposure, v}}, QStringLiteral("Exposure")); });
    // The handler does not wait for the commit; its outcome reaches the slider through sync().
    connect(exposure_, &VornSlider::changeEnded, this,
            [this](double v) { async::detach(editor_.adjustTone({{kExposure, v}}, QStringLiteral("Exposure"))); });
    connect(&editor_, &services::EditorState::changed, this, &StandInTonePanel::sync);
    // The signal reports later changes only, so the starting value is read here.
    sync();
}

void StandInTonePanel::sync() {
    const bool image = editor_.hasImage();
    // Done before the drag check, so losing the image disables the slider even in mid-drag.
    if (exposure_->isEnabled() != image) exposure_->setEnabled(image);
    // A drag owns the thumb; afterwards the state's value (which the commit put there) shows.
    if (exposure_->isDragging()) return;
    const double v = editor_.paramValue(kExposure);
    // Changes elsewhere in the state also arrive here; with the exposure unchanged, the slider is
    // left alone.
    if (exposure_->value() != v) exposure_->setValue(v);
}

void StandInTonePanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), toColor(VornuiTheme::of(this).surface));
}

}  // namespace corlith::ui
