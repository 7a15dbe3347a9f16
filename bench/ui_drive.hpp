// Driving the UI in the screens' benchmarks as a user does: waiting on the event loop for a future
// or a state, pointer events on a widget, and file dialogs that choose nothing.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>

#include "async/future.hpp"
#include "services/dialog_service.hpp"

namespace velquin_bench {

template <class T>
T await(corlith::async::Future<T> f) {
    while (!f.isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if constexpr (!std::is_void_v<T>) return f.take();
}

inline void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// A left-button press, move or release at a point of the widget, delivered at once.
inline void pointer(QWidget* w, QPointF at, bool press = false, bool release = false) {
    const QEvent::Type type = press ? QEvent::MouseButtonPress : release ? QEvent::MouseButtonRelease : QEvent::MouseMove;
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, release ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    // Time stamps as the window system gives them, each press a second after the one before: two
    // presses close in time and place reset a row.
    static QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    static ulong pressed = 0;
    if (press) pressed += 1000;
    e.setTimestamp(ulong(since.elapsed()) + pressed);
    QApplication::sendEvent(w, &e);
}

// File dialogs that the user cancels.
class NoDialogs final : public corlith::services::DialogService {
    corlith::services::PathChoice none() { return corlith::services::PathChoice::ready(std::nullopt); }

public:
    corlith::services::PathChoice pickOpenImagePath() override { return none(); }
    corlith::services::PathChoice pickImportDirectory() override { return none(); }
    corlith::services::PathChoice pickExportDirectory() override { return none(); }
    corlith::services::PathChoice pickExportPath(const QString&) override { return none(); }
};

}  // namespace velquin_bench
