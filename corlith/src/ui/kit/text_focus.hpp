// Whether typed text goes to a text field: the widget with keyboard focus in a window is a line
// edit, a text edit, a spin box or an editable combo box. The window's own focus widget is asked,
// whether the window is active or not: focus given without a click (by assistive technology, by
// setFocus on a window in the background) is focus all the same, and the keys typed next go there.
// The window's shortcuts and the viewport's keys leave the keys to such a field.
#pragma once

class QWidget;

namespace corlith::ui {

// The widget takes typed text.
bool takesTypedText(const QWidget* w);
// The focus widget of w's window takes typed text.
bool textFieldHasFocus(const QWidget* w);

}  // namespace corlith::ui
