// Where the main window opens: where it was closed, when a screen still shows some of it, else the
// first start's place; either way moved, and shrunk where it is larger, into one screen's
// available area (the desktop less panels and docks), so that no part of it opens off screen at
// any scale. Rectangles are the window's frame in logical pixels.
#pragma once

#include <QRect>

#include <optional>
#include <vector>

namespace corlith::host {

// The window moved, and shrunk where it is larger, to lie inside the area.
QRect fitInto(QRect window, QRect area);

// `saved`: the frame the window had when it was last closed, if any; `firstStart`: the first
// start's origin and size; `areas`: the screens' available areas, the primary screen's first.
// A saved frame goes to the screen that shows most of it; one that no screen shows falls back to
// the first start's place, fitted into the screen under its origin (else the primary one).
QRect windowPlace(std::optional<QRect> saved, QRect firstStart, const std::vector<QRect>& areas);

}  // namespace corlith::host
