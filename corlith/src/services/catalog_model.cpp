#include "services/catalog_model.hpp"

#include "services/catalog_state.hpp"
#include "services/image_state.hpp"

namespace corlith::services {

using models::CatalogEntry;
using models::CatalogGroup;

CatalogListModel::CatalogListModel(const CatalogState& catalog, const ImageState& image, QObject* parent)
    : QAbstractListModel(parent), catalog_(catalog) {
    connect(&catalog, &CatalogState::catalogChanged, this, &CatalogListModel::rebuild);
    connect(&catalog, &CatalogState::stacksChanged, this, &CatalogListModel::rebuild);
    connect(&image, &ImageState::imageChanged, this, &CatalogListModel::reselect);
    rebuild();
}

void CatalogListModel::rebuild() {
    const auto& entries = catalog_.catalogEntries();
    std::vector<CatalogRow> rows = buildCatalogRows(entries, catalog_.groups());
    // A listing that came back the same (a reload after a stack change, an import that added
    // nothing) repaints the rows and keeps the view where it is.
    bool same = rows == rows_ && rowById_.size() == qsizetype(rows.size());
    for (std::size_t r = 0; same && r < rows.size(); ++r)
        same = rowById_.value(entries[std::size_t(rows[r].entry)].imageId, -1) == int(r);
    if (same) {
        selectedId_ = selectedImage();
        if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    rowById_.clear();
    rowById_.reserve(qsizetype(rows_.size()));
    for (int r = 0; r < int(rows_.size()); ++r) rowById_.insert(entries[std::size_t(rows_[std::size_t(r)].entry)].imageId, r);
    selectedId_ = selectedImage();
    endResetModel();
    ++resets_;
}

void CatalogListModel::reselect() {
    const QString selected = selectedImage();
    if (selected == selectedId_) return;
    const int before = rowOfImage(selectedId_);
    selectedId_ = selected;
    const int after = rowOfImage(selectedId_);
    for (int r : {before, after})
        if (r >= 0) emit dataChanged(index(r), index(r), {SelectedRole});
}

QString CatalogListModel::selectedImage() const {
    const CatalogEntry* active = catalog_.activeCatalogEntry();
    return active ? active->imageId : QString();
}

int CatalogListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

const CatalogRow* CatalogListModel::rowAt(int row) const {
    if (row < 0 || row >= int(rows_.size())) return nullptr;
    return &rows_[std::size_t(row)];
}

const CatalogEntry* CatalogListModel::entryAt(int row) const {
    const CatalogRow* r = rowAt(row);
    const auto& entries = catalog_.catalogEntries();
    if (!r || r->entry < 0 || r->entry >= int(entries.size())) return nullptr;
    return &entries[std::size_t(r->entry)];
}

const CatalogGroup* CatalogListModel::groupAt(int row) const {
    const CatalogRow* r = rowAt(row);
    const auto& groups = catalog_.groups();
    if (!r || r->group < 0 || r->group >= int(groups.size())) return nullptr;
    return &groups[std::size_t(r->group)];
}

int CatalogListModel::rowOfImage(const QString& imageId) const {
    if (imageId.isEmpty()) return -1;
    return rowById_.value(imageId, -1);
}

QVariant CatalogListModel::data(const QModelIndex& index, int role) const {
    const CatalogRow* row = rowAt(index.row());
    const CatalogEntry* entry = entryAt(index.row());
    if (!row || !entry) return {};
    switch (role) {
    case Qt::DisplayRole:
        return entry->fileName;
    case Qt::AccessibleTextRole:
        return entry->fileName + QStringLiteral(", ") + captureLabel(*entry);
    case Qt::ToolTipRole:
        return entry->filePath;
    case KeyRole:
        return (row->isTopLevel ? QStringLiteral("catalog_item_") : QStringLiteral("catalog_member_")) + entry->fileName;
    case ImageIdRole:
        return entry->imageId;
    case FilePathRole:
        return entry->filePath;
    case TopLevelRole:
        return row->isTopLevel;
    case SelectedRole:
        return !selectedId_.isEmpty() && entry->imageId == selectedId_;
    case BadgeCountRole:
        return stackBadgeCount(*row, catalog_.groups());
    case ExpandedRole: {
        const CatalogGroup* g = groupAt(index.row());
        return g && g->expanded;
    }
    case CaptureLabelRole:
        return captureLabel(*entry);
    case SizeLabelRole:
        return pixelSizeLabel(*entry);
    case FallbackRole:
        return entry->captureTimeFallback && entry->captureTime >= 1;
    default:
        return {};
    }
}

}  // namespace corlith::services
