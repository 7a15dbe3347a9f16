// The catalog's list model, owned by the catalog part (CatalogState::model()): the rows the
// catalog panel shows, with a role for each field its delegate paints.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <vector>

#include "models/ui_records.hpp"
#include "services/catalog_rows.hpp"

namespace corlith::services {

class CatalogState;
class ImageState;

// The rows of the catalog as a list model over the catalog's entries and stacks: each stack under
// its primary (its members directly below it while it is expanded), the open image's row marked.
// It follows the catalog's signals: a reset when a listing or the stacks changed the rows (a
// repaint when they came back the same), a repaint of the marked rows when the open image changed.
class CatalogListModel : public QAbstractListModel {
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

    CatalogListModel(const CatalogState& catalog, const ImageState& image, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const CatalogRow* rowAt(int row) const;
    const models::CatalogEntry* entryAt(int row) const;
    const models::CatalogGroup* groupAt(int row) const;
    // The row showing the image, or -1.
    int rowOfImage(const QString& imageId) const;
    int resets() const { return resets_; }

private:
    void rebuild();
    void reselect();
    QString selectedImage() const;

    const CatalogState& catalog_;
    std::vector<CatalogRow> rows_;
    QHash<QString, int> rowById_;
    QString selectedId_;
    int resets_ = 0;
};

}  // namespace corlith::services
