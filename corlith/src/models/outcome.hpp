// What a UI operation answers when it can fail: its value, or the error's text.
#pragma once

#include <QString>

#include <expected>

namespace corlith::models {

template <class T>
using Outcome = std::expected<T, QString>;

}  // namespace corlith::models
