#include "api/core_shutdown.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace corlith::api {

namespace {

struct Shutdown {
    std::mutex mutex;
    std::vector<std::function<void()>> actions;
    bool done = false;
};

// Never destroyed: the exit handler runs among the static destructors, and workers may still be
// adding or using what it closes.
Shutdown& shutdown() {
    static Shutdown* s = new Shutdown();
    return *s;
}

void run_at_exit() { shut_down_core(); }

}  // namespace

void at_core_shutdown(std::function<void()> action) {
    static std::once_flag exit_handler;
    std::call_once(exit_handler, [] { std::atexit(&run_at_exit); });
    Shutdown& s = shutdown();
    {
        std::lock_guard lock(s.mutex);
        if (!s.done) {
            s.actions.push_back(std::move(action));
            return;
        }
    }
    // Added after the shutdown has run (a late init_editor): what it would close closes now.
    try {
        action();
    } catch (...) {
    }
}

void shut_down_core() noexcept {
    Shutdown& s = shutdown();
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(s.mutex);
        if (s.done) return;
        s.done = true;
        actions.swap(s.actions);
    }
    for (auto& action : actions) {
        try {
            action();
        } catch (...) {
        }
    }
}

}  // namespace corlith::api
