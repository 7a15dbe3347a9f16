// Vorn menus: a small list that opens 4 px below a control, aligned with its left edge and kept
// inside the window (it slides left and up, never flips above), and reports the row the user picks,
// or that it was closed by a click outside (the barrier "Close menu") or by Escape. Rows are
// 32 px: a 14 px slot for the icon (the accent check mark when the row is selected), then the label.
// Up and Down move between rows, Enter and Space choose; a row's focus ring shows for keyboard
// focus only. The menu lies inside the window, over a barrier that takes the click outside, which
// a QMenu's own popup window cannot; its rows are stock tool buttons that VornStyle draws.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

class QWidget;

namespace corlith::ui {

struct VornMenuEntry {
    bool divider = false;
    QVariant value;  // what the menu reports when this row is chosen
    QString label;
    std::optional<char32_t> icon;  // a glyph of the icon font, drawn muted
    bool selected = false;         // shows the check mark in place of the icon
    QString key;                   // the row's object name; "vorn_menu_item_<i>" when empty

    static VornMenuEntry item(QVariant value, QString label, std::optional<char32_t> icon = std::nullopt,
                              bool selected = false, QString key = {});
    static VornMenuEntry separator();
};

// The rectangle `w` occupies in its window's coordinates; none while it is not laid out (hidden or
// without a size).
std::optional<QRect> vornMenuAnchorRect(const QWidget* w);

// Where a menu of `menu`'s size goes in an overlay of `overlay`'s size: (0, 0) without an anchor;
// else the anchor's left edge and 4 px below its bottom, each clamped so that the menu stays inside.
QPoint vornMenuPosition(std::optional<QRect> anchor, QSize menu, QSize overlay);

// An open menu. It reports once, with one of its signals, and then deletes itself; the signal comes
// from the event loop, so a caller connects to it after opening the menu.
class VornMenu : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // A row was chosen: its value.
    void chosen(const QVariant& value);
    // Closed without a choice: a click outside, Escape, or the window going away (or no window).
    void dismissed();
};

// Opens a menu over `context`'s window.
VornMenu* showVornMenu(QWidget* context, std::optional<QRect> anchor, std::vector<VornMenuEntry> entries);

}  // namespace corlith::ui
