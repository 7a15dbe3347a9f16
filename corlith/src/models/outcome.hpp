// What a UI operation answers when it can fail: its value, or the error's text.
#pragma once

#include <QString>

#include <expected>

namespace corlith::models {

template <class T>
using Outcome = std::expected<T, QString>;

// A failure's message: the prefix, then the error. The core's own texts often lead with the same
// words ("Failed to open image: …"): they are said once.
inline QString failureText(const QString& prefix, const QString& error) {
    return error.startsWith(prefix) ? error : prefix + error;
}

}  // namespace corlith::models
