// A small program around the core library, for the tests of one running program per catalog:
// init_editor on the path given, then "ready" on standard output, and a wait until standard input
// closes, after which it ends normally (the core shuts down at exit). A refused start prints the
// error and ends with 3.
#include <unistd.h>

#include <cstdio>

#include "api/api.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto started = corlith::api::init_editor(argv[1]);
    if (!started) {
        std::printf("%s\n", started.error().c_str());
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
