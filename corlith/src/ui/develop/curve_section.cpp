/*
 * Binds the curve editor to the open image's tone curves. Edits leave through the editor's
 * callbacks for the image state, and the state's signals bring the curves back, through syncCurve
 * for one parameter or rebuild for all of them. The channel shown is kept in channel_ rather than
 * in the state, so rebuild hands it to the editor along with the points.
 */
#include "ui/develop/curve_section.hpp"

#include <QVBoxLayout>

#include "services/editor_state.hpp"
#include "ui/develop/curve_editor.hpp"

namespace corlith::ui {

ToneCurveSection::ToneCurveSection(services::EditorState& editorState, QWidget* parent)
    : QWidget(parent), state(editorState) {
    setObjectName(QStringLiteral("tone_curve_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    editor_ = new ToneCurveEditor(this);
    column->addWidget(editor_);

    // The actions reach only the state, never this section: an answer arriving after the panel is
    // gone has nothing here to touch.
    services::ImageState* image = &state.image();
    // The channel is stored before rebuild runs, since rebuild gives the editor whatever channel_
    // holds.
    editor_->onChannelChanged = [this](models::CurveChannel c) {
        channel_ = c;
        rebuild();
    };
    editor_->onPreview = [image](models::CurveChannel c, models::CurvePoints points) {
        image->applyToneCurvePreview(c, std::move(points));
    };
    editor_->onCommit = [image](models::CurveChannel c, models::CurvePoints points) {
        async::detach(image->commitToneCurve(c, std::move(points)));
    };
    editor_->onReset = [image](models::CurveChannel c) { async::detach(image->resetToneCurve(c)); };

    connect(image, &services::ImageState::paramChanged, this, &ToneCurveSection::syncCurve);
    connect(image, &services::ImageState::paramsChanged, this, &ToneCurveSection::rebuild);
    connect(image, &services::ImageState::imageChanged, this, &ToneCurveSection::rebuild);
    rebuild();
}

// An id that belongs to no curve matches no channel, so changes of other parameters leave the
// editor alone.
void ToneCurveSection::syncCurve(const QString& id) {
    for (models::CurveChannel c : models::kCurveChannels)
        if (models::curveParamId(c) == id) editor_->setPoints(c, state.image().toneCurve(c));
}

void ToneCurveSection::rebuild() {
    for (models::CurveChannel c : models::kCurveChannels) editor_->setPoints(c, state.image().toneCurve(c));
    editor_->setChannel(channel_);
    const bool image = state.image().hasImage();
    if (editor_->isEnabled() != image) editor_->setEnabled(image);
}

}  // namespace corlith::ui
