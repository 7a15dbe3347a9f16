// A future that completes on the UI thread after a wait.
#pragma once

#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "async/future.hpp"

namespace corlith::async {

inline Future<void> delay(std::int64_t ms) {
    Promise<void> p;
    auto f = p.future();
    QTimer::singleShot(static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX)), [p] { p.set(); });
    return f;
}

}  // namespace corlith::async
