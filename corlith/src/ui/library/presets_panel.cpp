/*
 * Shows the presets as a searchable, foldable list and carries out what the user does with them:
 * previewing, applying, saving, deleting and importing. The view reads the filter model, which
 * reads the presets model, and sync() feeds that one from the editor state whenever the image or
 * the presets change. Pointer and key events leave the view through callbacks into the panel,
 * which maps filter indexes back to the source before looking up a look. The previewed row is
 * shared state: the panel sets it and the delegate reads it while painting. Longer work runs in
 * detached coroutines that check that the panel still exists after waiting.
 */
#include "ui/library/presets_panel.hpp"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "debug/debug_console.hpp"
#include "services/editor_state.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/list_view.hpp"
#include "ui/kit/search_field.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/library/library_widgets.hpp"

namespace corlith::ui {

using models::BuiltInPreset;

// Removes one ending, whatever its case, and only at the end of the name: "Teal.XMP" becomes
// "Teal", and "a.xmp.xml" becomes "a.xmp". A name without such an ending comes back unchanged.
QString xmpPresetName(const QString& fileName) {
    static const QRegularExpression suffix(QStringLiteral("\\.(xmp|xml)$"), QRegularExpression::CaseInsensitiveOption);
    QString name = fileName;
    name.remove(suffix);
    return name;
}

// ---- rows ----

namespace {
constexpr int kPresetsMargin = 8;
constexpr int kPresetsRowGap = 2;        // below every row
constexpr int kListTop = 4;       // above the first, part of its row so that it scrolls away
constexpr int kRowHeight = 32;
constexpr int kDescribedHeight = 44;
constexpr int kDeleteBox = 24;
constexpr int kDeleteGlyph = 13;

using Kind = PresetsModel::Kind;

// Works on indexes of the filter as well, since it passes the role on to the source. An invalid
// index reads as 0, which is Kind::section, so code that may hold one checks isValid first.
Kind kindOf(const QModelIndex& index) { return Kind(index.data(PresetsModel::KindRole).toInt()); }

// Only the first top-level row gets the extra space. sizeHint adds it and paint takes it off
// again, so the two must use the same value.
int spaceAbove(const QModelIndex& index) { return !index.parent().isValid() && index.row() == 0 ? kListTop : 0; }

// The presets' tree: no indentation or branches of its own (the delegate draws the chevrons);
// hovering reports the row under the pointer and Delete asks to delete a user preset.
class PresetsView : public VornTreeView {
public:
    explicit PresetsView(QWidget* parent) : VornTreeView(parent) {
        setHeaderHidden(true);
        setRootIsDecorated(false);
        // Without indentation the rows of both levels span the full width, which the delegate's
        // offsets from the row's left edge assume.
        setIndentation(0);
        setItemsExpandable(true);
        // A click already toggles a section through the panel's activate; expanding on a double
        // click too would toggle it once more.
        setExpandsOnDoubleClick(false);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        connect(this, &QAbstractItemView::entered, this, [this](const QModelIndex& index) { hoverTo(index); });
        connect(this, &QAbstractItemView::viewportEntered, this, [this] { hoverTo({}); });
    }

    // Gets an invalid index when the pointer is over no row, has left the list or the list is
    // hidden; the panel takes that as the end of a preview.
    std::function<void(const QModelIndex&)> onHover;
    std::function<void(const QModelIndex&)> onDelete;

    // Where the pointer is in the viewport, while it is there.
    std::optional<QPoint> pointer() const { return pointer_; }

protected:
    // Only a user preset takes the key here; on other rows, or without a current row, the event
    // goes on to the base class.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Delete && currentIndex().isValid() && kindOf(currentIndex()) == Kind::user) {
            if (onDelete) onDelete(currentIndex());
            e->accept();
            return;
        }
        VornTreeView::keyPressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const QPoint at = e->position().toPoint();
        // The trash button's hover follows the pointer within its row.
        const QModelIndex before = pointer_ ? indexAt(*pointer_) : QModelIndex();
        // Set before the repaints are asked for, because paint reads pointer() to decide whether
        // the trash button is lit. The row the pointer came from is repainted too, or its button
        // would stay lit.
        pointer_ = at;
        const QModelIndex now = indexAt(at);
        for (const QModelIndex& i : {before, now})
            if (i.isValid() && kindOf(i) == Kind::user) viewport()->update(visualRect(i));
        VornTreeView::mouseMoveEvent(e);
    }
    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::Leave) {
            if (pointer_) {
                const QModelIndex was = indexAt(*pointer_);
                // Cleared before the repaint for the same reason: with a position still stored,
                // the row would be drawn with its button lit.
                pointer_.reset();
                if (was.isValid()) viewport()->update(visualRect(was));
            }
            // The entered signals tell only of movement within the viewport, so leaving it has to
            // be passed on here.
            hoverTo({});
        }
        return VornTreeView::viewportEvent(e);
    }
    // A list hidden under the pointer gets no leave: the picture goes back all the same.
    void hideEvent(QHideEvent* e) override {
        hoverTo({});
        VornTreeView::hideEvent(e);
    }

private:
    void hoverTo(const QModelIndex& index) {
        if (onHover) onHover(index);
    }

    std::optional<QPoint> pointer_;
};

// Paints the rows as the panel shows them: a section's header (chevron, name, the number of rows
// it shows, a line below), a built-in look (accent sparkles, title, description), a user preset
// (bookmark, name, trash button).
class PresetsDelegate : public QStyledItemDelegate {
public:
    // Keeps a reference, not a copy, so a preview started or ended by the panel shows at the next
    // paint without a setter. The panel asks for that repaint of the row itself.
    PresetsDelegate(const QPersistentModelIndex& previewed, QObject* parent)
        : QStyledItemDelegate(parent), previewed_(previewed) {}

    // A look with a description takes 44 + 2 = 46 pixels and a user preset 32 + 2 = 34; the very
    // first row adds 4 above. The width is nominal, as painting goes by the width of the row's
    // rectangle.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        int height = kRowHeight;
        if (kindOf(index) == Kind::section) height = vorn::kSectionHeaderHeight;
        else if (kindOf(index) == Kind::builtIn && !index.data(PresetsModel::DescriptionRole).toString().isEmpty())
            height = kDescribedHeight;
        return {200, spaceAbove(index) + height + kPresetsRowGap};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const VornuiTheme theme = VornuiTheme::of(option.widget);
        // The cast holds because this delegate is installed on a PresetsView only; on another view
        // it would be undefined behaviour.
        const auto* view = static_cast<const PresetsView*>(option.widget);
        // The content area without the space above and the gap below, so hover fills and lines do
        // not reach into the gap.
        const QRect r = option.rect.adjusted(0, spaceAbove(index), 0, -kPresetsRowGap);
        const bool focused = view->focusRingVisible() && view->currentIndex() == index;
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        switch (kindOf(index)) {
        case Kind::section:
            paintSection(*p, r, index, view->isExpanded(index), hovered || focused, theme);
            break;
        case Kind::builtIn:
            // A look is lit by the preview rather than by the pointer, so a row that is disabled
            // for want of an image does not light up under it.
            paintLook(*p, r, index, index == previewed_ || focused, theme);
            break;
        case Kind::user: {
            // Takes the whole row's rectangle where paintUser takes the reduced one. Both give the
            // same button: only the top and right edges count, and a user preset has no space
            // above.
            const bool trashHovered = view->pointer() && presetDeleteButtonRect(option.rect).contains(*view->pointer());
            paintUser(*p, r, index, hovered || focused, trashHovered, theme);
            break;
        }
        }
        p->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // The tip belongs to the trash button alone, and passing its rectangle makes the tip go
        // away once the pointer leaves it. Elsewhere the base class shows the row's ToolTipRole,
        // which the model fills for built-in looks.
        if (event->type() == QEvent::ToolTip && kindOf(index) == Kind::user) {
            const QRect trash = presetDeleteButtonRect(option.rect);
            if (trash.contains(event->pos())) {
                QToolTip::showText(event->globalPos(), QStringLiteral("Delete preset"), view->viewport(), trash);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    static void fillHover(QPainter& p, const QRect& r, const VornuiTheme& theme) {
        p.setPen(Qt::NoPen);
        p.setBrush(toColor(theme.hover));
        p.drawRoundedRect(QRectF(r).adjusted(4, 1, -4, -1), vorn::kControlRadius, vorn::kControlRadius);
    }

    static void paintSection(QPainter& p, const QRect& r, const QModelIndex& index, bool open, bool lit,
                             const VornuiTheme& theme) {
        if (lit) p.fillRect(r, toColor(theme.hover));
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::iconFont(14));
        p.drawText(QRect(r.left() + kPresetsMargin, r.top(), 16, r.height()), Qt::AlignCenter,
                   vorn::glyphText(open ? glyph::kChevronDown : glyph::kChevronRight));
        p.setFont(vorn::textFont(vorn::font::captionStrong));
        p.setPen(toColor(theme.foreground));
        // The name starts at 30 and leaves 40 pixels at the right for the count: in a row 300 wide
        // it may run to 260, and the count ends at 288.
        p.drawText(QRect(r.left() + kPresetsMargin + 22, r.top(), r.width() - 70, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   index.data(Qt::DisplayRole).toString());
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::textFont(vorn::font::smallMedium));
        // The row count comes from the index's own model, the filter, so it falls as a search
        // narrows the section.
        p.drawText(QRect(r.left(), r.top(), r.width() - kPresetsMargin - 4, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(index.model()->rowCount(index)));
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), toColor(vorn::kSubtleLine));
    }

    static void paintLook(QPainter& p, const QRect& r, const QModelIndex& index, bool lit, const VornuiTheme& theme) {
        if (lit) fillHover(p, r, theme);
        const QString description = index.data(PresetsModel::DescriptionRole).toString();
        const bool described = !description.isEmpty();
        p.setPen(toColor(theme.accent));
        p.setFont(vorn::iconFont(14));
        // Centred in the height of a plain row even when the row is the taller, described one,
        // which keeps the icon near the title.
        p.drawText(QRect(r.left() + kPresetsMargin + 4, r.top(), 16, kRowHeight), Qt::AlignCenter, vorn::glyphText(glyph::kSparkles));
        const int x = r.left() + kPresetsMargin + 28;
        const int w = r.right() + 1 - x - kPresetsMargin;
        const QFont title = vorn::textFont(vorn::font::bodyMedium);
        p.setFont(title);
        // The flag comes from the model through the filter, so the title turns muted when no image
        // is open.
        const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
        p.setPen(toColor(enabled ? theme.foreground : theme.mutedForeground));
        // With a description the title takes pixels 5 to 23 and the description 23 to 39 of the
        // 44; without one the title is centred in the 32.
        const QRect titleRect(x, r.top() + (described ? 5 : 0), w, described ? 18 : kRowHeight);
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        if (described) {
            const QFont small = vorn::textFont(vorn::font::small);
            p.setFont(small);
            p.setPen(toColor(theme.mutedForeground));
            const QRect d(x, r.top() + 23, w, 16);
            p.drawText(d, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(small).elidedText(description, Qt::ElideRight, d.width()));
        }
    }

    static void paintUser(QPainter& p, const QRect& r, const QModelIndex& index, bool lit, bool trashHovered,
                          const VornuiTheme& theme) {
        if (lit) fillHover(p, r, theme);
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::iconFont(14));
        p.drawText(QRect(r.left() + kPresetsMargin + 4, r.top(), 16, r.height()), Qt::AlignCenter, vorn::glyphText(libglyph::kBookmark));
        const QFont title = vorn::textFont(vorn::font::bodyMedium);
        p.setFont(title);
        // ApplicableRole and not the enabled flag, because a user's row stays enabled without an
        // image and would otherwise look ready to apply.
        p.setPen(toColor(index.data(PresetsModel::ApplicableRole).toBool() ? theme.foreground : theme.mutedForeground));
        // The 36 at the right keep the name clear of the trash button: in a row 300 wide the text
        // ends at 264 and the button starts at 268.
        const QRect t(r.left() + kPresetsMargin + 28, r.top(), r.width() - kPresetsMargin - 28 - 36, r.height());
        p.drawText(t, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, t.width()));
        // The trash button as the kit's icon button draws it: the hover fill under the glyph.
        const QRect trash = presetDeleteButtonRect(r);
        if (trashHovered) {
            QPainterPath box;
            box.addRoundedRect(QRectF(trash), vorn::kControlRadius, vorn::kControlRadius);
            p.fillPath(box, toColor(theme.hover));
        }
        p.setPen(toColor(theme.foreground));
        p.setFont(vorn::iconFont(kDeleteGlyph));
        p.drawText(QRectF(trash).adjusted(4, 4, -4, -4), Qt::AlignCenter, vorn::glyphText(glyph::kTrash));
    }

    // Refers to the panel's previewed_, an index of the filter, and is compared with the indexes
    // being painted, which come from the same model.
    const QPersistentModelIndex& previewed_;
};

}  // namespace

// The single source of the button's place for painting, tooltip and clicks, so what is drawn is
// what reacts. A row from 0 to 299 puts it at x = 300 - 8 - 24 = 268, and 4 pixels below the top.
QRect presetDeleteButtonRect(const QRect& item) {
    return {item.right() + 1 - kPresetsMargin - kDeleteBox, item.top() + (kRowHeight - kDeleteBox) / 2, kDeleteBox, kDeleteBox};
}

// ---- the panel ----

namespace {

// Opens the dialog without blocking and answers through the future, with an empty list when
// nothing was chosen. Both handlers share the promise and the done flag, so it is set exactly
// once, whichever signal comes first.
async::Future<QStringList> chooseXmpFiles(QWidget* context) {
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, QStringLiteral("Import .XMP"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Some desktops' dialogs match patterns case-sensitively; camera software often writes capitals.
    dialog->setNameFilter(QStringLiteral("XMP presets (*.xmp *.xml *.XMP *.XML)"));
    auto promise = std::make_shared<async::Promise<QStringList>>();
    auto done = std::make_shared<bool>(false);
    auto f = promise->future();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise, done](int result) {
        if (*done) return;
        *done = true;
        promise->set(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    // Covers a dialog destroyed before it finished, for example along with its parent window;
    // without this the waiting coroutine would never resume. After a normal close the flag is
    // already set and nothing happens. The handler does not touch the dialog, which is being
    // destroyed.
    QObject::connect(dialog, &QObject::destroyed, [promise, done] {
        if (*done) return;
        *done = true;
        promise->set(QStringList());
    });
    dialog->open();
    return f;
}

}  // namespace

PresetsPanel::PresetsPanel(services::EditorState& editor, QWidget* parent)
    : QWidget(parent), editor_(editor), chooser_(chooseXmpFiles) {
    setObjectName(QStringLiteral("presets_panel"));
    setAccessibleName(QStringLiteral("Presets"));

    importXmp_ = new LibraryButton(QStringLiteral("Import .XMP"), LibraryButton::Look::outlined, libglyph::kFileInput, this);
    importXmp_->setObjectName(QStringLiteral("presets_import_xmp"));
    save_ = new LibraryButton(QStringLiteral("Save Preset"), LibraryButton::Look::filled, glyph::kPlus, this);
    save_->setObjectName(QStringLiteral("presets_save"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(importXmp_, 1);
    buttons->addWidget(save_, 1);

    search_ = new VornSearchField(QStringLiteral("Search presets..."), this);
    search_->lineEdit()->setObjectName(QStringLiteral("presets_search"));

    QWidget* divider = makeDivider(this);

    model_ = new PresetsModel(this);
    filter_ = new PresetsFilterModel(this);
    filter_->setSourceModel(model_);
    // Every section starts open. The names come from the source model, so a section that the
    // filter hides at the moment is included, and names are kept because a section's row in the
    // filter shifts as others come and go.
    for (int s = 0; s < model_->rowCount(); ++s) expanded_.insert(model_->index(s, 0).data().toString());

    auto* view = new PresetsView(this);
    view_ = view;
    view->setObjectName(QStringLiteral("presets_list"));
    view->setAccessibleName(QStringLiteral("Presets"));
    // The delegate holds a reference to previewed_, so the panel changes that member in place and
    // does not replace the delegate.
    view->setItemDelegate(new PresetsDelegate(previewed_, view));
    view->setModel(filter_);
    view->setAutoFillBackground(true);
    QPalette bg = view->palette();
    bg.setColor(QPalette::Window, toColor(VornuiTheme::of(this).panel));
    view->setPalette(bg);
    view->onClick = [this](const QModelIndex& index, QPoint at) { click(index, at); };
    view->onActivate = [this](const QModelIndex& index) { activate(index); };
    view->onDelete = [this](const QModelIndex& index) { requestDelete(index); };
    view->onHover = [this](const QModelIndex& index) { hover(index); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* top = new QVBoxLayout;
    top->setContentsMargins(kPresetsMargin, kPresetsMargin, kPresetsMargin, kPresetsMargin);
    top->setSpacing(8);
    top->addLayout(buttons);
    top->addWidget(search_);
    outer->addLayout(top);
    outer->addWidget(divider);
    outer->addWidget(view, 1);

    // The sections' folding is the view's; a section that the search brings back opens as it was.
    connect(view, &QTreeView::expanded, this, [this](const QModelIndex& i) { expanded_.insert(i.data().toString()); });
    // The look being previewed may be in the folded section, where it can no longer be seen.
    connect(view, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        expanded_.remove(i.data().toString());
        checkPreview();
    });
    // Only a section coming back needs its folding restored; presets inserted below one arrive
    // with a valid parent. The connection is made after setModel, so the view's own handling of
    // the insertion, connected earlier, has run by then.
    connect(filter_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        if (!parent.isValid()) restoreExpansion();
    });
    connect(filter_, &QAbstractItemModel::modelReset, this, &PresetsPanel::restoreExpansion);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, &PresetsPanel::restoreExpansion);
    // By the time this signal comes, the persistent index of a removed row is invalid, which is
    // what checkPreview looks for.
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, &PresetsPanel::checkPreview);
    connect(filter_, &QAbstractItemModel::modelReset, this, &PresetsPanel::checkPreview);

    connect(importXmp_, &QAbstractButton::clicked, this, [this] { async::detach(importXmp()); });
    connect(save_, &QAbstractButton::clicked, this, [this] { async::detach(saveCurrentPreset()); });
    connect(search_, &VornSearchField::changed, this, [this](const QString& text) { filter_->setQuery(text); });
    connect(&editor_.image(), &services::ImageState::imageChanged, this, &PresetsPanel::sync);
    connect(&editor_.presets(), &services::PresetsState::presetsChanged, this, &PresetsPanel::sync);
    // Brings in the present state, since the signals above tell only of later changes. The folding
    // is then applied once by hand, because sections already in the filter when it was connected
    // announced no insertion.
    sync();
    restoreExpansion();
}

PresetsPanel::~PresetsPanel() {
    // The list and the models go after the panel's own state: they report nothing more.
    disconnect(filter_, nullptr, this, nullptr);
    // Disconnecting does not reach the four callbacks, which are plain members of the view, so
    // they are cleared one by one. Left in place, a hide event during teardown would call hover on
    // a panel whose members are gone.
    disconnect(view_, nullptr, this, nullptr);
    auto* view = static_cast<PresetsView*>(view_);
    view->onHover = nullptr;
    view->onClick = nullptr;
    view->onActivate = nullptr;
    view->onDelete = nullptr;
    // Ends the preview directly and not through hover, which would also touch the view; otherwise
    // the picture would keep a look that is no longer pointed at.
    if (previewing_) editor_.image().endPresetPreview();
}

// Serves both signals by setting everything again. The model's setters return early when nothing
// has changed, so a call without news sends no signals to the views.
void PresetsPanel::sync() {
    // Looks apply to the open image: without one they cannot be applied or saved.
    const bool image = editor_.image().hasImage();
    if (save_->isEnabled() != image) save_->setEnabled(image);
    model_->setImageOpen(image);
    model_->setUserPresets(editor_.presets().userPresets());
}

void PresetsPanel::restoreExpansion() {
    for (int s = 0; s < filter_->rowCount(); ++s) {
        const QModelIndex section = filter_->index(s, 0);
        const bool open = expanded_.contains(section.data().toString());
        // Only a difference is applied. The expanded or collapsed signal that follows writes the
        // state already held in expanded_, so calling this repeatedly changes nothing.
        if (view_->isExpanded(section) != open) view_->setExpanded(section, open);
    }
}

// expanded_ is not touched here: the view's signals keep it up to date however a section is
// folded.
void PresetsPanel::toggleSection(const QModelIndex& section) { view_->setExpanded(section, !view_->isExpanded(section)); }

void PresetsPanel::click(const QModelIndex& index, QPoint at) {
    // The trash button is tested before activate, or deleting a preset would apply it as well. The
    // point and visualRect are both in viewport coordinates.
    if (index.isValid() && kindOf(index) == Kind::user && presetDeleteButtonRect(view_->visualRect(index)).contains(at)) {
        requestDelete(index);
        return;
    }
    activate(index);
}

void PresetsPanel::activate(const QModelIndex& index) {
    // A look is disabled while no image is open, so it stops here; sections and user presets pass.
    if (!index.isValid() || !index.flags().testFlag(Qt::ItemIsEnabled)) return;
    switch (kindOf(index)) {
    case Kind::section:
        toggleSection(index);
        break;
    case Kind::builtIn:
        // The index belongs to the filter, and builtInAt gives null for indexes of another model,
        // hence the mapping. The settings live in the static list of looks, so they stay valid
        // while the detached work runs.
        if (const BuiltInPreset* look = model_->builtInAt(filter_->mapToSource(index)))
            async::detach(editor_.image().adjustTone(look->settings, QStringLiteral("Apply Preset")));
        break;
    case Kind::user:
        // The row stays enabled without an image, for its delete button; applying needs one.
        if (editor_.image().hasImage()) async::detach(editor_.presets().applyUserPreset(index.data(PresetsModel::PresetIdRole).toLongLong()));
        break;
    }
}

// Takes the id and name out of the index at once, because rows may change while the question is
// open and the index would then point elsewhere.
void PresetsPanel::requestDelete(const QModelIndex& index) {
    async::detach(deleteUserPreset(index.data(PresetsModel::PresetIdRole).toLongLong(), index.data().toString()));
}

// Moves the preview to the given row. Going from one look to another ends the first and starts the
// second; going to a section, a user preset or empty space only ends it.
void PresetsPanel::hover(const QModelIndex& index) {
    // Without an image (the row is disabled) there is nothing to preview on.
    const bool previewable =
        index.isValid() && kindOf(index) == Kind::builtIn && index.flags().testFlag(Qt::ItemIsEnabled);
    const QModelIndex next = previewable ? index : QModelIndex();
    // Repeated reports for the same row leave the preview running and do not restart it.
    if (previewing_ && next.isValid() && next == previewed_) return;
    // The repaint is asked for while previewed_ still names the row, and the state is cleared
    // before endPresetPreview, so a checkPreview called from there would find nothing left to end.
    if (previewing_) {
        previewing_ = false;
        if (previewed_.isValid()) view_->update(previewed_);
        previewed_ = QPersistentModelIndex();
        editor_.image().endPresetPreview();
    }
    if (!next.isValid()) return;
    const BuiltInPreset* look = model_->builtInAt(filter_->mapToSource(next));
    if (!look) return;
    previewing_ = true;
    previewed_ = next;
    // The delegate draws the row lit because previewed_ now equals it, so the index has to be set
    // before the repaint.
    view_->update(next);
    editor_.image().previewPreset(look->settings);
}

// The previewed look went out of sight (a search, a folded section): the picture goes back.
void PresetsPanel::checkPreview() {
    // An invalid index means that the row was filtered out or removed; a folded parent leaves the
    // index valid, so that is asked separately. Passing no row to hover takes the way that ends a
    // preview.
    if (previewing_ && (!previewed_.isValid() || !view_->isExpanded(previewed_.parent()))) hover({});
}

async::Future<void> PresetsPanel::saveCurrentPreset() {
    // The panel can be destroyed while a coroutine waits, so self is checked after the wait and
    // before a member is used; without it, editor_ would be read through a dead object.
    const QPointer<PresetsPanel> self(this);
    TextRequest ask;
    ask.title = QStringLiteral("Save as Preset");
    ask.label = QStringLiteral("Preset Name");
    ask.hint = QStringLiteral("e.g. My Favorite Teal");
    ask.confirmLabel = QStringLiteral("Save");
    ask.fieldKey = QStringLiteral("preset_name");
    ask.confirmKey = QStringLiteral("preset_save_confirm");
    auto name = co_await askText(this, std::move(ask));
    // Neither a dismissed question nor an empty name saves anything.
    if (!self || !name || name->isEmpty()) co_return;
    auto saved = co_await editor_.presets().saveCurrentAsPreset(*name);
    // The message below appears only when the preset was saved and the panel is still there to
    // show it.
    if (!self || !saved) co_return;
    VornSnackBar::show(this, QStringLiteral("Saved preset \"") + *name + QStringLiteral("\""));
}

// Both parameters are values because the coroutine outlives the call: requestDelete passes a
// temporary string, and a reference to it would dangle once the question is awaited.
async::Future<void> PresetsPanel::deleteUserPreset(std::int64_t presetId, QString name) {
    const QPointer<PresetsPanel> self(this);
    ConfirmRequest ask;
    ask.title = QStringLiteral("Delete Preset?");
    ask.text = QStringLiteral("This deletes the preset \"") + name + QStringLiteral("\". It cannot be undone.");
    ask.confirmLabel = QStringLiteral("Delete");
    ask.confirmKey = QStringLiteral("preset_delete_confirm");
    const bool yes = co_await askConfirm(this, std::move(ask));
    if (!self || !yes) co_return;
    // The last step uses nothing of the panel after the wait, so self needs no further check.
    co_await editor_.presets().deleteUserPreset(presetId);
}

// Imports the chosen files one after another. A file that fails is logged and skipped, so one bad
// file does not stop the rest: with three files and one failure the message counts 2.
async::Future<void> PresetsPanel::importXmp() {
    const QPointer<PresetsPanel> self(this);
    auto chosen = chooser_(this);
    const QStringList files = co_await std::move(chosen);
    if (!self || files.isEmpty()) co_return;
    int imported = 0;
    for (const QString& path : files) {
        const QString fileName = QFileInfo(path).fileName();
        // Captures fileName by reference, so it may be used only within the same round of the
        // loop.
        auto fail = [&](const QString& error) {
            debugLog(QStringLiteral("Failed to import ") + fileName + QStringLiteral(": ") + error);
        };
        QFile file(path);
        // A large file chosen by mistake is not read into memory.
        if (QFileInfo(path).size() > kMaxXmpFileBytes) {
            fail(QStringLiteral("the file is larger than 8 MiB"));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            fail(file.errorString());
            continue;
        }
        // The read is bounded as well, so a file that grew after the size check brings at most one
        // byte more than the limit into memory. Bytes that are not valid UTF-8 become replacement
        // characters and do not fail here.
        const QString text = QString::fromUtf8(file.read(kMaxXmpFileBytes + 1));
        file.close();
        auto done = co_await editor_.presets().importXmpPreset(xmpPresetName(fileName), text);
        // A panel destroyed during the wait ends the whole import, as the next file would need
        // editor_; files already imported stay imported.
        if (!self) co_return;
        if (!done) {
            fail(done.error());
            continue;
        }
        ++imported;
    }
    // If every file failed, there is neither a message nor a refresh; the reasons are in the debug
    // log.
    if (imported == 0) co_return;
    VornSnackBar::show(this, QStringLiteral("Successfully imported ") + QString::number(imported) + QStringLiteral(" XMP preset(s)"),
                       vorn::kSnackBarMs, VornuiTheme::of(this).accent);
    // One refresh after the loop covers all the imported files. The members used since the last
    // check of self are reached without waiting, so the panel is still alive here.
    co_await editor_.presets().refreshUserPresets();
}

}  // namespace corlith::ui
