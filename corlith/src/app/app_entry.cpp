// The exported entry point of libapp.so.
#include "app/app_entry.h"

#include <QStringList>
#include <QWidget>

#include "app/app_shell.hpp"

// Copies the arguments into Qt strings and captures the callback and its context by value, so the
// ready call reads nothing from the launch record. A null callback is skipped.
extern "C" __attribute__((visibility("default"))) int corlith_app_main(const CorlithAppLaunch* launch) {
    QStringList args;
    for (int i = 0; i < launch->argument_count; ++i) args << QString::fromUtf8(launch->arguments[i]);
    auto* view = static_cast<QWidget*>(launch->view);
    auto ready = launch->screen_ready;
    void* context = launch->context;
    return corlith::app::uiMain(args, view, [ready, context] {
        if (ready != nullptr) ready(context);
    });
}
