// The command line as the UI receives it.
#pragma once

#include <string>
#include <vector>

namespace corlith::host {

// The arguments after the program name, in order, as UTF-8 texts; an argument that is not valid
// UTF-8 becomes an empty text at its place.
std::vector<std::string> utf8Arguments(int argc, const char* const* argv);

// Whether a window system can be reached: a platform named by QT_QPA_PLATFORM, or an X11 or
// Wayland display in the environment.
bool displayAvailable();

}  // namespace corlith::host
