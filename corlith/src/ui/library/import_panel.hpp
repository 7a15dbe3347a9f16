// The import panel: copies photographs from a camera, a card or any folder into a destination
// folder named by a file template, and shows the run, its result and the import jobs the core
// knows. It only shows and edits ImportState, where the run lives: closed and opened again during
// a run, it shows the run again. Its widgets are made once and follow the state's notifications.
#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <optional>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"
#include "ui/library/library_widgets.hpp"

class QLabel;
class QLineEdit;
class QListView;
class QVBoxLayout;
class QVariantAnimation;

namespace corlith::services {
class DialogService;
class ImportState;
}  // namespace corlith::services

namespace corlith::ui {

class LibraryButton;
class VornPanelHeader;

// The source volumes of the last listing, each marked while it is the source.
class ImportVolumesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,  // "import_volume_" + root
        RootRole,
        ReadOnlyRole,
        SelectedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // A new listing resets the rows; a new source repaints the rows whose mark changed.
    void set(const std::vector<models::ImportVolume>& volumes, const std::optional<QString>& sourceRoot);
    const models::ImportVolume* volumeAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    bool selected(int row) const { return source_ && *source_ == volumes_[std::size_t(row)].root; }

    std::vector<models::ImportVolume> volumes_;
    std::optional<QString> source_;
};

// A bar 6 px high with rounded ends: the completed share when the job reports a total, else a
// segment that sweeps across while the run goes on.
class ImportProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit ImportProgressBar(QWidget* parent = nullptr);
    // A share from 0 to 1, or none for a run of no known size.
    void setShare(std::optional<double> share);
    std::optional<double> share() const { return share_; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<double> share_;
    QVariantAnimation* sweep_;
};

class ImportPanel : public QWidget {
    Q_OBJECT

public:
    ImportPanel(services::ImportState& imports, services::DialogService& dialogs, QWidget* parent = nullptr);

    // What the result box says of a summary ("Imported 3, skipped 1, failed 0 · 3 added to the catalog").
    static QString summaryText(const models::ImportSummary& summary);
    // What an activity row says after "Job #" and the id.
    static QString activityText(const models::JobProgressInfo& job);
    // "n / N files" and the job's message, while a run reports them.
    static QString progressText(const models::JobProgressInfo& progress);

signals:
    void closeRequested();

private:
    void syncVolumes();
    void syncSource();
    void syncTemplate();
    void syncDestination();
    void syncStart();
    void syncProgress();
    void syncOutcome();
    void syncActivity();
    async::Future<void> chooseFolder();
    async::Future<void> chooseDestination();

    services::ImportState& imports_;
    services::DialogService& dialogs_;

    VornPanelHeader* header_;
    QWidget* spinner_;
    ImportVolumesModel* volumes_;
    QListView* volumeList_;
    LibraryButton* chooseFolder_;
    QLabel* sourceValue_;
    QLineEdit* template_;
    QLabel* templateError_;
    LibraryButton* chooseDest_;
    QLabel* destValue_;
    QWidget* runningBox_;
    ImportProgressBar* progress_;
    QLabel* progressText_;
    LibraryButton* cancel_;
    LibraryButton* start_;
    QLabel* result_;
    QLabel* error_;
    QLabel* noActivity_;
    QVBoxLayout* activityColumn_;
    std::vector<QLabel*> activityRows_;
};

}  // namespace corlith::ui
