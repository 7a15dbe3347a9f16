// PaletteFlowLayout: items left to right, wrapping onto as many lines as the width needs, a fixed
// gap between items and between lines (Qt has no flowing layout of its own).
#pragma once

#include <QLayout>
#include <QList>

namespace corlith::ui {

class PaletteFlowLayout : public QLayout {
public:
    PaletteFlowLayout(QWidget* parent, int gap);
    ~PaletteFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (or only measures, when `place` is false); the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int gap_;
};

}  // namespace corlith::ui
