// The batch export dialog ("Batch Export"): the images it was given (catalog ids) written as files
// into a folder, in a format and quality, optionally resized to a long edge, named by a file-name
// template, with a collision policy and a text or image watermark. Start makes a job first, hands
// it to the batch and reads its state while the batch runs (one read at a time), so progress shows
// and Cancel stops the batch; the outcome lists what was done and each item's error. The dialog
// opens with open() and is deleted when it closes; an answer that arrives after that is dropped.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;
class QWidget;

namespace corlith::services {
class DialogService;
class EditorState;
}  // namespace corlith::services

namespace corlith::ui {

class VornSlider;

class ExportDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kContentWidth = 440;
    static constexpr int kPollIntervalMs = 300;
    static constexpr int kLabelColumn = 72;
    static constexpr int kDefaultLongEdge = 2048;

    ExportDialog(services::EditorState& editor, services::DialogService& dialogs, std::vector<QString> imageIds,
                 QWidget* parent = nullptr);
    ~ExportDialog() override;

    // Opens the dialog over `context`'s window with the ids (catalog ids as texts); completes when
    // it has closed.
    static async::Future<void> show(QWidget* context, services::EditorState& editor, services::DialogService& dialogs,
                                    std::vector<QString> imageIds);
    using QDialog::show;

    // The profile the controls make now.
    models::ExportProfile buildProfile() const;
    // The ids that parse as whole numbers above 0, in order.
    std::vector<std::int64_t> validImageIds() const;

    bool running() const { return running_; }
    const std::optional<models::JobProgressInfo>& progress() const { return progress_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& destination() const { return destination_; }
    void setDestination(const QString& folder);
    // The image file drawn when the watermark is an image ("Choose Image" sets it).
    void setWatermarkImage(const QString& path);
    // Job-state reads under way now, and the most there ever were at once.
    int pollsInFlight() const { return pollsInFlight_; }
    int mostPollsInFlight() const { return mostPollsInFlight_; }

    // What the progress line says of a state ("Exporting 3 of 20 · rendering"), and the outcome's
    // first line ("Exported 18 of 20 images, 2 failed").
    static QString progressText(const models::JobProgressInfo& job);
    static QString outcomeText(const models::JobProgressInfo& job);

    async::Future<void> startExport();
    void cancelExport();

signals:
    // The run started or ended, a new job state was read, the error changed.
    void runningChanged();
    void progressChanged();
    void errorChanged();

private:
    void buildUi();
    void sync();
    void syncInputs();
    void syncProgress();
    async::Future<void> chooseDestination();
    async::Future<void> chooseWatermarkImage();
    async::Future<void> pollOnce(std::uint64_t run, std::int64_t jobId);
    void pollTick();
    void finishRun();
    QString itemName(const QString& itemId) const;

    services::EditorState& editor_;
    services::DialogService& dialogs_;
    std::vector<QString> imageIds_;

    // The dialog's state beyond what its controls hold.
    std::optional<QString> destination_;
    std::optional<QString> watermarkImage_;
    bool running_ = false;
    std::optional<models::JobProgressInfo> progress_;
    std::optional<QString> error_;
    std::uint64_t run_ = 0;  // the run the answers belong to
    std::optional<std::int64_t> jobId_;
    bool batchReturned_ = false;
    bool cancelRequested_ = false;
    int pollsInFlight_ = 0;
    int mostPollsInFlight_ = 0;
    QTimer* pollTimer_;

    QScrollArea* scroll_;
    QComboBox* format_;
    QWidget* qualityRow_;
    VornSlider* quality_;
    QLabel* qualityValue_;
    QCheckBox* resize_;
    QSpinBox* longEdge_;
    QLineEdit* fileName_;
    QLabel* fileNameError_;
    QComboBox* collision_;
    QCheckBox* watermark_;
    QWidget* watermarkBox_;
    QComboBox* watermarkKind_;
    QWidget* textRow_;
    QLineEdit* watermarkText_;
    QWidget* imageRow_;
    QLabel* watermarkImageLabel_;
    QPushButton* chooseImage_;
    VornSlider* opacity_;
    QLabel* opacityValue_;
    VornSlider* scale_;
    QLabel* scaleValue_;
    QComboBox* anchor_;
    QCheckBox* tile_;
    QLabel* destinationLabel_;
    QPushButton* chooseFolder_;
    QLabel* count_;
    QWidget* progressBox_;
    QLabel* progressText_;
    QProgressBar* progressBar_;
    QPushButton* cancel_;
    QLabel* errorLabel_;
    QLabel* outcome_;
    QLabel* itemErrors_;
    QPushButton* close_;
    QPushButton* start_;
};

}  // namespace corlith::ui
