// CatalogState: the catalog, a part of EditorState: the listed entries of the current search in
// their sort order, the stacks, the stored thumbnails, and the item model of their rows (stacks as
// parent rows). `catalogChanged` tells of a new listing, `stacksChanged` of stacks read again or
// one folded, `sortChanged` of a new order, `selectionChanged` of the entries the list has
// selected (for batch work: export and publish take them).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "async/future.hpp"
#include "models/ui_records.hpp"
#include "services/outcome.hpp"

namespace corlith::services {

class CatalogModel;
class EditorState;

class CatalogState : public QObject {
    Q_OBJECT
public:
    explicit CatalogState(EditorState& editor);
    ~CatalogState() override;

    // The rows of the entries and stacks as the catalog list shows them, stacks as parent rows.
    CatalogModel* model() const { return model_; }

    const std::vector<models::CatalogEntry>& catalogEntries() const { return catalog_; }
    const std::vector<models::CatalogGroup>& groups() const { return groups_; }
    models::CatalogSortField sortField() const { return sortField_; }
    bool sortDescending() const { return sortDescending_; }
    bool sortInitialized() const { return sortInitialized_; }
    const QString& query() const { return query_; }
    // The catalog entry of the open image, matched by its file path (catalog ids and open image ids
    // are different spaces); null when the catalog list holds none.
    const models::CatalogEntry* activeCatalogEntry() const;

    // The catalog ids of the entries selected in the list, in list order.
    const std::vector<QString>& selectedImageIds() const { return selected_; }
    void setSelectedImageIds(std::vector<QString> ids);
    // What batch work takes: the selected entries, else the open image's entry, else none.
    std::vector<QString> batchImageIds() const;

    // Lists every catalog entry that the query finds, in the sort order. A newer listing replaces
    // an older one still in flight.
    async::Future<void> refreshCatalog(QString query = QString());
    async::Future<void> refreshGroups();
    async::Future<void> setSortField(models::CatalogSortField field, bool descending, QString query);
    // Registers the folder and its subfolders, then lists the catalog and the stacks again.
    async::Future<Outcome<void>> importCatalogFolder(QString folder);
    async::Future<Outcome<void>> removeCatalogEntry(QString imageId);
    // Every entry of the catalog, whatever the current search: the listed count when the listing is
    // unfiltered, else the length of an unfiltered listing.
    async::Future<Outcome<std::int64_t>> catalogTotal();
    // The number of entries the core removed.
    async::Future<Outcome<std::int64_t>> sendClearCatalog();
    async::Future<Outcome<void>> setGroupPrimary(QString groupId, QString imageId);
    // Changes the local stack at once, then tells the core; nothing is rolled back on failure.
    async::Future<Outcome<void>> setStackState(QString groupId, bool expanded);
    async::Future<std::optional<QByteArray>> getThumbnail(QString imageId);

signals:
    void catalogChanged();
    void stacksChanged();
    void sortChanged();
    void selectionChanged();

private:
    // Ends a busy change to the entries once the core has answered it: a failure (`error`) goes to
    // the debug console after `failurePrefix`; else the list and the stacks are read again.
    async::Future<Outcome<void>> endEntriesChange(std::optional<QString> error, QString failurePrefix);

    EditorState& editor_;
    std::vector<models::CatalogEntry> catalog_;
    std::vector<models::CatalogGroup> groups_;
    models::CatalogSortField sortField_ = models::CatalogSortField::captureTime;
    bool sortDescending_ = true;
    bool sortInitialized_ = false;
    QString query_;
    std::vector<QString> selected_;
    std::uint64_t catalogSeq_ = 0;
    std::uint64_t groupsSeq_ = 0;
    CatalogModel* model_;
};

}  // namespace corlith::services
