/*
 * Shows the image catalog as a searchable, sortable list with stacks one level deep, and lets the
 * user open, regroup, import, remove and clear entries. The catalog state behind the editor holds
 * the entries, groups, query and sort order. The panel's actions call it through detached
 * coroutines, and its signals and the model's resets bring the results back into the widgets. The
 * delegate paints the rows and turns clicks into signals that the panel handles, with one geometry
 * function serving both painting and hit-testing. A coroutine that suspends checks a QPointer to
 * the panel before it touches a member again, because the panel may be destroyed while it waits.
 */
#include "ui/library/catalog_panel.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/kit/catalog_item.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/panel_header.hpp"
#include "ui/kit/search_field.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/library/import_panel.hpp"
#include "ui/library/library_widgets.hpp"

namespace corlith::ui {

using models::CatalogEntry;
using models::CatalogGroup;
using models::CatalogSortField;
using services::CatalogModel;

namespace {
// Pixel sizes shared by rowHeight, geometry and paint. A size that adds to a row's height has to
// be counted in rowHeight as well as in geometry, or the text runs past the box.
constexpr int kListMargin = 8;
constexpr int kCatalogRowGap = 6;
constexpr int kCatalogPadding = kCatalogItemPadding;
constexpr int kTextGap = 6;
constexpr int kNameLine = 16;
constexpr int kDetailLine = 14;
constexpr int kBadgeHeight = 20;
constexpr int kStarBox = 24;
constexpr int kBadgeInset = 4;

// The full height of a row, gap included. Without the padding and thumbnail it comes to 6 + 6 + 16
// + 2 * 14 = 56 pixels. Both detail lines are counted even when an entry has no size label, so the
// height depends on the row's level alone; syncStacks relies on that when it turns uniform heights
// on.
int rowHeight(bool topLevel) {
    const int thumb = topLevel ? CatalogItemDelegate::kTopThumbHeight : CatalogItemDelegate::kMemberThumbHeight;
    return kCatalogRowGap + 2 * kCatalogPadding + thumb + kTextGap + kNameLine + 2 * kDetailLine;
}

// The sort menu lists the fields in this order.
const std::array<CatalogSortField, 4> kSortFields{CatalogSortField::captureTime, CatalogSortField::importTime,
                                                  CatalogSortField::fileName, CatalogSortField::modifiedTime};
}  // namespace

// ---- the delegate ----

CatalogItemDelegate::CatalogItemDelegate(services::ThumbnailCache& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

// Splits a row's rectangle into box, thumbnail, badge, star and text. It depends on its arguments
// and fixed sizes only, so paint and editorEvent get the same rectangles as long as they pass the
// same values. A part the row lacks keeps its default empty rectangle, which paint skips and which
// contains no point in a hit test.
CatalogItemDelegate::Geometry CatalogItemDelegate::geometry(const QRect& item, bool topLevel, int badgeCount,
                                                            bool canMakePrimary) {
    Geometry g;
    const int indent = topLevel ? 0 : kMemberIndent;
    // Half of the row gap goes above the box and half below, 3 pixels each, so neighbouring boxes
    // stand 6 apart. The width is held at zero or more for a view narrower than the margins and
    // indent.
    g.box = QRect(item.left() + kListMargin + indent, item.top() + kCatalogRowGap / 2,
                  std::max(0, item.width() - 2 * kListMargin - indent), item.height() - kCatalogRowGap);
    const QRect inner = g.box.adjusted(kCatalogPadding, kCatalogPadding, -kCatalogPadding, -kCatalogPadding);
    g.thumb = QRect(inner.left(), inner.top(), inner.width(), topLevel ? kTopThumbHeight : kMemberThumbHeight);
    if (badgeCount > 0) {
        // This must be the font paint draws the count in, or the badge would not fit its number.
        const QFontMetrics fm(vorn::textFont(vorn::font::captionStrong));
        // Left inset 8, arrow 12, gap 3, the number, right inset 8: a count 14 pixels wide gives a
        // badge of 45. paint places the arrow and number by the same figures.
        const int w = 8 + 12 + 3 + fm.horizontalAdvance(QString::number(badgeCount)) + 8;
        g.badge = QRect(g.thumb.left() + kBadgeInset, g.thumb.top() + kBadgeInset, w, kBadgeHeight);
    }
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a thumbnail 200
    // wide starting at 0, right() is 199, so the star starts at 172, covers up to 195 and leaves 4
    // pixels free, like the badge on the other side.
    if (canMakePrimary)
        g.star = QRect(g.thumb.right() - kBadgeInset - kStarBox + 1, g.thumb.top() + kBadgeInset, kStarBox, kStarBox);
    // The text starts 6 pixels under the thumbnail; bottom() is also the last pixel inside, so 1
    // is added. Its 16 + 28 = 44 pixels end at the inner edge of the box when the row has the
    // height rowHeight gives.
    g.text = QRect(inner.left(), g.thumb.bottom() + 1 + kTextGap, inner.width(), kNameLine + 2 * kDetailLine);
    return g;
}

// The height is what counts here: paint and editorEvent lay the row out from the rectangle the
// view passes them, not from this nominal width of 200.
QSize CatalogItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {200, rowHeight(index.data(CatalogModel::TopLevelRole).toBool())};
}

// Draws from back to front: box, thumbnail, badge and star over the thumbnail, then the text
// lines. All of a row's data comes from the model's roles, and the picture from the thumbnail
// cache.
void CatalogItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const VornuiTheme theme = VornuiTheme::of(option.widget);
    const bool top = index.data(CatalogModel::TopLevelRole).toBool();
    const int badge = index.data(CatalogModel::BadgeCountRole).toInt();
    const bool member = !top;
    // Null when the view shows some other model; a member then gets no star. editorEvent makes the
    // same test, so a star is clickable exactly where it is drawn.
    const auto* catalog = qobject_cast<const CatalogModel*>(index.model());
    const Geometry g = geometry(option.rect, top, badge, member && catalog && catalog->groupAt(index));
    // The open image's row, and the rows selected for batch work.
    const bool selected = index.data(CatalogModel::SelectedRole).toBool() || (option.state & QStyle::State_Selected);
    const bool hovered = option.state & QStyle::State_MouseOver;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    paintCatalogItemBox(*p, g.box, selected, hovered ? 1 : 0, theme);

    // The thumbnail, scaled to cover its area; a placeholder while it loads or when it cannot.
    const QString id = index.data(CatalogModel::ImageIdRole).toString();
    const QString path = index.data(CatalogModel::FilePathRole).toString();
    // A null image means there is nothing to show yet or the picture failed; the status below
    // tells the two apart. When a thumbnail becomes ready, the panel repaints the row and this
    // runs again.
    const QImage image = thumbnails_.thumbnail(id, path);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(g.thumb), vorn::kSmallRadius, vorn::kSmallRadius);
    // A second save, so that the rounded clip can be dropped after the picture while the
    // antialiasing set above stays for the badge and star.
    p->save();
    p->setClipPath(clip);
    if (!image.isNull()) {
        const QSizeF area = g.thumb.size();
        // The larger of the two ratios makes the picture cover the area, and the overflow is
        // cropped equally on both sides. For an image of 300 x 200 in an area of 200 x 100 the
        // ratios are 0.67 and 0.5; 0.67 wins, the part shown is 300 x 150, and it starts 25 pixels
        // down.
        const double scale = std::max(area.width() / image.width(), area.height() / image.height());
        const QSizeF shown(area.width() / scale, area.height() / scale);
        const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                            shown.height());
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawImage(QRectF(g.thumb), image, source);
    } else {
        // A failed picture gets its own fill and a crossed-out glyph, so it can be told from one
        // that is still loading.
        const bool failed = thumbnails_.status(id, path) == services::ThumbnailCache::Status::failed;
        p->fillRect(g.thumb, toColor(failed ? vorn::kPlaceholderFill : theme.surface));
        p->setPen(toColor(vorn::kPlaceholderGlyph));
        p->setFont(vorn::iconFont(22));
        p->drawText(g.thumb, Qt::AlignCenter, vorn::glyphText(failed ? glyph::kImageOff : glyph::kImage));
    }
    p->restore();

    if (!g.badge.isEmpty()) {
        p->setPen(Qt::NoPen);
        p->setBrush(toColor(vorn::color::shade));
        p->drawRoundedRect(QRectF(g.badge), vorn::kSmallRadius, vorn::kSmallRadius);
        p->setPen(Qt::white);
        p->setFont(vorn::iconFont(12));
        const bool expanded = index.data(CatalogModel::ExpandedRole).toBool();
        p->drawText(QRect(g.badge.left() + 8, g.badge.top(), 12, g.badge.height()), Qt::AlignCenter,
                    vorn::glyphText(expanded ? libglyph::kArrowUp : libglyph::kArrowDown));
        p->setFont(vorn::textFont(vorn::font::captionStrong));
        p->drawText(g.badge.adjusted(8 + 12 + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::number(badge));
    }
    if (!g.star.isEmpty()) {
        p->setPen(Qt::NoPen);
        p->setBrush(toColor(vorn::color::shade));
        p->drawRoundedRect(QRectF(g.star), vorn::kSmallRadius, vorn::kSmallRadius);
        p->setPen(Qt::white);
        p->setFont(vorn::iconFont(14));
        p->drawText(g.star, Qt::AlignCenter, vorn::glyphText(glyph::kStar));
    }

    // The name (after the member's arrow), the pixel size and the capture date.
    QRect name(g.text.left(), g.text.top(), g.text.width(), kNameLine);
    if (member) {
        p->setPen(toColor(theme.mutedForeground));
        p->setFont(vorn::iconFont(12));
        p->drawText(QRect(name.left(), name.top(), 14, name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    vorn::glyphText(libglyph::kCornerDownRight));
        // Moving the left edge keeps the right one, so the name becomes 16 pixels narrower and is
        // elided to the width that is left beside the arrow.
        name.setLeft(name.left() + 16);
    }
    const QFont nameFont = vorn::textFont(vorn::font::bodyMedium);
    p->setFont(nameFont);
    p->setPen(toColor(theme.foreground));
    p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, name.width()));
    p->setFont(vorn::textFont(vorn::font::caption));
    int y = name.bottom() + 1;
    const QString size = index.data(CatalogModel::SizeLabelRole).toString();
    // Without a size label the capture date moves up into this line; the row keeps its height.
    if (!size.isEmpty()) {
        p->setPen(toColor(theme.mutedForeground));
        p->drawText(QRect(g.text.left(), y, g.text.width(), kDetailLine), Qt::AlignLeft | Qt::AlignVCenter, size);
        y += kDetailLine;
    }
    const bool fallback = index.data(CatalogModel::FallbackRole).toBool();
    // A capture label flagged by FallbackRole is set in the accent colour to stand out from the
    // ordinary ones.
    p->setPen(toColor(fallback ? theme.accent : theme.mutedForeground));
    p->drawText(QRect(g.text.left(), y, g.text.width(), kDetailLine), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(CatalogModel::CaptureLabelRole).toString());
    p->restore();
}

// Turns a left press and release on the same row into one of three signals, and a right press into
// a request for the remove menu. Events other than mouse press and release go to the base class.
bool CatalogItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress) {
        if (mouse->button() == Qt::RightButton) {
            emit removeMenuRequested(index, mouse->globalPosition().toPoint());
            return true;
        }
        // The pressed row is kept as a persistent index, which follows the row when the model
        // inserts or moves rows and turns invalid when the row is gone. Pressing another button
        // forgets it.
        pressed_ = mouse->button() == Qt::LeftButton ? QPersistentModelIndex(index) : QPersistentModelIndex();
        // Returning false leaves the press to the view, which still needs it for the selection.
        return false;
    }
    // A release counts only on the row that took the press, so dragging from one row to another
    // opens nothing.
    if (mouse->button() != Qt::LeftButton || !pressed_.isValid() || pressed_ != index) return false;
    // Cleared before the remaining tests, so one press leads to one action at most, whichever way
    // this release ends.
    pressed_ = QPersistentModelIndex();
    // Ctrl and Shift only change the selection, which the view has done on the press.
    if (mouse->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) return false;
    const auto* catalog = qobject_cast<const CatalogModel*>(model);
    const bool top = index.data(CatalogModel::TopLevelRole).toBool();
    // The same arguments as in paint, so the hit areas match what is on screen.
    const Geometry g = geometry(option.rect, top, index.data(CatalogModel::BadgeCountRole).toInt(),
                                !top && catalog && catalog->groupAt(index));
    const QPoint at = mouse->position().toPoint();
    // The margins and the gap between rows belong to the item's rectangle but not to its box; a
    // click there does nothing.
    if (!g.box.contains(at)) return false;
    // The badge and star lie inside the box, so they are tested first; the rest of the box opens
    // the image.
    if (g.badge.contains(at)) emit toggleStackRequested(index);
    else if (g.star.contains(at)) emit makePrimaryRequested(index);
    else emit openRequested(index);
    return true;
}

// ---- the sort button ----

// The current field's label in small text after a sort glyph; a tap opens the sort menu.
class CatalogSortButton : public QToolButton {
public:
    explicit CatalogSortButton(QWidget* parent) : QToolButton(parent) {
        setObjectName(QStringLiteral("catalog_sort"));
        setProperty(VornStyle::kLookProperty, VornStyle::kCompactLook);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setIcon(glyphIcon(libglyph::kSort));
        setIconSize(QSize(14, 14));
        setFont(vorn::textFont(vorn::font::caption));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(28);
    }
    // Shows a new sort field. An unchanged label returns early, as after a change of direction
    // alone, since the label names just the field.
    void present(CatalogSortField field) {
        const QString label = models::label(field);
        if (label == text()) return;
        setText(label);
        // Named by the text it shows; the tooltip says what it does.
        setToolTip(QStringLiteral("Sort by ") + label);
        setAccessibleName(label);
        // The width hint depends on the text, so the header's layout has to be told that it
        // changed.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        return {VornStyle::compactContentWidth(fontMetrics(), iconSize(), text()), 28};
    }
};

// ---- the panel ----

namespace {

// A small header button. The key becomes the object name, while the tooltip also serves as the
// accessible name because the button shows no text. Glyph and insets add up to 15 + 6 + 6 = 27,
// and the minimum of 28 matches the sort button's fixed height.
VornIconButton* headerButton(char32_t glyph, const QString& tooltip, const char* key, QWidget* parent) {
    auto* b = new VornIconButton(glyph, tooltip, parent);
    b->setObjectName(QString::fromLatin1(key));
    b->setAccessibleName(tooltip);
    b->setGlyphSize(15);
    b->setInsets({6, 6, 6, 6});
    b->setMinimumBoxSize({28, 28});
    return b;
}

// A glyph of the icon font as a label's picture.
QLabel* glyphMark(char32_t glyph, int size, QRgb colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFixedSize(size + 8, size + 8);
    l->setAlignment(Qt::AlignCenter);
    // The pixmap is made for the parent's pixel ratio at this moment: a glyph of 32 on a screen
    // with ratio 2 gets 64 x 64 real pixels and stays sharp.
    l->setPixmap(glyphIcon(glyph, colour).pixmap(QSize(size, size), parent->devicePixelRatioF()));
    return l;
}

// A centred label in one font role and colour. The colour goes into a copy of the label's own
// palette as WindowText, the role a QLabel draws its text with.
QLabel* line(const QString& text, vorn::FontRole role, QRgb colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(vorn::textFont(role));
    l->setAlignment(Qt::AlignCenter);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, toColor(colour));
    l->setPalette(pal);
    return l;
}

}  // namespace

// Builds the widgets first, then connects them, and last brings them in line with the catalog as
// it stands. The connections to the list's selection model have to come after setModel, which
// creates that model.
CatalogPanel::CatalogPanel(services::EditorState& editor, services::ThumbnailCache& thumbnails, QWidget* parent)
    : QWidget(parent), editor_(editor), thumbnails_(thumbnails), debounce_(new QTimer(this)) {
    setObjectName(QStringLiteral("catalog_panel"));
    setAccessibleName(QStringLiteral("Catalog"));
    const VornuiTheme theme = VornuiTheme::of(this);

    header_ = new VornPanelHeader(QStringLiteral("Catalog"), this);
    sort_ = new CatalogSortButton(header_);
    import_ = headerButton(glyph::kFolderInput, QStringLiteral("Import Folder"), "catalog_import", header_);
    importDevice_ = headerButton(libglyph::kCamera, QStringLiteral("Import from Camera / Card"), "catalog_import_device", header_);
    // Stays disabled until setImportServices supplies an import state.
    importDevice_->setEnabled(false);
    clear_ = headerButton(glyph::kTrash, QStringLiteral("Clear Catalog"), "catalog_clear", header_);
    header_->addAction(sort_);
    header_->addAction(import_);
    header_->addAction(importDevice_);
    header_->addAction(clear_);

    search_ = new VornSearchField(QStringLiteral("Search images..."), this);
    search_->lineEdit()->setObjectName(QStringLiteral("catalog_search"));
    auto* searchRow = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchRow);
    searchLayout->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
    searchLayout->addWidget(search_);

    QWidget* divider = makeDivider(this);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("catalog_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    // One part of stretch above and two below put the message at a third of the free height
    // instead of the middle.
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(glyphMark(glyph::kImage, 32, vorn::kPlaceholderGlyph, empty_), 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(8);
    emptyColumn->addWidget(line(QStringLiteral("No images yet"), vorn::font::title, theme.foreground, empty_));
    emptyColumn->addWidget(line(QStringLiteral("Import a folder to get started."), vorn::font::caption, theme.mutedForeground, empty_));
    emptyColumn->addSpacing(8);
    auto* emptyImport = headerButton(glyph::kFolderInput, QStringLiteral("Import Folder"), "catalog_empty_import", empty_);
    emptyColumn->addWidget(emptyImport, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(2);

    // A search that matches nothing says so; the empty catalog's text is for an empty catalog.
    noMatch_ = line(QString(), vorn::font::body, theme.mutedForeground, this);
    noMatch_->setObjectName(QStringLiteral("catalog_no_match"));
    noMatch_->setTextFormat(Qt::PlainText);  // the text holds what the user typed
    noMatch_->setWordWrap(true);
    noMatch_->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);

    // The model belongs to the catalog state; the panel displays it and keeps no entries of its
    // own.
    model_ = editor_.catalog().model();
    delegate_ = new CatalogItemDelegate(thumbnails_, this);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("catalog_list"));
    // The delegate draws the stack's toggle and the members' indent: no header, branches or
    // indentation of the view's own; a stack folds only through its badge, which stores its state.
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    // Every stack starts folded: all rows are of one height (syncStacks keeps this true).
    list_->setUniformRowHeights(true);
    list_->setItemsExpandable(false);
    list_->setExpandsOnDoubleClick(false);
    list_->setAccessibleName(QStringLiteral("Catalog images"));
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(24);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Several entries can be selected for batch work, as list views do (Ctrl-click, Shift-click,
    // Ctrl+A); a plain click selects and opens one.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setMouseTracking(true);
    list_->viewport()->setAttribute(Qt::WA_Hover);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // The Enter key goes to the list, not to the panel, so it is caught in eventFilter.
    list_->installEventFilter(this);

    stack_ = new QStackedWidget(this);
    stack_->addWidget(empty_);
    stack_->addWidget(noMatch_);
    stack_->addWidget(list_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(searchRow);
    column->addWidget(divider);
    column->addWidget(stack_, 1);

    // Each change of the search text restarts the single-shot timer, so a burst of typing leads to
    // one refresh, kSearchDebounceMs after the last change. The text is read when the timer fires,
    // not when it starts.
    debounce_->setSingleShot(true);
    debounce_->setInterval(kSearchDebounceMs);
    connect(search_, &VornSearchField::changed, debounce_, qOverload<>(&QTimer::start));
    connect(debounce_, &QTimer::timeout, this, [this] { async::detach(editor_.catalog().refreshCatalog(search_->text().trimmed())); });

    connect(sort_, &QAbstractButton::clicked, this, &CatalogPanel::openSortMenu);
    connect(import_, &QAbstractButton::clicked, this, [this] { async::detach(importFolder()); });
    connect(emptyImport, &QAbstractButton::clicked, this, [this] { async::detach(importFolder()); });
    connect(importDevice_, &QAbstractButton::clicked, this, [this] { async::detach(openImportDialog()); });
    connect(clear_, &QAbstractButton::clicked, this, [this] { async::detach(clearCatalog()); });
    connect(delegate_, &CatalogItemDelegate::openRequested, this, [this](const QModelIndex& index) {
        // A plain click leaves the clicked row alone selected, even one of several selected.
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        async::detach(openEntry(index));
    });
    connect(delegate_, &CatalogItemDelegate::toggleStackRequested, this, &CatalogPanel::toggleStack);
    connect(delegate_, &CatalogItemDelegate::makePrimaryRequested, this, &CatalogPanel::makePrimary);
    connect(delegate_, &CatalogItemDelegate::removeMenuRequested, this,
            [this](const QModelIndex& index, QPoint at) {
                if (const CatalogEntry* entry = model_->entryAt(index)) async::detach(showRemoveMenu(entry->imageId, at));
            });
    // The thumbnail may be for an image the present listing does not contain; its index is then
    // invalid and nothing is repainted.
    connect(&thumbnails_, &services::ThumbnailCache::thumbnailReady, this, [this](const QString& id) {
        if (const QModelIndex index = model_->indexOfImage(id); index.isValid()) list_->update(index);
    });
    // The model has read the stacks before the panel hears of them (it connected first).
    connect(model_, &QAbstractItemModel::modelReset, this, &CatalogPanel::syncStacks);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CatalogPanel::syncSelection);
    // A reset clears the selection model without a selectionChanged signal, so the catalog's list
    // of selected ids has to be refreshed from here. Connected after syncStacks, this slot also
    // runs after it.
    connect(model_, &QAbstractItemModel::modelReset, this, &CatalogPanel::syncSelection);
    connect(&editor_.catalog(), &services::CatalogState::stacksChanged, this, &CatalogPanel::syncStacks);
    connect(&editor_.catalog(), &services::CatalogState::catalogChanged, this, &CatalogPanel::sync);
    connect(&editor_.catalog(), &services::CatalogState::sortChanged, this, &CatalogPanel::updateSortButton);
    // The catalog may have been loaded before the connections above were made, so its present
    // state is taken over once by hand.
    syncStacks();
    sync();
}

CatalogPanel::~CatalogPanel() = default;

// Both pointers are borrowed and must outlive their use by the panel. A null import state disables
// the device button; a null dialog service makes dialogs() fall back to one of the panel's own.
void CatalogPanel::setImportServices(services::ImportState* imports, services::DialogService* dialogs) {
    imports_ = imports;
    dialogs_ = dialogs;
    importDevice_->setEnabled(imports_ != nullptr);
}

// Gives the supplied dialog service if there is one, otherwise the system's, which is created on
// first use and then kept.
services::DialogService& CatalogPanel::dialogs() {
    if (dialogs_) return *dialogs_;
    if (!systemDialogs_) systemDialogs_ = std::make_unique<services::SystemDialogService>();
    return *systemDialogs_;
}

// Chooses the page for the current listing and updates the controls that depend on it. Any entries
// show the list; none with an empty query show the "No images yet" page; none with a query show
// the no-match line, which quotes that query.
void CatalogPanel::sync() {
    const bool hasEntries = !editor_.catalog().catalogEntries().empty();
    if (clear_->isEnabled() != hasEntries) clear_->setEnabled(hasEntries);
    // The list's own query: the search field may hold a text the last listing did not use.
    const QString& query = editor_.catalog().query();
    QWidget* page = hasEntries ? static_cast<QWidget*>(list_) : query.isEmpty() ? empty_ : noMatch_;
    if (!hasEntries && !query.isEmpty()) {
        const QString text = QStringLiteral("No images match \u201C") + query + QStringLiteral("\u201D");
        if (noMatch_->text() != text) noMatch_->setText(text);
    }
    if (stack_->currentWidget() != page) stack_->setCurrentWidget(page);
    updateSortButton();
}

// Passes the selected rows to the catalog as image ids. The selection model gives no promise about
// the order of its rows, so they are sorted into list order first.
void CatalogPanel::syncSelection() {
    QModelIndexList rows = list_->selectionModel()->selectedRows();
    // In the order the list shows them: a stack's members after its row.
    const auto place = [](const QModelIndex& i) {
        // Sort keys: the top-level row 3 gives (3, -1), its first member (3, 0) and the next
        // top-level row (4, -1). The -1 puts a stack's own row before its members.
        return i.parent().isValid() ? std::pair{i.parent().row(), i.row()} : std::pair{i.row(), -1};
    };
    std::sort(rows.begin(), rows.end(), [&](const QModelIndex& a, const QModelIndex& b) { return place(a) < place(b); });
    std::vector<QString> ids;
    for (const QModelIndex& row : rows)
        if (const CatalogEntry* entry = model_->entryAt(row)) ids.push_back(entry->imageId);
    editor_.catalog().setSelectedImageIds(std::move(ids));
}

// Runs on every sync as well as on a sort change, so it returns at once when field and direction
// are the ones already shown.
void CatalogPanel::updateSortButton() {
    const std::pair<CatalogSortField, bool> now{editor_.catalog().sortField(), editor_.catalog().sortDescending()};
    if (shownSort_ == now) return;
    shownSort_ = now;
    sort_->present(now.first);
}

// The list and its viewport do not fill their own background, so this colour shows around and
// between the rows.
void CatalogPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), toColor(VornuiTheme::of(this).panel));
}

bool CatalogPanel::eventFilter(QObject* watched, QEvent* event) {
    // Enter opens the row with the keyboard's focus.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentIndex().isValid()) {
            async::detach(openEntry(list_->currentIndex()));
            // Consumed here, so the view does not act on the same key press as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Opens the entry's image and reports a failure in a snack bar. A row without an entry is ignored.
async::Future<void> CatalogPanel::openEntry(const QModelIndex& index) {
    const CatalogEntry* entry = model_->entryAt(index);
    if (!entry) co_return;
    // Copied before the wait: entry points into the model's data, which a refresh may replace
    // while the image loads. Neither entry nor index is used after the co_await.
    const QString path = entry->filePath;
    const QString name = entry->fileName;
    const QPointer<CatalogPanel> self(this);
    auto opened = co_await editor_.image().openImage(path);
    if (!self) co_return;
    if (!opened) VornSnackBar::show(this, QStringLiteral("Failed to open ") + name + QStringLiteral(": ") + opened.error());
}

// Asks the catalog to store the opposite fold state. The view is not touched here: syncStacks
// folds or unfolds the row when the catalog reports the change. Members and stacks without members
// are ignored.
void CatalogPanel::toggleStack(const QModelIndex& index) {
    const CatalogGroup* group = model_->groupAt(index);
    if (!group || !index.data(CatalogModel::TopLevelRole).toBool() || group->memberImageIds.empty()) return;
    async::detach(editor_.catalog().setStackState(group->groupId, !group->expanded));
}

// Makes a member its group's primary image. A top-level row is refused, in keeping with the star,
// which is drawn on members alone.
void CatalogPanel::makePrimary(const QModelIndex& index) {
    const CatalogGroup* group = model_->groupAt(index);
    const CatalogEntry* entry = model_->entryAt(index);
    if (!group || !entry || index.data(CatalogModel::TopLevelRole).toBool()) return;
    async::detach(editor_.catalog().setGroupPrimary(group->groupId, entry->imageId));
}

// Brings the view's folds in line with the groups' stored state and switches between uniform and
// measured row heights. The order matters: measuring is turned on before any stack unfolds, and
// uniform heights return only after every stack has been folded.
void CatalogPanel::syncStacks() {
    // While every stack is folded all rows are top-level rows of one height, so the view takes the
    // first row's for all instead of measuring each (a large catalog has many). An unfolded stack
    // shows its members, which are lower: then each row is measured.
    const std::vector<QModelIndex> stacks = model_->stackIndexes();
    const bool unfolded = std::any_of(stacks.begin(), stacks.end(), [&](const QModelIndex& stack) {
        const CatalogGroup* group = model_->groupAt(stack);
        return group != nullptr && group->expanded;
    });
    // Measured rows before a stack unfolds: its members are laid out at their own height.
    if (unfolded && list_->uniformRowHeights()) list_->setUniformRowHeights(false);
    // Only stacks whose fold differs from the stored state are changed, so repeated calls leave
    // the rest of the view alone.
    for (const QModelIndex& stack : stacks)
        if (const CatalogGroup* group = model_->groupAt(stack); group && list_->isExpanded(stack) != group->expanded)
            list_->setExpanded(stack, group->expanded);
    // The one height is taken from the first row when the view lays its rows out again.
    if (!unfolded && !list_->uniformRowHeights()) {
        list_->setUniformRowHeights(true);
        list_->doItemsLayout();
    }
}

// Opens the sort menu at the button: the four fields with the current one marked, then a separator
// and an entry that flips the direction. Without an anchor rectangle no menu opens.
void CatalogPanel::openSortMenu() {
    const auto anchor = vornMenuAnchorRect(sort_);
    if (!anchor) return;
    const CatalogSortField current = editor_.catalog().sortField();
    const bool descending = editor_.catalog().sortDescending();
    std::vector<VornMenuEntry> entries;
    for (CatalogSortField f : kSortFields)
        entries.push_back(VornMenuEntry::item(models::wireText(f), models::label(f), std::nullopt, f == current,
                                              QStringLiteral("catalog_sort_") + models::wireText(f)));
    entries.push_back(VornMenuEntry::separator());
    // The label and arrow describe the direction in force now, not the one that choosing the entry
    // leads to.
    entries.push_back(VornMenuEntry::item(QStringLiteral("toggle_direction"),
                                          descending ? QStringLiteral("Newest first") : QStringLiteral("Oldest first"),
                                          descending ? libglyph::kArrowDown : libglyph::kArrowUp, false,
                                          QStringLiteral("catalog_sort_direction")));
    VornMenu* menu = showVornMenu(this, anchor, std::move(entries));
    // The sort order is read again when an entry is chosen, since it may have changed while the
    // menu was open. Choosing a field keeps the direction, and flipping the direction keeps the
    // field.
    connect(menu, &VornMenu::chosen, this, [this](const QVariant& chosen) {
        const QString value = chosen.toString();
        // Taken from the search field, so the new listing also uses text whose debounce timer has
        // not fired yet.
        const QString query = search_->text().trimmed();
        if (value == QLatin1String("toggle_direction"))
            async::detach(editor_.catalog().setSortField(editor_.catalog().sortField(), !editor_.catalog().sortDescending(), query));
        else
            async::detach(editor_.catalog().setSortField(models::catalogSortFieldFromWire(value), editor_.catalog().sortDescending(), query));
    });
}

// Lets the user pick a folder, imports it and then refreshes the groups. Without a path it ends
// silently; a failed import shows its error and skips the refresh.
async::Future<void> CatalogPanel::importFolder() {
    const QPointer<CatalogPanel> self(this);
    auto path = co_await dialogs().pickImportDirectory();
    if (!self || !path) co_return;
    auto imported = co_await editor_.catalog().importCatalogFolder(*path);
    if (!self) co_return;
    if (!imported) {
        VornSnackBar::show(this, QStringLiteral("Import failed: ") + imported.error());
        co_return;
    }
    co_await editor_.catalog().refreshGroups();
}

// Refreshes the volumes first, then opens a modal dialog around an ImportPanel. Does nothing
// without an import state.
async::Future<void> CatalogPanel::openImportDialog() {
    if (!imports_) co_return;
    // Bound before the wait, so the dialog uses the same import state that refreshed its volumes,
    // even if setImportServices is called meanwhile.
    services::ImportState& imports = *imports_;
    const QPointer<CatalogPanel> self(this);
    co_await imports.refreshVolumes();
    if (!self) co_return;
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("catalog_import_dialog"));
    dialog->setWindowTitle(QStringLiteral("Import from Camera / Card"));
    dialog->setAccessibleName(QStringLiteral("Import from Camera / Card"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->resize(460, 600);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new ImportPanel(imports, dialogs(), dialog);
    layout->addWidget(panel);
    connect(panel, &ImportPanel::closeRequested, dialog, &QDialog::close);
    // open() returns at once. The coroutine ends here while the dialog lives on, and
    // WA_DeleteOnClose frees it when it is closed.
    dialog->open();
}

// Shows the context menu for one image. It takes the image's id instead of an index, because the
// model may be reset while the menu is open.
async::Future<void> CatalogPanel::showRemoveMenu(QString id, QPoint globalPosition) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("catalog_remove_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(QStringLiteral("Remove from Catalog"));
    remove->setData(QStringLiteral("remove"));
    const QPointer<CatalogPanel> self(this);
    // The id is looked up when the action is triggered; if the image has left the list by then,
    // nothing happens.
    connect(remove, &QAction::triggered, this, [this, self, id] {
        if (!self) return;
        if (const QModelIndex at = model_->indexOfImage(id); at.isValid()) async::detach(removeEntry(at));
    });
    menu->popup(globalPosition);
    co_return;
}

// Asks for confirmation, removes the entry and refreshes the groups, which may have lost a member
// or their primary image. The id and name are copied first, as the entry may be replaced while the
// dialog is open.
async::Future<void> CatalogPanel::removeEntry(const QModelIndex& index) {
    const CatalogEntry* entry = model_->entryAt(index);
    if (!entry) co_return;
    const QString id = entry->imageId;
    const QString name = entry->fileName;
    const QPointer<CatalogPanel> self(this);
    ConfirmRequest ask;
    ask.title = QStringLiteral("Remove from Catalog?");
    ask.text = QStringLiteral("This removes \"") + name + QStringLiteral("\" from the catalog.\nThe file itself will NOT be deleted.");
    ask.confirmLabel = QStringLiteral("Remove");
    ask.confirmKey = QStringLiteral("catalog_remove_confirm");
    const bool yes = co_await askConfirm(this, std::move(ask));
    if (!self || !yes) co_return;
    auto removed = co_await editor_.catalog().removeCatalogEntry(id);
    if (!self) co_return;
    if (!removed) {
        VornSnackBar::show(this, QStringLiteral("Remove failed: ") + removed.error());
        co_return;
    }
    co_await editor_.catalog().refreshGroups();
}

// Clears the catalog in a fixed order: refuse while jobs are unfinished, count the entries, ask,
// clear, then drop the thumbnails. Any failed request ends it with a "Clear failed" message, so an
// unknown job state also blocks the clearing.
async::Future<void> CatalogPanel::clearCatalog() {
    const QPointer<CatalogPanel> self(this);
    auto jobs = co_await editor_.output().sendListJobs();
    if (!self) co_return;
    auto importJobs = co_await editor_.output().sendListImportJobs();
    if (!self) co_return;
    if (!jobs || !importJobs) {
        VornSnackBar::show(this, QStringLiteral("Clear failed: ") + (!jobs ? jobs.error() : importJobs.error()));
        co_return;
    }
    // A job counts as busy while its status is queued or running; any other status does not hold
    // up the clearing.
    auto busy = [](const std::vector<models::JobProgressInfo>& list) {
        return std::any_of(list.begin(), list.end(), [](const models::JobProgressInfo& j) {
            return j.status == QLatin1String("queued") || j.status == QLatin1String("running");
        });
    };
    if (busy(*jobs) || busy(*importJobs)) {
        ConfirmRequest refuse;
        refuse.title = QStringLiteral("Cannot Clear Catalog");
        refuse.text = QStringLiteral("Import or export jobs are still running. Wait for them to finish or cancel them "
                                     "before clearing the catalog.");
        refuse.confirmLabel = QStringLiteral("OK");
        refuse.confirmKey = QStringLiteral("catalog_clear_refused_ok");
        refuse.cancelLabel.clear();
        // The answer is not read: this dialog only informs, and the method ends either way.
        co_await askConfirm(this, std::move(refuse));
        co_return;
    }
    // The whole catalog goes, not only what the search lists: the dialog says how much.
    auto total = co_await editor_.catalog().catalogTotal();
    if (!self) co_return;
    if (!total) {
        VornSnackBar::show(this, QStringLiteral("Clear failed: ") + total.error());
        co_return;
    }
    ConfirmRequest ask;
    ask.title = QStringLiteral("Clear Catalog?");
    ask.text = QStringLiteral("Remove all ") + QString::number(*total) +
               QStringLiteral(" entries from the catalog? The files themselves will NOT be deleted, but they must be "
                              "re-imported.");
    ask.confirmLabel = QStringLiteral("Clear");
    ask.confirmKey = QStringLiteral("catalog_clear_confirm");
    ask.checkboxTitle = QStringLiteral("ฉันเข้าใจว่าต้อง import ไฟล์ใหม่");
    ask.checkboxKey = QStringLiteral("catalog_clear_checkbox");
    const bool yes = co_await askConfirm(this, std::move(ask));
    if (!self || !yes) co_return;
    auto cleared = co_await editor_.catalog().sendClearCatalog();
    if (!self) co_return;
    if (!cleared) {
        VornSnackBar::show(this, QStringLiteral("Clear failed: ") + cleared.error());
        co_return;
    }
    // A cleared catalog gives its ids to the next files it registers.
    thumbnails_.clear();
    // The number comes from the clear request's own answer, so it may differ from the total named
    // in the question if the catalog changed in between.
    VornSnackBar::show(this, QStringLiteral("Cleared ") + QString::number(*cleared) + QStringLiteral(" items"));
}

}  // namespace corlith::ui
