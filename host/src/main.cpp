// corlith: the program the user starts. It opens the main window, starts the UI module in it with
// the command-line arguments and runs the event loop until the window is closed, or SIGTERM or
// SIGINT asks it to end (exit code 0). It
// ends with exit code 1, showing nothing, when no window can be made: no display, a window system
// that cannot be reached, a UI module that cannot be loaded or a UI that stops at once.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

#include "arguments.hpp"
#include "main_window.hpp"
#include "stop_signals.hpp"

namespace {

QtMessageHandler previousHandler = nullptr;

// While the platform starts, a fatal Qt message (no display, no platform plugin) ends the program
// with a clear message and exit code 1 instead of an abort.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "corlith: the window system cannot be used: %s\n", message.toLocal8Bit().constData());
        std::_Exit(1);
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    const std::vector<std::string> arguments = corlith::host::utf8Arguments(argc, argv);
    if (!corlith::host::displayAvailable()) {
        std::fputs("corlith: no display to open the window on: set DISPLAY or WAYLAND_DISPLAY, or run it under "
                   "xvfb-run\n",
                   stderr);
        return 1;
    }

    previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);

    // The UI names its application-support folder after these two.
    QApplication::setOrganizationName(QStringLiteral("Velquin"));
    QApplication::setApplicationName(QStringLiteral("Velquin"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));

    corlith::host::MainWindow window(QApplication::applicationDirPath() + QStringLiteral("/data"), arguments,
                                     sinceStart);
    // A logout or Ctrl+C ends the program as closing the window does: the event loop ends and the
    // core shuts down, leaving the catalog checkpointed.
    if (!corlith::host::watchStopSignals(&app, [&window] {
            window.close();
            QApplication::quit();
        }))
        std::fputs("corlith: SIGTERM and SIGINT will end the program without closing the catalog\n", stderr);
    if (!window.createWindow(QStringLiteral("Velquin"), QPoint(10, 10), QSize(1280, 720))) return 1;
    return app.exec();
}
