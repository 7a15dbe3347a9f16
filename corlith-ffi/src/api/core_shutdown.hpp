// What the core does when it shuts down. The API has no shutdown function: the stores are closed
// when the UI engine has run every shutdown callback the bridge gave it, or else when the process
// exits normally, whichever comes first, so that a normal exit leaves the catalog checkpointed and
// without its write-ahead log.
#pragma once

#include <functional>

namespace corlith::api {

// Adds an action to run once at shutdown; actions run in the order they were added. The first one
// also arranges for the shutdown to run at a normal exit.
void at_core_shutdown(std::function<void()> action);

// Runs the actions added so far, once; later calls do nothing. Never throws.
void shut_down_core() noexcept;

}  // namespace corlith::api
