/*
 * Presents the catalog's entries and stacks as a tree of two levels. A rebuild turns them into
 * rows through buildCatalogRows and notes the place of each image id in a hash, and the index
 * methods, data() and the lookups answer from those. The rows hold positions in the catalog's
 * vectors, not copies, so a new listing or new stacks must be followed by a rebuild before the
 * rows are read again. The open image's id is cached, which lets a change of image repaint just
 * the rows it left and entered.
 */
#include "services/catalog_model.hpp"

#include "services/catalog_state.hpp"
#include "services/image_state.hpp"

namespace corlith::services {

using models::CatalogEntry;
using models::CatalogGroup;

namespace {
// A top-level row's internal id is 0, a child's the row of its parent plus one.
constexpr quintptr kTopLevel = 0;
}  // namespace

CatalogModel::CatalogModel(const CatalogState& catalog, const ImageState& image, QObject* parent)
    : QAbstractItemModel(parent), catalog_(catalog) {
    // A listing and a stack change share one slot, since either can alter which rows exist and
    // what they nest. The image signal moves the mark only.
    connect(&catalog, &CatalogState::catalogChanged, this, &CatalogModel::rebuild);
    connect(&catalog, &CatalogState::stacksChanged, this, &CatalogModel::rebuild);
    connect(&image, &ImageState::imageChanged, this, &CatalogModel::reselect);
    rebuild();
}

void CatalogModel::rebuild() {
    // The catalog already holds the new data here, while rows_ and placeById_ still describe the
    // old rows until the reset below.
    const auto& entries = catalog_.catalogEntries();
    std::vector<CatalogRow> rows = buildCatalogRows(entries, catalog_.groups());
    auto idOf = [&](int entry) -> const QString& { return entries[std::size_t(entry)].imageId; };
    // A listing that came back the same (a reload after a stack change, an import that added
    // nothing) repaints the rows and keeps the view where it is.
    bool same = rows == rows_;
    // Rows compare by position alone, so equal rows can still stand for other images: each id must
    // also be found at its old place. An id missing from the hash yields the default place {-1,
    // -1}, which matches no row.
    qsizetype shown = 0;
    for (int r = 0; same && r < int(rows.size()); ++r) {
        const CatalogRow& row = rows[std::size_t(r)];
        same = placeById_.value(idOf(row.entry)) == Place{r, -1};
        for (int c = 0; same && c < int(row.members.size()); ++c)
            same = placeById_.value(idOf(row.members[std::size_t(c)])) == Place{r, c};
        // A primary with two listed members adds 3. The total must equal the hash's size, or the
        // hash holds ids that the new rows do not show.
        shown += 1 + qsizetype(row.members.size());
    }
    if (same && shown == placeById_.size()) {
        // Set before the signals, because a view that repaints asks data() for SelectedRole, which
        // compares with this id.
        selectedId_ = selectedImage();
        if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0));
        // One dataChanged covers the children of a single parent, so each stack needs its own. The
        // rows in stackRows_ have at least one member, which keeps the last child's row from being
        // -1.
        for (int r : stackRows_) {
            const QModelIndex parent = index(r, 0);
            emit dataChanged(index(0, 0, parent), index(rowCount(parent) - 1, 0, parent));
        }
        return;
    }
    // Everything the index methods read changes between the begin and end calls, so that views
    // drop their old indexes first and ask again only when rows, places and selection agree.
    beginResetModel();
    rows_ = std::move(rows);
    stackRows_.clear();
    placeById_.clear();
    placeById_.reserve(qsizetype(rows_.size()));
    for (int r = 0; r < int(rows_.size()); ++r) {
        const CatalogRow& row = rows_[std::size_t(r)];
        placeById_.insert(idOf(row.entry), {r, -1});
        if (!row.members.empty()) stackRows_.push_back(r);
        for (int c = 0; c < int(row.members.size()); ++c) placeById_.insert(idOf(row.members[std::size_t(c)]), {r, c});
    }
    selectedId_ = selectedImage();
    endResetModel();
    ++resets_;
}

// Handles a change of the open image without touching the rows. Either index can be invalid, when
// no image was marked before or the new one is not listed, and then only the other row repaints.
void CatalogModel::reselect() {
    const QString selected = selectedImage();
    if (selected == selectedId_) return;
    const QModelIndex before = indexOfImage(selectedId_);
    selectedId_ = selected;
    const QModelIndex after = indexOfImage(selectedId_);
    for (const QModelIndex& i : {before, after})
        if (i.isValid()) emit dataChanged(i, i, {SelectedRole});
}

// The catalog id of the open image's entry, or an empty string when no image is open or the
// listing does not hold it.
QString CatalogModel::selectedImage() const {
    const CatalogEntry* active = catalog_.activeCatalogEntry();
    return active ? active->imageId : QString();
}

QModelIndex CatalogModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < int(rows_.size()) ? createIndex(row, 0, kTopLevel) : QModelIndex();
    if (parent.internalId() != kTopLevel || parent.row() >= int(rows_.size())) return {};
    if (row >= int(rows_[std::size_t(parent.row())].members.size())) return {};
    // The third child of row 4 gets row 2 and internal id 5, and parent() subtracts one to find
    // row 4 again. Without the added one, children of row 0 would pass for top-level rows.
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex CatalogModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kTopLevel) return {};
    return createIndex(int(child.internalId() - 1), 0, kTopLevel);
}

// A child reports no rows of its own, which ends the tree at the second level.
int CatalogModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(rows_.size());
    if (parent.column() != 0 || parent.internalId() != kTopLevel || parent.row() >= int(rows_.size())) return 0;
    return int(rows_[std::size_t(parent.row())].members.size());
}

int CatalogModel::columnCount(const QModelIndex&) const { return 1; }

// Resolves an index to its entry, stack and flags. An index that is invalid, out of range or from
// another model gives the default node, whose entry of -1 tells entryAt and groupAt to return
// null.
CatalogModel::Node CatalogModel::node(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return {};
    if (index.internalId() == kTopLevel) {
        if (index.row() >= int(rows_.size())) return {};
        const CatalogRow& row = rows_[std::size_t(index.row())];
        // The flag comes from the row, not from the depth: a member listed without its primary
        // sits at the top of the tree but is not marked top-level, and so has no badge.
        return {row.entry, row.group, row.isTopLevel, stackBadgeCount(row, catalog_.groups())};
    }
    const std::size_t p = std::size_t(index.internalId() - 1);
    if (p >= rows_.size() || std::size_t(index.row()) >= rows_[p].members.size()) return {};
    return {rows_[p].members[std::size_t(index.row())], rows_[p].group, false, 0};
}

QModelIndex CatalogModel::indexAt(Place place) const {
    if (place.row < 0) return {};
    const QModelIndex top = index(place.row, 0);
    return place.child < 0 ? top : index(place.child, 0, top);
}

// The position is checked again against the present listing, since the rows may have been built
// from a longer one. The pointer leads into the catalog's vector and must not be kept past the
// next listing.
const CatalogEntry* CatalogModel::entryAt(const QModelIndex& index) const {
    const Node n = node(index);
    const auto& entries = catalog_.catalogEntries();
    if (n.entry < 0 || n.entry >= int(entries.size())) return nullptr;
    return &entries[std::size_t(n.entry)];
}

const CatalogGroup* CatalogModel::groupAt(const QModelIndex& index) const {
    const Node n = node(index);
    const auto& groups = catalog_.groups();
    if (n.entry < 0 || n.group < 0 || n.group >= int(groups.size())) return nullptr;
    return &groups[std::size_t(n.group)];
}

QModelIndex CatalogModel::indexOfImage(const QString& imageId) const {
    if (imageId.isEmpty()) return {};
    // An unknown id gives the default place, whose row of -1 indexAt turns into an invalid index.
    return indexAt(placeById_.value(imageId));
}

std::vector<QModelIndex> CatalogModel::stackIndexes() const {
    std::vector<QModelIndex> out;
    out.reserve(stackRows_.size());
    for (int r : stackRows_) out.push_back(index(r, 0));
    return out;
}

QVariant CatalogModel::data(const QModelIndex& index, int role) const {
    const Node n = node(index);
    const CatalogEntry* entry = entryAt(index);
    if (!entry) return {};
    switch (role) {
    case Qt::DisplayRole:
        return entry->fileName;
    case Qt::AccessibleTextRole:
        return entry->fileName + QStringLiteral(", ") + captureLabel(*entry);
    case Qt::ToolTipRole:
        return entry->filePath;
    case KeyRole:
        return (n.topLevel ? QStringLiteral("catalog_item_") : QStringLiteral("catalog_member_")) + entry->fileName;
    case ImageIdRole:
        return entry->imageId;
    case FilePathRole:
        return entry->filePath;
    case TopLevelRole:
        return n.topLevel;
    case SelectedRole:
        // The empty check keeps an entry without an id from showing as selected while no image is
        // marked.
        return !selectedId_.isEmpty() && entry->imageId == selectedId_;
    case BadgeCountRole:
        return n.badge;
    case ExpandedRole: {
        const CatalogGroup* g = groupAt(index);
        return g && g->expanded;
    }
    case CaptureLabelRole:
        return captureLabel(*entry);
    case SizeLabelRole:
        return pixelSizeLabel(*entry);
    case FallbackRole:
        // True just when captureLabel adds its file time note; a time below 1 reads as an unknown
        // date instead.
        return entry->captureTimeFallback && entry->captureTime >= 1;
    default:
        return {};
    }
}

}  // namespace corlith::services
