// HslSection: the "HSL" section's content: four tabs (Hue, Saturation, Luminance, All) over the
// rows of the eight colour ranges, one row per parameter: the range's dot, its name, a slider from
// -100 to 100 and the value ("+12"). A drag or a key gesture on a slider previews each value live
// and commits the last one as one history entry when it ends ("Orange Saturation +14"); a
// double-click on the name resets that parameter ("Reset hsl_orange_saturation"). The rows follow
// the state (undo, redo, another image) and take no input while no image is open.
#pragma once

#include <QWidget>

#include <vector>

#include "ui/develop/hsl_color_channel.hpp"

class QTabBar;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class VornLabel;
class VornSlider;

class HslRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDotSize = 8;
    static constexpr int kLabelWidth = 60;
    static constexpr int kValueWidth = 32;

    HslRow(services::EditorState& editor, HslColorChannel channel, HslDimension dimension, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    VornLabel* label() const { return label_; }
    VornSlider* slider() const { return slider_; }
    VornLabel* valueText() const { return value_; }
    // Takes the state's value when it differs from the shown one.
    void syncFromState();
    // From now on the row sends nothing to the state (its section is going away).
    void detach();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValue(double v);

    services::EditorState& editor_;
    QString id_;
    VornLabel* label_;
    VornSlider* slider_;
    VornLabel* value_;
    double shown_ = 0;
    bool shownOnce_ = false;
    double gestureStart_ = 0;
};

class HslSection : public QWidget {
    Q_OBJECT

public:
    explicit HslSection(services::EditorState& editor, QWidget* parent = nullptr);
    ~HslSection() override;

    QTabBar* tabs() const { return tabs_; }
    HslDimension dimension() const { return dimension_; }
    void setDimension(HslDimension d);
    const std::vector<HslRow*>& rows() const { return rows_; }
    HslRow* row(const QString& id) const;
    // The rows the chosen tab shows, in their order.
    std::vector<HslRow*> shownRows() const;
    // The group headings ("Hue", "Saturation", "Luminance"); only the tab All shows them.
    const std::vector<QWidget*>& headings() const { return headings_; }

private:
    void syncAll();

    services::EditorState& editor_;
    QTabBar* tabs_;
    HslDimension dimension_ = HslDimension::hue;
    std::vector<QWidget*> groups_;  // one per dimension: its heading and its eight rows
    std::vector<QWidget*> headings_;
    std::vector<HslRow*> rows_;
};

}  // namespace corlith::ui
