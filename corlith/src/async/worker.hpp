// Work off the UI thread: `onWorker(f)` runs f on Qt's global thread pool and completes its future
// with f's result on the UI thread; `onWorkers(n, f)` runs n parts side by side. f must not touch
// UI objects; what it captures is moved to the worker and its result back.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

#include "async/future.hpp"

namespace corlith::async {

template <class F>
auto onWorker(F f) -> Future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    Promise<R> promise;
    auto future = promise.future();
    QThreadPool::globalInstance()->start([promise, f = std::move(f)]() mutable {
        // The result is handed back through the application object, which lives on the UI thread;
        // once the application has gone, nobody waits for it.
        if constexpr (std::is_void_v<R>) {
            f();
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [promise] { promise.set(); }, Qt::QueuedConnection);
        } else {
            R result = f();
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [promise, result = std::move(result)]() mutable { promise.set(std::move(result)); },
                    Qt::QueuedConnection);
        }
    });
    return future;
}

// Runs f(0) up to f(n - 1) side by side on Qt's global thread pool; the future completes on the UI
// thread once every one has returned. f must not touch UI objects.
template <class F>
Future<void> onWorkers(int n, F f) {
    if (n <= 0) return Future<void>::ready();
    Promise<void> promise;
    auto future = promise.future();
    auto left = std::make_shared<std::atomic<int>>(n);
    auto shared = std::make_shared<F>(std::move(f));
    for (int i = 0; i < n; ++i)
        QThreadPool::globalInstance()->start([promise, left, shared, i] {
            (*shared)(i);
            if (left->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [promise] { promise.set(); }, Qt::QueuedConnection);
        });
    return future;
}

}  // namespace corlith::async
