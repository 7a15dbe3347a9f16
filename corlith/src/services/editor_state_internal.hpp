// Shared by the files that implement EditorState.
#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

#include "domain/json/value.hpp"
#include "models/params.hpp"

namespace corlith::services::detail {

// The error a caller gets when the state was destroyed before its answer.
QString gone();
// The error an edit gets when it would run with no image open after a close.
QString noImage();
std::string_view view(const QByteArray& utf8);
// A curve from the flat parameter map: every [x, y] pair of numbers; fewer than two: the identity.
models::CurvePoints parsePoints(const json::Value* v);

}  // namespace corlith::services::detail
