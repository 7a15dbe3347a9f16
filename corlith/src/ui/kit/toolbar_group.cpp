/*
 * Lays the given widgets out in one row with a thin line between neighbours. The layout makes them
 * children of the group, which from then on owns them.
 */
#include "ui/kit/toolbar_group.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

class Separator : public QWidget {
public:
    static constexpr int kInset = 4;
    using QWidget::QWidget;
    QSize sizeHint() const override { return {1, 2 * kInset}; }

protected:
    void paintEvent(QPaintEvent*) override {
        // In a row 32 px tall the line starts at 4 and is 24 px long; at the hinted height of 8
        // nothing is left to draw.
        QPainter(this).fillRect(QRect(0, kInset, 1, height() - 2 * kInset), toColor(vorn::kSeparator));
    }
};

}  // namespace

VornToolbarGroup::VornToolbarGroup(const std::vector<QWidget*>& children, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < children.size(); ++i) {
        QWidget* child = children[i];
        // Stretched to the row's height, which is the tallest element's.
        child->setSizePolicy(child->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        row->addWidget(child);
        // No separator follows the last element, so three children get two; an empty list never
        // enters the loop.
        if (i + 1 == children.size()) break;
        auto* separator = new Separator(this);
        separator->setObjectName(QStringLiteral("vorn_toolbar_separator_%1").arg(i));
        separator->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(separator);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace corlith::ui
