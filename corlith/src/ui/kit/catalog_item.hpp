// VornCatalogItem: the box of one catalog row (radius 6, 8 px inner margin) around the content the
// catalog panel makes: `accentSoft` with an accent border when selected, `hover` with a
// `borderStrong` border when hovered, a subtle-line border otherwise. A click reports a tap, a right
// click the pointer's position. Its box is named "vorn_catalog_box"; a list that draws its rows
// itself paints the same box with paintBox.
#pragma once

#include <QWidget>

#include "ui/kit/tween.hpp"

namespace corlith::ui {

class VornCatalogItem : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPadding = 8;

    explicit VornCatalogItem(QWidget* content, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }

    // The box in its state: `hovered` from 0 to 1 (the hover's fade).
    static void paintBox(QPainter& painter, const QRectF& box, bool selected, double hovered, const VornuiTheme& theme);

signals:
    void tapped();
    // A secondary click, at this point of the screen.
    void secondaryTapped(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool selected_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    Tween hover_;
    Tween select_;
};

}  // namespace corlith::ui
