/*
 * Builds the import panel and keeps it in step with ImportState, which holds the source, template,
 * destination, run and job list. Buttons, the template field and the volume list only call into
 * that state; its signals then run the matching sync methods, which read the state again and touch
 * just the widgets that differ. The constructor builds the widgets first, then connects the
 * signals, and then runs every sync once, since the signals tell only of later changes. The
 * volumes go through a small model and delegate, while the activity rows are plain labels reused
 * by position. Folder dialogs are awaited in coroutines that can outlive the panel.
 */
#include "ui/library/import_panel.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "services/dialog_service.hpp"
#include "services/import_state.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/list_view.hpp"
#include "ui/kit/panel_header.hpp"
#include "ui/library/library_widgets.hpp"

namespace corlith::ui {

namespace {
constexpr int kImportMargin = 16;

// Lines wrap, so a long path or error makes the label taller instead of widening the panel, which
// has no horizontal scrolling.
QLabel* textLine(const QString& text, vorn::FontRole role, QRgb colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(vorn::textFont(role));
    l->setWordWrap(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, toColor(colour));
    l->setPalette(pal);
    return l;
}

// Lets the sync methods run on any signal without disturbing labels whose text is the same.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void setShown(QWidget* w, bool shown) {
    // Asks whether the widget would be visible once its parent is. isVisible() would be false for
    // everything while the panel itself is hidden, and the comparison would then be wrong.
    if (w->isVisibleTo(w->parentWidget()) != shown) w->setVisible(shown);
}

// A 16 px high gap with a one-pixel line through it, between the sections.
class SectionDivider : public QWidget {
public:
    explicit SectionDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() / 2, width(), 1), toColor(vorn::kSeparator));
    }
};

// A box with a one-pixel border of the theme's border colour around its content.
class BorderBox : public QWidget {
public:
    explicit BorderBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toColor(VornuiTheme::of(this).border), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel of inset puts the centre of the one-pixel pen in the middle of the edge
        // pixels, so the border stays sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), vorn::kControlRadius, vorn::kControlRadius);
    }
};

// A 16 x 16 arc that turns while it is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
        setFixedSize(16, 16);
        setAccessibleName(QStringLiteral("Scanning"));
        turn_->setStartValue(0.0);
        turn_->setEndValue(360.0);
        turn_->setDuration(900);
        // -1 repeats the turn until stop() is called.
        turn_->setLoopCount(-1);
        connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // Bound to visibility, so a hidden spinner causes no timer ticks or repaints; syncVolumes()
    // only has to show or hide it.
    void showEvent(QShowEvent*) override { turn_->start(); }
    void hideEvent(QHideEvent*) override { turn_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toColor(VornuiTheme::of(this).accent), 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree, counter-clockwise. The minus makes the arc
        // turn clockwise: a value of 90 gives a start of -1440. The span of 270 * 16 is three
        // quarters of the circle.
        const int start = -int(turn_->currentValue().toDouble() * 16);
        p.drawArc(QRectF(2, 2, 12, 12), start, 270 * 16);
    }

private:
    QVariantAnimation* turn_;
};

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    return textLine(text, vorn::font::captionBold, VornuiTheme::of(parent).foreground, parent);
}

}  // namespace

// ---- the volumes ----

void ImportVolumesModel::set(const std::vector<models::ImportVolume>& volumes, const std::optional<QString>& sourceRoot) {
    // A different list resets the model, which drops the view's current index and so the keyboard
    // position. When only the source changed, the rows stay and just their marks are repainted.
    if (volumes != volumes_) {
        beginResetModel();
        volumes_ = volumes;
        source_ = sourceRoot;
        endResetModel();
        return;
    }
    if (sourceRoot == source_) return;
    // The rows marked under the old source are collected before source_ changes, those under the
    // new one after it. If the mark goes from row 0 to row 2, the list holds 0 and 2, and row 1 is
    // not repainted.
    std::vector<int> marked;
    for (int r = 0; r < rowCount(); ++r)
        if (selected(r)) marked.push_back(r);
    source_ = sourceRoot;
    for (int r = 0; r < rowCount(); ++r)
        if (selected(r)) marked.push_back(r);
    for (int r : marked) emit dataChanged(index(r), index(r), {SelectedRole});
}

// Gives nullptr outside the list. The pointer reaches into volumes_, so it lasts only until set()
// replaces the list.
const models::ImportVolume* ImportVolumesModel::volumeAt(int row) const {
    return row >= 0 && row < rowCount() ? &volumes_[std::size_t(row)] : nullptr;
}

int ImportVolumesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(volumes_.size()); }

QVariant ImportVolumesModel::data(const QModelIndex& index, int role) const {
    const models::ImportVolume* v = index.isValid() ? volumeAt(index.row()) : nullptr;
    if (!v) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return v->label;
    // The tooltip gives the whole root, which the painted row may shorten.
    case Qt::ToolTipRole:
    case RootRole:
        return v->root;
    case KeyRole:
        return QStringLiteral("import_volume_") + v->root;
    case ReadOnlyRole:
        return v->readOnly;
    case SelectedRole:
        return selected(index.row());
    default:
        return {};
    }
}

namespace {

// sizeHint(), paint() and volumesHeight() share these two sizes. They must agree, because the list
// has no scroll bar and gets exactly the height that volumesHeight() returns.
constexpr int kVolumeHeight = 44;
constexpr int kVolumeGap = 6;  // between two rows

// The height of `rows` rows with the gaps between them.
int volumesHeight(int rows) { return rows * kVolumeHeight + std::max(0, rows - 1) * kVolumeGap; }

// One volume: the card icon, the label, the root below it, "Read-only" when it is; marked while
// it is the source.
class ImportVolumeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The gap belongs to the row above it, so the last row goes without. Three rows take 50 +
        // 50 + 44 = 144 px, the same as volumesHeight(3).
        const bool last = index.row() == index.model()->rowCount() - 1;
        return {100, kVolumeHeight + (last ? 0 : kVolumeGap)};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const VornuiTheme theme = VornuiTheme::of(option.widget);
        // Not checked, so this delegate must only be set on a VornListView, as the panel does.
        const auto* view = static_cast<const VornListView*>(option.widget);
        // Only the card's own height is painted; the rest of the item's rectangle is the gap to
        // the next row.
        const QRect r(option.rect.left(), option.rect.top(), option.rect.width(), kVolumeHeight);
        const bool selected = index.data(ImportVolumesModel::SelectedRole).toBool();
        const bool focused = view->focusRingVisible() && view->currentIndex() == index;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Without the mouse over it, the row uses the hover colour with its alpha byte cleared,
        // which is fully transparent.
        QRgb fill = option.state.testFlag(QStyle::State_MouseOver) ? theme.hover : (theme.hover & 0x00FFFFFF);
        QRgb border = focused ? theme.ring : vorn::kSubtleLine;
        // Comes after the hover and focus colours and replaces both, so the chosen source looks
        // the same in either state.
        if (selected) {
            fill = theme.accentSoft;
            border = theme.accent;
        }
        p->setPen(QPen(toColor(border), 1));
        p->setBrush(toColor(fill));
        p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), vorn::kControlRadius, vorn::kControlRadius);
        p->setPen(toColor(selected ? theme.accentLight : theme.mutedForeground));
        p->setFont(vorn::iconFont(16));
        p->drawText(QRect(r.left() + 10, r.top(), 18, r.height()), Qt::AlignCenter, vorn::glyphText(libglyph::kMemoryStick));
        // The edge just past the usable width, 10 px in from the right. In a row 200 px wide it is
        // 190; a tag 70 px wide then starts at 120 and the text must end before 112.
        int right = r.right() + 1 - 10;
        if (index.data(ImportVolumesModel::ReadOnlyRole).toBool()) {
            const QFont tagFont = vorn::textFont(vorn::font::smallMedium);
            const int w = QFontMetrics(tagFont).horizontalAdvance(QStringLiteral("Read-only")) + 12;
            const QRect tag(right - w, r.top() + (r.height() - 18) / 2, w, 18);
            p->setPen(Qt::NoPen);
            p->setBrush(toColor(theme.pressedFill));
            p->drawRoundedRect(QRectF(tag), vorn::kSmallRadius, vorn::kSmallRadius);
            p->setPen(toColor(theme.mutedForeground));
            p->setFont(tagFont);
            p->drawText(tag, Qt::AlignCenter, QStringLiteral("Read-only"));
            right = tag.left() - 8;
        }
        // 38 is the icon's 10 px margin, its 18 px box and another 10 px. The width is held at 0
        // or more for rows too narrow for icon and tag.
        const QRect text(r.left() + 38, r.top() + 5, std::max(0, right - r.left() - 38), r.height() - 10);
        const QFont title = vorn::textFont(vorn::font::bodyMedium);
        const QFont sub = vorn::textFont(vorn::font::small);
        p->setFont(title);
        p->setPen(toColor(theme.foreground));
        p->drawText(QRect(text.left(), text.top(), text.width(), 17), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        p->setFont(sub);
        p->setPen(toColor(theme.mutedForeground));
        // The root is shortened in the middle, so both its start and its last folder stay readable
        // where space allows; the label above loses its end instead.
        p->drawText(QRect(text.left(), text.top() + 18, text.width(), 15), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(sub).elidedText(index.data(ImportVolumesModel::RootRole).toString(), Qt::ElideMiddle,
                                                 text.width()));
        p->restore();
    }
};

}  // namespace

// ---- progress bar ----

ImportProgressBar::ImportProgressBar(QWidget* parent) : QWidget(parent), sweep_(new QVariantAnimation(this)) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Import progress"));
    sweep_->setStartValue(0.0);
    sweep_->setEndValue(1.0);
    sweep_->setDuration(1400);
    sweep_->setLoopCount(-1);
    // With a known share the bar is still, so the sweep's ticks cause no repaint. The animation
    // itself keeps running while the bar is shown, and switching back to an unknown share needs no
    // restart.
    connect(sweep_, &QVariantAnimation::valueChanged, this, [this] {
        if (!share_) update();
    });
}

void ImportProgressBar::setShare(std::optional<double> share) {
    // Clamped before the comparison, so shares of 1.2 and 1.5 both count as 1.0 and the second
    // causes no repaint. An empty share means the total is unknown.
    if (share) share = std::clamp(*share, 0.0, 1.0);
    if (share == share_) return;
    share_ = share;
    update();
}

void ImportProgressBar::showEvent(QShowEvent*) { sweep_->start(); }
void ImportProgressBar::hideEvent(QHideEvent*) { sweep_->stop(); }

void ImportProgressBar::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toColor(theme.pressedFill));
    p.drawRoundedRect(QRectF(rect()), vorn::kSmallRadius, vorn::kSmallRadius);
    QRectF filled;
    if (share_) {
        filled = QRectF(0, 0, width() * *share_, height());
    } else {
        // Without a share, a block of 30 % of the width enters from the left and leaves at the
        // right. At a width of 200 the block is 60 wide: it starts at -60, is at 70 halfway and
        // ends at 200. Cutting it to the bar leaves nothing at both ends, and the width test below
        // then skips the drawing.
        const double t = sweep_->currentValue().toDouble();
        const double w = width() * 0.3;
        filled = QRectF(-w + (width() + w) * t, 0, w, height()).intersected(QRectF(rect()));
    }
    p.setClipRect(rect());
    p.setBrush(toColor(theme.accent));
    if (filled.width() > 0) p.drawRoundedRect(filled, vorn::kSmallRadius, vorn::kSmallRadius);
}

// ---- the panel ----

QString ImportPanel::summaryText(const models::ImportSummary& s) {
    // Example: 12 imported, 3 skipped, none failed and 12 cataloged reads "Import finished.
    // Imported 12, skipped 3, failed 0; 12 added to the catalog." A cancelled run gives its counts
    // too.
    QString text = s.cancelled ? QStringLiteral("Import cancelled. ") : QStringLiteral("Import finished. ");
    text += QStringLiteral("Imported %1, skipped %2, failed %3; %4 added to the catalog.")
                .arg(s.imported)
                .arg(s.skipped)
                .arg(s.failed)
                .arg(s.cataloged);
    if (s.verifiedFromDestination) text += QStringLiteral(" Copies verified from the destination.");
    return text;
}

QString ImportPanel::activityText(const models::JobProgressInfo& job) {
    QString text = job.status;
    if (job.total > 0) text += QStringLiteral(" · %1 / %2 files").arg(job.completed).arg(job.total);
    // The message is appended and not passed through arg(), so a "%1" inside it stays as it is.
    if (job.message && !job.message->isEmpty()) text += QStringLiteral(" · ") + *job.message;
    return text;
}

QString ImportPanel::progressText(const models::JobProgressInfo& progress) {
    // Unlike an activity row, the running line gives the count in place of the status: "3 / 10
    // files" once the total is known, the status until then.
    QString text = progress.total > 0 ? QStringLiteral("%1 / %2 files").arg(progress.completed).arg(progress.total)
                                      : progress.status;
    if (progress.message && !progress.message->isEmpty()) text += QStringLiteral(" · ") + *progress.message;
    return text;
}

ImportPanel::ImportPanel(services::ImportState& imports, services::DialogService& dialogs, QWidget* parent)
    : QWidget(parent), imports_(imports), dialogs_(dialogs) {
    setObjectName(QStringLiteral("import_panel"));
    setAccessibleName(QStringLiteral("Import from Camera / Card"));
    const VornuiTheme theme = VornuiTheme::of(this);
    setAutoFillBackground(true);
    QPalette bg = palette();
    bg.setColor(QPalette::Window, toColor(theme.panel));
    setPalette(bg);

    header_ = new VornPanelHeader(QStringLiteral("Import from Camera / Card"), this);
    header_->setClosable(true);
    connect(header_, &VornPanelHeader::closeRequested, this, &ImportPanel::closeRequested);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so the wrapped lines follow the panel's width
    // and only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(true);
    content->setPalette(bg);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kImportMargin, 12, kImportMargin, kImportMargin);
    column->setSpacing(8);

    // Source.
    column->addWidget(sectionLabel(QStringLiteral("Source"), content));
    spinner_ = new Spinner(content);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    // The list is as tall as its rows: the panel scrolls, not the list.
    volumes_ = new ImportVolumesModel(this);
    auto* list = new VornListView(content);
    volumeList_ = list;
    list->setObjectName(QStringLiteral("import_volumes"));
    list->setAccessibleName(QStringLiteral("Source"));
    // The last row is shorter than the others by the gap, so the view must ask for each row's
    // size.
    list->setUniformItemSizes(false);
    list->setModel(volumes_);
    list->setItemDelegate(new ImportVolumeDelegate(list));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Holds until syncVolumes() sets the height for the rows there are.
    list->setFixedHeight(0);
    list->onActivate = [this](const QModelIndex& index) {
        // Only the state is told. The row gets its mark when sourceChanged runs syncVolumes().
        if (const models::ImportVolume* v = volumes_->volumeAt(index.row())) imports_.selectVolume(*v);
    };
    column->addWidget(list);
    chooseFolder_ = new LibraryButton(QStringLiteral("Choose folder..."), LibraryButton::Look::outlined, glyph::kFolder, content);
    chooseFolder_->setObjectName(QStringLiteral("import_choose_folder"));
    column->addWidget(chooseFolder_);
    sourceValue_ = textLine(QString(), vorn::font::caption, theme.mutedForeground, content);
    sourceValue_->setObjectName(QStringLiteral("import_source_value"));
    column->addWidget(sourceValue_);
    column->addWidget(new SectionDivider(content));

    // File template.
    column->addWidget(sectionLabel(QStringLiteral("File template"), content));
    // The field is filled from the state once, here. syncTemplate() updates only the error below
    // it, so the text and the cursor are never disturbed while the user types.
    template_ = new QLineEdit(imports_.destinationTemplate(), content);
    template_->setObjectName(QStringLiteral("import_template"));
    template_->setPlaceholderText(services::ImportState::kDefaultTemplate);
    template_->setAccessibleName(QStringLiteral("File template"));
    column->addWidget(template_);
    templateError_ = textLine(QString(), vorn::font::caption, theme.destructive, content);
    templateError_->setObjectName(QStringLiteral("import_template_error"));
    column->addWidget(templateError_);
    column->addWidget(new SectionDivider(content));

    // Destination.
    column->addWidget(sectionLabel(QStringLiteral("Destination"), content));
    chooseDest_ = new LibraryButton(QStringLiteral("Choose destination..."), LibraryButton::Look::outlined, libglyph::kFolderUp, content);
    chooseDest_->setObjectName(QStringLiteral("import_dest_root"));
    column->addWidget(chooseDest_);
    destValue_ = textLine(QString(), vorn::font::caption, theme.mutedForeground, content);
    destValue_->setObjectName(QStringLiteral("import_dest_root_value"));
    column->addWidget(destValue_);
    column->addWidget(new SectionDivider(content));

    // The run.
    runningBox_ = new QWidget(content);
    auto* running = new QVBoxLayout(runningBox_);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(8);
    progress_ = new ImportProgressBar(runningBox_);
    progress_->setObjectName(QStringLiteral("import_progress"));
    running->addWidget(progress_);
    progressText_ = textLine(QString(), vorn::font::caption, theme.mutedForeground, runningBox_);
    progressText_->setObjectName(QStringLiteral("import_progress_text"));
    running->addWidget(progressText_);
    cancel_ = new LibraryButton(QStringLiteral("Cancel"), LibraryButton::Look::outlined, std::nullopt, runningBox_);
    cancel_->setObjectName(QStringLiteral("import_cancel"));
    running->addWidget(cancel_);
    column->addWidget(runningBox_);
    start_ = new LibraryButton(QStringLiteral("Start Import"), LibraryButton::Look::filled, std::nullopt, content);
    start_->setObjectName(QStringLiteral("import_start"));
    column->addWidget(start_);

    // syncOutcome() shows and hides this box as the parent widget of result_, so the label must
    // stay its direct child.
    auto* resultBox = new BorderBox(content);
    auto* resultLayout = new QVBoxLayout(resultBox);
    resultLayout->setContentsMargins(10, 8, 10, 8);
    result_ = textLine(QString(), vorn::font::caption, theme.foreground, resultBox);
    result_->setObjectName(QStringLiteral("import_result"));
    resultLayout->addWidget(result_);
    column->addWidget(resultBox);
    error_ = textLine(QString(), vorn::font::caption, theme.destructive, content);
    error_->setObjectName(QStringLiteral("import_error"));
    column->addWidget(error_);

    // Activity.
    column->addWidget(new SectionDivider(content));
    column->addWidget(sectionLabel(QStringLiteral("Activity"), content));
    noActivity_ = textLine(QStringLiteral("No imports yet."), vorn::font::caption, theme.mutedForeground, content);
    column->addWidget(noActivity_);
    // A layout without a widget of its own; syncActivity() therefore gives its rows the parent of
    // noActivity_.
    activityColumn_ = new QVBoxLayout;
    activityColumn_->setSpacing(4);
    column->addLayout(activityColumn_);
    column->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(header_);
    outer->addWidget(scroll, 1);

    // The futures are detached because a click handler cannot wait for them; what they change
    // comes back through the state's signals.
    connect(chooseFolder_, &QAbstractButton::clicked, this, [this] { async::detach(chooseFolder()); });
    connect(chooseDest_, &QAbstractButton::clicked, this, [this] { async::detach(chooseDestination()); });
    // textEdited comes only from the user's typing, not from setText(), so filling the field in
    // code would not reach the state.
    connect(template_, &QLineEdit::textEdited, this, [this](const QString& text) { imports_.setTemplate(text); });
    connect(start_, &QAbstractButton::clicked, this, [this] { async::detach(imports_.runImport()); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { async::detach(imports_.cancelImport()); });
    using services::ImportState;
    connect(&imports_, &ImportState::volumesChanged, this, &ImportPanel::syncVolumes);
    // Source, template, destination and running are what syncStart() tests, so each of their four
    // signals has to call it.
    connect(&imports_, &ImportState::sourceChanged, this, [this] {
        syncVolumes();  // the chosen volume's row
        syncSource();
        syncStart();
    });
    connect(&imports_, &ImportState::templateChanged, this, [this] {
        syncTemplate();
        syncStart();
    });
    connect(&imports_, &ImportState::destinationChanged, this, [this] {
        syncDestination();
        syncStart();
    });
    // A new run first shows the box and then replaces the text left from the run before. At the
    // end of a run syncProgress() returns at once, as the box is hidden by then.
    connect(&imports_, &ImportState::runningChanged, this, [this] {
        syncStart();
        syncProgress();
    });
    connect(&imports_, &ImportState::progressChanged, this, &ImportPanel::syncProgress);
    connect(&imports_, &ImportState::outcomeChanged, this, &ImportPanel::syncOutcome);
    connect(&imports_, &ImportState::activityChanged, this, &ImportPanel::syncActivity);
    syncVolumes();
    syncSource();
    syncTemplate();
    syncDestination();
    syncStart();
    syncProgress();
    syncOutcome();
    syncActivity();
}

void ImportPanel::syncSource() {
    const auto& s = imports_;
    QString source;
    // A chosen volume is marked in the list, so this line is for a source without one. A root of
    // /photos/trip without a label reads "Folder: /photos/trip".
    if (s.sourceRoot() && !s.selectedVolume())
        source = s.sourceLabel().value_or(QStringLiteral("Folder")) + QStringLiteral(": ") + *s.sourceRoot();
    setTextIfChanged(sourceValue_, source);
    setShown(sourceValue_, !source.isEmpty());
}

void ImportPanel::syncTemplate() {
    setTextIfChanged(templateError_, imports_.templateError().value_or(QString()));
    setShown(templateError_, imports_.templateError().has_value());
}

void ImportPanel::syncDestination() {
    setTextIfChanged(destValue_, imports_.destRoot().value_or(QString()));
    setShown(destValue_, imports_.destRoot().has_value());
}

// Start is offered while no run goes and the run has a source, a destination and a sound template.
void ImportPanel::syncStart() {
    const auto& s = imports_;
    setShown(runningBox_, s.running());
    setShown(start_, !s.running());
    const bool canStart = s.hasSource() && s.destRoot() && !s.templateError() && !s.running();
    if (start_->isEnabled() != canStart) start_->setEnabled(canStart);
}

void ImportPanel::syncProgress() {
    if (!imports_.running()) return;
    const auto& p = imports_.progress();
    // The test for a positive total avoids a division by zero, and the casts keep 3 of 12 from
    // becoming 0 in integer division; it gives 0.25. Without a total the bar sweeps.
    progress_->setShare(p && p->total > 0 ? std::optional<double>(double(p->completed) / double(p->total)) : std::nullopt);
    setTextIfChanged(progressText_, p ? progressText(*p) : QStringLiteral("Starting import…"));
}

void ImportPanel::syncOutcome() {
    const auto& s = imports_;
    setTextIfChanged(result_, s.lastSummary() ? summaryText(*s.lastSummary()) : QString());
    // The box is hidden along with its label, or an empty border would be left standing.
    setShown(result_->parentWidget(), s.lastSummary().has_value());
    setTextIfChanged(error_, s.error().value_or(QString()));
    setShown(error_, s.error().has_value());
}

void ImportPanel::syncVolumes() {
    setShown(spinner_, imports_.scanning());
    setShown(volumeList_, !imports_.scanning());
    volumes_->set(imports_.volumes(), imports_.effectiveSourceRoot());
    // Read after set(), since it counts the model's new rows. setFixedHeight() sets minimum and
    // maximum alike, so comparing the maximum is enough to skip a needless layout pass.
    const int height = volumesHeight(volumes_->rowCount());
    if (volumeList_->maximumHeight() != height) volumeList_->setFixedHeight(height);
}

void ImportPanel::syncActivity() {
    const auto& jobs = imports_.activity();
    const VornuiTheme theme = VornuiTheme::of(this);
    setShown(noActivity_, jobs.empty());
    // Labels are matched to jobs by position. The list grows and shrinks only at its end and the
    // loop below rewrites what differs, so with an unchanged number of jobs no widget is made or
    // deleted.
    while (activityRows_.size() < jobs.size()) {
        auto* row = textLine(QString(), vorn::font::caption, theme.foreground, noActivity_->parentWidget());
        // The text holds the job's status and message; by default a QLabel would show text that
        // looks like HTML as rich text.
        row->setTextFormat(Qt::PlainText);
        activityColumn_->addWidget(row);
        // A widget made under a parent that is already visible starts hidden, so a row that comes
        // while the panel is open is shown here.
        row->setVisible(true);
        activityRows_.push_back(row);
    }
    while (activityRows_.size() > jobs.size()) {
        // Deleting the label also takes it out of activityColumn_; the pointer must then leave
        // activityRows_ too.
        delete activityRows_.back();
        activityRows_.pop_back();
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const QString key = QStringLiteral("import_activity_job_") + QString::number(jobs[i].jobId);
        // A position may hold another job than before, so the name follows the job's number and
        // not the row.
        if (activityRows_[i]->objectName() != key) activityRows_[i]->setObjectName(key);
        setTextIfChanged(activityRows_[i], QStringLiteral("Job #") + QString::number(jobs[i].jobId) + QStringLiteral("  ") +
                                               activityText(jobs[i]));
    }
}

async::Future<void> ImportPanel::chooseFolder() {
    // The panel may be destroyed while the dialog is open. The pointer lives in the coroutine's
    // own frame and turns null then, so it has to be tested before imports_, a member, is used. A
    // dialog that gives no path leaves the source as it was.
    const QPointer<ImportPanel> self(this);
    auto path = co_await dialogs_.pickImportDirectory();
    if (!self || !path) co_return;
    imports_.selectFolder(*path);
}

async::Future<void> ImportPanel::chooseDestination() {
    const QPointer<ImportPanel> self(this);
    // The same picker as for the source; only the call that takes the result differs. The value
    // line and the Start button follow through destinationChanged.
    auto path = co_await dialogs_.pickImportDirectory();
    if (!self || !path) co_return;
    imports_.setDestRoot(*path);
}

}  // namespace corlith::ui
