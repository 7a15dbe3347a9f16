/*
 * Shows the catalog as a horizontal row of thumbnails and opens the one that is activated.
 * Filmstrip::sync runs when the catalog or the open image changes: it copies the entries into the
 * model's rows, marks the open image's row, and shows or hides the strip. The delegate asks the
 * thumbnail cache for a picture while it paints and keeps a finished pixmap for the next time.
 * When the cache reports a thumbnail ready, the model signals the rows of that image and they are
 * painted again. Activating a row only asks for the image by its path; the mark moves when sync
 * hears of the change.
 */
#include "ui/shell/filmstrip.hpp"

#include <QCache>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

#include "services/editor_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/list_view.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

// ---- model ----

int FilmstripModel::rowCount(const QModelIndex& parent) const {
    // Qt's models expect a flat list to have no rows under a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FilmstripModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = rows_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.fileName;
        case KeyRole:
            return QStringLiteral("filmstrip_thumb_%1").arg(index.row());
        case PathRole:
            return r.filePath;
        case ImageIdRole:
            return r.imageId;
        case SelectedRole:
            // This mark is for the open image and is kept in the model, apart from the view's
            // current index, which gets the focus ring.
            return index.row() == selected_;
        // Qt::DecorationRole ends here too, although rowsChanged names it: the delegate fetches
        // the picture itself, and the role only makes the view repaint.
        default:
            return {};
    }
}

// Returns whether the rows changed. Equal rows are left alone, because a model reset makes the
// view drop its current index. rowsOfId_ is rebuilt within the same reset, so it agrees with rows_
// once views read again.
bool FilmstripModel::setRows(std::vector<Row> rows) {
    if (rows == rows_) return false;
    beginResetModel();
    rows_ = std::move(rows);
    rowsOfId_.clear();
    for (int r = 0; r < rowCount(); ++r) rowsOfId_.insert(rows_[std::size_t(r)].imageId, r);
    // The old number could now mean another picture. It needs no dataChanged of its own inside a
    // reset, and sync sets the selection again right after.
    selected_ = -1;
    endResetModel();
    return true;
}

// A row out of range counts as none, -1. selected_ changes before the signals go out, so views
// read the new state: from 2 to 5 both rows are signalled, from 5 to -1 only row 5.
void FilmstripModel::setSelectedRow(int row) {
    if (row < 0 || row >= rowCount()) row = -1;
    if (row == selected_) return;
    const int old = std::exchange(selected_, row);
    for (int r : {old, row})
        if (r >= 0) emit dataChanged(index(r), index(r), {SelectedRole});
}

// Walks on while the key stays the same, so rows that share an image are each signalled; an id
// that is not listed signals nothing.
void FilmstripModel::rowsChanged(const QString& imageId) {
    for (auto it = rowsOfId_.constFind(imageId); it != rowsOfId_.constEnd() && it.key() == imageId; ++it)
        emit dataChanged(index(it.value()), index(it.value()), {Qt::DecorationRole});
}

// ---- view and delegate ----

namespace {

// setViewportMargins is protected in Qt, so a subclass has to open it up. The delegate also
// recognizes the strip's list by this type.
class FilmstripView : public VornListView {
public:
    using VornListView::VornListView;
    void setEndPadding(int padding) { setViewportMargins(padding, 0, padding, 0); }
};

}  // namespace

class FilmstripDelegate : public QStyledItemDelegate {
public:
    // Covers go in at QCache's default cost of 1, so 512 of them fit before the least recently
    // used is dropped.
    FilmstripDelegate(Filmstrip& strip, QObject* parent) : QStyledItemDelegate(parent), strip_(strip), covers_(512) {}

    // The constructor fixes the list's height with the same sum; change the two together, or the
    // cells no longer fit the list exactly.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        const int side = Filmstrip::kThumbSize + 2 * Filmstrip::kThumbSpace;
        return {side, side};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const VornuiTheme theme = VornuiTheme::of(option.widget);
        const QRect box = option.rect.adjusted(Filmstrip::kThumbSpace, Filmstrip::kThumbSpace, -Filmstrip::kThumbSpace,
                                               -Filmstrip::kThumbSpace);
        const bool selected = index.data(FilmstripModel::SelectedRole).toBool();
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        const double radius = vorn::kSmallRadius;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(box), radius, radius);
        if (selected) p->fillPath(rounded, toColor(theme.accentSoft));

        // A loaded picture comes with its rounded corners and idle border drawn in, so a strip
        // scrolled through paints one pixmap per thumbnail; the other borders are drawn over it.
        const QPixmap cover = coverFor(index, option, box.size());
        // A cover already carries its idle border, so an idle cell with a picture skips
        // paintBorder below.
        bool idleBorderDrawn = !cover.isNull();
        if (!cover.isNull()) {
            p->drawPixmap(box, cover);
        } else {
            // The empty fill alone stands for a picture still to come; the glyph is added only
            // when loading failed.
            p->fillPath(rounded, toColor(vorn::kPlaceholderFill));
            if (failed(index)) {
                p->setFont(vorn::iconFont(20));
                p->setPen(toColor(vorn::kPlaceholderGlyph));
                p->drawText(box, Qt::AlignCenter, vorn::glyphText(glyph::kImage));
            }
        }
        // Selected wins over hovered: the border is then 2 px in the accent colour even under the
        // pointer.
        if (selected || hovered || !idleBorderDrawn)
            paintBorder(*p, QRectF(box), selected ? 2 : 1,
                        selected ? theme.accent : hovered ? theme.borderStrong : vorn::kSubtleLine);

        // The cast gives null for a null widget or another kind of view, and then no ring is
        // drawn.
        auto* view = dynamic_cast<const FilmstripView*>(option.widget);
        if (view != nullptr && view->focusRingVisible() && view->currentIndex() == index) {
            p->setPen(QPen(toColor(theme.ring), 1));
            p->setBrush(Qt::NoBrush);
            // Half pixels centre the 1 px pen on a pixel row, so the line stays sharp and runs
            // from 2 to 3 px outside the box. The space around the thumbnail has to leave room for
            // it.
            p->drawRoundedRect(QRectF(box).adjusted(-2.5, -2.5, 2.5, 2.5), radius + 2, radius + 2);
        }
        p->restore();
    }

    // The border lies inside the box, over the picture: a ring between two rounded outlines.
    static void paintBorder(QPainter& p, const QRectF& box, int width, QRgb colour) {
        // The area inside both outlines counts twice and stays empty under the odd-even rule,
        // which leaves the ring. The inner radius shrinks by the width to keep the ring even, for
        // example from 4 to 2 at a width of 2, and stops at 0.
        const double radius = vorn::kSmallRadius;
        QPainterPath ring;
        ring.addRoundedRect(box, radius, radius);
        const double inner = std::max(0.0, radius - width);
        ring.addRoundedRect(box.adjusted(width, width, -width, -width), inner, inner);
        ring.setFillRule(Qt::OddEvenFill);
        p.fillPath(ring, toColor(colour));
    }

private:
    struct Cover {
        // The cacheKey of the image the pixmap was made from; another key means a new picture.
        qint64 source;
        QPixmap pixmap;
    };

    // Asked only when there is no cover to draw, so a picture that still has one keeps showing it
    // even if a later load fails.
    bool failed(const QModelIndex& index) const {
        return strip_.thumbnails_.status(index.data(FilmstripModel::ImageIdRole).toString(),
                                         index.data(FilmstripModel::PathRole).toString()) ==
               services::ThumbnailCache::Status::failed;
    }

    // The thumbnail scaled to cover the box and cut to it, made once per picture; the last one
    // made stays shown while the cache loads the picture again.
    QPixmap coverFor(const QModelIndex& index, const QStyleOptionViewItem& option, QSize size) const {
        const QString id = index.data(FilmstripModel::ImageIdRole).toString();
        const QString path = index.data(FilmstripModel::PathRole).toString();
        // The line break keeps pairs apart that would otherwise join to the same text, such as "a"
        // with "bc" and "ab" with "c".
        const QString key = id + QChar(u'\n') + path;
        // Counts each request made while painting, including those a kept cover then answers.
        ++strip_.requests_;
        const QImage source = strip_.thumbnails_.thumbnail(id, path);
        Cover* known = covers_.object(key);
        if (source.isNull()) return known != nullptr ? known->pixmap : QPixmap();
        if (known != nullptr && known->source == source.cacheKey()) return known->pixmap;

        const qreal dpr = option.widget != nullptr ? option.widget->devicePixelRatioF() : 1.0;
        const QSize device = (QSizeF(size) * dpr).toSize();
        const QImage scaled = source.scaled(device, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // The scaled image covers the box in both directions and the surplus is cut off evenly. A
        // 300 x 200 source for a 100 x 100 box scales to 150 x 100, and the cut starts at x = (150
        // - 100) / 2 = 25, y = 0.
        const QRect cut((scaled.width() - device.width()) / 2, (scaled.height() - device.height()) / 2, device.width(),
                        device.height());
        QImage rounded(device, QImage::Format_ARGB32_Premultiplied);
        rounded.fill(Qt::transparent);
        // Set before painting starts, so the painter works in the widget's units and the radius
        // and border width mean the same as in paint.
        rounded.setDevicePixelRatio(dpr);
        {
            const QRectF box(QPointF(0, 0), QSizeF(size));
            // The painter lives in its own block so that it has ended before `rounded` is moved
            // into the pixmap.
            QPainter p(&rounded);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(box, vorn::kSmallRadius, vorn::kSmallRadius);
            p.setClipPath(clip);
            p.drawImage(box, scaled, QRectF(cut));
            // The border follows the same outline as the clip, so the clip goes first and cannot
            // cut into the border's edge.
            p.setClipping(false);
            paintBorder(p, box, 1, vorn::kSubtleLine);
        }
        QPixmap pixmap = QPixmap::fromImage(std::move(rounded));
        pixmap.setDevicePixelRatio(dpr);
        // The cache owns the new entry and deletes the one it replaces, so `known` must not be
        // used from here on.
        covers_.insert(key, new Cover{source.cacheKey(), pixmap});
        return pixmap;
    }

    Filmstrip& strip_;
    mutable QCache<QString, Cover> covers_;
};

// ---- the strip ----

Filmstrip::Filmstrip(services::EditorState& editor, services::ThumbnailCache& thumbnails, QWidget* parent)
    : QWidget(parent),
      editor_(editor),
      thumbnails_(thumbnails),
      model_(new FilmstripModel(this)),
      list_(new FilmstripView(this)),
      previous_(new VornIconButton(glyph::kChevronLeft, QStringLiteral("Previous"), this)),
      next_(new VornIconButton(glyph::kChevronRight, QStringLiteral("Next"), this)),
      scroll_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("filmstrip"));
    setAccessibleName(QStringLiteral("Filmstrip"));
    setFixedHeight(kHeight);

    for (VornIconButton* arrow : {previous_, next_}) {
        arrow->setGlyphSize(16);
        arrow->setInsets(QMargins());
        arrow->setMinimumBoxSize(QSize(vorn::kIconButtonMinSize, vorn::kIconButtonMinSize));
    }
    previous_->setObjectName(QStringLiteral("filmstrip_previous"));
    next_->setObjectName(QStringLiteral("filmstrip_next"));

    // list_ was created as a FilmstripView above, which makes the cast valid.
    auto* view = static_cast<FilmstripView*>(list_);
    view->setObjectName(QStringLiteral("filmstrip_list"));
    view->setAccessibleName(QStringLiteral("Filmstrip"));
    view->setModel(model_);
    view->setItemDelegate(new FilmstripDelegate(*this, view));
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(false);
    view->setViewMode(QListView::ListMode);
    // The scroll bar then counts pixels, as scrollBy expects; per item, a step would mean that
    // many thumbnails.
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A hidden bar still has its range and value, and the arrows and the animation move the strip
    // through them.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFixedHeight(kThumbSize + 2 * kThumbSpace);
    view->setEndPadding(kListPadding);
    view->onActivate = [this](const QModelIndex& index) { open(index); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 1, 0, 0);  // under the top line
    row->setSpacing(0);
    row->addWidget(previous_, 0, Qt::AlignVCenter);
    row->addWidget(list_, 1, Qt::AlignVCenter);
    row->addWidget(next_, 0, Qt::AlignVCenter);

    // The list is created before the arrows, so without this the Tab key would reach it first.
    setTabOrder(previous_, list_);
    setTabOrder(list_, next_);

    scroll_->setDuration(kScrollMs);
    scroll_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { list_->horizontalScrollBar()->setValue(v.toInt()); });
    connect(previous_, &QAbstractButton::clicked, this, [this] { scrollBy(-kScrollStep); });
    connect(next_, &QAbstractButton::clicked, this, [this] { scrollBy(kScrollStep); });

    connect(&editor_.catalog(), &services::CatalogState::catalogChanged, this, &Filmstrip::sync);
    connect(&editor_.image(), &services::ImageState::imageChanged, this, &Filmstrip::sync);
    // Goes straight to the model: a loaded thumbnail changes no row, so sync is not needed.
    connect(&thumbnails_, &services::ThumbnailCache::thumbnailReady, model_, &FilmstripModel::rowsChanged);
    // A hidden strip is shown by sync as soon as there is something to show.
    setVisible(false);
    // The strip may be made after the listing has already arrived, so the first state is read here
    // instead of waiting for a signal.
    sync();
}

Filmstrip::~Filmstrip() = default;

QSize Filmstrip::sizeHint() const { return {QWidget::sizeHint().width(), kHeight}; }

// Gives the thumbnail's box in the strip's own coordinates, without the space around it. A row
// that does not exist or is scrolled out of sight gives an empty rectangle; one partly in sight
// gives its whole box, uncut.
QRect Filmstrip::thumbRect(int row) const {
    const QRect item = list_->visualRect(model_->index(row));
    if (!item.isValid() || !item.intersects(list_->viewport()->rect())) return {};
    const QRect box = item.adjusted(kThumbSpace, kThumbSpace, -kThumbSpace, -kThumbSpace);
    return QRect(list_->viewport()->mapTo(this, box.topLeft()), box.size());
}

void Filmstrip::sync() {
    const auto& entries = editor_.catalog().catalogEntries();
    // A listing that came back the same (a search typed back, a reload) keeps the rows: compared in place.
    bool same = model_->rowCount() == static_cast<int>(entries.size());
    // The loop is entered only with equal counts, so row(i) is in range. setRows would notice
    // equal rows as well, but only after a full copy was built.
    for (std::size_t i = 0; same && i < entries.size(); ++i) {
        const FilmstripModel::Row& r = model_->row(static_cast<int>(i));
        same = r.imageId == entries[i].imageId && r.filePath == entries[i].filePath && r.fileName == entries[i].fileName;
    }
    if (!same) {
        std::vector<FilmstripModel::Row> rows;
        rows.reserve(entries.size());
        for (const models::CatalogEntry& e : entries) rows.push_back({e.imageId, e.filePath, e.fileName});
        model_->setRows(std::move(rows));
    }
    const bool any = !entries.empty();

    int selected = -1;
    // The difference of the pointers is the row, so the active entry has to point into this same
    // list: the fourth entry gives 3.
    if (const models::CatalogEntry* open = editor_.catalog().activeCatalogEntry(); open != nullptr)
        selected = static_cast<int>(open - entries.data());
    // Has to follow setRows, which clears the selection, and is checked against the new number of
    // rows.
    model_->setSelectedRow(selected);

    if (previous_->isEnabled() != any) previous_->setEnabled(any);
    if (next_->isEnabled() != any) next_->setEnabled(any);
    // A search that matches nothing leaves the strip in its place, empty: the viewport keeps its size.
    const bool shown = any || !editor_.catalog().query().isEmpty();
    // isHidden() is the strip's own flag, whatever its parents do. It equals `shown` exactly when
    // the strip is in the wrong state.
    if (isHidden() == shown) setVisible(shown);
}

void Filmstrip::scrollBy(int dx) {
    QScrollBar* bar = list_->horizontalScrollBar();
    // Not laid out yet, or everything fits: nothing to scroll.
    if (bar->maximum() <= bar->minimum()) return;
    // A click during a running scroll adds to its target, not to the place it has reached: with a
    // step of 300, two quick clicks from 0 aim at 600.
    const int from = scroll_->state() == QAbstractAnimation::Running ? scroll_->endValue().toInt() : bar->value();
    const int to = std::clamp(from + dx, bar->minimum(), bar->maximum());
    // Stopped before the check below, so a click whose target is the present position halts the
    // strip there.
    scroll_->stop();
    if (to == bar->value()) return;
    // Starts from where the bar stands now, so a redirected scroll does not jump.
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(to);
    scroll_->start();
}

// Nothing is selected here; the mark waits for imageChanged, so an image that does not open leaves
// it where it was.
void Filmstrip::open(const QModelIndex& index) {
    if (!index.isValid()) return;
    async::detach(editor_.image().openImage(index.data(FilmstripModel::PathRole).toString()));
}

void Filmstrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const VornuiTheme theme = VornuiTheme::of(this);
    p.fillRect(rect(), toColor(theme.surface));
    // The layout's top margin of 1 keeps the children off this pixel row.
    p.fillRect(QRect(0, 0, width(), 1), toColor(vorn::kSubtleLine));
}

}  // namespace corlith::ui
