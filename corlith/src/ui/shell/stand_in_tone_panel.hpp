// StandInTonePanel: the right sidebar's content until the develop tone panel takes its place. One
// exposure slider: dragging previews live, letting go commits one history entry; it follows the
// state's value (undo, redo, another image) and is disabled while no image is open.
#pragma once

#include <QWidget>

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class VornSlider;

class StandInTonePanel : public QWidget {
public:
    static constexpr double kExposureMin = -5;
    static constexpr double kExposureMax = 5;
    static constexpr int kExposureDivisions = 200;

    explicit StandInTonePanel(services::EditorState& editor, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    services::EditorState& editor_;
    VornSlider* exposure_;
};

}  // namespace corlith::ui
