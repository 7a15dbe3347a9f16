// The catalog's item model, owned by the catalog part (CatalogState::model()): the rows the
// catalog panel shows, with a role for each field its delegate paints.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QString>

#include <vector>

#include "models/ui_records.hpp"
#include "services/catalog_rows.hpp"

namespace corlith::services {

class CatalogState;
class ImageState;

// The catalog as a tree over its entries and stacks: a row for each listed image outside a stack
// and for each stack's primary, the stack's listed members as the primary's children (the view
// folds them as the stack's state says), a member whose primary is not listed as a row of its own;
// the open image's row marked. It follows the catalog's signals: a reset when a listing or the
// stacks changed the rows (a repaint when they came back the same), a repaint of the marked rows
// when the open image changed.
class CatalogModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,  // "catalog_item_" or "catalog_member_" + file name
        ImageIdRole,
        FilePathRole,
        TopLevelRole,
        SelectedRole,
        BadgeCountRole,    // images in the stack, 0 without a badge
        ExpandedRole,
        CaptureLabelRole,
        SizeLabelRole,
        FallbackRole,
    };

    CatalogModel(const CatalogState& catalog, const ImageState& image, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const models::CatalogEntry* entryAt(const QModelIndex& index) const;
    const models::CatalogGroup* groupAt(const QModelIndex& index) const;
    // The row showing the image, or an invalid index.
    QModelIndex indexOfImage(const QString& imageId) const;
    // The rows of stacks with listed members, which the view folds.
    std::vector<QModelIndex> stackIndexes() const;
    int resets() const { return resets_; }

private:
    // Where an image shows: its top-level row, and its place under it (-1 for the row itself).
    struct Place {
        int row = -1;
        int child = -1;
        bool operator==(const Place&) const = default;
    };
    struct Node {
        int entry = -1;
        int group = -1;
        bool topLevel = true;
        int badge = 0;
    };
    Node node(const QModelIndex& index) const;
    QModelIndex indexAt(Place place) const;
    void rebuild();
    void reselect();
    QString selectedImage() const;

    const CatalogState& catalog_;
    std::vector<CatalogRow> rows_;
    std::vector<int> stackRows_;
    QHash<QString, Place> placeById_;
    QString selectedId_;
    int resets_ = 0;
};

}  // namespace corlith::services
