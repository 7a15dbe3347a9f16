// A list of items the screens draw with their own delegate: a click, Enter, Return or Space on the
// keyboard's current item activates it; hovering an item shows the hand pointer, the empty part of
// the list the arrow; the focus ring shows for keyboard focus only, as on every control of the kit.
#pragma once

#include <QFocusEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>

#include <functional>

#include "ui/kit/focus_visibility.hpp"

namespace corlith::ui {

class VornListView : public QListView {
public:
    explicit VornListView(QWidget* parent = nullptr) : QListView(parent) {
        setUniformItemSizes(true);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setFrameShape(QFrame::NoFrame);
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { activate(index); });
        connect(this, &QListView::entered, this, [this] { viewport()->setCursor(Qt::PointingHandCursor); });
        connect(this, &QListView::viewportEntered, this, [this] { viewport()->unsetCursor(); });
    }

    // Called for the item clicked or chosen with the keyboard.
    std::function<void(const QModelIndex&)> onActivate;

    bool focusRingVisible() const { return focus_.ringVisible(); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) &&
            currentIndex().isValid()) {
            activate(currentIndex());
            e->accept();
            return;
        }
        QListView::keyPressEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        focus_.pointerPressed();
        QListView::mousePressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        focus_.focusIn(e->reason(), true);
        QListView::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        focus_.focusOut(e->reason());
        QListView::focusOutEvent(e);
    }

private:
    void activate(const QModelIndex& index) {
        if (onActivate) onActivate(index);
    }

    FocusVisibility focus_;
};

}  // namespace corlith::ui
