// MaskingPanel: the "Masking" section's content. Quick buttons start a selection: "Subject",
// "Background" and "Click Object" (which arms the viewport: while it is on, each click on the
// picture selects the object there), then six face and body parts. With more than one layer a
// row of chips picks the layer the card and sliders act on. The active layer's card shows its
// name, the overlay's eye toggle (also the key O), "Invert Mask" and "Delete Mask", and eight
// sliders that are the layer's local adjustment in the core. Without a layer a hint says how to
// make one. When the simple mask stood in for a missing AI model, one line says so and where the
// model files go. Everything shown comes from the editor state; the panel keeps nothing itself.
#pragma once

#include <QWidget>

#include <span>
#include <vector>

class QPushButton;
class QTabBar;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class VornIconButton;
class VornLabel;
class VornSlider;

struct MaskSliderSpec {
    const char* label;  // shown at the row's left
    const char* key;    // the layer's value it sets
    double min;
    double max;
};

// The eight local sliders in their order.
std::span<const MaskSliderSpec> maskSliders();
// "+" for 0 and above, then the value with one decimal ("+0.0", "+12.5", "-3.2").
QString formatMaskValue(double v);
// The folder the AI model files are looked for in first, with the home folder written "~".
QString modelFolderText();

class MaskSliderRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 70;
    static constexpr int kValueWidth = 32;

    MaskSliderRow(services::EditorState& editor, const MaskSliderSpec& spec, QWidget* parent = nullptr);

    const MaskSliderSpec& spec() const { return spec_; }
    VornSlider* slider() const { return slider_; }
    VornLabel* valueText() const { return value_; }
    // Shows the value (the slider clamps it; the read-out does not).
    void showValue(double v);

private:
    services::EditorState& editor_;
    MaskSliderSpec spec_;
    VornSlider* slider_;
    VornLabel* value_;
};

class MaskingPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kIconButtonBox = 24;

    explicit MaskingPanel(services::EditorState& editor, QWidget* parent = nullptr);
    ~MaskingPanel() override;

    // A quick button by its key ("masking_select_subject"), or null.
    QPushButton* quickButton(const QString& key) const;
    QPushButton* objectButton() const { return object_; }
    QTabBar* layerChips() const { return chips_; }
    QWidget* layerCard() const { return card_; }
    VornLabel* layerTitle() const { return title_; }
    VornIconButton* overlayButton() const { return overlay_; }
    VornIconButton* invertButton() const { return invert_; }
    VornIconButton* deleteButton() const { return delete_; }
    VornLabel* hint() const { return hint_; }
    VornLabel* modelNote() const { return note_; }
    const std::vector<MaskSliderRow*>& rows() const { return rows_; }
    MaskSliderRow* row(const QString& key) const;

private:
    void syncLayers();
    void syncTool();

    services::EditorState& editor_;
    std::vector<QPushButton*> quick_;
    QPushButton* object_ = nullptr;
    QTabBar* chips_;
    QWidget* card_;
    VornLabel* layerIcon_;
    VornLabel* title_;
    VornIconButton* overlay_;
    VornIconButton* invert_;
    VornIconButton* delete_;
    QWidget* sliders_;
    std::vector<MaskSliderRow*> rows_;
    VornLabel* hint_;
    VornLabel* note_;
    bool syncing_ = false;
};

}  // namespace corlith::ui
