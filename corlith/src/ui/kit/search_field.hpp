// VornSearchField: a one-line field 32 px high on the `panel` colour with a leading search glyph, a
// hint, and an outline of radius 6 (the accent while focused, with the focus ring; `borderStrong`
// while hovered; `border` otherwise). Each edit reports the whole text. Its outer box is named
// "vorn_search_ring".
#pragma once

#include <QWidget>

#include "ui/kit/tween.hpp"

class QLineEdit;

namespace corlith::ui {

class FocusRing;

class VornSearchField : public QWidget {
    Q_OBJECT

public:
    explicit VornSearchField(const QString& hintText, QWidget* parent = nullptr);

    // The text being edited, which the caller may read and set.
    QLineEdit* lineEdit() const { return edit_; }
    QString text() const;

    bool isHovered() const { return hovered_; }
    bool isFocused() const { return focused_; }

    QSize sizeHint() const override;

signals:
    // After each edit by the user, with the whole text.
    void changed(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    FocusRing* ring_;
    bool hovered_ = false;
    bool focused_ = false;
    Tween hover_;
    Tween focus_;
};

}  // namespace corlith::ui
