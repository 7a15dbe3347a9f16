// A glyph of the icon font as a QIcon, so that any stock button, label or tab shows it, at any
// size and pixel ratio: in a colour of its own, else in the ink the style draws the text with
// (the theme's foreground as a picture); muted when disabled.
#pragma once

#include <QIcon>
#include <QRgb>

#include <optional>

namespace corlith::ui {

QIcon glyphIcon(char32_t glyph, std::optional<QRgb> color = std::nullopt);

}  // namespace corlith::ui
