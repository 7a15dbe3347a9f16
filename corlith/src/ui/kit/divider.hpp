// A one-pixel line of the theme's border colour, across the width it is given.
#pragma once

#include <QPainter>
#include <QWidget>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

class VornDivider : public QWidget {
public:
    explicit VornDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), toColor(VornuiTheme::of(this).border));
    }
};

}  // namespace corlith::ui
