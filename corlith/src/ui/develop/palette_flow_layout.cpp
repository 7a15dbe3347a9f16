/*
 * Arranges a widget's items in lines that wrap at the available width. One routine, arrange, both
 * measures for heightForWidth and places for setGeometry, so the height asked for matches the
 * lines laid out. The layout owns its items and deletes them in its destructor.
 */
#include "ui/develop/palette_flow_layout.hpp"

#include <QWidget>

#include <algorithm>

namespace corlith::ui {

PaletteFlowLayout::PaletteFlowLayout(QWidget* parent, int gap) : QLayout(parent), gap_(gap) {
    setContentsMargins(0, 0, 0, 0);
}

PaletteFlowLayout::~PaletteFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void PaletteFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* PaletteFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* PaletteFlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int PaletteFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize PaletteFlowLayout::minimumSize() const {
    QSize size;
    // The widest single item sets the minimum width, since each item can have a line to itself.
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize PaletteFlowLayout::sizeHint() const { return minimumSize(); }

void PaletteFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int PaletteFlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // An item that is first on its line never wraps, even if it is too wide. QRect::right()
        // lies one below the true edge, hence the + 1: at width 100 and gap 6, two items of 47 end
        // at exactly 100 and share a line.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + gap_;
            lineHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace corlith::ui
