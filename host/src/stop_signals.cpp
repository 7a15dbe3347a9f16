// The one file of the program with POSIX signal calls.
#include "stop_signals.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace corlith::host {

namespace {

int wakeUp[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT};

// Only what is safe in a signal handler: a write to the pipe (a full pipe already says enough).
void onSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    (void)!::write(wakeUp[1], &byte, 1);
    errno = saved;
}

void restoreDefaults() {
    for (int number : kSignals) ::signal(number, SIG_DFL);
}

}  // namespace

bool watchStopSignals(QObject* owner, std::function<void()> stop) {
    if (wakeUp[0] < 0 && ::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* notifier = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [notifier, stop = std::move(stop)] {
        char bytes[16];
        while (::read(wakeUp[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        restoreDefaults();
        stop();
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            restoreDefaults();
            delete notifier;
            return false;
        }
    }
    return true;
}

}  // namespace corlith::host
