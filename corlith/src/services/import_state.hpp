// ImportState: the change-notifying state of camera and card import, provided to every screen
// beside EditorState. It holds the user's choices (source volume or folder, file template,
// destination), runs the core's import job while polling its progress every 150 ms, keeps the last
// summary or error, and lists the import jobs the core knows. The run lives here, not in the panel:
// a panel closed and opened again during a run shows it still running.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "async/future.hpp"
#include "models/outcome.hpp"
#include "models/ui_records.hpp"

class QTimer;

namespace corlith::services {

// The core's import calls, their 64-bit answers converted (saturating above 2^63 - 1).
namespace CoreImportApi {
async::Future<models::Outcome<std::vector<models::ImportVolume>>> listVolumes();
async::Future<models::Outcome<std::int64_t>> createImportJob();
async::Future<models::Outcome<models::ImportSummary>> runImport(std::int64_t jobId, QString sourceRoot,
                                                                QString sourceLabel, QString templateText,
                                                                QString destRoot);
async::Future<models::Outcome<std::optional<models::JobProgressInfo>>> importJobState(std::int64_t jobId);
async::Future<models::Outcome<void>> cancelImport(std::int64_t jobId);
async::Future<models::Outcome<std::int64_t>> restoreImportJobs();
async::Future<models::Outcome<std::vector<models::JobProgressInfo>>> listImportJobs();
}  // namespace CoreImportApi

// The message for a template that cannot be right, or none: "Template must not be empty",
// "Template must balance braces", "Unknown token {name}" (tokens: date, base_name, ext).
std::optional<QString> validateImportTemplate(const QString& templateText);

class ImportState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{150};
    static inline const QString kDefaultTemplate = QStringLiteral("{date}/{base_name}.{ext}");

    explicit ImportState(QObject* parent = nullptr);
    ~ImportState() override;

    const std::vector<models::ImportVolume>& volumes() const { return volumes_; }
    bool scanning() const { return scanning_; }
    const std::optional<models::ImportVolume>& selectedVolume() const { return selectedVolume_; }
    const std::optional<QString>& sourceRoot() const { return sourceRoot_; }
    const std::optional<QString>& sourceLabel() const { return sourceLabel_; }
    const QString& destinationTemplate() const { return template_; }
    const std::optional<QString>& templateError() const { return templateError_; }
    const std::optional<QString>& destRoot() const { return destRoot_; }
    bool running() const { return running_; }
    const std::optional<std::int64_t>& currentJobId() const { return currentJobId_; }
    const std::optional<models::JobProgressInfo>& progress() const { return progress_; }
    const std::optional<models::ImportSummary>& lastSummary() const { return lastSummary_; }
    const std::optional<QString>& error() const { return error_; }
    const std::vector<models::JobProgressInfo>& activity() const { return activity_; }
    bool polling() const;

    // The selected volume's root, else the chosen folder.
    std::optional<QString> effectiveSourceRoot() const;
    // The selected volume's label, else the folder's ("Folder"), else the root itself.
    std::optional<QString> effectiveSourceLabel() const;
    bool hasSource() const { return effectiveSourceRoot().has_value(); }

    // Restores the unfinished import jobs in the core and lists them; never fails.
    async::Future<void> initialize();
    async::Future<void> refreshVolumes();
    void selectVolume(const models::ImportVolume& volume);
    void selectFolder(const QString& path);
    void setDestRoot(const QString& path);
    void setTemplate(const QString& templateText);

    // Creates the job, polls it while the core runs the import, then keeps its summary or error.
    async::Future<void> runImport();
    async::Future<void> cancelImport();

signals:
    // The volume list or whether a scan for volumes runs.
    void volumesChanged();
    // The chosen volume or folder.
    void sourceChanged();
    // The file template or what is wrong with it.
    void templateChanged();
    void destinationChanged();
    // A run started or ended: running() and currentJobId().
    void runningChanged();
    // The running job's progress().
    void progressChanged();
    // The last run's summary or the last error.
    void outcomeChanged();
    // The import jobs the core lists.
    void activityChanged();
    // An import run has ended; the catalog holds what it registered.
    void importFinished(const models::ImportSummary& summary);

private:
    struct Life {
        std::shared_ptr<const bool> alive;
        explicit operator bool() const { return *alive; }
    };
    Life life() const { return Life{alive_}; }

    void startPolling(std::int64_t jobId);
    void stopPolling();
    async::Future<void> pollOnce(std::int64_t jobId);
    async::Future<void> refreshActivity();

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QTimer* pollTimer_;
    std::int64_t pollJobId_ = 0;
    std::optional<std::int64_t> currentJobId_;
    std::vector<models::ImportVolume> volumes_;
    bool scanning_ = false;
    std::optional<models::ImportVolume> selectedVolume_;
    std::optional<QString> sourceRoot_;
    std::optional<QString> sourceLabel_;
    QString template_ = kDefaultTemplate;
    std::optional<QString> templateError_;
    std::optional<QString> destRoot_;
    bool running_ = false;
    std::optional<models::JobProgressInfo> progress_;
    std::optional<models::ImportSummary> lastSummary_;
    std::optional<QString> error_;
    std::vector<models::JobProgressInfo> activity_;
};

}  // namespace corlith::services
