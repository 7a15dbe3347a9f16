/*
 * Tells whether typed keys would land in an editable field.
 */
#include "ui/kit/text_focus.hpp"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace corlith::ui {

bool takesTypedText(const QWidget* w) {
    if (w == nullptr) return false;
    // A read-only field answers false, so its keys remain available to shortcuts.
    if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
    if (auto* box = qobject_cast<const QComboBox*>(w)) return box->isEditable();
    return false;
}

// A window without a focus widget yields null here, which takesTypedText() answers with false.
bool textFieldHasFocus(const QWidget* w) { return w != nullptr && takesTypedText(w->window()->focusWidget()); }

}  // namespace corlith::ui
