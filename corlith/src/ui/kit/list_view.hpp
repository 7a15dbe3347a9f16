// A list or tree of items the screens draw with their own delegate: a click, Enter, Return or Space
// on the keyboard's current item activates it; hovering an item shows the hand pointer, the empty
// part of the view the arrow; the focus ring shows for keyboard focus only, as on every control of
// the kit.
#pragma once

#include <QFocusEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QTreeView>

#include <functional>
#include <type_traits>

#include "ui/kit/focus_visibility.hpp"

namespace corlith::ui {

// A control whose focus keeps Space for itself (it activates the current item), so the window's
// own Space key leaves it alone, as it leaves a focused button.
class KeepsSpaceKey {
public:
    virtual ~KeepsSpaceKey() = default;
};

template <class View>
class VornItemView : public View, public KeepsSpaceKey {
public:
    explicit VornItemView(QWidget* parent = nullptr) : View(parent) {
        if constexpr (std::is_base_of_v<QListView, View>) View::setUniformItemSizes(true);
        View::setSelectionMode(QAbstractItemView::NoSelection);
        View::setEditTriggers(QAbstractItemView::NoEditTriggers);
        View::setFrameShape(QFrame::NoFrame);
        View::setMouseTracking(true);
        View::viewport()->setAttribute(Qt::WA_Hover);
        View::viewport()->setAutoFillBackground(false);
        View::setAutoFillBackground(false);
        QObject::connect(this, &View::clicked, this, [this](const QModelIndex& index) {
            if (onClick) onClick(index, releasedAt_);
            else activate(index);
        });
        QObject::connect(this, &View::entered, this, [this] { View::viewport()->setCursor(Qt::PointingHandCursor); });
        QObject::connect(this, &View::viewportEntered, this, [this] { View::viewport()->unsetCursor(); });
    }

    // Called for the item clicked or chosen with the keyboard.
    std::function<void(const QModelIndex&)> onActivate;
    // Set, it is called for a click instead, with the point in the viewport (for a row that holds
    // a button of its own).
    std::function<void(const QModelIndex&, QPoint)> onClick;

    bool focusRingVisible() const { return focus_.ringVisible(); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) &&
            View::currentIndex().isValid()) {
            activate(View::currentIndex());
            e->accept();
            return;
        }
        View::keyPressEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        focus_.pointerPressed();
        View::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        releasedAt_ = e->position().toPoint();
        View::mouseReleaseEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        focus_.focusIn(e->reason(), true);
        View::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        focus_.focusOut(e->reason());
        View::focusOutEvent(e);
    }

private:
    void activate(const QModelIndex& index) {
        if (onActivate) onActivate(index);
    }

    FocusVisibility focus_;
    QPoint releasedAt_;
};

using VornListView = VornItemView<QListView>;
using VornTreeView = VornItemView<QTreeView>;

}  // namespace corlith::ui
