// The tone panel's "Grading" section: split-toning colours for the shadows, midtones, highlights
// and the whole picture, each a hue and a saturation picked on a ColorWheel, then a Blending and a
// Balance slider. Five mode tabs (3-Way, Shadows, Midtones, Highlights, Global) choose the view:
// three small wheels side by side, or one large wheel with its "Hue: 210°" / "Sat: 45%" read-out.
// ColorGradingSection shows values and reports what the user does; GradingSection binds it to the
// open image: every move previews live, the end of a gesture commits one history entry.
#pragma once

#include <QWidget>

#include <array>

class QLabel;
class QTabBar;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class ColorWheel;
class VornLabel;
class VornSlider;

enum class GradingZone { shadows, midtones, highlights, global };
enum class GradingMode { threeWay, shadows, midtones, highlights, global };

struct GradingZoneInfo {
    const char* label;
    const char* hueId;
    const char* saturationId;
};
const GradingZoneInfo& zoneInfo(GradingZone zone);
QString gradingModeLabel(GradingMode mode);
// The key of the mode's tab: "grading_mode_tab_" and the mode's name.
QString gradingModeKey(GradingMode mode);

struct GradingValues {
    double shadowsHue = 0, shadowsSat = 0, midtonesHue = 0, midtonesSat = 0, highlightsHue = 0, highlightsSat = 0,
           globalHue = 0, globalSat = 0, blending = 50, balance = 0;
};

// One row: the label (54 px; a double-click on it resets), a continuous slider from the minimum to
// 100, and the value with no decimals (32 px).
class GradingLinearSlider : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 54;
    static constexpr int kValueWidth = 32;
    static constexpr double kMax = 100;

    GradingLinearSlider(const QString& label, double min, QWidget* parent = nullptr);

    void setValue(double value);
    double value() const { return value_; }
    VornSlider* slider() const { return slider_; }
    QWidget* label() const;
    QLabel* valueLabel() const { return valueText_; }

signals:
    void changed(double value);
    void changeEnded(double value);
    void resetRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showValue(double value);

    VornLabel* label_;
    VornSlider* slider_;
    QLabel* valueText_;
    double min_;
    double value_ = 0;
};

class ColorGradingSection : public QWidget {
    Q_OBJECT

public:
    static constexpr double kSingleWheelSize = 140;
    // The three-way wheels' side for a width: width / 3.3 within [50, 86].
    static double threeWayWheelSize(double width);

    explicit ColorGradingSection(QWidget* parent = nullptr);

    void setValues(const GradingValues& values);
    const GradingValues& values() const { return values_; }
    GradingMode mode() const { return mode_; }
    void setMode(GradingMode mode);
    QTabBar* modeTabs() const { return tabs_; }
    // The wheel of a zone in a mode's view (3-Way holds shadows, midtones and highlights; each
    // other mode its own zone), or null.
    ColorWheel* wheel(GradingMode mode, GradingZone zone) const;
    // The single-wheel view's read-outs ("Hue: 210°", "Sat: 45%"); null for 3-Way.
    QLabel* hueReadout(GradingMode mode) const;
    QLabel* saturationReadout(GradingMode mode) const;
    GradingLinearSlider* blendingSlider() const { return blending_; }
    GradingLinearSlider* balanceSlider() const { return balance_; }

signals:
    void wheelChanged(corlith::ui::GradingZone zone, double hue, double saturation);
    void wheelChangeEnded(corlith::ui::GradingZone zone, double hue, double saturation);
    void wheelReset(corlith::ui::GradingZone zone);
    void blendingChanged(double value);
    void blendingChangeEnded(double value);
    void balanceChanged(double value);
    void balanceChangeEnded(double value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Single {
        QWidget* page = nullptr;
        ColorWheel* wheel = nullptr;
        QLabel* hue = nullptr;
        QLabel* saturation = nullptr;
    };
    ColorWheel* makeWheel(GradingZone zone, const QString& label, QWidget* parent);
    void showValues();

    GradingValues values_;
    GradingMode mode_ = GradingMode::threeWay;
    QTabBar* tabs_;
    QWidget* threeWay_;
    std::array<ColorWheel*, 3> threeWayWheels_{};
    std::array<Single, 4> singles_{};
    GradingLinearSlider* blending_;
    GradingLinearSlider* balance_;
};

// The section bound to the open image: it shows the ten "cg_" values of the state and sends what
// the user does as live previews and commits.
class GradingSection : public QWidget {
    Q_OBJECT

public:
    explicit GradingSection(services::EditorState& editor, QWidget* parent = nullptr);
    ~GradingSection() override;

    ColorGradingSection* section() const { return section_; }
    void syncFromState();

private:
    services::EditorState& state;
    ColorGradingSection* section_;
};

}  // namespace corlith::ui
