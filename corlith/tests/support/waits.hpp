// Waiting in the UI tests, always for a state and never for a length of time: a future's result
// or a condition, on the event loop. A wait that runs out fails the test slot it runs in (where
// it was called from, its own line) and lets the other slots run; QTRY_VERIFY_WITH_TIMEOUT does
// the same for a condition written in a slot itself.
#pragma once

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <expected>
#include <functional>
#include <source_location>
#include <type_traits>

#include "async/future.hpp"

namespace corlith::test {

// How long a wait for a state may last before the test fails: long enough for a machine loaded
// with other builds and running the sanitizers. A state that comes ends the wait at once, so only
// a failing test waits this long.
inline constexpr int kStateTimeoutMs = 30000;

// A wait ran out (or a check of the support failed): the running test slot fails at the caller's
// line; a program that runs no test (a benchmark) ends.
inline void waitFailed(const char* what, std::source_location at) {
    if (QTest::currentTestFunction() == nullptr) qFatal("%s", what);
    QTest::qFail(what, at.file_name(), int(at.line()));
}

template <class T>
struct IsExpected : std::false_type {};
template <class V, class E>
struct IsExpected<std::expected<V, E>> : std::true_type {};

// The error a wait that ran out gives in place of the awaited one.
template <class E>
E ranOut() {
    const QString text = QStringLiteral("the wait ran out");
    if constexpr (std::is_constructible_v<E, QString>) return E(text);
    else return E{.message = text};
}

// Runs the event loop until the future completes. When the time runs out the slot fails and the
// result is an error ("the wait ran out") or, for a result that is no outcome, its empty value.
template <class T>
T await(async::Future<T> f, int timeoutMs = kStateTimeoutMs, std::source_location at = std::source_location::current()) {
    QElapsedTimer t;
    t.start();
    while (!f.isReady() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!f.isReady()) {
        waitFailed("a future did not complete in time", at);
        if constexpr (IsExpected<T>::value) return std::unexpected(ranOut<typename T::error_type>());
        else if constexpr (!std::is_void_v<T>) return T{};
        else return;
    }
    if constexpr (!std::is_void_v<T>) return f.take();
}

// Runs the event loop until the condition holds; false (and the slot failed) when the time ran out.
inline bool until(const std::function<bool()>& done, int timeoutMs = kStateTimeoutMs,
                  std::source_location at = std::source_location::current()) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) {
            waitFailed("a condition did not come true in time", at);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A few turns of the event loop, for what must not happen.
inline void settle(int ms = 30) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// No animation of the object or of its children is running: each has drawn its end state. One
// that loops for ever (a running progress bar) has no end state and does not count.
inline bool animationsDone(const QObject* root) {
    for (const QAbstractAnimation* a : root->findChildren<QAbstractAnimation*>())
        if (a->state() == QAbstractAnimation::Running && a->loopCount() >= 0) return false;
    return true;
}

}  // namespace corlith::test
