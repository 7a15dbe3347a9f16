// OutputState: export, publishing, accounts and jobs, a part of EditorState. Its calls keep no
// state of their own: the dialogs that start them show their progress and outcome.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"
#include "services/outcome.hpp"

namespace corlith::services {

class EditorState;

// What the core will refuse in an export's file-name template, as the core words it, or none: the
// core fills "{image_name}" and "{date}" and then refuses a blank name, a name of only dots and
// blanks, and a reserved device name. Checked with a sample image name, since every image has one.
std::optional<QString> validateExportNameTemplate(const QString& templateText);

class OutputState : public QObject {
    Q_OBJECT
public:
    explicit OutputState(EditorState& editor);
    ~OutputState() override;

    async::Future<Outcome<void>> exportImage(QString format, QString imageId, QString outputPath);
    // A job of the session's registry, made before a batch so that its progress can be read.
    async::Future<Outcome<std::int64_t>> sendCreateJob(QString kind, std::int64_t total);
    async::Future<Outcome<void>> sendCancelJob(std::int64_t jobId);
    async::Future<Outcome<std::int64_t>> sendExportBatch(std::vector<std::int64_t> imageIds, QString destination,
                                                         QString profileJson,
                                                         std::optional<std::int64_t> existingJobId = std::nullopt);
    async::Future<Outcome<std::optional<models::JobProgressInfo>>> sendGetJobState(std::int64_t jobId);
    async::Future<Outcome<std::vector<models::JobProgressInfo>>> sendListJobs();
    async::Future<Outcome<std::vector<models::JobProgressInfo>>> sendListImportJobs();
    async::Future<Outcome<std::int64_t>> sendPublishBatch(QString provider, QString requestJson,
                                                          std::optional<std::int64_t> existingJobId = std::nullopt);
    async::Future<Outcome<models::AccountState>> sendAccountState(QString provider);
    async::Future<Outcome<models::AccountState>> sendAccountSignIn(QString credentialsJson, QString provider);
    async::Future<Outcome<models::AccountState>> sendSignInWithBrowser(QString provider);
    async::Future<Outcome<void>> sendAccountRefresh();
    async::Future<Outcome<void>> sendAccountSignOut(QString provider);
    async::Future<Outcome<void>> sendAccountRevoke();
    async::Future<Outcome<models::DriveFolderList>> sendDriveListFolders(std::optional<QString> parentId);
    async::Future<Outcome<models::DriveFolder>> sendDriveCreateFolder(QString name, std::optional<QString> parentId);

private:
    EditorState& editor_;
};

}  // namespace corlith::services
