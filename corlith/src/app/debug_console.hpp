// The debug console lives beside the state objects, which write to it too.
#pragma once

#include "services/debug_console.hpp"
