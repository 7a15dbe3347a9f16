/*
 * Turns clicks and slider moves into calls on a CropController and shows the controller's state
 * again when it announces a change. A click runs an operation, the operation sends `changed`, and
 * refresh then compares each widget with the controller and writes only what differs. The crop
 * state itself stays in the controller, so a change made elsewhere shows here by the same path.
 * The confirm bar knows no controller and passes its two clicks on as signals.
 */
#include "ui/develop/crop_bars.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "ui/develop/param_format.hpp"
#include "ui/kit/control_states.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kSideMargin = 12;
constexpr int kCropBarsGap = 8;
constexpr int kCropBarsChipHeight = 24;
constexpr int kChipInset = 10;
constexpr vorn::FontRole kChipFont{11};
constexpr vorn::FontRole kReadoutFont{11};

// A ratio chip: a checkable push button in the kit's chip look, sized for its text at the weight
// it has while checked, so that checking it moves nothing.
class RatioChip : public QPushButton {
public:
    RatioChip(const QString& label, QWidget* parent) : QPushButton(label, parent) {
        new ControlStates(this, std::nullopt);
        setProperty(VornStyle::kLookProperty, VornStyle::kChipLook);
        setFont(vorn::textFont(kChipFont));
        setCheckable(true);
        setAutoDefault(false);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        setFixedHeight(kCropBarsChipHeight);
        // With a fixed policy the layout takes sizeHint as the chip's exact width, so the room
        // reserved there for the heavier text is what keeps the row still.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Measures the text in DemiBold whatever the present weight is: a label 40 px wide in that
    // weight gives 40 + 2 * 10 = 60 px, checked or not.
    QSize sizeHint() const override {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        return {QFontMetrics(bold).horizontalAdvance(text()) + 2 * kChipInset, kCropBarsChipHeight};
    }
    // The minimum equals the hint, so a narrow window makes the row scroll instead of squeezing
    // the chips.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // A tap on the checked chip keeps it checked: the ratio is chosen again, not dropped.
    void nextCheckState() override { setChecked(true); }
};

VornIconButton* iconButton(char32_t glyph, const QString& tooltip, const QString& name, QWidget* parent) {
    auto* b = new VornIconButton(glyph, tooltip, parent);
    b->setObjectName(name);
    b->setGlyphSize(CropControlsBar::kGlyphSize);
    return b;
}

}  // namespace

QString CropControlsBar::angleText(double degrees) {
    // The sign follows the angle itself, so that a hair left of level reads "-0.0°".
    const QString magnitude = formatFixed(std::abs(degrees), 1);
    // The magnitude has lost its sign, so the minus is written once, here. A negative zero is not
    // below 0 and reads "+0.0°".
    return (degrees < 0 ? QStringLiteral("-") : QStringLiteral("+")) + magnitude + QStringLiteral("°");
}

// The controller is held by reference and has to outlive the bar. The widgets are built first,
// then connected, and filled last by refresh, which needs all of them to exist.
CropControlsBar::CropControlsBar(CropController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("crop_controls_bar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* first = new QHBoxLayout();
    first->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    first->setSpacing(kCropBarsGap);
    rotateCcw_ = iconButton(glyph::kRotateCcw, QStringLiteral("Rotate 90° CCW"), QStringLiteral("crop_rotate_ccw"), this);
    flipHorizontal_ = iconButton(glyph::kMirrorLeftRight, QStringLiteral("Flip Horizontal (⇄)"), QStringLiteral("crop_flip_h"), this);
    flipVertical_ = iconButton(glyph::kMirrorTopBottom, QStringLiteral("Flip Vertical (⇅)"), QStringLiteral("crop_flip_v"), this);
    slider_ = new VornSlider(this);
    slider_->setObjectName(QStringLiteral("crop_angle_slider"));
    slider_->setAccessibleName(QStringLiteral("Rotation angle"));
    slider_->setRange(kMinAngle, kMaxAngle);
    // The step comes from range and divisions together: (45 - -45) / 900 = 0.1 degree. Changing
    // either limit alone changes the step.
    slider_->setDivisions(kAngleDivisions);
    slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    readout_ = new VornLabel(angleText(0), vorn::monoFont(kReadoutFont), &VornuiTheme::mutedForeground, this);
    readout_->setObjectName(QStringLiteral("crop_angle_readout"));
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for the widest angle a quarter turn can give, so the row never shifts.
    readout_->setFixedWidth(QFontMetrics(readout_->font()).horizontalAdvance(angleText(-180)) + 2);
    rotateCw_ = iconButton(glyph::kRotateCw, QStringLiteral("Rotate 90° CW"), QStringLiteral("crop_rotate_cw"), this);
    first->addWidget(rotateCcw_);
    first->addWidget(flipHorizontal_);
    first->addWidget(flipVertical_);
    // The slider alone stretches, so it takes all the width that the buttons and the read-out
    // leave.
    first->addWidget(slider_, 1);
    first->addWidget(readout_);
    first->addWidget(rotateCw_);
    // The chip row has a fixed height, so this row gets the rest of the bar: 72 - 34 = 38 px.
    column->addLayout(first, 1);

    chipRow_ = new QScrollArea(this);
    chipRow_->setObjectName(QStringLiteral("crop_ratio_row"));
    chipRow_->setFixedHeight(kChipRowHeight);
    chipRow_->setFrameShape(QFrame::NoFrame);
    chipRow_->setFocusPolicy(Qt::NoFocus);  // its chips take the focus, one by one
    chipRow_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipRow_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chip widget grows to fill a wide viewport, and scrolls once its minimum width is more
    // than the viewport has.
    chipRow_->setWidgetResizable(true);
    chipRow_->viewport()->setAutoFillBackground(false);
    auto* chips = new QWidget(chipRow_);
    auto* chipLine = new QHBoxLayout(chips);
    chipLine->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    chipLine->setSpacing(kCropBarsGap);
    for (CropRatio ratio : kCropRatios) {
        auto* chip = new RatioChip(cropRatioLabel(ratio), chips);
        chip->setObjectName(QStringLiteral("crop_ratio_") + cropRatioLabel(ratio));
        chipLine->addWidget(chip, 0, Qt::AlignVCenter);
        // The slot is the enum's own value, not the position in the loop, so each ratio in
        // kCropRatios needs a distinct value below kCropRatios.size().
        chips_[std::size_t(ratio)] = chip;
        // `clicked` rather than `toggled`: it fires for a tap on a chip that is checked already,
        // and it stays silent when refresh calls setChecked, so showing the ratio never sets it
        // again.
        connect(chip, &QAbstractButton::clicked, this, [this, ratio] { controller_.setRatio(ratio); });
    }
    // Takes the spare width at the end, which keeps the chips together at the left.
    chipLine->addStretch(1);
    chipRow_->setWidget(chips);
    chips->setAutoFillBackground(false);  // setWidget fills it; the bar's own colour shows through
    column->addWidget(chipRow_);

    connect(rotateCcw_, &QAbstractButton::clicked, this, [this] { controller_.rotateCcw(); });
    connect(rotateCw_, &QAbstractButton::clicked, this, [this] { controller_.rotateCw(); });
    connect(flipHorizontal_, &QAbstractButton::clicked, this, [this] { controller_.toggleFlipHorizontal(); });
    connect(flipVertical_, &QAbstractButton::clicked, this, [this] { controller_.toggleFlipVertical(); });
    connect(slider_, &VornSlider::changed, this, [this](double degrees) { controller_.setRotation(degrees); });

    // Tab runs along the first row, then through the chips.
    QWidget* previous = rotateCcw_;
    for (QWidget* next : {static_cast<QWidget*>(flipHorizontal_), static_cast<QWidget*>(flipVertical_),
                          static_cast<QWidget*>(slider_), static_cast<QWidget*>(rotateCw_)}) {
        setTabOrder(previous, next);
        previous = next;
    }
    // previous still holds the clockwise button here, which joins the chips to the end of the
    // first row's chain.
    for (QPushButton* chip : chips_) {
        setTabOrder(previous, chip);
        previous = chip;
    }

    connect(&controller_, &CropController::changed, this, &CropControlsBar::refresh);
    // The controller signals only differences, so the state it already has must be read once here.
    refresh();
}

QPushButton* CropControlsBar::chip(CropRatio ratio) const { return chips_[std::size_t(ratio)]; }

// Safe to run at any time on the UI thread, since a widget that already shows the right value is
// left alone.
void CropControlsBar::refresh() {
    // While the slider is dragged its value is not written back, so the handle stays under the
    // user's pointer; the read-out below follows the controller all the same.
    const double rotation = controller_.rotation();
    // The slider holds the angle itself; beyond its range it shows it at the end stop.
    if (slider_->value() != rotation && !slider_->isDragging()) slider_->setValue(rotation);
    const QString text = angleText(rotation);
    if (readout_->text() != text) readout_->setText(text);
    const QRgb accent = VornuiTheme::of(this).accent;
    // The "flipOn" property remembers what the button shows. On a new button it is unset and reads
    // as false, which matches an icon without the accent, so the first run colours only a flip
    // that is on.
    auto ink = [&](VornIconButton* b, bool on) {
        if (b->property("flipOn").toBool() == on) return;
        b->setProperty("flipOn", on);
        b->setGlyphColor(on ? std::optional<QRgb>(accent) : std::nullopt);
    };
    ink(flipHorizontal_, controller_.flipHorizontal());
    ink(flipVertical_, controller_.flipVertical());
    // No button group makes the chips exclusive. A tap checks the new chip, setRatio sends
    // `changed`, and this loop unchecks the old one.
    for (CropRatio ratio : kCropRatios) {
        QPushButton* c = chips_[std::size_t(ratio)];
        const bool on = ratio == controller_.ratio();
        if (c->isChecked() != on) c->setChecked(on);
    }
}

// Covers the whole bar, chip row included: the row's viewport and its chip widget do not fill
// their own background, so this colour is what shows behind the chips.
void CropControlsBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), toColor(VornuiTheme::of(this).surface));
}

CropConfirmBar::CropConfirmBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("crop_confirm_bar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSideMargin, 1, kSideMargin, 0);  // below the line along the top
    cancel_ = new VornTextButton(QStringLiteral("Cancel"), VornTextButton::Look::plain, std::nullopt, this);
    cancel_->setObjectName(QStringLiteral("crop_cancel"));
    cancel_->setProperty(VornStyle::kMutedInkProperty, true);
    apply_ = new VornTextButton(QStringLiteral("Apply"), VornTextButton::Look::filled, std::nullopt, this);
    apply_->setObjectName(QStringLiteral("crop_apply"));
    row->addWidget(cancel_);
    row->addStretch(1);
    row->addWidget(apply_);
    // Signal is tied to signal, and the button's checked argument is dropped because
    // cancelRequested takes none.
    connect(cancel_, &QAbstractButton::clicked, this, &CropConfirmBar::cancelRequested);
    connect(apply_, &QAbstractButton::clicked, this, &CropConfirmBar::applyRequested);
}

void CropConfirmBar::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.fillRect(rect(), toColor(theme.surface));
    // Drawn after the surface, which would otherwise cover it.
    p.fillRect(QRect(0, 0, width(), 1), toColor(theme.border));
}

}  // namespace corlith::ui
