// The two bars that frame the editor while crop mode is on, both views of the screen's
// CropController that change it only through its operations.
//
// CropControlsBar (72 px, between the top bar and the main row): a first row of the quarter turns,
// the two flips (their icons in the accent while on), the straighten slider from -45 to 45 in steps
// of 0.1 degree and its read-out ("+12.5°", "-3.0°"; a quarter-turned angle beyond the slider's
// range shows at its end stop and in full in the read-out); a second row of 34 px, scrollable
// sideways, of the nine ratio chips, the one of the controller's ratio checked. A chip already
// checked fits the frame to its ratio again when tapped.
//
// CropConfirmBar (48 px, below the main row, a one-pixel line along its top): "Cancel" at the
// left and "Apply" at the right, which only ask: the screen applies or cancels.
#pragma once

#include <QWidget>

#include <array>

#include "ui/develop/crop_controller.hpp"

class QAbstractButton;
class QPushButton;
class QScrollArea;

namespace corlith::ui {

class VornIconButton;
class VornLabel;
class VornSlider;
class VornTextButton;

class CropControlsBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 72;
    static constexpr int kChipRowHeight = 34;
    static constexpr int kGlyphSize = 16;
    static constexpr double kMinAngle = -45, kMaxAngle = 45;
    static constexpr int kAngleDivisions = 900;

    // The read-out of an angle: "+" unless it is negative, the angle with one decimal, "°".
    static QString angleText(double degrees);

    explicit CropControlsBar(CropController& controller, QWidget* parent = nullptr);

    VornIconButton* rotateCcwButton() const { return rotateCcw_; }
    VornIconButton* rotateCwButton() const { return rotateCw_; }
    VornIconButton* flipHorizontalButton() const { return flipHorizontal_; }
    VornIconButton* flipVerticalButton() const { return flipVertical_; }
    VornSlider* angleSlider() const { return slider_; }
    VornLabel* angleReadout() const { return readout_; }
    QPushButton* chip(CropRatio ratio) const;
    QScrollArea* chipRow() const { return chipRow_; }

    // Shows the controller's values (run on each of its notifications).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CropController& controller_;
    VornIconButton* rotateCcw_;
    VornIconButton* flipHorizontal_;
    VornIconButton* flipVertical_;
    VornSlider* slider_;
    VornLabel* readout_;
    VornIconButton* rotateCw_;
    QScrollArea* chipRow_;
    std::array<QPushButton*, kCropRatios.size()> chips_{};
};

class CropConfirmBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 48;

    explicit CropConfirmBar(QWidget* parent = nullptr);

    VornTextButton* cancelButton() const { return cancel_; }
    VornTextButton* applyButton() const { return apply_; }

signals:
    void cancelRequested();
    void applyRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VornTextButton* cancel_;
    VornTextButton* apply_;
};

}  // namespace corlith::ui
