// VornToolbarGroup: its elements in one row, stretched to the tallest one's height, with a
// one-pixel separator (the separator colour, 4 px short of top and bottom) between each two. The separator
// after the element at index i is named "vorn_toolbar_separator_<i>".
#pragma once

#include <QWidget>

#include <vector>

namespace corlith::ui {

class VornToolbarGroup : public QWidget {
    Q_OBJECT

public:
    explicit VornToolbarGroup(const std::vector<QWidget*>& children, QWidget* parent = nullptr);
};

}  // namespace corlith::ui
