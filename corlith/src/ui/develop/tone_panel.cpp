/*
 * Builds a scrolling column of folding sections from a fixed table and keeps the parameter rows in
 * step with the open image. The constructor does the building: a local helper makes the slider
 * rows and records them in rows_, which the lookup, the two sync methods and the destructor walk
 * later. From then on the image state's signals drive it: a change of one id goes through row() to
 * a single slider, while a wholesale change refreshes the enabled state and then the values.
 */
#include "ui/develop/tone_panel.hpp"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "services/editor_state.hpp"
#include "ui/develop/curve_section.hpp"
#include "ui/develop/grading_section.hpp"
#include "ui/develop/hsl_section.hpp"
#include "ui/develop/masking_panel.hpp"
#include "ui/develop/palette_section.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/kit/divider.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/panel_header.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kToneRowGap = 2;
constexpr int kBasicGap = 12;

// The text colour is taken from the parent's theme once, when the label is made; paintEvent asks
// for the theme on each paint.
QLabel* comingSoon(QWidget* parent) {
    auto* text = new QLabel(QStringLiteral("Coming soon"), parent);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(vorn::textFont(vorn::font::body));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, toColor(VornuiTheme::of(parent).mutedForeground));
    text->setPalette(palette);
    return text;
}

}  // namespace

TonePanel::TonePanel(services::EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("tone_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new VornPanelHeader(QStringLiteral("Tone & Color"), this));
    column->addWidget(new VornDivider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("tone_panel_scroll"));
    scroll_->setAccessibleName(QStringLiteral("Tone & Color"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("tone_panel_content"));
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);

    // Makes one slider per spec and appends it to rows_, so rows_ keeps building order. The wider
    // gap goes in before the row whose zero-based index is gapAfter: with 3, rows 0 to 2 stand
    // above it. The count starts at 0, so -1 matches no row and leaves the list even.
    auto rowsOf = [&](std::span<const ParamSpec> specs, int gapAfter, QWidget* owner) {
        auto* body = new QWidget(owner);
        auto* list = new QVBoxLayout(body);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(kToneRowGap);
        int n = 0;
        for (const ParamSpec& spec : specs) {
            if (n++ == gapAfter) list->addSpacing(kBasicGap);
            auto* row = new ParamSlider(editor_, spec, body);
            rows_.push_back(row);
            list->addWidget(row);
        }
        return body;
    };

    // The title is both the text shown and the key by which the loop below picks the content.
    struct Section {
        const char* title;
        bool open;
        bool dim;
    };
    constexpr Section kSections[] = {
        {"Histogram", false, true},      {"Masking", false, false}, {"Basic", true, false},
        {"Tone Curve", false, false},    {"HSL", false, false},     {"Grading", false, false},
        {"Palette & Harmony", false, false}, {"Detail", false, false}, {"Effects", false, true},
    };
    for (const Section& s : kSections) {
        auto* section = new VornModuleSection(QString::fromUtf8(s.title), s.open, content);
        section->setDimTitle(s.dim);
        const QString title = section->title();
        // A title that matches no branch falls through to the placeholder, so renaming a table
        // entry without its branch replaces that section's content with "Coming soon".
        if (title == u"Basic") section->addContent(rowsOf(basicParams(), kBasicGapAfter, section));
        else if (title == u"Detail") section->addContent(rowsOf(detailParams(), -1, section));
        else if (title == u"HSL") section->addContent(new HslSection(editor_, section));
        else if (title == u"Palette & Harmony") section->addContent(new PaletteSection(editor_, section));
        else if (title == u"Tone Curve") section->addContent(new ToneCurveSection(editor_, section));
        else if (title == u"Grading") section->addContent(new GradingSection(editor_, section));
        else if (title == u"Masking") section->addContent(new MaskingPanel(editor_, section));
        else section->addContent(comingSoon(section));
        sections_.push_back(section);
        sections->addWidget(section);
    }
    // Takes up the spare height, so folded sections stay packed at the top.
    sections->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    // A slider's move tells its own id: only that row re-syncs.
    const services::ImageState* image = &editor_.image();
    // row() gives null for an id that has no slider in this panel; such a change is passed over.
    connect(image, &services::ImageState::paramChanged, this, [this](const QString& id) {
        if (ParamSlider* r = row(id)) r->syncFromState();
    });
    connect(image, &services::ImageState::paramsChanged, this, &TonePanel::syncFromState);
    connect(image, &services::ImageState::imageChanged, this, &TonePanel::syncFromState);
    // The signals tell only of later changes, so the enabled state at the start is set here.
    syncEnabled();
}

TonePanel::~TonePanel() {
    // Rows going away lose focus; nothing they do then reaches the state, nor comes back.
    disconnect(&editor_, nullptr, this, nullptr);
    // The rows are child widgets, deleted by the QWidget destructor after this body has run, so
    // the pointers in rows_ are still valid here.
    for (ParamSlider* r : rows_) r->detach();
}

ParamSlider* TonePanel::row(const QString& id) const {
    for (ParamSlider* r : rows_)
        if (QLatin1String(r->spec().id) == id) return r;
    return nullptr;
}

void TonePanel::syncFromState() {
    syncEnabled();
    for (ParamSlider* r : rows_) r->syncFromState();
}

void TonePanel::syncEnabled() {
    // The values are the open image's: without one the rows take no input.
    const bool image = editor_.image().hasImage();
    for (ParamSlider* r : rows_)
        if (r->isEnabled() != image) r->setEnabled(image);
}

void TonePanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), toColor(VornuiTheme::of(this).surface));
}

}  // namespace corlith::ui
