// VornLabel: a QLabel in a font and a colour of the theme. On one line it is cut with an ellipsis
// when its box is too narrow, its whole text then being its tooltip and accessible name; with word
// wrap on it wraps as a QLabel does.
#pragma once

#include <QLabel>

#include <optional>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

class VornLabel : public QLabel {
    Q_OBJECT

public:
    using Role = QRgb VornuiTheme::*;
    VornLabel(const QString& text, const QFont& font, Role color, QWidget* parent = nullptr);

    // The whole text, however much of it shows.
    QString text() const { return full_; }
    void setText(const QString& text);
    void setColor(Role color);
    void setFixedColor(QRgb color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    void applyColor();

    QString full_;
    Role color_;
    std::optional<QRgb> fixedColor_;
    bool tipIsText_ = false;
};

}  // namespace corlith::ui
