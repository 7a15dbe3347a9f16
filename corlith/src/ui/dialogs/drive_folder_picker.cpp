/*
 * Lets the user walk down a tree of Drive folders and hands out the one they settle on. The trail
 * of entered folders is the central state: going in appends to it, a crumb click cuts it, and both
 * then redraw the crumbs and list its last folder. Listing and creating are coroutines that store
 * what they got and then have refresh() derive the visible page and the enabled controls from the
 * flags. Each listing takes a new sequence number, so a late answer can be told from the current
 * one.
 */
#include "ui/dialogs/drive_folder_picker.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/divider.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

const QString kMyDrive = QStringLiteral("My Drive");

// The caption is left empty here; setCrumbLook() fills in the cut text, while the tooltip and the
// accessible name keep the full one.
QToolButton* crumbButton(const QString& text, const QString& key, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(key);
    b->setAutoRaise(true);
    b->setAccessibleName(text);
    b->setToolTip(text);
    b->setMaximumWidth(160);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// The current folder's crumb is bold and disabled; the others take the body font and navigate.
void setCrumbLook(QToolButton* b, const QString& text, bool bold, bool enabled) {
    // The cut depends on the font, so the text is measured again when the font changes or nothing
    // is set yet. 148 px of text in a button of at most 160 px leaves 12 px for its frame.
    const QFont font = vorn::textFont(bold ? vorn::font::bodyBold : vorn::font::body);
    if (b->font() != font || b->text().isEmpty()) {
        b->setFont(font);
        // A long name is cut with an ellipsis, as the label of one line.
        b->setText(b->fontMetrics().elidedText(text, Qt::ElideRight, 148));
    }
    b->setEnabled(enabled);
}

}  // namespace

void DriveFolderModel::setFolders(std::vector<models::DriveFolder> folders) {
    beginResetModel();
    folders_ = std::move(folders);
    endResetModel();
}

int DriveFolderModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(folders_.size());
}

QVariant DriveFolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(folders_.size())) return {};
    const models::DriveFolder& f = folders_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return f.name;
        case Qt::DecorationRole: {
            static const QIcon icon = glyphIcon(glyph::kFolder, vorn::color::mutedForeground);
            return icon;
        }
        case IdRole: return f.id;
        default: return {};
    }
}

DriveFolderPicker::DriveFolderPicker(ListFolders listFolders, CreateFolder createFolder, QWidget* parent)
    : QWidget(parent), listFolders_(std::move(listFolders)), createFolder_(std::move(createFolder)) {
    setObjectName(QStringLiteral("drive_folder_picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    crumbArea_ = new QScrollArea(this);
    crumbArea_->setObjectName(QStringLiteral("drive_breadcrumb"));
    crumbArea_->setAccessibleName(QStringLiteral("Folder path"));
    crumbArea_->setFrameShape(QFrame::NoFrame);
    crumbArea_->setWidgetResizable(true);
    crumbArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    crumbArea_->setFixedHeight(40);
    crumbs_ = new QWidget(crumbArea_);
    crumbRow_ = new QHBoxLayout(crumbs_);
    crumbRow_->setContentsMargins(0, 0, 0, 0);
    crumbRow_->setSpacing(2);
    crumbArea_->setWidget(crumbs_);
    column->addWidget(crumbArea_);

    body_ = new QStackedWidget(this);
    spinner_ = new QProgressBar(body_);
    spinner_->setObjectName(QStringLiteral("drive_picker_loading"));
    spinner_->setAccessibleName(QStringLiteral("Loading folders"));
    spinner_->setRange(0, 0);  // busy
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(120);
    auto* spinnerPage = new QWidget(body_);
    auto* spinnerBox = new QVBoxLayout(spinnerPage);
    spinnerBox->addStretch(1);
    spinnerBox->addWidget(spinner_, 0, Qt::AlignCenter);
    spinnerBox->addStretch(1);
    errorLabel_ = new VornLabel(QString(), vorn::textFont(vorn::font::body), &VornuiTheme::destructive, body_);
    errorLabel_->setObjectName(QStringLiteral("drive_picker_error"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_ = new VornLabel(QStringLiteral("No subfolders"), vorn::textFont(vorn::font::body),
                                &VornuiTheme::mutedForeground, body_);
    emptyLabel_->setObjectName(QStringLiteral("drive_picker_empty"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    list_ = new QListView(body_);
    list_->setObjectName(QStringLiteral("drive_folders"));
    list_->setAccessibleName(QStringLiteral("Folders"));
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setIconSize(QSize(16, 16));
    model_ = new DriveFolderModel(this);
    list_->setModel(model_);
    // The spinner page has to stay the first one added: refresh() reaches it as widget(0), the
    // other pages through their members.
    body_->addWidget(spinnerPage);
    body_->addWidget(errorLabel_);
    body_->addWidget(emptyLabel_);
    body_->addWidget(list_);
    column->addWidget(body_, 1);
    connect(list_, &QAbstractItemView::activated, this, [this](const QModelIndex& i) {
        if (i.isValid() && i.row() < int(model_->folders().size())) navigateInto(model_->folders()[std::size_t(i.row())]);
    });
    // A single click enters a folder, as a tap on its row does (activated alone depends on the
    // desktop's click setting).
    connect(list_, &QAbstractItemView::clicked, this, [this](const QModelIndex& i) {
        // Where the style activates on a single click, one click sends both signals; leaving here
        // keeps the folder from being entered, and put into the trail, twice.
        if (style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, list_)) return;
        if (i.isValid() && i.row() < int(model_->folders().size())) navigateInto(model_->folders()[std::size_t(i.row())]);
    });

    column->addWidget(new VornDivider(this));

    auto* newRow = new QHBoxLayout;
    newRow->setSpacing(8);
    newName_ = new QLineEdit(this);
    newName_->setObjectName(QStringLiteral("drive_new_folder_name"));
    newName_->setPlaceholderText(QStringLiteral("New folder"));
    newName_->setAccessibleName(QStringLiteral("New folder"));
    create_ = new VornTextButton(QStringLiteral("Create"), VornTextButton::Look::outlined, glyph::kPlus, this);
    create_->setObjectName(QStringLiteral("drive_new_folder_create"));
    create_->setAccessibleName(QStringLiteral("Create"));
    // In a QDialog, Enter presses an auto-default button, so without this Enter in the name field
    // could set off a button on top of returnPressed.
    create_->setAutoDefault(false);
    newRow->addWidget(newName_, 1);
    newRow->addWidget(create_);
    column->addLayout(newRow);
    connect(newName_, &QLineEdit::returnPressed, this, &DriveFolderPicker::createFolder);
    connect(create_, &QAbstractButton::clicked, this, &DriveFolderPicker::createFolder);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    use_ = new VornTextButton(QStringLiteral("Use This Folder"), VornTextButton::Look::filled, std::nullopt, this);
    use_->setObjectName(QStringLiteral("drive_use_folder"));
    use_->setAccessibleName(QStringLiteral("Use This Folder"));
    use_->setAutoDefault(false);
    footer->addWidget(use_);
    column->addLayout(footer);
    connect(use_, &QAbstractButton::clicked, this, &DriveFolderPicker::confirm);

    rebuildBreadcrumb();
    refresh();
    async::detach(load(std::nullopt));
}

std::optional<QString> DriveFolderPicker::currentFolderId() const {
    if (trail_.empty()) return std::nullopt;
    return trail_.back().id;
}

QString DriveFolderPicker::currentFolderName() const { return trail_.empty() ? kMyDrive : trail_.back().name; }

// Lists one folder and shows the outcome. The number taken here is compared after the wait: if the
// user enters A and then B, the calls hold, say, 2 and 3. A's answer finds loadSeq_ at 3 and
// leaves without touching the list or the loading flag, which B's answer still has to clear.
async::Future<void> DriveFolderPicker::load(std::optional<QString> parentId) {
    const std::uint64_t seq = ++loadSeq_;
    loading_ = true;
    error_.reset();
    refresh();
    QPointer<DriveFolderPicker> self(this);
    auto listing = listFolders_(parentId);
    auto listed = co_await std::move(listing);
    // Gone, or a newer listing started: this answer is not the current folder's.
    if (!self || seq != loadSeq_) co_return;
    // On failure the old folders stay in the model, but refresh() puts the error page ahead of the
    // list, so they are not seen.
    if (listed) model_->setFolders(std::move(listed->folders));
    else error_ = QStringLiteral("Failed to load folders: ") + listed.error();
    loading_ = false;
    refresh();
}

void DriveFolderPicker::navigateInto(const models::DriveFolder& folder) {
    // The argument may refer into the model's own list. It is copied into the trail here and its
    // id goes to load() by value, so it is no longer needed when the answer replaces that list.
    trail_.push_back(folder);
    rebuildBreadcrumb();
    async::detach(load(folder.id));
}

void DriveFolderPicker::navigateToBreadcrumb(int index) {
    // With A, B and C in the trail, index 0 leaves A and a negative index leaves the root. The
    // last index, or one beyond it, does not change the trail, and the folder is listed again.
    if (index < 0) trail_.clear();
    else if (std::size_t(index) + 1 < trail_.size()) trail_.resize(std::size_t(index) + 1);
    rebuildBreadcrumb();
    async::detach(load(currentFolderId()));
}

// Reached from Enter in the field and from the button. Blank names, and requests while a creation
// is running, are ignored, so a double press makes one folder.
void DriveFolderPicker::createFolder() {
    const QString name = newName_->text().trimmed();
    if (name.isEmpty() || creating_) return;
    async::detach(runCreate(name));
}

// On success the new folder is entered, which also starts its listing. On failure the typed name
// stays in the field for another try, and the next listing clears the error.
async::Future<void> DriveFolderPicker::runCreate(QString name) {
    creating_ = true;
    refresh();
    QPointer<DriveFolderPicker> self(this);
    auto creating = createFolder_(name, currentFolderId());
    auto created = co_await std::move(creating);
    if (!self) co_return;
    creating_ = false;
    if (!created) {
        error_ = QStringLiteral("Failed to create folder: ") + created.error();
        refresh();
        co_return;
    }
    newName_->clear();
    navigateInto(*created);
}

void DriveFolderPicker::confirm() { emit selected(currentFolderId(), currentFolderName()); }

// Going into a folder or back adds or drops crumbs at the end; the crumbs the old and the new trail
// share stay as they are, so a listing costs no new widgets for the path above it.
void DriveFolderPicker::rebuildBreadcrumb() {
    if (!crumbRoot_) {
        crumbRoot_ = crumbButton(kMyDrive, QStringLiteral("drive_crumb_root"), crumbs_);
        connect(crumbRoot_, &QAbstractButton::clicked, this, [this] { navigateToBreadcrumb(-1); });
        crumbRow_->addWidget(crumbRoot_);
        crumbRow_->addStretch(1);
    }
    // Counts the crumbs both trails have in common. From A, B, C to A, D it is 1, so B and C go
    // and D is added. A folder with the same id but another name gets a new crumb.
    std::size_t kept = 0;
    while (kept < crumbTrail_.size() && kept < trail_.size() && crumbTrail_[kept].id == trail_[kept].id &&
           crumbTrail_[kept].name == trail_[kept].name)
        ++kept;
    for (std::size_t i = crumbTrail_.size(); i > kept; --i) {
        Crumb& c = crumbTrail_[i - 1];
        crumbRow_->removeWidget(c.separator);
        crumbRow_->removeWidget(c.button);
        // The button may be the one whose click got here.
        c.separator->hide();
        c.button->hide();
        // Deletion waits for the return to the event loop, which is why both widgets are hidden
        // first: until then they would still be drawn.
        c.separator->deleteLater();
        c.button->deleteLater();
    }
    crumbTrail_.resize(kept);
    for (std::size_t i = kept; i < trail_.size(); ++i) {
        const models::DriveFolder& f = trail_[i];
        Crumb c{f.id, f.name, nullptr, nullptr};
        c.separator = new VornLabel(QStringLiteral("›"), vorn::textFont(vorn::font::body), &VornuiTheme::mutedForeground, crumbs_);
        c.button = crumbButton(f.name, QStringLiteral("drive_crumb_") + f.id, crumbs_);
        // The captured position stays right for the life of the button, since crumbs are added and
        // removed at the end alone.
        connect(c.button, &QAbstractButton::clicked, this, [this, i] { navigateToBreadcrumb(int(i)); });
        // With the root and the stretch alone the row counts 2, so the separator goes in at 1, the
        // button at 2, and the stretch moves to 3.
        const int at = crumbRow_->count() - 1;  // before the stretch
        crumbRow_->insertWidget(at, c.separator);
        crumbRow_->insertWidget(at + 1, c.button);
        crumbTrail_.push_back(c);
    }
    setCrumbLook(crumbRoot_, kMyDrive, true, !trail_.empty());
    for (std::size_t i = 0; i < crumbTrail_.size(); ++i) {
        const bool last = i + 1 == crumbTrail_.size();
        setCrumbLook(crumbTrail_[i].button, crumbTrail_[i].name, last, !last);
    }
    // The current folder stays in sight in a deep trail.
    QTimer::singleShot(0, this, [this] {
        // Put off until the event loop runs again, because the scroll bar's maximum follows the
        // new crumbs once the row has been laid out.
        crumbArea_->horizontalScrollBar()->setValue(crumbArea_->horizontalScrollBar()->maximum());
    });
}

// Derives the view from the flags, so a change of loading_, error_, creating_ or the model has to
// be followed by a call. A running listing wins over an error, and an error over an empty or
// filled list. The name field stays usable during a listing; confirming does not.
void DriveFolderPicker::refresh() {
    QWidget* page = list_;
    if (loading_) page = body_->widget(0);
    else if (error_) page = errorLabel_;
    else if (model_->rowCount() == 0) page = emptyLabel_;
    if (error_) errorLabel_->setText(*error_);
    body_->setCurrentWidget(page);
    newName_->setEnabled(!creating_);
    create_->setEnabled(!creating_);
    use_->setEnabled(!loading_);
    emit stateChanged();
}

}  // namespace corlith::ui
