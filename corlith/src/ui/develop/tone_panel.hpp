// TonePanel: the right sidebar's "Tone & Color" panel: a header, a line, and a scrolling column of
// nine folding sections in a fixed order, only "Basic" open at first. "Basic" holds the twelve
// basic parameter rows, "Detail" sharpening and the two noise reductions; "Masking", the curve, HSL,
// grading and palette sections hold their own screens, "Histogram"
// and "Effects" say "Coming soon". A row follows its own value's changes, every row a change of
// all values or of the open image, each touching its widgets only when its value changed; the rows
// are disabled while no image is open.
#pragma once

#include <QWidget>

#include <vector>

class QScrollArea;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class ParamSlider;
class VornModuleSection;

class TonePanel : public QWidget {
    Q_OBJECT

public:
    explicit TonePanel(services::EditorState& editor, QWidget* parent = nullptr);
    ~TonePanel() override;

    const std::vector<VornModuleSection*>& sections() const { return sections_; }
    const std::vector<ParamSlider*>& rows() const { return rows_; }
    // The row of a parameter id, or null.
    ParamSlider* row(const QString& id) const;
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncFromState();
    void syncEnabled();

    services::EditorState& editor_;
    QScrollArea* scroll_;
    std::vector<VornModuleSection*> sections_;
    std::vector<ParamSlider*> rows_;
};

}  // namespace corlith::ui
