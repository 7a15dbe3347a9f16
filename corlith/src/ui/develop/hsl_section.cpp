/*
 * Builds the rows of sliders and keeps them and the editor's image state in step. Values go out
 * from a slider as previews during a gesture and as one adjustment at its end; they come back
 * through the image's signals, which make the section sync one row or all of them. All rows exist
 * from the start, and choosing a tab only shows or hides their groups. The section must detach its
 * rows before they are destroyed, since they write to the state by themselves.
 */
#include "ui/develop/hsl_section.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

#include "models/params.hpp"
#include "services/editor_state.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kHslTabHeight = 26;
constexpr int kGroupGap = 8;
constexpr int kHslRowGap = 2;
constexpr int kHslRowSpacing = 6;

class Dot : public QWidget {
public:
    Dot(QRgb color, QWidget* parent) : QWidget(parent), color_(color) {
        setFixedSize(HslRow::kDotSize, HslRow::kDotSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(toColor(color_));
        p.drawEllipse(QRectF(rect()));
    }

private:
    QRgb color_;
};

}  // namespace

// ---- a row ----

HslRow::HslRow(services::EditorState& editor, HslColorChannel channel, HslDimension dimension, QWidget* parent)
    : QWidget(parent), editor_(editor), id_(paramIdFor(channel, dimension)) {
    setObjectName(QStringLiteral("hsl_row_") + id_);
    auto* dot = new Dot(color(channel), this);

    label_ = new VornLabel(ui::label(channel), vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    label_->setObjectName(QStringLiteral("hsl_label_") + id_);
    label_->setFixedWidth(kLabelWidth);
    label_->installEventFilter(this);

    slider_ = new VornSlider(this);
    slider_->setObjectName(QStringLiteral("hsl_slider_") + id_);
    // The range's name alone repeats in the tab All: the dimension tells the three apart.
    slider_->setAccessibleName(ui::label(channel) + u' ' + ui::label(dimension));
    // A negative index means the id is not in the parameter table; the slider then keeps the range
    // it was built with, and the table is not read.
    const int param = models::paramIndex(id_);
    if (param >= 0) slider_->setRange(models::kParams[std::size_t(param)].min, models::kParams[std::size_t(param)].max);

    value_ = new VornLabel(QString(), vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    value_->setObjectName(QStringLiteral("hsl_value_") + id_);
    value_->setFixedWidth(kValueWidth);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kHslRowSpacing);
    row->addWidget(dot);
    row->addWidget(label_);
    row->addWidget(slider_, 1);
    row->addWidget(value_);

    // The start's value goes with the commit as the old value, so that undo brings it back.
    connect(slider_, &VornSlider::changeStarted, this, [this] {
        // Kept for changeEnded, which compares the final value with it: from 10 to 14 commits 14,
        // while ending at 10 commits nothing.
        gestureStart_ = editor_.image().paramValue(id_);
        editor_.image().startParamGesture(id_);
    });
    connect(slider_, &VornSlider::changed, this, [this](double v) {
        showValue(v);
        editor_.image().applyTonePreview({{id_, v}}, formatHslLabel(id_, v));
    });
    connect(slider_, &VornSlider::changeEnded, this, [this](double v) {
        // A tap on the value it already has changes nothing.
        if (v == gestureStart_) return;
        async::detach(editor_.image().adjustTone({{id_, v}}, formatHslLabel(id_, v)));
    });
    // Comes last because it writes to both the slider and the value label.
    syncFromState();
}

// Returns early only when the text and the slider both show the state's value already. shownOnce_
// is needed because shown_ starts at 0: a new row whose parameter is 0 would otherwise count as up
// to date and keep its empty text.
void HslRow::syncFromState() {
    const double v = editor_.image().paramValue(id_);
    if (shownOnce_ && v == shown_ && slider_->value() == v) return;
    slider_->setValue(v);
    showValue(v);
}

// Both the drag and the sync from the state come through here, so shown_ follows the slider during
// a gesture, and a state that then reports the same value causes no second update. Values such as
// 25.1 and 25.2 both read "+25", and the label is left alone.
void HslRow::showValue(double v) {
    shownOnce_ = true;
    shown_ = v;
    const QString text = formatHslValue(v);
    if (value_->text() != text) value_->setText(text);
}

// Cuts the two ways in which the row writes to the state: the double-click filter and every slider
// connection to this row. It cannot be undone, so it belongs only at the end of the row's life.
void HslRow::detach() {
    label_->removeEventFilter(this);
    disconnect(slider_, nullptr, this, nullptr);
}

bool HslRow::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the handled double-click from the label. While the row is disabled, as
    // syncAll leaves it without an image, the event passes on and nothing is reset.
    if (watched == label_ && event->type() == QEvent::MouseButtonDblClick && isEnabled()) {
        async::detach(editor_.image().resetParam(id_));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the section ----

HslSection::HslSection(services::EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("hsl_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGroupGap);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("hsl_dimension_tabs"));
    tabs_->setAccessibleName(QStringLiteral("HSL"));
    tabs_->setProperty(VornStyle::kLookProperty, VornStyle::kPillLook);
    tabs_->setFont(vorn::textFont(vorn::font::caption));
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    // Too narrow for the four, the row scrolls sideways.
    tabs_->setUsesScrollButtons(true);
    tabs_->setElideMode(Qt::ElideNone);
    tabs_->setFocusPolicy(Qt::StrongFocus);
    tabs_->setAttribute(Qt::WA_Hover);
    tabs_->setCursor(Qt::PointingHandCursor);
    for (HslDimension d : kHslTabs) {
        const int i = tabs_->addTab(label(d));
        tabs_->setTabData(i, QStringLiteral("hsl_dimension_tab_") + idWord(d));
        tabs_->setTabToolTip(i, label(d));
    }
    tabs_->setMinimumHeight(kHslTabHeight);
    column->addWidget(tabs_);

    for (HslDimension d : kHslDimensions) {
        auto* group = new QWidget(this);
        group->setObjectName(QStringLiteral("hsl_group_") + idWord(d));
        auto* list = new QVBoxLayout(group);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(kHslRowGap);
        auto* heading = new VornLabel(label(d), vorn::textFont(vorn::font::bodyBold), &VornuiTheme::mutedForeground, group);
        heading->setObjectName(QStringLiteral("hsl_heading_") + idWord(d));
        list->addWidget(heading);
        headings_.push_back(heading);
        for (HslColorChannel c : kHslChannels) {
            auto* row = new HslRow(editor_, c, d, group);
            rows_.push_back(row);
            list->addWidget(row);
        }
        // Groups and headings are pushed in the order of kHslDimensions, which setDimension relies
        // on when it pairs them by index.
        groups_.push_back(group);
        column->addWidget(group);
    }

    // Connected after the groups are built. Adding the first tab has already made it current, so
    // no signal will announce the initial choice, and setDimension is called directly below.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
        // QTabBar reports -1 when no tab is current, which must not index the array.
        if (i >= 0 && i < int(kHslTabs.size())) setDimension(kHslTabs[std::size_t(i)]);
    });
    const services::ImageState* image = &editor_.image();
    connect(image, &services::ImageState::paramChanged, this, [this](const QString& id) {
        // The signal can name a parameter that has no row here; row() then gives null and the
        // change is ignored.
        if (HslRow* r = row(id)) r->syncFromState();
    });
    connect(image, &services::ImageState::paramsChanged, this, &HslSection::syncAll);
    connect(image, &services::ImageState::imageChanged, this, &HslSection::syncAll);
    setDimension(HslDimension::hue);
    syncAll();
}

HslSection::~HslSection() {
    // Sliders losing focus as they go end their gestures: nothing of that reaches the state.
    for (HslRow* r : rows_) r->detach();
}

// Serves both a click on a tab and a call from code. Choosing `all` from code finds tab 3 and
// selects it, which emits currentChanged and enters this method again; the nested call sees index
// 3 already current and only sets the visibility, so the recursion ends there.
void HslSection::setDimension(HslDimension d) {
    dimension_ = d;
    const int tab = int(std::find(kHslTabs.begin(), kHslTabs.end(), d) - kHslTabs.begin());
    if (tabs_->currentIndex() != tab) tabs_->setCurrentIndex(tab);
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        groups_[i]->setVisible(d == HslDimension::all || d == kHslDimensions[i]);
        headings_[i]->setVisible(d == HslDimension::all);
    }
}

HslRow* HslSection::row(const QString& id) const {
    for (HslRow* r : rows_)
        if (r->id() == id) return r;
    return nullptr;
}

std::vector<HslRow*> HslSection::shownRows() const {
    std::vector<HslRow*> out;
    for (HslRow* r : rows_)
        if (r->parentWidget()->isVisibleTo(this)) out.push_back(r);
    return out;
}

// Rows are synced with or without an image, in hidden groups too, so switching tabs needs no
// refresh.
void HslSection::syncAll() {
    const bool image = editor_.image().hasImage();
    for (HslRow* r : rows_) {
        if (r->isEnabled() != image) r->setEnabled(image);
        r->syncFromState();
    }
}

}  // namespace corlith::ui
