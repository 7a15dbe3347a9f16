/*
 * Turns argv into checked UTF-8 strings and looks for a display by environment variables alone,
 * without connecting to one.
 */
#include "arguments.hpp"

#include <cstdlib>
#include <string_view>

#include "domain/text/utf8.hpp"

namespace corlith::host {

std::vector<std::string> utf8Arguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as empty text, since building a string_view from a null pointer is
        // undefined.
        const std::string_view a = argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();
        args.emplace_back(text::is_valid_utf8(a) ? std::string(a) : std::string());
    }
    return args;
}

bool displayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

}  // namespace corlith::host
