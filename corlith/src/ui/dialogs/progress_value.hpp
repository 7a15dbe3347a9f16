// Setting a job's progress on a bar without painting at once.
#pragma once

#include <QProgressBar>

namespace corlith::ui {

// QProgressBar repaints itself at once whenever a new value moves it; a poll's answer then costs
// the UI thread that paint and the dialog's own a moment later. With its updates held while the
// value is set, the bar is only marked for the dialog's next paint.
inline void setProgressValue(QProgressBar* bar, int value) {
    if (bar->value() == value) return;
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);  // marks the bar for the next paint
}

}  // namespace corlith::ui
