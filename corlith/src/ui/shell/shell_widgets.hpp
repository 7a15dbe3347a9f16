// A painted piece of the editor frame: a box on one of the theme's roles with optional one-pixel
// edges.
#pragma once

#include <QRgb>
#include <QWidget>

#include <optional>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

// A box filled with a theme role (or a fixed colour), with one-pixel lines in `border` on the
// chosen edges.
class ThemedBox : public QWidget {
public:
    using Role = QRgb VornuiTheme::*;
    ThemedBox(const QString& name, Role fill, Qt::Edges edges = {}, QWidget* parent = nullptr);
    // A fixed colour in place of the role (the start-up banner's).
    void setFixedFill(QRgb color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role fill_;
    std::optional<QRgb> fixedFill_;
    Qt::Edges edges_;
};

}  // namespace corlith::ui
