// VornIconButton: a QToolButton showing a glyph of the icon font in a box of radius 6, at least
// 32 x 32, with a tooltip that is also its accessible name; VornStyle draws it. Enabled only while
// it has an action (setEnabled): disabled, its icon is muted at 40 %, it shows the forbidden
// pointer, no background and takes no focus. Hovered it lies on `hover`, pressed on `pressedFill`
// and scaled to 0.97; the ring shows for keyboard focus only. Space and Enter activate it like a
// click.
#pragma once

#include <QToolButton>

#include <optional>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

class ControlStates;

class VornIconButton : public QToolButton {
    Q_OBJECT

public:
    VornIconButton(char32_t glyph, const QString& tooltip, QWidget* parent = nullptr);

    char32_t glyph() const { return glyph_; }
    void setGlyph(char32_t glyph);
    void setGlyphSize(int pixelSize);
    // The icon's colour while enabled (for example the accent for a toggle that is on); none: the
    // theme's foreground.
    void setGlyphColor(std::optional<QRgb> color);
    // Inner spacing around the icon (8 on each side unless set) and the smallest box.
    void setInsets(const QMargins& insets);
    void setMinimumBoxSize(const QSize& size);
    void setTooltipText(const QString& tooltip);

    bool isHovered() const;
    bool focusRingVisible() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();
    void refreshEnabled();

    char32_t glyph_;
    std::optional<QRgb> glyphColor_;
    QMargins insets_{vorn::kIconButtonInset, vorn::kIconButtonInset, vorn::kIconButtonInset, vorn::kIconButtonInset};
    QSize minimumBox_{vorn::kIconButtonMinSize, vorn::kIconButtonMinSize};
    ControlStates* states_;
};

}  // namespace corlith::ui
