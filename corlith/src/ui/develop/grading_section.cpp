/*
 * Shows the grading values on wheels and sliders and carries the user's edits to the open image. A
 * wheel or slider signal goes up through ColorGradingSection, which adds the zone, to
 * GradingSection, which turns it into parameter ids and sends a preview or a commit. The way back
 * starts at the state's signals: syncFromState reads all the values and setValues spreads them
 * over the controls of both views. Modes, zones, tabs and pages are matched by their integer
 * positions, so the enums and the tables here must stay in step.
 */
#include "ui/develop/grading_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

#include "services/editor_state.hpp"
#include "ui/develop/grading_wheel.hpp"
#include "ui/develop/param_format.hpp"
#include "ui/kit/divider.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kGradingTabHeight = 24;
constexpr int kGradingGap = 8;
constexpr int kGradingRowGap = 2;
constexpr double kThreeWayShare = 3.3;
constexpr double kThreeWayMin = 50;
constexpr double kThreeWayMax = 86;
// A double-click on a slider's label sends these; they equal the initial blending and balance in
// GradingValues.
constexpr double kBlendingDefault = 50;
constexpr double kBalanceDefault = 0;

// Indexed by the zone's integer value, so the rows must keep the order of GradingZone.
constexpr GradingZoneInfo kZones[] = {
    {"Shadows", "cg_shadows_hue", "cg_shadows_saturation"},
    {"Midtones", "cg_midtones_hue", "cg_midtones_saturation"},
    {"Highlights", "cg_highlights_hue", "cg_highlights_saturation"},
    {"Global", "cg_global_hue", "cg_global_saturation"},
};
// Must follow the enum's order, because a tab's index is cast straight to a GradingMode and back.
constexpr GradingMode kModes[] = {GradingMode::threeWay, GradingMode::shadows, GradingMode::midtones,
                                  GradingMode::highlights, GradingMode::global};
constexpr GradingZone kThreeWayZones[] = {GradingZone::shadows, GradingZone::midtones, GradingZone::highlights};

// Each mode after threeWay stands one above its zone: midtones is 2 as a mode and 1 as a zone. For
// threeWay the result would be -1, which is no zone, so callers rule that mode out first.
GradingZone zoneOfMode(GradingMode mode) { return GradingZone(int(mode) - 1); }

constexpr int kTabPadding = 4;

// The mode tabs: each as wide as its text at the chosen weight, so that choosing one moves nothing
// and the five fit the panel's width.
class ModeTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override {
        QFont chosen = font();
        chosen.setWeight(QFont::Bold);
        return {QFontMetrics(chosen).horizontalAdvance(tabText(index)) + 2 * kTabPadding, kGradingTabHeight};
    }
    // The same size as the minimum keeps the bar from squeezing a tab below the width of its bold
    // text.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

double hueOf(const GradingValues& v, GradingZone z) {
    switch (z) {
    case GradingZone::shadows: return v.shadowsHue;
    case GradingZone::midtones: return v.midtonesHue;
    case GradingZone::highlights: return v.highlightsHue;
    case GradingZone::global: return v.globalHue;
    }
    return 0;
}

double satOf(const GradingValues& v, GradingZone z) {
    switch (z) {
    case GradingZone::shadows: return v.shadowsSat;
    case GradingZone::midtones: return v.midtonesSat;
    case GradingZone::highlights: return v.highlightsSat;
    case GradingZone::global: return v.globalSat;
    }
    return 0;
}

}  // namespace

const GradingZoneInfo& zoneInfo(GradingZone zone) { return kZones[int(zone)]; }

QString gradingModeLabel(GradingMode mode) {
    return mode == GradingMode::threeWay ? QStringLiteral("3-Way") : QString::fromLatin1(zoneInfo(zoneOfMode(mode)).label);
}

QString gradingModeKey(GradingMode mode) {
    // In the order of GradingMode, whose value is the index.
    static constexpr const char* kNames[] = {"threeWay", "shadows", "midtones", "highlights", "global"};
    return QStringLiteral("grading_mode_tab_") + QLatin1String(kNames[int(mode)]);
}

// ---- the linear slider ----

GradingLinearSlider::GradingLinearSlider(const QString& label, double min, QWidget* parent)
    : QWidget(parent), min_(min) {
    // The lower-cased label makes the object names: "Blending" gives grading_row_blending and
    // slider_blending. Changing a label therefore changes the names the widgets are found by.
    setObjectName(QStringLiteral("grading_row_") + label.toLower());
    label_ = new VornLabel(label, vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    label_->setFixedWidth(kLabelWidth);
    label_->installEventFilter(this);
    slider_ = new VornSlider(this);
    slider_->setObjectName(QStringLiteral("slider_") + label.toLower());
    slider_->setAccessibleName(label);
    slider_->setRange(min, kMax);
    valueText_ = new VornLabel(QString(), vorn::textFont(vorn::font::caption), &VornuiTheme::foreground, this);
    valueText_->setFixedWidth(kValueWidth);
    valueText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(label_);
    row->addWidget(slider_, 1);
    row->addWidget(valueText_);
    // The text and value_ are updated before the signal goes on, so a listener that calls value()
    // already reads the new number.
    connect(slider_, &VornSlider::changed, this, [this](double v) {
        showValue(v);
        emit changed(v);
    });
    connect(slider_, &VornSlider::changeEnded, this, [this](double v) { emit changeEnded(v); });
    showValue(0);
}

QWidget* GradingLinearSlider::label() const { return label_; }

// The slider and the text take the clamped value while value_ keeps the one given. For a row from
// 0 to 100, 120 shows as 100 but value() returns 120, so showValues still finds it equal to the
// state's value and does not set it again.
void GradingLinearSlider::setValue(double value) {
    slider_->setValue(std::clamp(value, min_, kMax));
    showValue(value);
}

void GradingLinearSlider::showValue(double value) {
    value_ = value;
    static_cast<VornLabel*>(valueText_)->setText(formatFixed(std::clamp(value, min_, kMax), 0));
}

// Watches the label for the left double-click that asks for a reset. Returning true ends that
// event here, so the label does not handle it too; other events take their normal way.
bool GradingLinearSlider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit resetRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the section ----

double ColorGradingSection::threeWayWheelSize(double width) {
    // A width of 250 gives about 75.8; 300 would give 90.9 and is held to 86, and 150 would give
    // 45.5 and is raised to 50.
    return std::clamp(width / kThreeWayShare, kThreeWayMin, kThreeWayMax);
}

// A wheel does not know its zone; the lambdas add it. The small and the large wheel of one zone
// therefore raise the same section signals, and whoever listens need not know which view is open.
ColorWheel* ColorGradingSection::makeWheel(GradingZone zone, const QString& label, QWidget* parent) {
    auto* w = new ColorWheel(label, parent);
    connect(w, &ColorWheel::changed, this, [this, zone](double h, double s) { emit wheelChanged(zone, h, s); });
    connect(w, &ColorWheel::changeEnded, this, [this, zone](double h, double s) { emit wheelChangeEnded(zone, h, s); });
    connect(w, &ColorWheel::resetRequested, this, [this, zone] { emit wheelReset(zone); });
    return w;
}

ColorGradingSection::ColorGradingSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("color_grading_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGradingGap);

    tabs_ = new ModeTabBar(this);
    tabs_->setObjectName(QStringLiteral("grading_mode_tabs"));
    tabs_->setAccessibleName(QStringLiteral("Grading mode"));
    tabs_->setProperty(VornStyle::kLookProperty, VornStyle::kPillLook);
    tabs_->setFont(vorn::textFont(vorn::font::caption));
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);  // narrow, the row scrolls sideways
    tabs_->setElideMode(Qt::ElideNone);
    tabs_->setAttribute(Qt::WA_Hover);
    tabs_->setCursor(Qt::PointingHandCursor);
    for (GradingMode m : kModes) {
        const int i = tabs_->addTab(gradingModeLabel(m));
        // The tab carries its mode's key as data, so it can be told by name and not just by
        // position.
        tabs_->setTabData(i, gradingModeKey(m));
    }
    // Connected after the tabs are added, so the first tab becoming current does not call setMode
    // before the pages exist. An index of -1 means that no tab is current and stands for no mode.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
        if (i >= 0) setMode(GradingMode(i));
    });
    column->addWidget(tabs_);

    threeWay_ = new QWidget(this);
    threeWay_->setObjectName(QStringLiteral("grading_three_way"));
    auto* wheels = new QHBoxLayout(threeWay_);
    wheels->setContentsMargins(0, 0, 0, 0);
    wheels->setSpacing(0);
    for (std::size_t i = 0; i < 3; ++i) {
        const GradingZone z = kThreeWayZones[i];
        threeWayWheels_[i] = makeWheel(z, QString::fromLatin1(zoneInfo(z).label), threeWay_);
        // Equal stretch gives each wheel a third of the row. Between its limits the disc is width
        // / 3.3, a little less than that third, which leaves a gap between neighbours although the
        // spacing is 0.
        wheels->addWidget(threeWayWheels_[i], 1);
    }
    column->addWidget(threeWay_);

    // One page for each zone, in the order of GradingZone, since wheel() and the read-outs use the
    // zone as the index into singles_.
    for (std::size_t i = 0; i < singles_.size(); ++i) {
        const GradingZone z = GradingZone(i);
        Single& s = singles_[i];
        s.page = new QWidget(this);
        s.page->setObjectName(QStringLiteral("grading_single_") + QString::fromLatin1(zoneInfo(z).label).toLower());
        auto* page = new QVBoxLayout(s.page);
        page->setContentsMargins(0, 0, 0, 0);
        page->setSpacing(4);
        s.wheel = makeWheel(z, QString::fromLatin1(zoneInfo(z).label), s.page);
        s.wheel->setWheelSize(kSingleWheelSize);
        s.wheel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        s.wheel->setFixedWidth(int(kSingleWheelSize));
        page->addWidget(s.wheel, 0, Qt::AlignHCenter);
        auto* readout = new QWidget(s.page);
        // As wide as the wheel and centred the same way, so the hue text starts under the disc's
        // left edge and the saturation text ends under its right edge.
        readout->setFixedWidth(int(kSingleWheelSize));
        auto* line = new QHBoxLayout(readout);
        line->setContentsMargins(0, 0, 0, 0);
        s.hue = new VornLabel(QString(), vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, readout);
        s.saturation = new VornLabel(QString(), vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, readout);
        s.saturation->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(s.hue);
        line->addStretch(1);
        line->addWidget(s.saturation);
        page->addWidget(readout, 0, Qt::AlignHCenter);
        // mode_ already starts as threeWay and setMode returns early for the current mode, so the
        // first view has to be arranged here by hiding the single pages.
        s.page->hide();
        column->addWidget(s.page);
    }

    column->addWidget(new VornDivider(this));
    auto* sliders = new QVBoxLayout;
    sliders->setSpacing(kGradingRowGap);
    blending_ = new GradingLinearSlider(QStringLiteral("Blending"), 0, this);
    balance_ = new GradingLinearSlider(QStringLiteral("Balance"), -100, this);
    sliders->addWidget(blending_);
    sliders->addWidget(balance_);
    column->addLayout(sliders);

    connect(blending_, &GradingLinearSlider::changed, this, &ColorGradingSection::blendingChanged);
    connect(blending_, &GradingLinearSlider::changeEnded, this, &ColorGradingSection::blendingChangeEnded);
    // A reset is sent as a complete gesture, a move and then its end, so it is previewed and
    // committed like a drag. The slider is not touched here; it follows when the new value comes
    // back through setValues.
    connect(blending_, &GradingLinearSlider::resetRequested, this, [this] {
        emit blendingChanged(kBlendingDefault);
        emit blendingChangeEnded(kBlendingDefault);
    });
    connect(balance_, &GradingLinearSlider::changed, this, &ColorGradingSection::balanceChanged);
    connect(balance_, &GradingLinearSlider::changeEnded, this, &ColorGradingSection::balanceChangeEnded);
    connect(balance_, &GradingLinearSlider::resetRequested, this, [this] {
        emit balanceChanged(kBalanceDefault);
        emit balanceChangeEnded(kBalanceDefault);
    });
    // Fills the read-outs and sliders from the initial values, so that nothing is blank before the
    // first setValues.
    showValues();
}

// Called by code, it first moves the tab, whose signal calls setMode again; that inner call
// switches the views and sets mode_, and the outer one then stops at the comparison. After a click
// the tab's index already matches, so the switch happens in a single pass.
void ColorGradingSection::setMode(GradingMode mode) {
    if (tabs_->currentIndex() != int(mode)) tabs_->setCurrentIndex(int(mode));  // comes back here
    if (mode == mode_) return;
    mode_ = mode;
    // The view of the mode replaces the other; each keeps its own wheels and their hover and taps.
    threeWay_->setVisible(mode == GradingMode::threeWay);
    // The test for threeWay comes first because zoneOfMode has no answer for it. Highlights is
    // mode 3 and zone 2, so just singles_[2] is shown.
    for (std::size_t i = 0; i < singles_.size(); ++i)
        singles_[i].page->setVisible(mode != GradingMode::threeWay && zoneOfMode(mode) == GradingZone(i));
}

ColorWheel* ColorGradingSection::wheel(GradingMode mode, GradingZone zone) const {
    // The small wheels are stored in zone order but there are three of them, so global, zone 3,
    // must be turned away before the array is indexed.
    if (mode == GradingMode::threeWay) return zone == GradingZone::global ? nullptr : threeWayWheels_[int(zone)];
    return zoneOfMode(mode) == zone ? singles_[int(zone)].wheel : nullptr;
}

QLabel* ColorGradingSection::hueReadout(GradingMode mode) const {
    return mode == GradingMode::threeWay ? nullptr : singles_[int(zoneOfMode(mode))].hue;
}

QLabel* ColorGradingSection::saturationReadout(GradingMode mode) const {
    return mode == GradingMode::threeWay ? nullptr : singles_[int(zoneOfMode(mode))].saturation;
}

void ColorGradingSection::setValues(const GradingValues& values) {
    values_ = values;
    showValues();
}

// Updates the hidden view as well as the one shown, which is why setMode can change pages without
// refreshing any value.
void ColorGradingSection::showValues() {
    for (std::size_t i = 0; i < 3; ++i) {
        const GradingZone z = kThreeWayZones[i];
        threeWayWheels_[i]->setHueSat(hueOf(values_, z), satOf(values_, z));
    }
    for (std::size_t i = 0; i < singles_.size(); ++i) {
        const GradingZone z = GradingZone(i);
        Single& s = singles_[i];
        s.wheel->setHueSat(hueOf(values_, z), satOf(values_, z));
        // The header holds the read-outs as QLabel; the cast calls setText through VornLabel, the
        // type the constructor made them with.
        static_cast<VornLabel*>(s.hue)->setText(QStringLiteral("Hue: ") + formatFixed(hueOf(values_, z), 0) +
                                                QStringLiteral("°"));
        static_cast<VornLabel*>(s.saturation)->setText(QStringLiteral("Sat: ") + formatFixed(satOf(values_, z), 0) +
                                                       QStringLiteral("%"));
    }
    // A slider that already holds the value is left alone. During a drag value_ has followed the
    // user's move, so the same value coming back from the state does not set the slider again in
    // the middle of the gesture.
    if (blending_->value() != values_.blending) blending_->setValue(values_.blending);
    if (balance_->value() != values_.balance) balance_->setValue(values_.balance);
}

// Just the small wheels follow the section's width; the single ones keep kSingleWheelSize. They
// are resized while hidden too, so they fit as soon as their view is chosen.
void ColorGradingSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const double side = threeWayWheelSize(width());
    for (ColorWheel* w : threeWayWheels_) w->setWheelSize(side);
}

// ---- bound to the open image ----

GradingSection::GradingSection(services::EditorState& editor, QWidget* parent)
    : QWidget(parent), state(editor), section_(new ColorGradingSection(this)) {
    setObjectName(QStringLiteral("grading_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(section_);

    // The handlers below hold a copy of this pointer, so the image state has to live for as long
    // as they are connected.
    services::ImageState* image = &state.image();
    // One move of a wheel changes two parameters. Hue and saturation travel in the same map, so a
    // preview or a commit carries the pair and not one half of it.
    auto zoneValues = [](GradingZone z, double h, double s) {
        const GradingZoneInfo& info = zoneInfo(z);
        return models::ParamValues{{QString::fromLatin1(info.hueId), h}, {QString::fromLatin1(info.saturationId), s}};
    };
    auto label = [](GradingZone z) { return QString::fromLatin1(zoneInfo(z).label); };
    connect(section_, &ColorGradingSection::wheelChanged, this, [=](GradingZone z, double h, double s) {
        image->applyTonePreview(zoneValues(z, h, s), label(z) + QStringLiteral(" Color Grading"));
    });
    // The end of a gesture sends the final pair as a commit. The slot does not wait for it: the
    // task is detached, and the controls follow the state's signals.
    connect(section_, &ColorGradingSection::wheelChangeEnded, this, [=](GradingZone z, double h, double s) {
        async::detach(image->adjustTone(zoneValues(z, h, s), QStringLiteral("Color Grading: ") + label(z)));
    });
    // A wheel's reset has no preview before it; it goes straight to a commit with hue and
    // saturation both 0.
    connect(section_, &ColorGradingSection::wheelReset, this, [=](GradingZone z) {
        async::detach(image->adjustTone(zoneValues(z, 0, 0), QStringLiteral("Reset ") + label(z) +
                                                                 QStringLiteral(" Grading")));
    });
    // Takes the two signals as parameters so that both sliders share one wiring. Moves preview
    // under the plain name, while the end adds the value: Blending let go at 62 is committed as
    // "Blending 62".
    auto bindLinear = [=, this](auto changed, auto ended, const char* id, const char* name) {
        const QString key = QString::fromLatin1(id);
        const QString text = QString::fromLatin1(name);
        connect(section_, changed, this, [=](double v) { image->applyTonePreview({{key, v}}, text); });
        connect(section_, ended, this, [=](double v) {
            async::detach(image->adjustTone({{key, v}}, text + QLatin1Char(' ') + formatFixed(v, 0)));
        });
    };
    bindLinear(&ColorGradingSection::blendingChanged, &ColorGradingSection::blendingChangeEnded, "cg_blending",
               "Blending");
    bindLinear(&ColorGradingSection::balanceChanged, &ColorGradingSection::balanceChangeEnded, "cg_balance", "Balance");

    // The ids read in syncFromState share this prefix, so a change to any of them refreshes the
    // whole set and other parameters cost one comparison.
    connect(image, &services::ImageState::paramChanged, this, [this](const QString& id) {
        if (id.startsWith(QLatin1String("cg_"))) syncFromState();
    });
    connect(image, &services::ImageState::paramsChanged, this, &GradingSection::syncFromState);
    connect(image, &services::ImageState::imageChanged, this, &GradingSection::syncFromState);
    syncFromState();
}

// section_ is a child widget and is deleted later, by the base class destructor, when this class's
// own part is already gone. That is why its connections are cut in this body.
GradingSection::~GradingSection() {
    // Wheels and sliders losing focus as they go send nothing more to the state.
    disconnect(section_, nullptr, this, nullptr);
}

void GradingSection::syncFromState() {
    const services::ImageState& image = state.image();
    auto v = [&](const char* id) { return image.paramValue(QString::fromLatin1(id)); };
    // The braces fill GradingValues by position, so the order must be that of its fields: hue then
    // saturation for each zone, then blending and balance.
    section_->setValues({v("cg_shadows_hue"), v("cg_shadows_saturation"), v("cg_midtones_hue"),
                         v("cg_midtones_saturation"), v("cg_highlights_hue"), v("cg_highlights_saturation"),
                         v("cg_global_hue"), v("cg_global_saturation"), v("cg_blending"), v("cg_balance")});
    // The values are the open image's: without one the controls take no input.
    if (section_->isEnabled() != image.hasImage()) section_->setEnabled(image.hasImage());
}

}  // namespace corlith::ui
