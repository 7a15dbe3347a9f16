// DriveFolderPicker: browse the signed-in Drive from "My Drive" down, go back by the breadcrumb,
// create a folder, and confirm the current one. It reaches the core only through the two
// functions it is given. A newer listing replaces an older one still in flight, so the body
// always shows the folder at the end of the breadcrumb; answers after the picker is gone are
// dropped.
#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "async/future.hpp"
#include "models/outcome.hpp"
#include "models/ui_records.hpp"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace corlith::ui {

class VornLabel;
class VornTextButton;

// The folders of the current folder, in the core's order: name, folder icon, id.
class DriveFolderModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int IdRole = Qt::UserRole + 1;
    using QAbstractListModel::QAbstractListModel;
    void setFolders(std::vector<models::DriveFolder> folders);
    const std::vector<models::DriveFolder>& folders() const { return folders_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<models::DriveFolder> folders_;
};

class DriveFolderPicker final : public QWidget {
    Q_OBJECT
public:
    using ListFolders = std::function<async::Future<models::Outcome<models::DriveFolderList>>(std::optional<QString> parentId)>;
    using CreateFolder = std::function<async::Future<models::Outcome<models::DriveFolder>>(QString name, std::optional<QString> parentId)>;

    DriveFolderPicker(ListFolders listFolders, CreateFolder createFolder, QWidget* parent = nullptr);

    const std::vector<models::DriveFolder>& trail() const { return trail_; }
    bool loading() const { return loading_; }
    bool creating() const { return creating_; }
    std::optional<QString> currentFolderId() const;
    QString currentFolderName() const;
    DriveFolderModel* model() const { return model_; }

    // The picker's actions, as its controls run them.
    void navigateInto(const models::DriveFolder& folder);
    void navigateToBreadcrumb(int index);  // below 0: the root
    void createFolder();
    void confirm();

signals:
    // The folder the user confirmed: none and "My Drive" at the root.
    void selected(std::optional<QString> folderId, QString folderName);
    void stateChanged();

private:
    async::Future<void> load(std::optional<QString> parentId);
    async::Future<void> runCreate(QString name);
    void rebuildBreadcrumb();
    void refresh();

    ListFolders listFolders_;
    CreateFolder createFolder_;
    std::vector<models::DriveFolder> trail_;
    bool loading_ = true;
    bool creating_ = false;
    std::optional<QString> error_;
    std::uint64_t loadSeq_ = 0;

    // A crumb on screen and the folder it stands for.
    struct Crumb {
        QString id;
        QString name;
        VornLabel* separator;
        QToolButton* button;
    };

    QScrollArea* crumbArea_;
    QWidget* crumbs_;
    QHBoxLayout* crumbRow_;
    QToolButton* crumbRoot_ = nullptr;
    std::vector<Crumb> crumbTrail_;
    QStackedWidget* body_;
    QProgressBar* spinner_;
    VornLabel* errorLabel_;
    VornLabel* emptyLabel_;
    QListView* list_;
    DriveFolderModel* model_;
    QLineEdit* newName_;
    VornTextButton* create_;
    VornTextButton* use_;
};

}  // namespace corlith::ui
