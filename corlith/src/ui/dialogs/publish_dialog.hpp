// PublishDialog: uploads the first of its images to Google Photos (optionally into an album) or
// into a Google Drive folder, and manages the account of the chosen destination: the browser
// sign-in with the pasted-credentials fallback, refresh, revoke and sign out. Only the latest
// account read shows; the publish runs as a job made first, polled every 300 ms with one poll in
// flight at a time, and cancellable. Answers that arrive after the dialog closed are dropped.
#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "async/future.hpp"
#include "models/ui_records.hpp"
#include "ui/dialogs/publish_request.hpp"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QStackedWidget;
class QTimer;

namespace corlith::services {
class DialogService;
class EditorState;
}  // namespace corlith::services

namespace corlith::ui {

class VornLabel;
class VornTabBar;
class VornTextButton;

class PublishDialog final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 440;
    static constexpr int kPollIntervalMs = 300;

    // Opens the dialog over `context`'s window (QDialog::open); it deletes itself when closed.
    // `imageIds` are catalog ids as texts; only the first is published.
    static PublishDialog* show(QWidget* context, services::EditorState& editor, services::DialogService& dialogs,
                               QStringList imageIds);

    PublishDialog(services::EditorState& editor, services::DialogService& dialogs, QStringList imageIds,
                  QWidget* parent = nullptr);
    ~PublishDialog() override;

    const models::AccountState& account() const { return account_; }
    bool accountLoading() const { return accountLoading_; }
    bool busy() const { return busy_; }
    bool running() const { return running_; }
    publish::Destination selectedDestination() const { return choices_.destination; }
    const std::optional<models::JobProgressInfo>& progress() const { return progress_; }
    const std::optional<QString>& error() const { return error_; }
    std::optional<QString> driveFolderId() const { return choices_.driveFolderId; }
    const QString& driveFolderName() const { return driveFolderName_; }
    const std::optional<QString>& exportFolder() const { return exportFolder_; }
    // The file the publish would upload, in the current source mode; none when there is none.
    std::optional<QString> sourceFilePath() const;
    // The request's JSON text for the current choices.
    models::Outcome<QString> requestJson() const;

    // The dialog's actions, as its controls run them.
    void selectDestination(publish::Destination d);
    void signIn();
    void signOut();
    void revoke();
    void refreshAccount();
    void chooseExportFolder();
    void pickDriveFolder();
    void startPublish();
    void cancelPublish();

signals:
    // Any field of the dialog's state changed.
    void stateChanged();

private:
    async::Future<void> loadAccount();
    async::Future<void> runSignIn();
    async::Future<std::optional<QString>> askCredentials(QString error);
    // Sign-out, revoke and refresh: the action, then the account read again.
    enum class AccountAction { signOut, revoke, refresh };
    async::Future<void> runAccountAction(AccountAction action);
    async::Future<void> runChooseExportFolder();
    async::Future<void> runPublish(QString provider, QString requestJson);
    async::Future<void> poll();
    // Takes an account answer for `destination` unless the destination changed meanwhile; older
    // reads still under way no longer apply.
    void takeAccount(publish::Destination destination, const models::AccountState& account);
    void stopPolling();
    const models::CatalogEntry* catalogEntry() const;
    void refresh();
    void setChoice(QAbstractButton* chosen);

    services::EditorState& editor_;
    services::DialogService& dialogs_;
    QStringList imageIds_;

    models::AccountState account_;
    bool accountLoading_ = true;
    bool busy_ = false;
    std::uint64_t accountLoadSeq_ = 0;
    publish::Choices choices_;
    QString driveFolderName_ = QStringLiteral("My Drive");
    std::optional<QString> exportFolder_;
    bool running_ = false;
    QTimer* pollTimer_;
    bool pollInFlight_ = false;
    std::optional<std::int64_t> jobId_;
    std::optional<models::JobProgressInfo> progress_;
    std::optional<QString> error_;

    QLabel* title_;
    VornTabBar* destination_;
    QStackedWidget* accountPages_;
    VornLabel* accountId_;
    VornTextButton* refresh_;
    VornTextButton* revoke_;
    VornTextButton* signOut_;
    VornTextButton* signIn_;
    QRadioButton* rendered_;
    QRadioButton* original_;
    VornLabel* metadataNote_;
    QWidget* folderRow_;
    VornLabel* folderText_;
    VornTextButton* chooseFolder_;
    QLabel* albumHeading_;
    QWidget* albumSection_;
    QRadioButton* albumNone_;
    QRadioButton* albumCreate_;
    QRadioButton* albumExisting_;
    QLineEdit* albumTitle_;
    QLineEdit* albumId_;
    QWidget* driveSection_;
    VornLabel* driveFolderLabel_;
    VornTextButton* driveFolder_;
    QWidget* progressSection_;
    VornLabel* progressText_;
    QProgressBar* progressBar_;
    VornTextButton* cancel_;
    VornLabel* errorLabel_;
    VornLabel* outcome_;
    VornTextButton* close_;
    VornTextButton* start_;
};

}  // namespace corlith::ui
