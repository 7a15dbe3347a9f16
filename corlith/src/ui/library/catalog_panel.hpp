// The catalog panel: the library's browser of every catalog entry, in the left sidebar. A header
// ("Catalog": sort, "Import Folder", "Import from Camera / Card", "Clear Catalog"), a search field
// that lists the matches 300 ms after the last keystroke, and a tree view of the catalog's model:
// stacks are parent rows whose members fold under them as the stack's state says, the open image's row (matched by path) is marked, and thumbnails come
// from the thumbnail cache as rows are painted. A click opens the entry; Ctrl-click, Shift-click
// and Ctrl+A select several for batch work (the catalog part holds them); a right click offers
// "Remove from Catalog". An empty catalog shows how to begin; a search that matches nothing says
// so ("No images match “…”"). The list follows the catalog's signals: it resets only when a listing
// or the stacks changed its rows, repaints rows when the open image or a thumbnail changed, and
// hears nothing else, so slider drags cost it nothing.
#pragma once

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"
#include "services/catalog_model.hpp"

class QLabel;
class QTreeView;
class QStackedWidget;
class QTimer;

namespace corlith::services {
class DialogService;
class EditorState;
class ImportState;
class ThumbnailCache;
}  // namespace corlith::services

namespace corlith::ui {

class CatalogSortButton;
class VornIconButton;
class VornPanelHeader;
class VornSearchField;

// Paints one catalog row: the kit's catalog box around a thumbnail (80 px high at the top level,
// 60 for a member, indented 20), the stack badge, "Make Primary" on members, the name, the pixel
// size and the capture date.
class CatalogItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kTopThumbHeight = 80;
    static constexpr int kMemberThumbHeight = 60;
    static constexpr int kMemberIndent = 20;

    struct Geometry {
        QRect box;
        QRect thumb;
        QRect badge;  // empty without a badge
        QRect star;   // empty without "Make Primary"
        QRect text;
    };
    static Geometry geometry(const QRect& item, bool topLevel, int badgeCount, bool canMakePrimary);

    CatalogItemDelegate(services::ThumbnailCache& thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void openRequested(const QModelIndex& index);
    void toggleStackRequested(const QModelIndex& index);
    void makePrimaryRequested(const QModelIndex& index);
    void removeMenuRequested(const QModelIndex& index, const QPoint& globalPosition);

private:
    services::ThumbnailCache& thumbnails_;
    QPersistentModelIndex pressed_;
};

class CatalogPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSearchDebounceMs = 300;

    CatalogPanel(services::EditorState& editor, services::ThumbnailCache& thumbnails, QWidget* parent = nullptr);
    ~CatalogPanel() override;

    // The folder dialogs and camera and card import; until they are given, folders are chosen with
    // the system's dialogs and "Import from Camera / Card" is disabled.
    void setImportServices(services::ImportState* imports, services::DialogService* dialogs);

    // The catalog part's model, which the list shows.
    services::CatalogModel* model() const { return model_; }
    QTreeView* listView() const { return list_; }

    // The actions, as the buttons and rows start them (the tests and the frame call them too).
    async::Future<void> importFolder();
    async::Future<void> openImportDialog();
    async::Future<void> clearCatalog();
    async::Future<void> removeEntry(const QModelIndex& index);
    void openSortMenu();
    async::Future<void> openEntry(const QModelIndex& index);
    void toggleStack(const QModelIndex& index);
    void makePrimary(const QModelIndex& index);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void updateSortButton();
    // Tells the catalog part which entries the list has selected.
    void syncSelection();
    // Folds and unfolds the view's stacks as their states say.
    void syncStacks();
    async::Future<void> showRemoveMenu(QString imageId, QPoint globalPosition);
    services::DialogService& dialogs();

    services::EditorState& editor_;
    services::ThumbnailCache& thumbnails_;
    services::ImportState* imports_ = nullptr;
    services::DialogService* dialogs_ = nullptr;
    std::unique_ptr<services::DialogService> systemDialogs_;

    VornPanelHeader* header_;
    CatalogSortButton* sort_;
    VornIconButton* import_;
    VornIconButton* importDevice_;
    VornIconButton* clear_;
    VornSearchField* search_;
    QStackedWidget* stack_;
    QWidget* empty_;
    QLabel* noMatch_;
    QTreeView* list_;
    services::CatalogModel* model_;
    CatalogItemDelegate* delegate_;
    QTimer* debounce_;
    std::optional<std::pair<models::CatalogSortField, bool>> shownSort_;
};

}  // namespace corlith::ui
