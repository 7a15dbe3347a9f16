/*
 * Shows the colours extracted from the open image as a strip of swatches, with buttons to rescan
 * them and to harmonize the image. The buttons only pass requests to editor_.image();
 * paletteChanged and imageChanged then make syncFromState read the palette again. That method
 * alone creates, recolours and deletes swatches, and it swaps the strip for a placeholder when the
 * palette is empty. A swatch handles its own click by copying its hex text and showing a short
 * message.
 */
#include "ui/develop/palette_section.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "services/editor_state.hpp"
#include "ui/develop/palette_flow_layout.hpp"
#include "ui/develop/param_format.hpp"
#include "ui/kit/control_states.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kStripRadius = 6;
constexpr int kRescanGlyph = 12;
constexpr int kRescanHeight = 22;
constexpr int kSectionGap = 10;
constexpr int kSwatchTextBottom = 5;
constexpr double kDarkTextOpacity = 0.87;

// The id is what applyHarmonyPreset receives, and it also ends the button's object name; the text
// is only shown.
constexpr HarmonyPreset kPresets[] = {
    {"Teal & Orange", "teal_orange"},   {"Moody Warm", "moody_warm"},         {"Pastel Film", "pastel_film"},
    {"Cyber Neon", "cyber_neon"},       {"Emerald Forest", "emerald_forest"},
};

// Turns an sRGB channel of 0 to 255 into linear light of 0 to 1. Channel 10 (0.0392) is the last
// on the straight part of the curve, and 128 gives about 0.216, far below half.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The strip's outline inside its one-pixel border, where the swatches' fills lie.
QPainterPath stripInside(const QRect& strip) {
    QPainterPath path;
    // The radius shrinks by the same pixel as the rectangle, so the inner curve runs parallel to
    // the border.
    path.addRoundedRect(QRectF(strip).adjusted(1, 1, -1, -1), kStripRadius - 1, kStripRadius - 1);
    return path;
}

// Paints only the border. The swatches are child widgets and paint over their parent, so the
// 1-pixel margins keep them off the straight edges, and each swatch clips itself at the round
// corners.
class Strip : public QWidget {
public:
    explicit Strip(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("palette_strip"));
        setFixedHeight(PaletteSection::kStripHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(1, 1, 1, 1);
        row->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toColor(VornuiTheme::of(this).border), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kStripRadius, kStripRadius);
    }
};

// Has the same height as the strip, so the section does not jump when syncFromState shows one in
// place of the other.
class Placeholder : public QWidget {
public:
    explicit Placeholder(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("palette_placeholder"));
        setFixedHeight(PaletteSection::kStripHeight);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(8, 0, 8, 0);
        auto* text = new VornLabel(QStringLiteral("Open an image to analyze palette"), vorn::textFont(vorn::font::caption),
                                   &VornuiTheme::mutedForeground, this);
        text->setAlignment(Qt::AlignCenter);
        box->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toColor(theme.border), 1));
        p.setBrush(toColor(theme.panel));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), vorn::kSmallRadius, vorn::kSmallRadius);
    }
};

VornLabel* heading(const QString& text, QWidget* parent) {
    return new VornLabel(text, vorn::textFont(vorn::font::captionBold), &VornuiTheme::mutedForeground, parent);
}

}  // namespace

// The weights add up to 1, so black gives 0 and white gives 1. Pure green alone reaches 0.7152,
// pure blue only 0.0722.
double relativeLuminance(int r, int g, int b) {
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

QRgb swatchTextColor(int r, int g, int b) {
    // The luminance is linear, so the switch comes well above middle grey: grey 187 gives about
    // 0.497 and white text, grey 188 about 0.503 and dark text.
    if (relativeLuminance(r, g, b) > 0.5) {
        QColor ink = toColor(vorn::color::black);
        ink.setAlphaF(kDarkTextOpacity);
        return ink.rgba();
    }
    return vorn::color::white;
}

QString swatchToolTip(const QString& hex, double share) {
    // The share is printed as it comes, without scaling: 12.5 reads "12.5%".
    return hex + QStringLiteral(" (") + formatFixed(share, 1) + QStringLiteral("%)\nClick to copy Hex");
}

QString copiedMessage(const QString& hex) { return QStringLiteral("Copied ") + hex + QStringLiteral(" to clipboard"); }

std::span<const HarmonyPreset> harmonyPresets() { return kPresets; }

// ---- a swatch ----

PaletteSwatch::PaletteSwatch(QWidget* parent) : QAbstractButton(parent) {
    // Equally wide whatever the colour's share: the layout ignores each one's own width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(vorn::textFont(vorn::font::tinyBold));
    new ControlStates(this, double(vorn::kSmallRadius));
    connect(this, &QAbstractButton::clicked, this, &PaletteSwatch::copy);
}

// Swatches are reused for other colours, so all that depends on the colour is set here together.
// The object name contains the hex text and changes with it.
void PaletteSwatch::setColor(const models::PaletteColorDto& color) {
    hex_ = color.hex();
    fill_ = qRgb(color.r(), color.g(), color.b());
    ink_ = swatchTextColor(color.r(), color.g(), color.b());
    setText(hex_);
    setObjectName(QStringLiteral("palette_swatch_") + hex_);
    setToolTip(swatchToolTip(hex_, color.share()));
    setAccessibleDescription(toolTip());
    update();
}

void PaletteSwatch::copy() {
    // Copies the full hex_, even when the painted text is shortened to fit.
    QGuiApplication::clipboard()->setText(hex_);
    VornSnackBar::show(this, copiedMessage(hex_), kCopiedMessageMs);
}

void PaletteSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // stripInside is in the strip's coordinates but the painter is in the swatch's, so the outline
    // moves back by pos(): for a swatch at x 40 it shifts 40 to the left. Without the clip the
    // outer swatches would cover the strip's round corners.
    if (parentWidget() != nullptr) p.setClipPath(stripInside(parentWidget()->rect()).translated(-QPointF(pos())));
    p.fillRect(rect(), toColor(fill_));
    p.setClipping(false);
    p.setPen(toColor(ink_));
    p.setFont(font());
    // The 4 pixels taken off the width are the 2-pixel margins on both sides.
    p.drawText(rect().adjusted(2, 0, -2, -kSwatchTextBottom), Qt::AlignHCenter | Qt::AlignBottom,
               fontMetrics().elidedText(hex_, Qt::ElideRight, width() - 4));
}

// ---- the section ----

PaletteSection::PaletteSection(services::EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("palette_section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSectionGap);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(heading(QStringLiteral("Extracted Colors"), this));
    header->addStretch(1);
    rescan_ = new QToolButton(this);
    rescan_->setObjectName(QStringLiteral("palette_rescan"));
    rescan_->setProperty(VornStyle::kLookProperty, VornStyle::kCompactLook);
    rescan_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    rescan_->setIcon(glyphIcon(glyph::kRefresh));
    rescan_->setIconSize(QSize(kRescanGlyph, kRescanGlyph));
    rescan_->setText(QStringLiteral("Rescan"));
    rescan_->setAccessibleName(QStringLiteral("Rescan"));
    rescan_->setFont(vorn::textFont(vorn::font::small));
    rescan_->setAttribute(Qt::WA_Hover);
    rescan_->setCursor(Qt::PointingHandCursor);
    rescan_->setFocusPolicy(Qt::StrongFocus);
    // The width is computed from the font, icon size and text, so this must come after all three
    // are set.
    rescan_->setFixedSize(
        VornStyle::compactContentWidth(rescan_->fontMetrics(), rescan_->iconSize(), rescan_->text()), kRescanHeight);
    header->addWidget(rescan_);
    column->addLayout(header);

    strip_ = new Strip(this);
    placeholder_ = new Placeholder(this);
    column->addWidget(strip_);
    column->addWidget(placeholder_);

    auto_ = new VornTextButton(QStringLiteral("Auto Harmonize Balance"), VornTextButton::Look::filled, glyph::kSparkles,
                               this);
    auto_->setObjectName(QStringLiteral("palette_auto_harmonize_btn"));
    auto_->setFont(vorn::textFont(vorn::font::bodyBold));
    column->addWidget(auto_);

    column->addWidget(heading(QStringLiteral("Harmonic Styles"), this));
    auto* looks = new QWidget(this);
    looks->setObjectName(QStringLiteral("harmony_presets"));
    auto* flow = new PaletteFlowLayout(looks, kFlowGap);
    for (const HarmonyPreset& preset : kPresets) {
        const QString id = QString::fromLatin1(preset.id);
        auto* button = new VornTextButton(QString::fromUtf8(preset.text), VornTextButton::Look::outlined,
                                          glyph::kSparkles, looks);
        button->setObjectName(QStringLiteral("harmony_preset_") + id);
        button->setFont(vorn::textFont(vorn::font::captionMedium));
        // id is captured by value, because the loop's string is gone when the click comes.
        connect(button, &QPushButton::clicked, this,
                [this, id] { async::detach(editor_.image().applyHarmonyPreset(id)); });
        flow->addWidget(button);
        presets_.push_back(button);
    }
    column->addWidget(looks);

    connect(rescan_, &QToolButton::clicked, this, [this] { async::detach(editor_.image().refreshPalette()); });
    connect(auto_, &QPushButton::clicked, this, [this] { async::detach(editor_.image().autoHarmonize()); });
    const services::ImageState* image = &editor_.image();
    connect(image, &services::ImageState::paletteChanged, this, &PaletteSection::syncFromState);
    connect(image, &services::ImageState::imageChanged, this, &PaletteSection::syncFromState);
    // Picks up a palette that was there before the signals were connected.
    syncFromState();
}

void PaletteSection::syncFromState() {
    std::vector<models::PaletteColorDto> colors = editor_.image().currentPalette();
    // Taken now because colors may be moved into shown_ further down and must not be read after
    // that.
    const bool any = !colors.empty();
    if (colors != shown_ || swatches_.size() != colors.size()) {
        auto* row = static_cast<QHBoxLayout*>(strip_->layout());
        while (swatches_.size() > colors.size()) {
            // Deleting a widget also takes it out of its layout. Going from 6 colours to 4 deletes
            // the last two swatches and recolours the rest.
            delete swatches_.back();
            swatches_.pop_back();
        }
        while (swatches_.size() < colors.size()) {
            auto* swatch = new PaletteSwatch(strip_);
            row->addWidget(swatch, 1);
            swatches_.push_back(swatch);
        }
        for (std::size_t i = 0; i < colors.size(); ++i) swatches_[i]->setColor(colors[i]);
        shown_ = std::move(colors);
    }
    strip_->setVisible(any);
    placeholder_->setVisible(!any);
    auto_->setEnabled(any);
    // Sent on every sync, even when the palette was the same, so it does not prove a change of
    // colours.
    emit swatchesShown();
}

}  // namespace corlith::ui
