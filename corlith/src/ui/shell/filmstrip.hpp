// Filmstrip: the strip of catalog thumbnails under the editor. A 100 px bar on `surface` with a
// one-pixel top line, a "Previous" arrow, the thumbnails in a horizontal list and a "Next" arrow.
// The list is a model/view list: a row costs nothing until it is painted, and only painted rows ask
// the thumbnail cache for their picture. Each thumbnail is a 64 x 64 box of radius 4 with 4 px
// around it, the picture scaled to cover it; the open image (matched by file path) has a 2 px
// accent border on `accentSoft`. A click, or Enter on the keyboard's current thumbnail, opens the
// image. The strip hides itself while the catalog is empty (a search that matches nothing leaves it
// in place, empty) and follows the state only when the list or the open image really changed.
#pragma once

#include <QAbstractListModel>
#include <QMultiHash>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "ui/kit/focus_visibility.hpp"

class QVariantAnimation;

namespace corlith::services {
class EditorState;
class ThumbnailCache;
}  // namespace corlith::services

namespace corlith::ui {

class VornIconButton;

// The rows of the filmstrip: one per catalog entry, in the catalog list's order.
class FilmstripModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,  // "filmstrip_thumb_N", the element key of row N
        PathRole,
        ImageIdRole,
        SelectedRole,
    };
    struct Row {
        QString imageId;
        QString filePath;
        QString fileName;
        bool operator==(const Row&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Row& row(int i) const { return rows_[std::size_t(i)]; }
    int selectedRow() const { return selected_; }
    // Replaces the rows when they differ (a reset); false when nothing changed.
    bool setRows(std::vector<Row> rows);
    // Marks one row (-1: none), repainting the rows it leaves and takes.
    void setSelectedRow(int row);
    // Every row of an image id (a list can hold one id once, but a stale list may not).
    void rowsChanged(const QString& imageId);

private:
    std::vector<Row> rows_;
    QMultiHash<QString, int> rowsOfId_;
    int selected_ = -1;
};

class Filmstrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 100;
    static constexpr int kThumbSize = 64;
    static constexpr int kThumbSpace = 4;  // around each thumbnail
    static constexpr int kListPadding = 4;  // at both ends of the list
    static constexpr int kScrollStep = 360;
    static constexpr int kScrollMs = 150;

    Filmstrip(services::EditorState& editor, services::ThumbnailCache& thumbnails, QWidget* parent = nullptr);
    ~Filmstrip() override;

    FilmstripModel* model() const { return model_; }
    QListView* list() const { return list_; }
    VornIconButton* previousButton() const { return previous_; }
    VornIconButton* nextButton() const { return next_; }
    // Where row N's 64 x 64 box is, in the filmstrip's coordinates (empty when it is scrolled away).
    QRect thumbRect(int row) const;
    // Thumbnails asked of the cache by painting, counted for tests: only rows on screen ask.
    int thumbnailRequests() const { return requests_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class FilmstripDelegate;
    void sync();
    void scrollBy(int dx);
    void open(const QModelIndex& index);

    services::EditorState& editor_;
    services::ThumbnailCache& thumbnails_;
    FilmstripModel* model_;
    QListView* list_;
    VornIconButton* previous_;
    VornIconButton* next_;
    QVariantAnimation* scroll_;
    int requests_ = 0;
};

}  // namespace corlith::ui
