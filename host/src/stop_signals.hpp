// SIGTERM and SIGINT (a desktop logout, Ctrl+C in a terminal) end the program the way closing its
// window does, so that the core shuts down and the catalog is checkpointed. The handler only writes
// a byte to a pipe; the event loop reads it and runs the stop there.
#pragma once

#include <QObject>

#include <functional>

namespace corlith::host {

// Installs the handlers; `stop` runs once on the event loop's thread when the first of the signals
// arrives. A second signal after that ends the program at once, as it would have without this.
// False when the pipe or a handler could not be set up (the signals then keep their defaults).
bool watchStopSignals(QObject* owner, std::function<void()> stop);

}  // namespace corlith::host
