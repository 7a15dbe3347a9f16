// StandInViewport: the centre of the editor until the develop viewport takes its place. It paints
// the state's preview fitted into its box on the background, shown as it is exported: the applied
// crop cut out of the frame, turned clockwise about its centre, then flipped.
#pragma once

#include <QRectF>
#include <QWidget>

#include "models/edit_commands.hpp"

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class StandInViewport : public QWidget {
public:
    explicit StandInViewport(services::EditorState& editor, QWidget* parent = nullptr);

    // Where the picture lies in the widget: the box that holds the turned crop, fitted and centred;
    // empty without a preview.
    QRectF pictureRect() const;
    int repaintsAsked() const { return repaintsAsked_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    // The crop in the preview's pixels.
    QRectF cropSource() const;

    services::EditorState& editor_;
    qint64 shownImage_ = 0;
    models::CropState shownCrop_;
    int repaintsAsked_ = 0;
};

}  // namespace corlith::ui
