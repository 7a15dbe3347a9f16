// The debug console: one diagnostic line per call, on standard error (through Qt's message
// handler, so tests can watch for the lines).
#pragma once

#include <QDebug>
#include <QString>

namespace corlith {

inline void debugLog(const QString& line) { qInfo().noquote() << line; }

}  // namespace corlith
