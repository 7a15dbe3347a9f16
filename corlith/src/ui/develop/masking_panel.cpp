/*
 * Builds the controls for local mask adjustments and keeps them in step with the image state. User
 * input goes one way: buttons, chips and sliders call methods on editor_.image() and hold no mask
 * data themselves. The state's signals come back the other way and run syncLayers or syncTool,
 * which read the state afresh and write only to widgets. Both directions meet in the same widgets,
 * so syncing_ mutes the chips while they are rebuilt, and a slider being dragged ignores incoming
 * values. The panel's constructor has to create its widgets before it calls syncLayers, which uses
 * them without null checks.
 */
#include "ui/develop/masking_panel.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "services/editor_state.hpp"
#include "ui/develop/palette_flow_layout.hpp"
#include "ui/develop/param_format.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kQuickGap = 6;
constexpr int kQuickHeight = 28;
constexpr int kMaskingGlyphSize = 13;
constexpr int kColumnGap = 8;
constexpr int kMaskingRowGap = 2;
constexpr int kMaskingRowSpacing = 6;
constexpr int kMaskingCardPadding = 8;
constexpr int kMaskingChipHeight = 26;

// The key ties a row to its value: layerValue reads the layer by it, and updateActiveMaskParams is
// sent the same text. A new entry therefore needs a matching branch in layerValue. Sharpness is
// the one range that does not reach below 0.
constexpr MaskSliderSpec kSliders[] = {
    {"Exposure", "exposure", -5, 5},         {"Temperature", "temperature", -100, 100},
    {"Tint", "tint", -100, 100},             {"Saturation", "saturation", -100, 100},
    {"Highlights", "highlights", -100, 100}, {"Shadows", "shadows", -100, 100},
    {"Clarity", "clarity", -100, 100},       {"Sharpness", "sharpness", 0, 100},
};

// One quick button as data: key becomes the object name that quickButton searches for, and kind
// decides in the panel's constructor what a click starts.
struct Quick {
    const char* text;
    const char* key;
    char32_t glyph;
    services::MaskSelectionKind kind;
};

// The entry of kind point is the one that becomes object_. A second such entry would overwrite
// that pointer, and syncTool would then follow the later button only.
constexpr Quick kMainQuick[] = {
    {"Subject", "masking_select_subject", glyph::kUser, services::MaskSelectionKind::subject},
    {"Background", "masking_select_background", glyph::kMountain, services::MaskSelectionKind::background},
    {"Click Object", "masking_select_object", glyph::kMousePointerClick, services::MaskSelectionKind::point},
};
// Each kind here falls through to the last branch of the click handler, selectBodyPart, so a
// further part needs an entry but no new branch.
constexpr Quick kPartQuick[] = {
    {"Face Skin", "masking_select_face", glyph::kScanFace, services::MaskSelectionKind::face},
    {"Hair", "masking_select_hair", glyph::kWandSparkles, services::MaskSelectionKind::hair},
    {"Eyes", "masking_select_eyes", glyph::kEye, services::MaskSelectionKind::eyes},
    {"Lips", "masking_select_lips", glyph::kSmile, services::MaskSelectionKind::lips},
    {"Clothes", "masking_select_clothes", glyph::kShirt, services::MaskSelectionKind::clothes},
    {"Body Skin", "masking_select_bodyskin", glyph::kHand, services::MaskSelectionKind::bodySkin},
};

// An unknown key gives 0 and no error, so a misspelt key in kSliders shows up as a row that jumps
// back to +0.0 whenever the layers are synced.
double layerValue(const models::MaskLayer& l, QLatin1String key) {
    if (key == QLatin1String("exposure")) return l.exposure;
    if (key == QLatin1String("temperature")) return l.temperature;
    if (key == QLatin1String("tint")) return l.tint;
    if (key == QLatin1String("saturation")) return l.saturation;
    if (key == QLatin1String("highlights")) return l.highlights;
    if (key == QLatin1String("shadows")) return l.shadows;
    if (key == QLatin1String("clarity")) return l.clarity;
    if (key == QLatin1String("sharpness")) return l.sharpness;
    return 0;
}

// The layer's card: the panel colour with a thin border.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toColor(theme.border), 1));
        p.setBrush(toColor(theme.panel));
        // The half-pixel inset centres the 1-pixel pen on the outermost pixels, so the straight
        // edges stay sharp and inside the widget. At a width of 100 the outline runs from 0.5 to
        // 99.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), vorn::kControlRadius, vorn::kControlRadius);
    }
};

}  // namespace

std::span<const MaskSliderSpec> maskSliders() { return kSliders; }

QString formatMaskValue(double v) {
    const QString text = formatFixed(v, 1);
    // The test is on the formatted text and not on v, so the sign agrees with the digits shown:
    // text that already begins with a minus is kept, and zero gets a plus.
    return text.startsWith(u'-') ? text : QStringLiteral("+") + text;
}

QString modelFolderText() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/Corlith/models/bundled");
    const QString home = QDir::homePath();
    // The slash added to home keeps a home of /home/a from matching /home/ab/x, and it stays in
    // the result: /home/a/x becomes ~/x. An empty home has to be ruled out first, because every
    // absolute path would match it.
    if (!home.isEmpty() && home != u"/" && dir.startsWith(home + u'/')) dir = QStringLiteral("~") + dir.mid(home.size());
    return dir;
}

// ---- a slider row ----

MaskSliderRow::MaskSliderRow(services::EditorState& editor, const MaskSliderSpec& spec, QWidget* parent)
    : QWidget(parent), editor_(editor), spec_(spec) {
    const QString key = QString::fromLatin1(spec.key);
    const QString text = QString::fromLatin1(spec.label);
    setObjectName(QStringLiteral("mask_row_") + key);
    auto* label = new VornLabel(text, vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    // The same fixed width in every row makes the sliders start at one x position.
    label->setFixedWidth(kLabelWidth);
    slider_ = new VornSlider(this);
    slider_->setObjectName(QStringLiteral("mask_slider_") + key);
    slider_->setAccessibleName(QStringLiteral("Mask ") + text);
    // The range is set before the signals are connected below, so no change it may cause reaches
    // the state as user input.
    slider_->setRange(spec.min, spec.max);
    value_ = new VornLabel(formatMaskValue(0), vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    value_->setObjectName(QStringLiteral("mask_value_") + key);
    // With a fixed width the slider keeps its length while the text grows from +5.0 to -100.0.
    value_->setFixedWidth(kValueWidth);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kMaskingRowSpacing);
    row->addWidget(label);
    row->addWidget(slider_, 1);
    row->addWidget(value_);

    // Every change and the end of a gesture set the value; the state sends the newest of a drag,
    // and the end of it gets the sharp picture.
    auto set = [this, key](double v, bool ended) {
        // The read-out is written here because showValue leaves the whole row alone during a drag.
        value_->setText(formatMaskValue(v));
        editor_.image().updateActiveMaskParams({{key, v}}, ended);
    };
    // Both lambdas hold their own copy of set, and with it a copy of key, so nothing refers to the
    // constructor's locals once it has returned.
    connect(slider_, &VornSlider::changed, this, [set](double v) { set(v, false); });
    connect(slider_, &VornSlider::changeEnded, this, [set](double v) { set(v, true); });
}

// The way back from the state to the row, called by syncLayers. Each widget is written only when
// it differs, so a sync that returns the value the user has just set changes nothing.
void MaskSliderRow::showValue(double v) {
    // A drag under way shows its own value.
    if (slider_->isDragging()) return;
    if (slider_->value() != v) slider_->setValue(v);
    const QString text = formatMaskValue(v);
    if (value_->text() != text) value_->setText(text);
}

// ---- the panel ----

MaskingPanel::MaskingPanel(services::EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("masking_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kColumnGap);

    // The lambda may capture by reference because it runs only inside this constructor. The click
    // handlers connected in it live longer, so they capture this and a copy of kind, never q or
    // buttons.
    auto quickRow = [&](std::span<const Quick> buttons) {
        auto* holder = new QWidget(this);
        auto* flow = new PaletteFlowLayout(holder, kQuickGap);
        for (const Quick& q : buttons) {
            auto* b = new VornTextButton(QString::fromLatin1(q.text), VornTextButton::Look::outlined, q.glyph, holder);
            b->setObjectName(QString::fromLatin1(q.key));
            b->setAccessibleName(b->text());
            b->setFont(vorn::textFont(vorn::font::captionMedium));
            b->setIconSize(QSize(kMaskingGlyphSize, kMaskingGlyphSize));
            b->setFixedHeight(kQuickHeight);
            b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            flow->addWidget(b);
            quick_.push_back(b);
            const services::MaskSelectionKind kind = q.kind;
            if (kind == services::MaskSelectionKind::point) {
                // Armed, it stays checked: every click on the picture then adds a mask.
                object_ = b;
                b->setCheckable(true);
                connect(b, &QPushButton::clicked, this, [this] {
                    services::ImageState& image = editor_.image();
                    // A second click on the armed button goes back to the pointer. The choice
                    // rests on the state's tool and not on isChecked(), which Qt has already
                    // flipped when clicked arrives.
                    image.setActiveTool(image.activeTool() == models::EditorTool::aiSelect ? models::EditorTool::pointer
                                                                                          : models::EditorTool::aiSelect);
                    // Called directly as well as through toolChanged: if the state keeps its tool,
                    // the flip Qt made on the click is undone here.
                    syncTool();
                });
            } else {
                connect(b, &QPushButton::clicked, this, [this, kind] {
                    services::ImageState& image = editor_.image();
                    // The handler uses no result of the selection. The panel learns of new layers
                    // through the signals connected at the constructor's end.
                    if (kind == services::MaskSelectionKind::subject) async::detach(image.selectSubject());
                    else if (kind == services::MaskSelectionKind::background) async::detach(image.selectBackground());
                    else async::detach(image.selectBodyPart(kind));
                });
            }
        }
        column->addWidget(holder);
    };
    quickRow(kMainQuick);
    quickRow(kPartQuick);

    chips_ = new QTabBar(this);
    chips_->setObjectName(QStringLiteral("mask_layer_chips"));
    chips_->setAccessibleName(QStringLiteral("Mask layers"));
    chips_->setProperty(VornStyle::kLookProperty, VornStyle::kPillLook);
    chips_->setFont(vorn::textFont(vorn::font::caption));
    chips_->setDrawBase(false);
    chips_->setExpanding(false);
    chips_->setUsesScrollButtons(true);
    chips_->setElideMode(Qt::ElideRight);
    chips_->setFocusPolicy(Qt::StrongFocus);
    chips_->setAttribute(Qt::WA_Hover);
    chips_->setCursor(Qt::PointingHandCursor);
    chips_->setMinimumHeight(kMaskingChipHeight);
    column->addWidget(chips_);
    connect(chips_, &QTabBar::currentChanged, this, [this](int i) {
        // Adding, removing or selecting tabs in syncLayers can move the current tab, and without
        // the syncing_ test such a move would go to the state as the user's choice. Qt reports -1
        // when no tab is left, and then there is no layer id to send.
        if (syncing_ || i < 0) return;
        editor_.image().setActiveMask(chips_->tabData(i).toString());
    });

    card_ = new Card(this);
    card_->setObjectName(QStringLiteral("mask_layer_card"));
    auto* header = new QHBoxLayout(card_);
    header->setContentsMargins(kMaskingCardPadding, kMaskingCardPadding / 2, kMaskingCardPadding / 2, kMaskingCardPadding / 2);
    header->setSpacing(kMaskingRowSpacing);
    layerIcon_ = new VornLabel(vorn::glyphText(glyph::kLayers), vorn::iconFont(14), &VornuiTheme::accent, card_);
    layerIcon_->setObjectName(QStringLiteral("mask_layer_icon"));
    title_ = new VornLabel(QString(), vorn::textFont(vorn::font::bodyStrong), &VornuiTheme::foreground, card_);
    title_->setObjectName(QStringLiteral("mask_layer_title"));
    // Ignored lets the title shrink below the width of its text, so a long layer name cannot widen
    // the panel or push the buttons out of the card.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto iconButton = [&](char32_t g, const QString& tip, const char* name) {
        auto* b = new VornIconButton(g, tip, card_);
        b->setObjectName(QString::fromLatin1(name));
        b->setInsets(QMargins(4, 4, 4, 4));
        b->setMinimumBoxSize(QSize(kIconButtonBox, kIconButtonBox));
        b->setGlyphSize(14);
        return b;
    };
    // Glyph and tooltip are only starting values here; syncLayers replaces them to match
    // showMaskOverlay().
    overlay_ = iconButton(glyph::kEye, QStringLiteral("Hide Red Overlay (O)"), "mask_overlay_toggle");
    invert_ = iconButton(glyph::kContrast, QStringLiteral("Invert Mask"), "mask_invert");
    delete_ = iconButton(glyph::kTrash, QStringLiteral("Delete Mask"), "mask_delete");
    header->addWidget(layerIcon_);
    header->addWidget(title_, 1);
    header->addWidget(overlay_);
    header->addWidget(invert_);
    header->addWidget(delete_);
    column->addWidget(card_);
    connect(overlay_, &QToolButton::clicked, this, [this] { editor_.image().toggleMaskOverlay(); });
    // Neither inverting nor deleting passes an id: both act on the state's active layer, which is
    // the one the card shows.
    connect(invert_, &QToolButton::clicked, this, [this] { editor_.image().invertActiveMask(); });
    connect(delete_, &QToolButton::clicked, this, [this] { editor_.image().deleteActiveMask(); });

    sliders_ = new QWidget(this);
    sliders_->setObjectName(QStringLiteral("mask_sliders"));
    auto* list = new QVBoxLayout(sliders_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(kMaskingRowGap);
    // Rows are added in table order, so rows_ and kSliders share their indexes.
    for (const MaskSliderSpec& s : kSliders) {
        auto* r = new MaskSliderRow(editor_, s, sliders_);
        rows_.push_back(r);
        list->addWidget(r);
    }
    column->addWidget(sliders_);

    hint_ = new VornLabel(
        QStringLiteral("Select Subject, Background, or click an object on the image to create a local adjustment mask."),
        vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    hint_->setObjectName(QStringLiteral("mask_hint"));
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignCenter);
    column->addWidget(hint_);

    // The folder is worked out once, here. Later syncs only show or hide the finished text.
    note_ = new VornLabel(QStringLiteral("Simple mask: no AI model was found. Model files go in ") + modelFolderText() +
                              QStringLiteral("."),
                          vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, this);
    note_->setObjectName(QStringLiteral("mask_model_note"));
    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(note_);

    const services::ImageState* image = &editor_.image();
    connect(image, &services::ImageState::masksChanged, this, &MaskingPanel::syncLayers);
    // Another image brings other layers or none, and hasImage() may change with it, so it needs
    // the same full sync as a change of masks.
    connect(image, &services::ImageState::imageChanged, this, &MaskingPanel::syncLayers);
    connect(image, &services::ImageState::toolChanged, this, &MaskingPanel::syncTool);
    // The state may already hold an image, layers and an armed tool, and no signal will announce
    // them, so the first look is filled in by hand.
    syncLayers();
    syncTool();
}

// The child widgets are deleted only later, in QWidget's destructor, when this class's members are
// already gone. The signals are cut here, while rows_ and chips_ can still be used.
MaskingPanel::~MaskingPanel() {
    // Rows going away report nothing more to the state.
    for (MaskSliderRow* r : rows_) disconnect(r->slider(), nullptr, r, nullptr);
    // The chips' handler reads chips_ and syncing_ and calls the state, so it must not run while
    // the tab bar is being torn down.
    disconnect(chips_, nullptr, this, nullptr);
}

// Compares object names, so a button whose object name is changed after construction is no longer
// found by its key.
QPushButton* MaskingPanel::quickButton(const QString& key) const {
    for (QPushButton* b : quick_)
        if (b->objectName() == key) return b;
    return nullptr;
}

// Searches by the key in the spec, because the row's object name carries the prefix mask_row_.
MaskSliderRow* MaskingPanel::row(const QString& key) const {
    for (MaskSliderRow* r : rows_)
        if (QLatin1String(r->spec().key) == key) return r;
    return nullptr;
}

// Makes the object button follow the state's tool, wherever the tool was changed. setChecked()
// does not emit clicked, so the button's handler is not started again from here.
void MaskingPanel::syncTool() {
    const bool armed = editor_.image().activeTool() == models::EditorTool::aiSelect;
    if (object_ != nullptr && object_->isChecked() != armed) object_->setChecked(armed);
}

// Runs on each masksChanged and imageChanged and covers the whole panel except the armed button.
// Several widgets are compared before they are written, which spares needless updates.
void MaskingPanel::syncLayers() {
    const services::ImageState& image = editor_.image();
    // The quick buttons select on the open image's picture: without one they take no input.
    for (QPushButton* b : quick_)
        if (b->isEnabled() != image.hasImage()) b->setEnabled(image.hasImage());
    const models::MaskLayer* active = image.activeMaskLayer();
    // A layer with an empty id counts as no layer. active may be null, so every use of it below
    // has to stay behind shown.
    const bool shown = active != nullptr && !active->id.isEmpty();
    // This list is a copy, so the active layer is matched to its chip by id and not by address.
    const std::vector<models::MaskLayer> layers = image.maskLayers();

    // The chips, rebuilt only when the layers or their names changed. Layers of one name are told
    // apart by a number ("Subject", "Subject 2").
    std::vector<QString> names;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Counts the equal labels before position i. For Subject, Hair, Subject the third finds
        // one and becomes "Subject 2". If the first is then deleted, the remaining one turns back
        // into "Subject", which is why names are compared below as well as ids.
        const auto same = std::count_if(layers.begin(), layers.begin() + std::ptrdiff_t(i),
                                        [&](const models::MaskLayer& l) { return l.label == layers[i].label; });
        names.push_back(same == 0 ? layers[i].label : layers[i].label + u' ' + QString::number(same + 1));
    }
    // Must be reset after the last change to the chips. An early return in between would leave the
    // chips deaf to the user.
    syncing_ = true;
    bool same = chips_->count() == int(layers.size());
    // same is tested first in the loop condition, so with unequal counts layers is never indexed
    // at all.
    for (int i = 0; same && i < chips_->count(); ++i)
        same = chips_->tabData(i).toString() == layers[std::size_t(i)].id && chips_->tabText(i) == names[std::size_t(i)];
    if (!same) {
        while (chips_->count() > 0) chips_->removeTab(chips_->count() - 1);
        for (std::size_t k = 0; k < layers.size(); ++k) {
            const int i = chips_->addTab(names[k]);
            chips_->setTabData(i, layers[k].id);
            chips_->setTabToolTip(i, names[k]);
        }
    }
    // Runs whether or not the chips were rebuilt: the active layer can change while the list stays
    // the same, and a rebuild loses the earlier selection.
    if (shown)
        for (int i = 0; i < chips_->count(); ++i)
            if (chips_->tabData(i).toString() == active->id && chips_->currentIndex() != i) chips_->setCurrentIndex(i);
    syncing_ = false;
    // One layer leaves nothing to choose, so its chip is hidden but still kept up to date.
    chips_->setVisible(layers.size() > 1);

    card_->setVisible(shown);
    sliders_->setVisible(shown);
    hint_->setVisible(!shown);
    note_->setVisible(shown && active->simpleMaskStoodIn);
    if (shown) {
        // The title takes the layer's plain label, without the chip's number: the chip "Subject 2"
        // belongs to a card titled "Subject".
        const QString title = active->inverted ? active->label + QStringLiteral(" (Inverted)") : active->label;
        if (title_->text() != title) title_->setText(title);
        layerIcon_->setText(vorn::glyphText(active->inverted ? glyph::kContrast : glyph::kLayers));
        for (MaskSliderRow* r : rows_) r->showValue(layerValue(*active, QLatin1String(r->spec().key)));
    }
    // The overlay setting is asked of the image and not of a layer, so the button is kept right
    // even while the card is hidden.
    const bool on = image.showMaskOverlay();
    overlay_->setGlyph(on ? glyph::kEye : glyph::kEyeOff);
    overlay_->setTooltipText(on ? QStringLiteral("Hide Red Overlay (O)") : QStringLiteral("Show Red Overlay (O)"));
}

}  // namespace corlith::ui
