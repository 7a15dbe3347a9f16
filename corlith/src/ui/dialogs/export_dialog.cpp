/*
 * Runs a modal dialog that exports a set of images as one job in the core. The controls hold the
 * settings; sync() derives labels, visibility and enabled states from them, and buildProfile()
 * reads them once when an export starts. startExport() creates the job, sends the batch and has
 * the job's state polled alongside it; the run normally ends in finishRun() once the batch has
 * answered and a read gives the last state. A run number, raised at each start and at closing,
 * lets the export coroutines see after a wait that their answer is no longer wanted.
 */
#include "ui/dialogs/export_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "ui/dialogs/progress_value.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

using models::ExportCollisionPolicy;
using models::ExportProfileFormat;
using models::WatermarkAnchor;

// A combo index is an index into its table, which is how buildProfile() gets from the box back to
// the value. Reordering or inserting rows therefore also shifts the initial indexes set in
// buildUi().
struct FormatChoice {
    ExportProfileFormat value;
    const char* label;
};
constexpr FormatChoice kFormats[] = {{ExportProfileFormat::jpeg, "JPEG"},
                                     {ExportProfileFormat::png, "PNG"},
                                     {ExportProfileFormat::tiff, "TIFF"},
                                     {ExportProfileFormat::webp, "WebP"}};
struct PolicyChoice {
    ExportCollisionPolicy value;
    const char* label;
};
constexpr PolicyChoice kPolicies[] = {{ExportCollisionPolicy::overwrite, "Overwrite existing"},
                                      {ExportCollisionPolicy::skip, "Skip existing"},
                                      {ExportCollisionPolicy::autoRename, "Auto-rename"}};
struct AnchorChoice {
    WatermarkAnchor value;
    const char* label;
};
constexpr AnchorChoice kAnchors[] = {{WatermarkAnchor::topLeft, "Top Left"},         {WatermarkAnchor::topCenter, "Top Center"},
                                     {WatermarkAnchor::topRight, "Top Right"},       {WatermarkAnchor::center, "Center"},
                                     {WatermarkAnchor::bottomLeft, "Bottom Left"},   {WatermarkAnchor::bottomCenter, "Bottom Center"},
                                     {WatermarkAnchor::bottomRight, "Bottom Right"}};

// JPEG and WebP take a quality; PNG and TIFF are lossless here and ignore it.
bool takesQuality(ExportProfileFormat f) { return f == ExportProfileFormat::jpeg || f == ExportProfileFormat::webp; }

QLabel* exportTextLine(const QString& text, vorn::FontRole role, QRgb colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(vorn::textFont(role));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, toColor(colour));
    l->setPalette(pal);
    return l;
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
    return exportTextLine(text, vorn::font::captionBold, VornuiTheme::of(parent).foreground, parent);
}

void setExportShown(QWidget* w, bool shown) {
    // isVisibleTo() tells whether the widget would show along with its parent. isVisible() would
    // be false for everything while the dialog is not on screen, as during the constructor's
    // sync(), and could not be compared with the wanted state.
    if (w->isVisibleTo(w->parentWidget()) != shown) w->setVisible(shown);
}

void setExportText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

template <class Choice, std::size_t N>
QComboBox* comboOf(const Choice (&choices)[N], const QString& key, const QString& name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(key);
    box->setAccessibleName(name);
    for (const Choice& c : choices) box->addItem(QString::fromUtf8(c.label));
    return box;
}

// A label in a fixed column, a slider without steps and its value with two decimals.
VornSlider* labelSlider(const QString& label, double min, double max, double value, QLabel*& shown, QWidget* parent,
                        QVBoxLayout* column) {
    // The value label comes back through the shown parameter, so that syncInputs() can update it.
    // The label text also builds the object name: "Opacity" gives export_watermark_opacity.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* name = exportTextLine(label, vorn::font::caption, VornuiTheme::of(parent).mutedForeground, parent);
    name->setFixedWidth(ExportDialog::kLabelColumn);
    auto* slider = new VornSlider(parent);
    slider->setObjectName(QStringLiteral("export_watermark_") + label.toLower());
    slider->setAccessibleName(label);
    slider->setRange(min, max);
    slider->setValue(value);
    shown = exportTextLine(QString::number(value, 'f', 2), vorn::font::caption, VornuiTheme::of(parent).foreground, parent);
    shown->setFixedWidth(36);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name->setBuddy(slider);
    row->addWidget(name);
    row->addWidget(slider, 1);
    row->addWidget(shown);
    column->addLayout(row);
    return slider;
}

}  // namespace

ExportDialog::ExportDialog(services::EditorState& editor, services::DialogService& dialogs,
                           std::vector<QString> imageIds, QWidget* parent)
    : QDialog(parent), editor_(editor), dialogs_(dialogs), imageIds_(std::move(imageIds)), pollTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("export_dialog"));
    setWindowTitle(QStringLiteral("Batch Export"));
    setAccessibleName(QStringLiteral("Batch Export"));
    setModal(true);
    pollTimer_->setInterval(kPollIntervalMs);
    connect(pollTimer_, &QTimer::timeout, this, &ExportDialog::pollTick);
    // Closed, the dialog stops reading the job and drops every answer still to come; a batch
    // under way runs to its end in the core.
    connect(this, &QDialog::finished, this, [this] {
        pollTimer_->stop();
        // startExport() and pollOnce() compare their own number with this one after a wait, so a
        // run that holds 1 finds 2 here and stops.
        ++run_;
    });
    buildUi();
    sync();
}

ExportDialog::~ExportDialog() = default;

// Opens the dialog without blocking and returns a future that completes after it has closed. The
// dialog deletes itself on closing, so the caller has no pointer to look after. Without a context
// it gets no parent window.
async::Future<void> ExportDialog::show(QWidget* context, services::EditorState& editor,
                                       services::DialogService& dialogs, std::vector<QString> imageIds) {
    auto* dialog = new ExportDialog(editor, dialogs, std::move(imageIds), context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    async::Promise<void> closed;
    auto future = closed.future();
    // The lambdas hold copies of the promise, which keep it alive after show() has returned. It is
    // set from a later turn of the event loop, so code waiting on the future does not run inside
    // the dialog's own closing. The timer has no context object, so it fires even if the dialog is
    // deleted by then.
    connect(dialog, &QDialog::finished, dialog, [closed] { QTimer::singleShot(0, [closed] { closed.set(); }); });
    dialog->open();
    return future;
}

// Builds the form from top to bottom, gives the controls their initial values and connects the
// signals last. The order matters: a setCurrentIndex() with sync() already connected would run it
// while later members are not yet built.
void ExportDialog::buildUi() {
    const VornuiTheme theme = VornuiTheme::of(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    outer->setSpacing(12);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("export_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAccessibleName(QStringLiteral("Export settings"));
    auto* content = new QWidget(scroll);
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 18, 20, 8);
    column->setSpacing(8);
    scroll->setWidget(content);
    scroll->setMinimumWidth(kContentWidth + 12);  // room for the scroll bar
    outer->addWidget(scroll, 1);
    scroll_ = scroll;

    auto* title = exportTextLine(QStringLiteral("Batch Export"), vorn::font::heading, theme.foreground, content);
    title->setObjectName(QStringLiteral("export_title"));
    column->addWidget(title);
    count_ = exportTextLine(QString(), vorn::font::caption, theme.mutedForeground, content);
    count_->setObjectName(QStringLiteral("export_count"));
    column->addWidget(count_);

    // Format, quality, size and naming.
    column->addSpacing(4);
    column->addWidget(sectionHeader(QStringLiteral("Format"), content));
    format_ = comboOf(kFormats, QStringLiteral("export_format"), QStringLiteral("Format"), content);
    // PNG takes no quality, so the first sync() hides the quality row; its 95 is kept for a switch
    // to JPEG or WebP.
    format_->setCurrentIndex(1);  // PNG
    column->addWidget(format_);

    qualityRow_ = new QWidget(content);
    auto* qualityLine = new QHBoxLayout(qualityRow_);
    qualityLine->setContentsMargins(0, 0, 0, 0);
    qualityLine->setSpacing(8);
    auto* qualityName = exportTextLine(QStringLiteral("Quality"), vorn::font::caption, theme.mutedForeground, qualityRow_);
    qualityName->setFixedWidth(kLabelColumn);
    quality_ = new VornSlider(qualityRow_);
    quality_->setObjectName(QStringLiteral("export_quality"));
    quality_->setAccessibleName(QStringLiteral("Quality"));
    quality_->setRange(1, 100);
    quality_->setDivisions(99);
    quality_->setValue(95);
    qualityValue_ = exportTextLine(QStringLiteral("95"), vorn::font::caption, theme.foreground, qualityRow_);
    qualityValue_->setObjectName(QStringLiteral("export_quality_value"));
    qualityValue_->setFixedWidth(36);
    qualityValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    qualityName->setBuddy(quality_);
    qualityLine->addWidget(qualityName);
    qualityLine->addWidget(quality_, 1);
    qualityLine->addWidget(qualityValue_);
    column->addWidget(qualityRow_);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(8);
    resize_ = new QCheckBox(QStringLiteral("Resize long edge to"), content);
    resize_->setObjectName(QStringLiteral("export_resize"));
    resize_->setAccessibleName(QStringLiteral("Resize long edge to"));
    longEdge_ = new QSpinBox(content);
    longEdge_->setObjectName(QStringLiteral("export_resize_pixels"));
    longEdge_->setAccessibleName(QStringLiteral("Long edge in pixels"));
    longEdge_->setRange(16, 65535);
    longEdge_->setValue(kDefaultLongEdge);
    longEdge_->setSuffix(QStringLiteral(" px"));
    sizeRow->addWidget(resize_);
    sizeRow->addWidget(longEdge_);
    sizeRow->addStretch(1);
    column->addLayout(sizeRow);

    auto* nameLabel = sectionHeader(QStringLiteral("File name"), content);
    column->addWidget(nameLabel);
    fileName_ = new QLineEdit(QStringLiteral("{image_name}"), content);
    fileName_->setObjectName(QStringLiteral("export_filename"));
    fileName_->setAccessibleName(QStringLiteral("File name"));
    fileName_->setToolTip(QStringLiteral("Tokens: {image_name}, {date}"));
    nameLabel->setBuddy(fileName_);
    column->addWidget(fileName_);
    fileNameError_ = exportTextLine(QString(), vorn::font::caption, theme.destructive, content);
    fileNameError_->setObjectName(QStringLiteral("export_filename_error"));
    fileNameError_->setWordWrap(true);
    fileNameError_->hide();
    column->addWidget(fileNameError_);

    collision_ = comboOf(kPolicies, QStringLiteral("export_collision"), QStringLiteral("When a file exists"), content);
    column->addWidget(collision_);

    // Watermark.
    column->addSpacing(4);
    column->addWidget(sectionHeader(QStringLiteral("Watermark"), content));
    watermark_ = new QCheckBox(QStringLiteral("Add watermark"), content);
    watermark_->setObjectName(QStringLiteral("export_watermark_toggle"));
    watermark_->setAccessibleName(QStringLiteral("Add watermark"));
    column->addWidget(watermark_);

    watermarkBox_ = new QWidget(content);
    auto* marks = new QVBoxLayout(watermarkBox_);
    marks->setContentsMargins(0, 0, 0, 0);
    marks->setSpacing(8);
    watermarkKind_ = new QComboBox(watermarkBox_);
    watermarkKind_->setObjectName(QStringLiteral("export_watermark_kind"));
    watermarkKind_->setAccessibleName(QStringLiteral("Watermark kind"));
    watermarkKind_->addItem(QStringLiteral("Text"));
    watermarkKind_->addItem(QStringLiteral("Image"));
    marks->addWidget(watermarkKind_);

    textRow_ = new QWidget(watermarkBox_);
    auto* textColumn = new QVBoxLayout(textRow_);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(4);
    const QString textLabel = QStringLiteral("Watermark text ({image_name}, {date})");
    auto* textName = exportTextLine(textLabel, vorn::font::caption, theme.mutedForeground, textRow_);
    // The sign alone counts as text, so ticking the watermark without typing anything already
    // yields a layer.
    watermarkText_ = new QLineEdit(QString::fromUtf8("\u00A9"), textRow_);
    watermarkText_->setObjectName(QStringLiteral("export_watermark_text"));
    watermarkText_->setAccessibleName(textLabel);
    textName->setBuddy(watermarkText_);
    textColumn->addWidget(textName);
    textColumn->addWidget(watermarkText_);
    marks->addWidget(textRow_);

    imageRow_ = new QWidget(watermarkBox_);
    auto* imageLine = new QHBoxLayout(imageRow_);
    imageLine->setContentsMargins(0, 0, 0, 0);
    imageLine->setSpacing(8);
    watermarkImageLabel_ = exportTextLine(QStringLiteral("No image selected"), vorn::font::caption, theme.mutedForeground, imageRow_);
    watermarkImageLabel_->setObjectName(QStringLiteral("export_watermark_image_path"));
    // A label without word wrap asks for the full width of its text as its minimum. Letting it
    // shrink to 1 px keeps a long file name from pushing the row past the fixed content width.
    watermarkImageLabel_->setMinimumWidth(1);
    chooseImage_ = new VornTextButton(QStringLiteral("Choose Image"), VornTextButton::Look::outlined, std::nullopt, imageRow_);
    chooseImage_->setObjectName(QStringLiteral("export_watermark_image"));
    chooseImage_->setAccessibleName(QStringLiteral("Choose Image"));
    chooseImage_->setAutoDefault(false);
    imageLine->addWidget(watermarkImageLabel_, 1);
    imageLine->addWidget(chooseImage_);
    marks->addWidget(imageRow_);

    opacity_ = labelSlider(QStringLiteral("Opacity"), 0, 1, 0.6, opacityValue_, watermarkBox_, marks);
    scale_ = labelSlider(QStringLiteral("Scale"), 0.01, 0.5, 0.15, scaleValue_, watermarkBox_, marks);
    anchor_ = comboOf(kAnchors, QStringLiteral("export_watermark_position"), QStringLiteral("Watermark position"), watermarkBox_);
    anchor_->setCurrentIndex(6);  // Bottom Right
    marks->addWidget(anchor_);
    tile_ = new QCheckBox(QStringLiteral("Tile across image"), watermarkBox_);
    tile_->setObjectName(QStringLiteral("export_watermark_tile"));
    tile_->setAccessibleName(QStringLiteral("Tile across image"));
    marks->addWidget(tile_);
    column->addWidget(watermarkBox_);

    // Destination.
    column->addSpacing(4);
    column->addWidget(sectionHeader(QStringLiteral("Destination"), content));
    auto* destRow = new QHBoxLayout;
    destRow->setSpacing(8);
    destinationLabel_ = exportTextLine(QStringLiteral("No folder selected"), vorn::font::caption, theme.mutedForeground, content);
    destinationLabel_->setObjectName(QStringLiteral("export_destination"));
    destinationLabel_->setMinimumWidth(1);
    chooseFolder_ = new VornTextButton(QStringLiteral("Choose Folder"), VornTextButton::Look::outlined, glyph::kFolder, content);
    chooseFolder_->setObjectName(QStringLiteral("export_choose_folder"));
    chooseFolder_->setAccessibleName(QStringLiteral("Choose Folder"));
    chooseFolder_->setAutoDefault(false);
    destRow->addWidget(destinationLabel_, 1);
    destRow->addWidget(chooseFolder_);
    column->addLayout(destRow);

    // Progress, error and outcome.
    progressBox_ = new QWidget(content);
    auto* progressColumn = new QVBoxLayout(progressBox_);
    progressColumn->setContentsMargins(0, 4, 0, 0);
    progressColumn->setSpacing(6);
    progressColumn->addWidget(sectionHeader(QStringLiteral("Progress"), progressBox_));
    progressText_ = exportTextLine(QString(), vorn::font::caption, theme.foreground, progressBox_);
    progressText_->setObjectName(QStringLiteral("export_progress_text"));
    progressText_->setWordWrap(true);
    progressColumn->addWidget(progressText_);
    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(8);
    progressBar_ = new QProgressBar(progressBox_);
    progressBar_->setObjectName(QStringLiteral("export_progress"));
    progressBar_->setAccessibleName(QStringLiteral("Export progress"));
    // Thousandths of the whole, the scale syncProgress() rounds to: half done is 500.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    cancel_ = new VornTextButton(QStringLiteral("Cancel"), VornTextButton::Look::plain, glyph::kX, progressBox_);
    cancel_->setObjectName(QStringLiteral("export_cancel"));
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    barRow->addWidget(progressBar_, 1);
    barRow->addWidget(cancel_, 0, Qt::AlignRight);
    progressColumn->addLayout(barRow);
    column->addWidget(progressBox_);

    errorLabel_ = exportTextLine(QString(), vorn::font::caption, theme.destructive, content);
    errorLabel_->setObjectName(QStringLiteral("export_error"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(errorLabel_);
    outcome_ = exportTextLine(QString(), vorn::font::bodyMedium, theme.foreground, content);
    outcome_->setObjectName(QStringLiteral("export_outcome"));
    outcome_->setWordWrap(true);
    column->addWidget(outcome_);
    itemErrors_ = exportTextLine(QString(), vorn::font::caption, theme.destructive, content);
    itemErrors_->setObjectName(QStringLiteral("export_item_errors"));
    itemErrors_->setWordWrap(true);
    itemErrors_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(itemErrors_);
    column->addStretch(1);

    // The actions.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(20, 0, 20, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    close_ = new VornTextButton(QStringLiteral("Close"), VornTextButton::Look::plain, std::nullopt, this);
    close_->setObjectName(QStringLiteral("export_close"));
    close_->setAccessibleName(QStringLiteral("Close"));
    close_->setAutoDefault(false);
    start_ = new VornTextButton(QStringLiteral("Start Export"), VornTextButton::Look::filled, std::nullopt, this);
    start_->setObjectName(QStringLiteral("export_start"));
    start_->setAccessibleName(QStringLiteral("Start Export"));
    start_->setDefault(true);
    actions->addWidget(close_);
    actions->addWidget(start_);
    outer->addLayout(actions);

    // Every change of an input is kept by its control and shown at once.
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { sync(); });
    connect(quality_, &VornSlider::changed, this, [this] { sync(); });
    connect(resize_, &QCheckBox::toggled, this, [this] { sync(); });
    connect(fileName_, &QLineEdit::textChanged, this, [this] { sync(); });
    connect(watermark_, &QCheckBox::toggled, this, [this] { sync(); });
    connect(watermarkKind_, &QComboBox::currentIndexChanged, this, [this] { sync(); });
    connect(opacity_, &VornSlider::changed, this, [this] { sync(); });
    connect(scale_, &VornSlider::changed, this, [this] { sync(); });
    connect(tile_, &QCheckBox::toggled, this, [this] { sync(); });
    connect(chooseFolder_, &QAbstractButton::clicked, this, [this] { async::detach(chooseDestination()); });
    connect(chooseImage_, &QAbstractButton::clicked, this, [this] { async::detach(chooseWatermarkImage()); });
    connect(cancel_, &QAbstractButton::clicked, this, &ExportDialog::cancelExport);
    connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(start_, &QAbstractButton::clicked, this, [this] { async::detach(startExport()); });

    // Tab runs down the form in the order it reads.
    QWidget* order[] = {format_, quality_, resize_, longEdge_, fileName_, collision_, watermark_, watermarkKind_,
                        watermarkText_, chooseImage_, opacity_, scale_, anchor_, tile_, chooseFolder_, cancel_,
                        close_, start_};
    // setTabOrder() puts one widget behind another, so the 18 controls are chained front to back
    // by 17 calls. A new control has to go into the array at the place where it is seen.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    format_->setFocus(Qt::OtherFocusReason);
    resize(kContentWidth + 40, 720);
}

models::ExportProfile ExportDialog::buildProfile() const {
    models::ExportProfile p;
    // A combo box without a selection reports -1, which max() turns into the first row instead of
    // a read before the table.
    p.format = kFormats[std::max(0, format_->currentIndex())].value;
    p.quality = static_cast<std::int32_t>(std::lround(quality_->shownValue()));
    p.filenameTemplate = fileName_->text();
    p.collisionPolicy = kPolicies[std::max(0, collision_->currentIndex())].value;
    if (resize_->isChecked()) p.resizeLongEdge = static_cast<std::uint32_t>(longEdge_->value());
    if (watermark_->isChecked()) {
        models::WatermarkLayer layer;
        const bool image = watermarkKind_->currentIndex() == 1;
        // The text is filled in for an image mark too; what sets the two kinds apart is imagePath
        // further down.
        layer.source.text = watermarkText_->text();
        layer.opacity = opacity_->shownValue();
        layer.scale = scale_->shownValue();
        layer.position = kAnchors[std::max(0, anchor_->currentIndex())].value;
        // The core adds the offset to the anchored place as it is, so a margin of 12 px points
        // inwards from the edges the anchor touches (a bottom-right mark moves up and left).
        const auto inward = [](bool low, bool high) { return low ? 12 : high ? -12 : 0; };
        using A = WatermarkAnchor;
        const A a = layer.position;
        // Bottom Right gives (-12, -12), Top Center (0, 12) and Center (0, 0): an axis on which
        // the anchor touches no edge gets no offset.
        layer.offset.x = inward(a == A::topLeft || a == A::bottomLeft, a == A::topRight || a == A::bottomRight);
        layer.offset.y = inward(a == A::topLeft || a == A::topCenter || a == A::topRight,
                                a == A::bottomLeft || a == A::bottomCenter || a == A::bottomRight);
        if (tile_->isChecked()) {
            // Copies run right and down from the first one, so only a first copy in the top-left
            // corner covers the whole picture.
            layer.tile = models::WatermarkTile{};
            // Replaces the chosen anchor and the margin computed from it, so this has to come
            // after both.
            layer.position = A::topLeft;
            layer.offset = {0, 0};
        }
        if (image) layer.imagePath = watermarkImage_;
        // A text of blanks, or an image not chosen yet, draws nothing.
        if (image ? watermarkImage_.has_value() : !layer.source.text.trimmed().isEmpty())
            p.watermarkLayers.push_back(std::move(layer));
    }
    return p;
}

// The ids arrive as text. Those that are no number or not above zero are dropped; the rest keep
// their order and any duplicates, so "12", "abc", "0", "7" gives 12 and 7. The count on show and
// the size of the job both come from this list.
std::vector<std::int64_t> ExportDialog::validImageIds() const {
    std::vector<std::int64_t> out;
    for (const QString& text : imageIds_) {
        bool ok = false;
        const qlonglong id = text.toLongLong(&ok);
        if (ok && id > 0) out.push_back(id);
    }
    return out;
}

void ExportDialog::setDestination(const QString& folder) {
    destination_ = folder;
    sync();
}

void ExportDialog::setWatermarkImage(const QString& path) {
    watermarkImage_ = path;
    sync();
}

// Parts with nothing to say are left out: 3 of 10 with the message "a.jpg" reads "Exporting · 3 of
// 10 · a.jpg", while a queued job without total or message is plain "Waiting to start".
QString ExportDialog::progressText(const models::JobProgressInfo& job) {
    QString text;
    if (job.status == QLatin1String("queued")) text = QStringLiteral("Waiting to start");
    else if (job.isTerminal()) text = QStringLiteral("Finished (") + job.status + QLatin1Char(')');
    else text = QStringLiteral("Exporting");
    if (job.total > 0) text += QStringLiteral(" \u00B7 ") + QString::number(job.completed) + QStringLiteral(" of ") + QString::number(job.total);
    if (job.message && !job.message->isEmpty()) text += QStringLiteral(" \u00B7 ") + *job.message;
    return text;
}

// Meant for a job that has ended: a status other than cancelled or failed reads as a plain
// "Exported". A cancelled job with 4 of 10 done and one item error gives "Cancelled: exported 4 of
// 10 images, 1 failed". The failed count comes from the item errors and is not taken off the
// completed one.
QString ExportDialog::outcomeText(const models::JobProgressInfo& job) {
    const std::size_t failed = job.itemErrors ? job.itemErrors->size() : 0;
    const QString images = job.total == 1 ? QStringLiteral(" image") : QStringLiteral(" images");
    QString text;
    if (job.status == QLatin1String("cancelled")) text = QStringLiteral("Cancelled: exported ");
    else if (job.status == QLatin1String("failed")) text = QStringLiteral("Failed: exported ");
    else text = QStringLiteral("Exported ");
    text += QString::number(job.completed) + QStringLiteral(" of ") + QString::number(job.total) + images;
    if (failed > 0) text += QStringLiteral(", ") + QString::number(failed) + QStringLiteral(" failed");
    return text;
}

// Searches the catalog from the start at each call. An image that is not among its entries still
// gets a name, such as "Image 42" for the id 42.
QString ExportDialog::itemName(const QString& itemId) const {
    for (const models::CatalogEntry& e : editor_.catalog().catalogEntries())
        if (e.imageId == itemId) return e.fileName;
    return QStringLiteral("Image ") + itemId;
}

void ExportDialog::sync() {
    syncInputs();
    syncProgress();
}

// Derives the form from the controls, the two chosen paths and running_. It sets labels,
// visibility and enabled states but no control's value, so the change signals that call it cannot
// set it off again.
void ExportDialog::syncInputs() {
    const VornuiTheme theme = VornuiTheme::of(this);
    const std::size_t n = validImageIds().size();
    setExportText(count_, n == 0 ? QStringLiteral("No image selected")
                                    : QString::number(n) + (n == 1 ? QStringLiteral(" image to export") : QStringLiteral(" images to export")));

    const ExportProfileFormat format = kFormats[std::max(0, format_->currentIndex())].value;
    setExportShown(qualityRow_, takesQuality(format));
    setExportText(qualityValue_, QString::number(std::lround(quality_->shownValue())));
    // This box and anchor_ have a second condition besides running_, so both are left out of the
    // loop below, which would enable the long edge with the resize box unticked.
    longEdge_->setEnabled(!running_ && resize_->isChecked());

    const std::optional<QString> nameError = services::validateExportNameTemplate(fileName_->text());
    setExportText(fileNameError_, nameError.value_or(QString()));
    setExportShown(fileNameError_, nameError.has_value());

    setExportShown(watermarkBox_, watermark_->isChecked());
    // Tiled copies cover the picture from its corner wherever the mark was placed.
    const bool placeable = !running_ && !tile_->isChecked();
    if (anchor_->isEnabled() != placeable) anchor_->setEnabled(placeable);
    const bool image = watermarkKind_->currentIndex() == 1;
    setExportShown(textRow_, !image);
    setExportShown(imageRow_, image);
    setExportText(watermarkImageLabel_, watermarkImage_ ? QFileInfo(*watermarkImage_).fileName() : QStringLiteral("No image selected"));
    setExportText(opacityValue_, QString::number(opacity_->shownValue(), 'f', 2));
    setExportText(scaleValue_, QString::number(scale_->shownValue(), 'f', 2));

    if (destination_) {
        // Cut in the middle, which leaves both ends of the path readable; the tooltip has all of
        // it. The label may still be very narrow at this moment, so at least 80 px are assumed.
        const QString elided =
            QFontMetrics(destinationLabel_->font()).elidedText(*destination_, Qt::ElideMiddle, std::max(80, destinationLabel_->width()));
        setExportText(destinationLabel_, elided);
        destinationLabel_->setToolTip(*destination_);
    }
    QPalette pal = destinationLabel_->palette();
    pal.setColor(QPalette::WindowText, toColor(destination_ ? theme.foreground : theme.mutedForeground));
    destinationLabel_->setPalette(pal);

    // While a run goes on every input stays as the run took it.
    for (QWidget* w : std::initializer_list<QWidget*>{format_, quality_, resize_, fileName_, collision_, watermark_, watermarkKind_,
                                                      watermarkText_, chooseImage_, opacity_, scale_, tile_, chooseFolder_})
        if (w->isEnabled() == running_) w->setEnabled(!running_);
    setExportShown(start_, !running_);
    // A rejected template disables the button. A missing folder or an empty selection does not, so
    // that startExport() can say what is needed.
    start_->setEnabled(!nameError.has_value());
}

void ExportDialog::syncProgress() {
    // The box stays after the end, so the last count can be read. If no job could be created there
    // is no progress either, and the box goes away again, leaving the error.
    setExportShown(progressBox_, running_ || progress_.has_value());
    if (!progress_) {
        setExportText(progressText_, QString::fromUtf8("Starting export job\u2026"));
        setProgressValue(progressBar_, 0);
    } else {
        setExportText(progressText_, progressText(*progress_));
        // The counts are preferred when there is a total: 3 of 8 is 0.375 and sets the bar to 375.
        // Without one the job's own fraction is used. The clamp keeps either within the bar's
        // range.
        const double share = progress_->total > 0 ? double(progress_->completed) / double(progress_->total) : progress_->progress;
        setProgressValue(progressBar_, int(std::lround(std::clamp(share, 0.0, 1.0) * 1000)));
    }
    // The job can have ended while the batch call has yet to answer; there is nothing left to
    // cancel then, though running_ is still set.
    setExportShown(cancel_, running_ && !(progress_ && progress_->isTerminal()));
    cancel_->setEnabled(!cancelRequested_);

    setExportText(errorLabel_, error_.value_or(QString()));
    setExportShown(errorLabel_, error_.has_value());

    const bool ended = progress_ && progress_->isTerminal();
    setExportShown(outcome_, ended);
    QStringList lines;
    if (ended) {
        setExportText(outcome_, outcomeText(*progress_));
        if (progress_->itemErrors)
            for (const models::ItemErrorDto& e : *progress_->itemErrors) lines << itemName(e.itemId()) + QStringLiteral(": ") + e.message();
    }
    // Outside the branch, so that a new run, which has no list yet, clears the lines of the one
    // before.
    setExportText(itemErrors_, lines.join(QLatin1Char('\n')));
    setExportShown(itemErrors_, !lines.isEmpty());
}

// Backing out of the picker yields no folder and leaves the earlier choice in place.
async::Future<void> ExportDialog::chooseDestination() {
    const QPointer<ExportDialog> self(this);
    const std::optional<QString> folder = co_await dialogs_.pickExportDirectory();
    // The pointer is tested first, because isVisible() reads the dialog, which may be gone.
    // isVisible() catches one that is closed but not yet deleted.
    if (!self || !folder || !isVisible()) co_return;
    setDestination(*folder);
}

async::Future<void> ExportDialog::chooseWatermarkImage() {
    const QPointer<ExportDialog> self(this);
    const std::optional<QString> path = co_await dialogs_.pickWatermarkImagePath();
    if (!self || !path || !isVisible()) co_return;
    setWatermarkImage(*path);
}

// Takes one export from the checks to the batch's answer. It ends the run itself only when the job
// cannot be created. After that pollOnce() decides when the run is over, because that depends on
// the job's state as well as on the batch.
async::Future<void> ExportDialog::startExport() {
    if (running_) co_return;
    if (!destination_) {
        VornSnackBar::show(this, QStringLiteral("Choose an export folder first"), 4000);
        co_return;
    }
    if (services::validateExportNameTemplate(fileName_->text())) co_return;
    // Settings, ids and folder are copied into locals before the first wait, since the batch is
    // sent after it, perhaps when the dialog no longer exists.
    const QString profileJson = buildProfile().encodeJson();
    const std::vector<std::int64_t> ids = validImageIds();
    if (ids.empty()) {
        VornSnackBar::show(this, QStringLiteral("No image selected for export"), 4000);
        co_return;
    }
    const QString destination = *destination_;
    const std::uint64_t run = ++run_;
    // Set before the first wait, so a second start during it leaves at the top. The lines that
    // follow clear what the previous run left behind.
    running_ = true;
    batchReturned_ = false;
    cancelRequested_ = false;
    jobId_.reset();
    error_.reset();
    progress_.reset();
    // Has to come before the scrolling, as this call is what makes the progress box visible.
    sync();
    // The progress is what the user watches now.
    scroll_->ensureWidgetVisible(progressBox_);
    emit runningChanged();
    emit progressChanged();
    emit errorChanged();

    const QPointer<ExportDialog> self(this);
    // A local reference, because the branch for a closed dialog still sends the batch and cannot
    // read editor_ through a deleted object. The editor state has to outlive the dialog for that.
    services::OutputState& output = editor_.output();
    // The job first, so that its state can be read and cancelled while the batch runs in it.
    auto job = co_await output.sendCreateJob(QStringLiteral("export"), std::int64_t(ids.size()));
    if (!self || run != run_) {
        // Closed meanwhile: the export the user started still runs, as it does when the dialog
        // closes during the batch, so that its job is not left waiting.
        if (job) async::detach(output.sendExportBatch(ids, destination, profileJson, *job));
        co_return;
    }
    if (!job) {
        error_ = QStringLiteral("Export failed to start: ") + job.error();
        finishRun();
        co_return;
    }
    // From here on pollTick() and cancelExport() have a job to act on; without an id both return
    // at once.
    jobId_ = *job;
    pollTimer_->start();
    auto batch = output.sendExportBatch(ids, destination, profileJson, *job);
    // Reads the job at once instead of after the first interval. The wait for the batch comes
    // after it, so reads go on while the batch is under way.
    async::detach(pollOnce(run, *job));
    auto done = co_await std::move(batch);
    if (!self || run != run_) co_return;
    // Allows pollOnce() to end the run. A read already under way sees the flag when its answer
    // comes; if that answer is not final, the timer, still running, brings the next read.
    batchReturned_ = true;
    if (!done) {
        // The run is not ended here: the read that follows may still bring the last counts and
        // item errors, and it closes the run because error_ is set.
        error_ = QStringLiteral("Export failed to start: ") + done.error();
        emit errorChanged();
    }
    // The job's last state says how the batch ended; read it now rather than at the next tick.
    if (pollsInFlight_ == 0) async::detach(pollOnce(run, *job));
}

void ExportDialog::pollTick() {
    // A tick during a read is skipped, so slow answers do not pile up.
    if (!jobId_ || pollsInFlight_ > 0) return;
    async::detach(pollOnce(run_, *jobId_));
}

// Reads the job once and decides whether the run is over. That takes the batch's answer plus a
// final state, an answer without a state, a failed read or a recorded error. Otherwise the run
// goes on and the next tick reads again.
async::Future<void> ExportDialog::pollOnce(std::uint64_t run, std::int64_t jobId) {
    // Repeated from pollTick(), as startExport() calls this method directly. With it the highest
    // count, kept below, cannot pass 1.
    if (pollsInFlight_ > 0) co_return;
    ++pollsInFlight_;
    mostPollsInFlight_ = std::max(mostPollsInFlight_, pollsInFlight_);
    const QPointer<ExportDialog> self(this);
    auto state = co_await editor_.output().sendGetJobState(jobId);
    if (!self) co_return;
    // Counted down before the run is compared: an outdated read that left with the count at 1
    // would block all later ones.
    --pollsInFlight_;
    if (run != run_ || !running_) co_return;
    if (!state) {
        // A read that failed is tried again at the next tick; once the batch has answered there
        // is nothing more to wait for.
        if (batchReturned_) finishRun();
        co_return;
    }
    if (*state) {
        progress_ = **state;
        emit progressChanged();
    }
    const bool ended = !*state || (*state)->isTerminal();
    // A final state that comes before the batch's answer is shown but does not end the run, so an
    // error from the batch can still be reported in it.
    if (ended && batchReturned_) {
        finishRun();
        co_return;
    }
    // After a failed batch the job may never reach a final state, so none is waited for.
    if (batchReturned_ && error_) {
        finishRun();
        co_return;
    }
    syncProgress();
}

// Closes a run while the dialog is open. running_ is cleared before sync(), which then unlocks the
// inputs and brings back the start button.
void ExportDialog::finishRun() {
    pollTimer_->stop();
    running_ = false;
    sync();
    // Comes after sync(), which decides whether the item errors are visible; if they are, they are
    // scrolled into sight, otherwise the outcome.
    scroll_->ensureWidgetVisible(itemErrors_->isVisibleTo(this) ? static_cast<QWidget*>(itemErrors_) : outcome_);
    emit runningChanged();
    emit progressChanged();
    emit errorChanged();
}

// Asks the core to stop but does not end the run: polling goes on until the job reports its last
// state. The flag disables the button, so a second click sends no second request.
void ExportDialog::cancelExport() {
    if (!running_ || !jobId_ || cancelRequested_) return;
    cancelRequested_ = true;
    syncProgress();
    const QPointer<ExportDialog> self(this);
    auto cancelled = editor_.output().sendCancelJob(*jobId_);
    std::move(cancelled).then([self](services::Outcome<void> done) {
        // Success needs no step here. On failure the flag is cleared, which makes the button
        // usable for another try.
        if (!self || done) return;
        self->error_ = QStringLiteral("Cancel failed: ") + done.error();
        self->cancelRequested_ = false;
        self->syncProgress();
        emit self->errorChanged();
    });
}

}  // namespace corlith::ui
