/*
 * Lists the open image's edit history and jumps to the row that is activated. HistoryPanel::sync()
 * runs once at construction and again on historyChanged: it copies label and time of each entry
 * out of the image state and passes them with the cursor to HistoryModel::set(), which tells the
 * view which rows came, went or changed. The delegate reads a row's content through the model's
 * roles. A jump goes to the image state and not to the model, so the list moves when
 * historyChanged comes back. Rows are numbered one above entries throughout, with -1 as the cursor
 * of "Original".
 */
#include "ui/library/history_panel.hpp"

#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "services/editor_state.hpp"
#include "ui/kit/list_view.hpp"
#include "ui/kit/panel_header.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

// ---- model ----

int HistoryModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and the rows of a flat list have no children.
    if (parent.isValid() || entries_.empty()) return 0;
    return static_cast<int>(entries_.size()) + 1;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    // Row 0 gives -1, which equals the cursor when no entry is applied. It must not index
    // entries_, hence the row tests below. With three entries and the cursor at 1, row 2 is
    // current and row 3 is undone.
    const int entry = row - 1;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row == 0 ? QStringLiteral("Original") : entries_[std::size_t(entry)].label;
        case TimeRole:
            return row == 0 ? QString() : formatTime(entries_[std::size_t(entry)].timestamp);
        case CurrentRole:
            return entry == index_ || (row == 0 && index_ < 0);
        case UndoneRole:
            return row > 0 && entry > index_;
        default:
            return {};
    }
}

QString HistoryModel::formatTime(const QDateTime& timestamp) {
    // An empty time makes the delegate leave the label the full width.
    if (!timestamp.isValid()) return {};
    return timestamp.toLocalTime().toString(QStringLiteral("HH:mm"));
}

void HistoryModel::set(std::vector<Entry> entries, int historyIndex) {
    // Values below -1 are folded into -1 before the comparison, so they cannot pass for a moved
    // cursor.
    historyIndex = std::max(historyIndex, -1);
    const int oldRows = rowCount();
    const int oldIndex = index_;
    // Rows whose entry stays the same keep their place; the rest change, come or go.
    std::size_t same = 0;
    while (same < entries.size() && same < entries_.size() && entries[same] == entries_[same]) ++same;
    // The common start must reach the end of both lists; otherwise a list that only grew or shrank
    // would pass as unchanged.
    const bool entriesSame = same == entries.size() && same == entries_.size();
    if (entriesSame && historyIndex == oldIndex) return;

    const int newRows = entries.empty() ? 0 : static_cast<int>(entries.size()) + 1;
    // Rows come and go at the end, whichever entry differs; changed content further up is reported
    // as dataChanged below. The members are assigned between the begin and end calls because
    // rowCount() reads entries_, and the view expects the old count before and the new one after.
    if (newRows < oldRows) {
        beginRemoveRows({}, newRows, oldRows - 1);
        entries_ = entries;
        index_ = historyIndex;
        endRemoveRows();
    } else if (newRows > oldRows) {
        beginInsertRows({}, oldRows, newRows - 1);
        entries_ = entries;
        index_ = historyIndex;
        endInsertRows();
    } else {
        entries_ = entries;
        index_ = historyIndex;
    }
    // What stayed in place but may look different: entries that changed, and every row whose
    // current or undone state moved with the cursor.
    const int shared = std::min(oldRows, newRows);
    // Inserted rows are read afresh by the view, so only rows that exist both before and after
    // need a repaint.
    if (shared == 0) return;
    int first = shared;
    int last = -1;
    // Example: A, B, C with the cursor at 0 becomes A, D with the cursor at 1. One entry is the
    // same, row 3 is removed, three rows are shared, and row 2 changed; the cursor's move then
    // widens the range to rows 1 to 2.
    if (!entriesSame && int(same) + 1 < shared) {
        first = std::min(first, int(same) + 1);
        last = shared - 1;
    }
    // Going from cursor 4 to 2 touches rows 3 to 5: row 3 becomes current, row 4 becomes undone,
    // and row 5 turns from current to undone. The end is capped because the old cursor's row may
    // just have been removed.
    if (historyIndex != oldIndex) {
        first = std::min(first, std::min(historyIndex, oldIndex) + 1);
        last = std::max(last, std::min(shared - 1, std::max(historyIndex, oldIndex) + 1));
        // Rows after both cursors were undone before and still are; rows before both stay plain.
    }
    first = std::max(first, 0);
    if (first <= last) emit dataChanged(index(first), index(last));
}

// ---- view and delegate ----

namespace {

// The keyboard starts on the current row.
class HistoryView : public VornListView {
public:
    using VornListView::VornListView;

protected:
    void focusInEvent(QFocusEvent* e) override {
        // A keyboard position that is still valid is kept. The row is set before the base class
        // handles the event, so the base already finds a current index.
        if (!currentIndex().isValid() && model() != nullptr) {
            for (int r = 0; r < model()->rowCount(); ++r)
                if (model()->index(r, 0).data(HistoryModel::CurrentRole).toBool()) {
                    setCurrentIndex(model()->index(r, 0));
                    break;
                }
        }
        VornListView::focusInEvent(e);
    }
};

class HistoryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kPadding = 12;
    static constexpr int kGap = 8;
    static constexpr int kBar = 2;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), HistoryPanel::kRowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const VornuiTheme theme = VornuiTheme::of(option.widget);
        const QRect r = option.rect;
        const bool current = index.data(HistoryModel::CurrentRole).toBool();
        const bool undone = index.data(HistoryModel::UndoneRole).toBool();
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        p->save();
        if (current) {
            p->fillRect(r, toColor(theme.accentSoft));
            p->fillRect(QRect(r.left(), r.top(), kBar, r.height()), toColor(theme.accent));
        } else if (hovered) {
            p->fillRect(r, toColor(theme.hover));
        }

        QRect text = r.adjusted(kPadding, 0, -kPadding, 0);
        const QString time = index.data(HistoryModel::TimeRole).toString();
        if (!time.isEmpty()) {
            const QFont timeFont = vorn::textFont(vorn::font::tiny);
            const int w = QFontMetrics(timeFont).horizontalAdvance(time);
            p->setFont(timeFont);
            p->setPen(toColor(theme.mutedForeground));
            // QRect::right() is the last pixel inside, hence the + 1: with right at 211 and a
            // width of 30 the time starts at 182.
            p->drawText(QRect(text.right() - w + 1, text.top(), w, text.height()), Qt::AlignVCenter | Qt::AlignRight,
                        time);
            text.setRight(text.right() - w - kGap);
        }
        QFont labelFont = vorn::textFont(current ? vorn::font::captionStrong : vorn::font::caption);
        labelFont.setStrikeOut(undone);
        p->setFont(labelFont);
        p->setPen(toColor(undone ? theme.mutedForeground : theme.foreground));
        // Measured with the font it is drawn in, since the semibold label of the current row is
        // wider than the plain one.
        const QString label =
            QFontMetrics(labelFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, label);

        auto* view = dynamic_cast<const HistoryView*>(option.widget);
        if (view != nullptr && view->focusRingVisible() && view->currentIndex() == index) {
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(QPen(toColor(theme.ring), 1));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), vorn::kSmallRadius, vorn::kSmallRadius);
        }
        p->restore();
    }
};

}  // namespace

// ---- the panel ----

HistoryPanel::HistoryPanel(services::EditorState& editor, QWidget* parent)
    : QWidget(parent),
      editor_(editor),
      header_(new VornPanelHeader(QStringLiteral("History"), this)),
      model_(new HistoryModel(this)),
      list_(new HistoryView(this)),
      empty_(new QLabel(QStringLiteral("No edits yet"), this)) {
    setObjectName(QStringLiteral("history_panel"));
    setAccessibleName(QStringLiteral("History"));
    const VornuiTheme theme = VornuiTheme::of(this);

    // The member is a plain QListView pointer, but the object was made as a HistoryView above, so
    // the cast holds.
    auto* view = static_cast<HistoryView*>(list_);
    view->setObjectName(QStringLiteral("history_list"));
    view->setAccessibleName(QStringLiteral("History"));
    view->setModel(model_);
    view->setItemDelegate(new HistoryDelegate(view));
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->onActivate = [this](const QModelIndex& index) { jump(index); };

    empty_->setObjectName(QStringLiteral("history_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(vorn::textFont(vorn::font::caption));
    QPalette muted = empty_->palette();
    muted.setColor(QPalette::WindowText, toColor(theme.mutedForeground));
    empty_->setPalette(muted);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(list_, 1);
    column->addWidget(empty_, 1);

    connect(&editor_.image(), &services::ImageState::historyChanged, this, &HistoryPanel::sync);
    // The signal reports only later changes, so the history that already exists is read here,
    // after the view has its model.
    sync();
}

void HistoryPanel::sync() {
    std::vector<HistoryModel::Entry> entries;
    entries.reserve(editor_.image().historyEntries().size());
    for (const models::HistoryEntry& e : editor_.image().historyEntries()) entries.push_back({e.label, e.timestamp});
    // Both values must be read before set() replaces them.
    const int before = model_->historyIndex();
    const bool hadRows = model_->rowCount() > 0;
    model_->set(std::move(entries), editor_.image().historyIndex());
    const bool hasRows = model_->rowCount() > 0;
    // On a first sync without entries the row state has not changed, but the list is not hidden
    // yet; the second test catches that case.
    if (hasRows != hadRows || list_->isHidden() == hasRows) {
        list_->setVisible(hasRows);
        empty_->setVisible(!hasRows);
    }
    // Scrolls only when the cursor moved or the first rows came, so other changes leave the user's
    // scroll position alone.
    if (hasRows && (model_->historyIndex() != before || !hadRows))
        list_->scrollTo(model_->index(model_->historyIndex() + 1), QAbstractItemView::EnsureVisible);
}

// The panel lies on the sidebar's surface colour, also where it stands alone.
void HistoryPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), toColor(VornuiTheme::of(this).surface));
}

void HistoryPanel::jump(const QModelIndex& index) {
    if (!index.isValid()) return;
    // Row 0 becomes -1, the index of "Original". Nothing here waits for the jump to finish.
    async::detach(editor_.image().jumpToHistory(index.row() - 1));
}

}  // namespace corlith::ui
