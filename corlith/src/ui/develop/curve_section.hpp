// ToneCurveSection: the "Tone Curve" section's content: a ToneCurveEditor bound to the open image.
// It starts on the master curve and keeps the channel shown while it lives; it gives the editor the
// four curves the image state mirrors and follows their changes (a drag's own previews, undo,
// another image); the editor's previews, commits and resets go to the state. Without an image it
// takes no input.
#pragma once

#include <QWidget>

#include "models/params.hpp"

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class ToneCurveEditor;

class ToneCurveSection : public QWidget {
    Q_OBJECT

public:
    explicit ToneCurveSection(services::EditorState& state, QWidget* parent = nullptr);

    ToneCurveEditor* editor() const { return editor_; }
    models::CurveChannel channel() const { return channel_; }

private:
    void rebuild();
    void syncCurve(const QString& id);

    services::EditorState& state;
    models::CurveChannel channel_ = models::CurveChannel::rgb;
    ToneCurveEditor* editor_;
};

}  // namespace corlith::ui
