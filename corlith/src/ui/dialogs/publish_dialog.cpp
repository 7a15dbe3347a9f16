/*
 * Builds a modal dialog that publishes one image, the first of the ids it is given, to Google
 * Photos or Google Drive and follows the job until it ends. The user's choices, the account, the
 * job and the last error live in members; handlers change them and then call refresh(), which
 * carries that state over to the widgets. Requests to the output service run as detached
 * coroutines that hold a QPointer to the dialog and stop if it has gone by the time an answer
 * comes. A run goes from startPublish() through runPublish(), which makes the job and sends the
 * batch, while a timer calls poll() to read the job's state. Two flags keep work apart: busy_
 * covers account requests and running_ covers a publish, and Start is refused while either is set.
 */
#include "ui/dialogs/publish_dialog.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "debug/debug_console.hpp"
#include "models/outcome.hpp"
#include "services/catalog_state.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/output_state.hpp"
#include "ui/dialogs/drive_folder_picker.hpp"
#include "ui/dialogs/progress_value.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/tab_bar.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

using publish::AlbumChoice;
using publish::Destination;
using publish::SourceMode;

namespace {

VornLabel* publishHeading(const QString& text, QWidget* parent) {
    return new VornLabel(text, vorn::textFont(vorn::font::captionBold), &VornuiTheme::mutedForeground, parent);
}

// The key becomes the object name, by which a widget can be found from outside the code that made
// it, as startPublish() finds "publish_scroll". Keys should therefore stay unique within the
// dialog.
VornTextButton* button(const QString& text, VornTextButton::Look look, const QString& key, QWidget* parent,
                       std::optional<char32_t> glyph = std::nullopt) {
    auto* b = new VornTextButton(text, look, glyph, parent);
    b->setObjectName(key);
    b->setAccessibleName(text);
    // Push buttons in a QDialog are auto-default, so a focused one would take Enter for itself.
    // Turning that off leaves Enter to the button that is explicitly made the default.
    b->setAutoDefault(false);
    return b;
}

QRadioButton* choice(const QString& text, const QString& key, QWidget* parent) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(key);
    r->setAccessibleName(text);
    return r;
}

// A muted line under a choice, indented to its text.
VornLabel* subtitle(const QString& text, QWidget* parent) {
    auto* l = new VornLabel(text, vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, parent);
    l->setWordWrap(true);
    l->setContentsMargins(24, 0, 0, 0);
    return l;
}

// Raises the first letter for display: "completed" becomes "Completed". An empty status comes back
// as it is.
QString statusWord(const QString& status) {
    if (status.isEmpty()) return status;
    return status.left(1).toUpper() + status.mid(1);
}

// With status "running", 0 of 1 done and the message "uploading", the line reads "Running: 0 of 1
// — uploading". A missing or empty message leaves out the dash too.
QString progressLine(const models::JobProgressInfo& p) {
    QString line = statusWord(p.status) + QStringLiteral(": ") + QString::number(p.completed) + QStringLiteral(" of ") +
                   QString::number(p.total);
    if (p.message && !p.message->isEmpty()) line += QStringLiteral(" — ") + *p.message;
    return line;
}

// A completed job gives "Published 1 of 1"; another status, such as "failed", gives "Failed: 0 of
// 1 published" with the job's message on the next line. Item errors follow in both cases, one line
// each, since a completed job may still carry some. refresh() calls this once the state is
// terminal.
QString outcomeText(const models::JobProgressInfo& p) {
    QString text;
    if (p.status == QLatin1String("completed"))
        text = QStringLiteral("Published ") + QString::number(p.completed) + QStringLiteral(" of ") + QString::number(p.total);
    else
        text = statusWord(p.status) + QStringLiteral(": ") + QString::number(p.completed) + QStringLiteral(" of ") +
               QString::number(p.total) + QStringLiteral(" published");
    if (p.message && !p.message->isEmpty() && p.status != QLatin1String("completed")) text += u'\n' + *p.message;
    if (p.itemErrors)
        for (const models::ItemErrorDto& e : *p.itemErrors) text += u'\n' + e.itemId() + QStringLiteral(": ") + e.message();
    return text;
}

}  // namespace

// Returns at once, because open() does not block. The dialog deletes itself on closing, so a
// caller that keeps the pointer should hold it in a QPointer. A null context gives a dialog
// without a parent.
PublishDialog* PublishDialog::show(QWidget* context, services::EditorState& editor, services::DialogService& dialogs,
                                   QStringList imageIds) {
    auto* dialog = new PublishDialog(editor, dialogs, std::move(imageIds), context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

PublishDialog::PublishDialog(services::EditorState& editor, services::DialogService& dialogs, QStringList imageIds,
                             QWidget* parent)
    : QDialog(parent), editor_(editor), dialogs_(dialogs), imageIds_(std::move(imageIds)) {
    setObjectName(QStringLiteral("publish_dialog"));
    setModal(true);
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kPollIntervalMs);
    // The timer ticks whether or not the last read has been answered; poll() itself turns away a
    // tick that comes too early or too late.
    connect(pollTimer_, &QTimer::timeout, this, [this] { async::detach(poll()); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 16);
    outer->setSpacing(12);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("publish_title"));
    title_->setFont(vorn::textFont(vorn::font::heading));
    outer->addWidget(title_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("publish_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    scroll->setWidget(content);
    scroll->setMinimumWidth(kContentWidth + 16);
    outer->addWidget(scroll, 1);

    // 1. Destination
    column->addWidget(publishHeading(QStringLiteral("Destination"), content));
    destination_ = new VornTabBar(VornTabBar::Look::raised, content);
    destination_->setObjectName(QStringLiteral("publish_destination"));
    destination_->setAccessibleName(QStringLiteral("Destination"));
    destination_->addGlyphTab(std::nullopt, publish::displayName(Destination::photos));
    destination_->addGlyphTab(std::nullopt, publish::displayName(Destination::drive));
    // Connected after the tabs are added: QTabBar reports a change when its first tab becomes
    // current, and that would reach refresh() before the widgets it sets exist. Index 1 is Drive
    // and anything else counts as Photos, the same mapping refresh() uses in the other direction.
    connect(destination_, &QTabBar::currentChanged, this, [this](int index) {
        selectDestination(index == 1 ? Destination::drive : Destination::photos);
    });
    column->addWidget(destination_, 0, Qt::AlignLeft);

    // 2. Account
    column->addSpacing(6);
    column->addWidget(publishHeading(QStringLiteral("Account"), content));
    // The order in which pages are added is their meaning: 0 is loading, 1 signed in, 2 signed
    // out. refresh() picks a page by these numbers, so a new page belongs at the end or needs the
    // numbers changed there.
    accountPages_ = new QStackedWidget(content);
    auto* loadingLabel = new VornLabel(QStringLiteral("Loading account…"), vorn::textFont(vorn::font::body),
                                       &VornuiTheme::mutedForeground, accountPages_);
    loadingLabel->setObjectName(QStringLiteral("publish_account_loading"));
    accountPages_->addWidget(loadingLabel);
    auto* signedInPage = new QWidget(accountPages_);
    auto* signedInRow = new QHBoxLayout(signedInPage);
    signedInRow->setContentsMargins(0, 0, 0, 0);
    signedInRow->setSpacing(6);
    accountId_ = new VornLabel(QString(), vorn::textFont(vorn::font::bodyMedium), &VornuiTheme::foreground, signedInPage);
    accountId_->setObjectName(QStringLiteral("publish_account_id"));
    accountId_->setMaximumWidth(150);
    refresh_ = button(QStringLiteral("Refresh"), VornTextButton::Look::outlined, QStringLiteral("publish_account_refresh"), signedInPage);
    revoke_ = button(QStringLiteral("Revoke"), VornTextButton::Look::outlined, QStringLiteral("publish_account_revoke"), signedInPage);
    signOut_ = button(QStringLiteral("Sign out"), VornTextButton::Look::outlined, QStringLiteral("publish_account_signout"), signedInPage);
    signedInRow->addWidget(accountId_, 1);
    signedInRow->addWidget(refresh_);
    signedInRow->addWidget(revoke_);
    signedInRow->addWidget(signOut_);
    accountPages_->addWidget(signedInPage);
    auto* signedOutPage = new QWidget(accountPages_);
    auto* signedOutRow = new QHBoxLayout(signedOutPage);
    signedOutRow->setContentsMargins(0, 0, 0, 0);
    auto* signedOutLabel = new VornLabel(QStringLiteral("Signed out"), vorn::textFont(vorn::font::body),
                                         &VornuiTheme::mutedForeground, signedOutPage);
    signedOutLabel->setObjectName(QStringLiteral("publish_signed_out"));
    signIn_ = button(QStringLiteral("Sign in"), VornTextButton::Look::outlined, QStringLiteral("publish_sign_in"), signedOutPage);
    signedOutRow->addWidget(signedOutLabel, 1);
    signedOutRow->addWidget(signIn_);
    accountPages_->addWidget(signedOutPage);
    column->addWidget(accountPages_);
    connect(refresh_, &QAbstractButton::clicked, this, &PublishDialog::refreshAccount);
    connect(revoke_, &QAbstractButton::clicked, this, &PublishDialog::revoke);
    connect(signOut_, &QAbstractButton::clicked, this, &PublishDialog::signOut);
    connect(signIn_, &QAbstractButton::clicked, this, &PublishDialog::signIn);

    // 3. Source
    column->addSpacing(6);
    column->addWidget(publishHeading(QStringLiteral("Source"), content));
    rendered_ = choice(QStringLiteral("Rendered (exported image)"), QStringLiteral("publish_source_rendered"), content);
    rendered_->setAccessibleDescription(QStringLiteral("Publish the export artifact"));
    column->addWidget(rendered_);
    column->addWidget(subtitle(QStringLiteral("Publish the export artifact"), content));
    original_ = choice(QStringLiteral("Original"), QStringLiteral("publish_source_original"), content);
    original_->setAccessibleDescription(QStringLiteral("Upload the original + local edit metadata"));
    column->addWidget(original_);
    column->addWidget(subtitle(QStringLiteral("Upload the original + local edit metadata"), content));
    // The group keeps the two source choices exclusive of each other, apart from the album
    // choices, which have a group of their own.
    auto* sources = new QButtonGroup(this);
    sources->addButton(rendered_);
    sources->addButton(original_);
    // Checked before the toggled signal is connected, so this does not pass through setChoice().
    // The initial choices_ must therefore already say the same, here and for "No album" below, as
    // refresh() does not set the radio buttons' checks.
    rendered_->setChecked(true);
    metadataNote_ = new VornLabel(QStringLiteral("Google Photos does not automatically reproduce this app's edit "
                                                 "adjustments; the edit metadata is retained locally"),
                                  vorn::textFont(vorn::font::caption), &VornuiTheme::mutedForeground, content);
    metadataNote_->setObjectName(QStringLiteral("publish_metadata_limit"));
    metadataNote_->setWordWrap(true);
    column->addWidget(metadataNote_);
    folderRow_ = new QWidget(content);
    auto* folderLine = new QHBoxLayout(folderRow_);
    folderLine->setContentsMargins(0, 0, 0, 0);
    folderText_ = new VornLabel(QString(), vorn::textFont(vorn::font::body), &VornuiTheme::mutedForeground, folderRow_);
    folderText_->setObjectName(QStringLiteral("publish_export_folder"));
    chooseFolder_ = button(QStringLiteral("Choose Folder"), VornTextButton::Look::outlined, QStringLiteral("publish_choose_folder"), folderRow_);
    chooseFolder_->setAccessibleName(QStringLiteral("Choose Export Folder"));
    folderLine->addWidget(folderText_, 1);
    folderLine->addWidget(chooseFolder_);
    column->addWidget(folderRow_);
    connect(chooseFolder_, &QAbstractButton::clicked, this, &PublishDialog::chooseExportFolder);

    // 4. Album (Google Photos) or Drive folder
    column->addSpacing(6);
    // Left empty here; refresh() writes "Album" or "Drive Folder" as the destination changes.
    albumHeading_ = publishHeading(QString(), content);
    column->addWidget(albumHeading_);
    albumSection_ = new QWidget(content);
    auto* albumColumn = new QVBoxLayout(albumSection_);
    albumColumn->setContentsMargins(0, 0, 0, 0);
    albumColumn->setSpacing(6);
    albumNone_ = choice(QStringLiteral("No album"), QStringLiteral("publish_album_none"), albumSection_);
    albumCreate_ = choice(QStringLiteral("Create new album"), QStringLiteral("publish_album_create_new"), albumSection_);
    albumExisting_ = choice(QStringLiteral("Existing album"), QStringLiteral("publish_album_existing"), albumSection_);
    auto* albums = new QButtonGroup(this);
    for (QRadioButton* r : {albumNone_, albumCreate_, albumExisting_}) albums->addButton(r);
    albumNone_->setChecked(true);
    // Typing only announces a state change. The text stays in the field and is not copied to
    // choices_; requestJson() reads it when the request is built.
    auto field = [this](const QString& label, const QString& key, QWidget* parent) {
        auto* f = new QLineEdit(parent);
        f->setObjectName(key);
        f->setPlaceholderText(label);
        f->setAccessibleName(label);
        connect(f, &QLineEdit::textChanged, this, [this] { emit stateChanged(); });
        return f;
    };
    albumTitle_ = field(QStringLiteral("Album title"), QStringLiteral("publish_album_title"), albumSection_);
    albumId_ = field(QStringLiteral("Album id"), QStringLiteral("publish_album_id"), albumSection_);
    // The fields stand indented under their choices.
    auto indented = [](QWidget* field) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(24, 0, 0, 0);
        row->addWidget(field);
        return row;
    };
    albumColumn->addWidget(albumNone_);
    albumColumn->addWidget(albumCreate_);
    albumColumn->addLayout(indented(albumTitle_));
    albumColumn->addWidget(albumExisting_);
    albumColumn->addLayout(indented(albumId_));
    column->addWidget(albumSection_);
    driveSection_ = new QWidget(content);
    auto* driveLine = new QHBoxLayout(driveSection_);
    driveLine->setContentsMargins(0, 0, 0, 0);
    driveFolderLabel_ = new VornLabel(driveFolderName_, vorn::textFont(vorn::font::body), &VornuiTheme::foreground, driveSection_);
    driveFolderLabel_->setObjectName(QStringLiteral("publish_drive_folder_name"));
    driveFolder_ = button(QStringLiteral("Choose Folder"), VornTextButton::Look::outlined, QStringLiteral("publish_drive_folder"),
                          driveSection_, glyph::kFolder);
    driveFolder_->setAccessibleName(QStringLiteral("Choose Drive Folder"));
    driveLine->addWidget(driveFolderLabel_, 1);
    driveLine->addWidget(driveFolder_);
    column->addWidget(driveSection_);
    connect(driveFolder_, &QAbstractButton::clicked, this, &PublishDialog::pickDriveFolder);
    // Picking another radio button toggles two of them, the old one off and the new one on. Acting
    // on the "on" alone gives one setChoice() for each pick.
    for (QRadioButton* r : {rendered_, original_, albumNone_, albumCreate_, albumExisting_})
        connect(r, &QAbstractButton::toggled, this, [this, r](bool on) {
            if (on) setChoice(r);
        });

    // 5. Progress, 6. error, 7. outcome
    progressSection_ = new QWidget(content);
    auto* progressColumn = new QVBoxLayout(progressSection_);
    progressColumn->setContentsMargins(0, 6, 0, 0);
    progressColumn->setSpacing(6);
    progressColumn->addWidget(publishHeading(QStringLiteral("Progress"), progressSection_));
    progressText_ = new VornLabel(QString(), vorn::textFont(vorn::font::body), &VornuiTheme::foreground, progressSection_);
    progressText_->setObjectName(QStringLiteral("publish_progress_text"));
    progressText_->setWordWrap(true);
    progressBar_ = new QProgressBar(progressSection_);
    progressBar_->setObjectName(QStringLiteral("publish_progress_bar"));
    progressBar_->setAccessibleName(QStringLiteral("Publish progress"));
    // The bar counts in thousandths, as refresh() turns the job's 0.0 to 1.0 into 0 to 1000.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    auto* cancelRow = new QHBoxLayout;
    cancelRow->addStretch(1);
    cancel_ = button(QStringLiteral("Cancel"), VornTextButton::Look::outlined, QStringLiteral("publish_cancel"), progressSection_, glyph::kX);
    cancelRow->addWidget(cancel_);
    progressColumn->addWidget(progressText_);
    progressColumn->addWidget(progressBar_);
    progressColumn->addLayout(cancelRow);
    column->addWidget(progressSection_);
    connect(cancel_, &QAbstractButton::clicked, this, &PublishDialog::cancelPublish);
    errorLabel_ = new VornLabel(QString(), vorn::textFont(vorn::font::body), &VornuiTheme::destructive, content);
    errorLabel_->setObjectName(QStringLiteral("publish_error"));
    errorLabel_->setWordWrap(true);
    column->addWidget(errorLabel_);
    outcome_ = new VornLabel(QString(), vorn::textFont(vorn::font::body), &VornuiTheme::foreground, content);
    outcome_->setObjectName(QStringLiteral("publish_outcome"));
    outcome_->setWordWrap(true);
    // Lets the user copy the outcome, which may hold error messages and item ids.
    outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(outcome_);
    column->addStretch(1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    close_ = button(QStringLiteral("Close"), VornTextButton::Look::plain, QStringLiteral("publish_close"), this);
    start_ = button(QStringLiteral("Start Publish"), VornTextButton::Look::filled, QStringLiteral("publish_start"), this,
                    glyph::kCloudUpload);
    // Enter in any field starts, as the dialog's main action.
    start_->setDefault(true);
    actions->addWidget(close_);
    actions->addWidget(start_);
    outer->addLayout(actions);
    connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(start_, &QAbstractButton::clicked, this, &PublishDialog::startPublish);

    resize(kContentWidth + 56, 640);
    // Has to come after all widgets are made, since refresh() touches nearly all of them without a
    // null check. The account is asked for last, and its answer calls refresh() again.
    refresh();
    async::detach(loadAccount());
}

// Requests under way are not withdrawn here, and no cancel is sent for a running job. Coroutines
// that resume later find their QPointer null and return without touching the dialog.
PublishDialog::~PublishDialog() { pollTimer_->stop(); }

// Finds the entry of the first image id by a linear search; null when there are no ids or the
// catalog does not know the id. The pointer is for immediate use, as the catalog may change later.
const models::CatalogEntry* PublishDialog::catalogEntry() const {
    if (imageIds_.isEmpty()) return nullptr;
    for (const models::CatalogEntry& e : editor_.catalog().catalogEntries())
        if (e.imageId == imageIds_.front()) return &e;
    return nullptr;
}

// In original mode the path comes from the catalog entry, and without an entry there is none. In
// rendered mode the export folder and the entry, either of which may be missing, go to
// renderedArtifactPath(). startPublish() treats an absent path and an empty one alike, as no
// source.
std::optional<QString> PublishDialog::sourceFilePath() const {
    const models::CatalogEntry* entry = catalogEntry();
    if (choices_.sourceMode == SourceMode::original) {
        if (!entry) return std::nullopt;
        return entry->filePath;
    }
    return publish::renderedArtifactPath(exportFolder_, entry);
}

// Works on a copy of choices_, so the album fields' text gets into the request without changing
// the dialog's state. The path and the account id are read at the moment of the call; a failure
// comes back as the outcome's error, which startPublish() shows.
models::Outcome<QString> PublishDialog::requestJson() const {
    publish::Choices c = choices_;
    c.albumTitle = albumTitle_->text();
    c.albumId = albumId_->text();
    const std::optional<QString> id = imageIds_.isEmpty() ? std::nullopt : std::optional<QString>(imageIds_.front());
    return publish::buildRequestJson(c, id, sourceFilePath(), account_.accountId);
}

// Maps the button to the source mode or to the album choice and leaves the other one alone.
// Changing the source, for instance, keeps "Existing album" chosen.
void PublishDialog::setChoice(QAbstractButton* chosen) {
    if (chosen == rendered_) choices_.sourceMode = SourceMode::rendered;
    else if (chosen == original_) choices_.sourceMode = SourceMode::original;
    else if (chosen == albumNone_) choices_.albumChoice = AlbumChoice::none;
    else if (chosen == albumCreate_) choices_.albumChoice = AlbumChoice::createNew;
    else if (chosen == albumExisting_) choices_.albumChoice = AlbumChoice::existing;
    refresh();
}

// Switches the destination and fetches its account. The new value must be stored before
// loadAccount() runs, because that takes the provider from choices_.
void PublishDialog::selectDestination(Destination d) {
    if (d == choices_.destination || running_) {
        refresh();  // a tab changed while running goes back
        return;
    }
    choices_.destination = d;
    // Shows the loading page instead of the previous destination's account until an answer for the
    // new one arrives.
    accountLoading_ = true;
    refresh();
    async::detach(loadAccount());
}

// Each load takes a number, and only the answer to the latest one counts. If the Photos load has
// number 1 and a switch to Drive starts number 2, a late answer to 1 no longer matches
// accountLoadSeq_ and is dropped, so it cannot show the Photos account under Drive.
async::Future<void> PublishDialog::loadAccount() {
    const std::uint64_t seq = ++accountLoadSeq_;
    const QString provider = publish::providerText(choices_.destination);
    // Taken before the wait, as the dialog may be closed and deleted while the answer is
    // outstanding. The members may be used again after this pointer has been checked.
    QPointer<PublishDialog> self(this);
    auto reading = editor_.output().sendAccountState(provider);
    auto read = co_await std::move(reading);
    if (!self || seq != accountLoadSeq_) co_return;
    if (read) {
        account_ = *read;
    } else {
        debugLog(QStringLiteral("Account state load failed: ") + read.error());
        // An account that cannot be read counts as signed out, so the user gets the Sign in button
        // rather than an endless loading page.
        account_ = models::AccountState::signedOut();
    }
    accountLoading_ = false;
    refresh();
}

// Takes in the account that an account action returned, unless the user has moved to another
// destination meanwhile. It does not redraw; the callers do that once they have cleared busy_.
void PublishDialog::takeAccount(Destination destination, const models::AccountState& account) {
    if (destination != choices_.destination) return;
    // Outdates any load still under way, whose older answer would otherwise overwrite this
    // account. That load will then not clear the loading flag either, which is why it is cleared
    // here.
    ++accountLoadSeq_;
    account_ = account;
    accountLoading_ = false;
}

void PublishDialog::signIn() {
    if (busy_) return;
    async::detach(runSignIn());
}

// Tries the browser first; if that fails, asks for pasted credentials and signs in with those.
// busy_ is held over the whole exchange, including the time the paste dialog is open.
async::Future<void> PublishDialog::runSignIn() {
    // Remembered now because the destination tabs stay usable while busy_ is set. takeAccount()
    // compares it with the destination chosen when the answer comes.
    const Destination destination = choices_.destination;
    const QString provider = publish::providerText(destination);
    busy_ = true;
    refresh();
    QPointer<PublishDialog> self(this);
    auto signingIn = editor_.output().sendSignInWithBrowser(provider);
    auto signedIn = co_await std::move(signingIn);
    if (!self) co_return;
    if (signedIn) {
        takeAccount(destination, *signedIn);
    } else {
        auto asking = askCredentials(signedIn.error());
        const std::optional<QString> pasted = co_await std::move(asking);
        if (!self) co_return;
        // Cancelling and confirming an empty or blank field both end up as empty text, and then
        // nothing is sent and no message is shown.
        const QString text = pasted.value_or(QString()).trimmed();
        if (!text.isEmpty()) {
            auto entering = editor_.output().sendAccountSignIn(text, provider);
            auto entered = co_await std::move(entering);
            if (!self) co_return;
            if (entered) takeAccount(destination, *entered);
            else VornSnackBar::show(this, models::failureText(QStringLiteral("Sign in failed: "), entered.error()));
        }
    }
    // Success, failure and a cancelled paste all meet here. A path that skipped this while the
    // dialog lives would leave the account buttons and Start disabled.
    busy_ = false;
    refresh();
}

// Opens the paste dialog without blocking and returns a future: the text as typed if the user
// confirms, nullopt if the dialog goes away in any other way. The error of the browser attempt is
// shown in the explanation.
async::Future<std::optional<QString>> PublishDialog::askCredentials(QString error) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("publish_sign_in_fallback"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = QStringLiteral("Sign in to ") + publish::displayName(choices_.destination);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto* head = new QLabel(title, dialog);
    head->setFont(vorn::textFont(vorn::font::heading));
    column->addWidget(head);
    auto* text = new QLabel(QStringLiteral("Automatic browser login was interrupted (") + error +
                                QStringLiteral(").\n\nYou can manually paste OAuth credentials JSON below:"),
                            dialog);
    text->setObjectName(QStringLiteral("publish_sign_in_text"));
    text->setWordWrap(true);
    text->setFixedWidth(400);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    auto* field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("publish_sign_in_credentials"));
    field->setPlaceholderText(QStringLiteral("Paste OAuth credentials JSON"));
    field->setAccessibleName(QStringLiteral("Paste OAuth credentials JSON"));
    // A plain text edit would otherwise insert a tab character, and the keyboard could not get
    // from the field to the buttons.
    field->setTabChangesFocus(true);
    // Four lines of text in the field's own font plus 16 pixels: at a line spacing of 15 that
    // makes 76.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 16);
    column->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = button(QStringLiteral("Cancel"), VornTextButton::Look::plain, QStringLiteral("publish_sign_in_cancel"), dialog);
    auto* confirm = button(QStringLiteral("Sign in"), VornTextButton::Look::filled, QStringLiteral("publish_sign_in_confirm"), dialog);
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);

    // Fulfils the promise once and ignores later calls. That is needed because closing the dialog
    // fires finished and then, through delete-on-close, destroyed: the first delivers the text and
    // the second's nullopt must not follow it. Both handlers share the object, so it lives as long
    // as either connection.
    struct Answer {
        async::Promise<std::optional<QString>> promise;
        bool done = false;
        void set(std::optional<QString> v) {
            if (done) return;
            done = true;
            promise.set(std::move(v));
        }
    };
    auto answer = std::make_shared<Answer>();
    auto f = answer->promise.future();
    const QPointer<QPlainTextEdit> guard(field);
    connect(dialog, &QDialog::finished, dialog, [answer, guard](int result) {
        if (result == QDialog::Accepted && guard) answer->set(guard->toPlainText());
        else answer->set(std::nullopt);
    });
    // Covers a dialog that is destroyed without finishing, for example along with its parent.
    // Without an answer here, the coroutine waiting in runSignIn() would never resume.
    connect(dialog, &QObject::destroyed, [answer] { answer->set(std::nullopt); });
    dialog->open();
    field->setFocus(Qt::OtherFocusReason);
    return f;
}

void PublishDialog::signOut() {
    if (!busy_) async::detach(runAccountAction(AccountAction::signOut));
}
void PublishDialog::revoke() {
    if (!busy_) async::detach(runAccountAction(AccountAction::revoke));
}
void PublishDialog::refreshAccount() {
    if (!busy_) async::detach(runAccountAction(AccountAction::refresh));
}

// Carries out a sign-out, revoke or token refresh, then reads the account state again. The
// wrappers above check busy_ first, so that one account request runs at a time.
async::Future<void> PublishDialog::runAccountAction(AccountAction action) {
    const Destination destination = choices_.destination;
    const QString provider = publish::providerText(destination);
    busy_ = true;
    refresh();
    QPointer<PublishDialog> self(this);
    services::OutputState& output = editor_.output();
    auto acting = action == AccountAction::signOut ? output.sendAccountSignOut(provider)
                  : action == AccountAction::revoke ? output.sendAccountRevoke()
                                                    : output.sendAccountRefresh();
    auto done = co_await std::move(acting);
    if (!self) co_return;
    if (!done) {
        // A failed token refresh is told to the user, while a failed sign-out or revoke goes to
        // the debug log; in those cases the account shown afterwards tells whether it took effect.
        if (action == AccountAction::refresh)
            VornSnackBar::show(this, models::failureText(QStringLiteral("Token refresh failed: "), done.error()));
        else
            debugLog((action == AccountAction::signOut ? QStringLiteral("Sign out failed: ") : QStringLiteral("Revoke failed: ")) +
                     done.error());
    }
    // Asked for even when the action failed, so the dialog shows what the service reports rather
    // than what the action was expected to do. If this read fails as well, the account shown
    // before stays.
    auto reading = output.sendAccountState(provider);
    auto read = co_await std::move(reading);
    if (!self) co_return;
    if (read) takeAccount(destination, *read);
    else debugLog(QStringLiteral("Account state load failed: ") + read.error());
    busy_ = false;
    refresh();
}

void PublishDialog::chooseExportFolder() {
    if (!running_) async::detach(runChooseExportFolder());
}

async::Future<void> PublishDialog::runChooseExportFolder() {
    QPointer<PublishDialog> self(this);
    auto picking = dialogs_.pickExportDirectory();
    const std::optional<QString> folder = co_await std::move(picking);
    // A cancelled picker returns no folder, and the earlier choice is kept.
    if (!self || !folder) co_return;
    exportFolder_ = *folder;
    refresh();
}

// Opens a picker for the destination folder on Drive. The picker lists and creates folders through
// the two callbacks and knows nothing of this dialog; its selected signal brings back the id and
// the name.
void PublishDialog::pickDriveFolder() {
    if (running_) return;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("drive_picker_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Choose Drive Folder"));
    dialog->setModal(true);
    dialog->resize(420, 480);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 14, 16, 12);
    auto* head = new QLabel(QStringLiteral("Choose Drive Folder"), dialog);
    head->setFont(vorn::textFont(vorn::font::heading));
    column->addWidget(head);
    // The callbacks hold this reference and not the dialog, so the output service has to outlive
    // the picker.
    services::OutputState& output = editor_.output();
    auto* picker = new DriveFolderPicker(
        [&output](std::optional<QString> parent) { return output.sendDriveListFolders(std::move(parent)); },
        [&output](QString name, std::optional<QString> parent) {
            return output.sendDriveCreateFolder(std::move(name), std::move(parent));
        },
        dialog);
    column->addWidget(picker, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = button(QStringLiteral("Cancel"), VornTextButton::Look::plain, QStringLiteral("drive_picker_cancel"), dialog);
    row->addWidget(cancel);
    column->addLayout(row);
    connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    const QPointer<PublishDialog> self(this);
    connect(picker, &DriveFolderPicker::selected, dialog, [self, dialog](std::optional<QString> id, QString name) {
        // If a publish is running by the time a folder is picked, the choice is dropped, but the
        // picker still closes. The id goes into the request and the name is just for the label.
        if (self && !self->running_) {
            self->choices_.driveFolderId = std::move(id);
            self->driveFolderName_ = std::move(name);
            self->refresh();
        }
        dialog->accept();
    });
    dialog->open();
}

// Checks everything that can be checked before a run, then sets the run's state and hands over to
// runPublish(). A missing account or source is told in a snack bar and leaves error_ as it was; a
// request that cannot be built is shown in the dialog's error line.
void PublishDialog::startPublish() {
    if (running_ || busy_) return;
    const QString name = publish::displayName(choices_.destination);
    if (!account_.signedIn) {
        VornSnackBar::show(this, QStringLiteral("Sign in to ") + name + QStringLiteral(" first"));
        return;
    }
    const std::optional<QString> source = sourceFilePath();
    if (!source || source->isEmpty()) {
        // Names the first thing the user can put right: in rendered mode without a folder,
        // choosing one; with a folder, running the export that should have put the file there.
        QString message;
        if (choices_.sourceMode == SourceMode::original) message = QStringLiteral("Original asset path not found");
        else if (!exportFolder_) message = QStringLiteral("Choose an export folder first");
        else message = QStringLiteral("Exported artifact not found — run Export for this image first");
        VornSnackBar::show(this, message);
        return;
    }
    auto json = requestJson();
    if (!json) {
        error_ = QStringLiteral("Publish failed to start: ") + json.error();
        refresh();
        return;
    }
    // Set before any request goes out, since poll() does nothing while this is false and a second
    // Start is refused while it is true. What the last run left is cleared along with it, so that
    // refresh() shows the starting state.
    running_ = true;
    error_.reset();
    progress_.reset();
    jobId_.reset();
    // Ticks that come before the job has been made do no harm, as poll() returns while jobId_ is
    // empty.
    pollTimer_->start();
    refresh();
    // The progress shows below the choices: bring it into view once the layout has placed it.
    QTimer::singleShot(0, this, [this] {
        if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("publish_scroll"))) scroll->ensureWidgetVisible(cancel_);
    });
    // The request text is finished at this point, so nothing changed in the dialog later alters
    // the run.
    async::detach(runPublish(publish::providerText(choices_.destination), *json));
}

// Makes the job, sends the batch under its id and waits for the batch to return. Success leaves it
// to poll() to end the run from the job's state; a failure of either step ends the run at the
// bottom of this method.
async::Future<void> PublishDialog::runPublish(QString provider, QString requestJson) {
    QPointer<PublishDialog> self(this);
    services::OutputState& output = editor_.output();
    // The job first, so that its progress can be read and cancelled while the batch runs.
    auto creating = output.sendCreateJob(QStringLiteral("publish"), 1);
    auto created = co_await std::move(creating);
    // If the dialog was closed while the job was being made, the batch is not sent at all.
    if (!self) co_return;
    QString failure;
    if (created) {
        // From here on the timer's polls have a job to read, while the batch below is still under
        // way.
        jobId_ = *created;
        auto publishing = output.sendPublishBatch(provider, requestJson, *created);
        auto published = co_await std::move(publishing);
        if (!self) co_return;
        if (published) {
            jobId_ = *published;
            // The batch has ended: its final state, unless a poll has read it already.
            if (running_) async::detach(poll());
            co_return;
        }
        failure = published.error();
    } else {
        failure = created.error();
    }
    // A read still in flight finds running_ false when it is answered and drops its result, so it
    // cannot bring back the progress cleared below.
    stopPolling();
    running_ = false;
    // The error says how the batch ended; a failed job state a poll read before the answer came
    // would say it again, or not, as the timing fell.
    progress_.reset();
    error_ = models::failureText(QStringLiteral("Publish failed to start: "), failure);
    refresh();
}

// Reads the job's state once. It does nothing without a job, after the run has ended, or while
// another read is out, so slow answers do not pile up requests. The timer, the end of the batch
// and a cancel all call it, and a terminal state read here is what ends a successful run.
async::Future<void> PublishDialog::poll() {
    if (!jobId_ || pollInFlight_ || !running_) co_return;
    pollInFlight_ = true;
    QPointer<PublishDialog> self(this);
    auto reading = editor_.output().sendGetJobState(*jobId_);
    auto read = co_await std::move(reading);
    if (!self) co_return;
    // Cleared before the check of running_ that follows. Were it left set when a run ended during
    // the read, no poll of the next run would get through.
    pollInFlight_ = false;
    if (!running_) co_return;
    // One failed read does not end the run: the last known progress stays on screen and the timer
    // tries again.
    if (!read) {
        debugLog(QStringLiteral("Publish job poll failed: ") + read.error());
        co_return;
    }
    progress_ = *read;
    // An answer without a state ends the run as well. progress_ is then empty, so refresh() hides
    // the progress section and shows no outcome.
    if (!progress_ || progress_->isTerminal()) {
        stopPolling();
        running_ = false;
    }
    refresh();
}

// Asks for the job to be cancelled, which needs a state to have been read that is not terminal;
// refresh() enables the button under the same condition. The run does not end here but when a poll
// reads a terminal state.
void PublishDialog::cancelPublish() {
    if (!running_ || !jobId_ || !progress_ || progress_->isTerminal()) return;
    const std::int64_t id = *jobId_;
    const QPointer<PublishDialog> self(this);
    // Keeps a second click from sending another request. The next refresh() sets the button from
    // the job's state again, so it comes back if the job is still going.
    cancel_->setEnabled(false);
    editor_.output().sendCancelJob(id).then([self](models::Outcome<void>&& cancelled) {
        if (!cancelled) debugLog(QStringLiteral("Cancel publish failed: ") + cancelled.error());
        // Reads the state right away rather than at the next tick, even if the cancel failed,
        // since the job may have ended by itself.
        if (self) async::detach(self->poll());
    });
}

// Stops further ticks but does not withdraw a read already sent; callers set running_ to false as
// well, which makes poll() drop that answer.
void PublishDialog::stopPolling() { pollTimer_->stop(); }

// Sets the widgets from the members and holds no state of its own, so it can be called at any time
// after construction. Whoever changes a member that shows should call it afterwards. It ends by
// emitting stateChanged().
void PublishDialog::refresh() {
    const Destination d = choices_.destination;
    const bool photos = d == Destination::photos;
    const QString title = QStringLiteral("Publish to ") + publish::displayName(d);
    setWindowTitle(title);
    setAccessibleName(title);
    title_->setText(title);
    {
        // Without the block, moving the tab would emit currentChanged and lead through
        // selectDestination() back into this method.
        const QSignalBlocker block(destination_);
        destination_->setCurrentIndex(photos ? 0 : 1);
    }
    destination_->setEnabled(!running_);

    // Loading comes before the account: while it lasts, page 0 shows even if account_ still holds
    // a signed-in account from the previous destination.
    accountPages_->setCurrentIndex(accountLoading_ ? 0 : account_.signedIn ? 1 : 2);
    accountId_->setText(account_.accountId.value_or(QStringLiteral("Signed in")));
    // Refresh and Revoke are offered for Photos alone; unlike sign-out, their requests take no
    // provider.
    refresh_->setVisible(photos);
    revoke_->setVisible(photos);
    // The buttons are cast so that the braced list has a single element type, which the loop
    // needs.
    for (QWidget* b : {static_cast<QWidget*>(refresh_), static_cast<QWidget*>(revoke_), static_cast<QWidget*>(signOut_),
                       static_cast<QWidget*>(signIn_)})
        b->setEnabled(!busy_);

    const bool rendered = choices_.sourceMode == SourceMode::rendered;
    rendered_->setEnabled(!running_);
    original_->setEnabled(!running_);
    metadataNote_->setVisible(!rendered);
    folderRow_->setVisible(rendered);
    folderText_->setText(exportFolder_.value_or(QStringLiteral("No folder selected")));
    folderText_->setColor(exportFolder_ ? &VornuiTheme::foreground : &VornuiTheme::mutedForeground);
    chooseFolder_->setEnabled(!running_);

    albumHeading_->setText(photos ? QStringLiteral("Album") : QStringLiteral("Drive Folder"));
    albumSection_->setVisible(photos);
    driveSection_->setVisible(!photos);
    for (QRadioButton* r : {albumNone_, albumCreate_, albumExisting_}) r->setEnabled(!running_);
    // Just the field that belongs to the chosen album option shows. A hidden field keeps its text,
    // so switching back brings it up again.
    albumTitle_->setVisible(choices_.albumChoice == AlbumChoice::createNew);
    albumId_->setVisible(choices_.albumChoice == AlbumChoice::existing);
    albumTitle_->setEnabled(!running_);
    albumId_->setEnabled(!running_);
    driveFolderLabel_->setText(driveFolderName_);
    driveFolder_->setEnabled(!running_);

    // Stays visible after the run while there is a last state to show, and is hidden before the
    // first run and after one that failed to start.
    progressSection_->setVisible(running_ || progress_.has_value());
    if (!progress_) {
        progressText_->setText(QStringLiteral("Starting publish… (cannot cancel mid-upload)"));
        progressBar_->setRange(0, 0);  // busy until a state is read
        cancel_->setEnabled(false);
    } else {
        progressText_->setText(progressLine(*progress_));
        // The range has to leave the busy form of 0 to 0 before the value means anything. A
        // progress of 0.25 gives 250, and one outside 0.0 to 1.0 is clamped, so 1.3 gives 1000.
        progressBar_->setRange(0, 1000);
        setProgressValue(progressBar_, int(std::clamp(progress_->progress, 0.0, 1.0) * 1000));
        cancel_->setEnabled(running_ && !progress_->isTerminal());
    }
    cancel_->setVisible(running_ || !progress_ || !progress_->isTerminal());
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    // A run has an outcome if its last state is terminal. When the batch itself fails,
    // runPublish() clears progress_, so the error line shows without an outcome beside it.
    const bool ended = progress_ && progress_->isTerminal();
    outcome_->setVisible(ended);
    outcome_->setText(ended ? outcomeText(*progress_) : QString());

    start_->setVisible(!running_);
    // A missing source does not disable Start; startPublish() explains it when the button is
    // clicked.
    start_->setEnabled(account_.signedIn && !busy_);
    emit stateChanged();
}

}  // namespace corlith::ui
