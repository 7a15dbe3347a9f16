// VornTextButton: a QPushButton in one of the kit's text looks, drawn by VornStyle, with an
// optional leading glyph. Filled (the accent), outlined (the panel colour and a border) and plain
// (transparent until hovered) are 32 px tall with 12 px of room either side, text at 12 px medium,
// keyboard focus on the border; the banner look is white 12 px semibold text, lit on hover, with
// a ring for keyboard focus. Disabled it fades to 40 %. Space, Enter and Return press it.
#pragma once

#include <QPushButton>

#include <optional>

namespace corlith::ui {

class ControlStates;

class VornTextButton : public QPushButton {
    Q_OBJECT

public:
    enum class Look { filled, outlined, plain, banner };
    static constexpr int kHeight = 32;

    VornTextButton(const QString& text, Look look, std::optional<char32_t> glyph = std::nullopt,
                   QWidget* parent = nullptr);

    Look look() const { return look_; }
    bool focusRingVisible() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    Look look_;
    ControlStates* states_;
};

}  // namespace corlith::ui
