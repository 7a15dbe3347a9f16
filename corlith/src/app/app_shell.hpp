// The UI's start-up: `uiMain` loads and checks the core library, reads the profiling options and
// starts `runAppWithDeps`, which creates the state objects, initialises the core's editor on the
// catalog database in the user's application-support folder, runs a profiling run when asked, and
// then starts the screen tree (`CorlithApp`) in the host's view.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "async/future.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"

namespace corlith::app {

// What start-up provides to every screen; lives as long as the process.
struct AppServices {
    std::unique_ptr<services::DialogService> dialogs;
    services::EditorState* editor = nullptr;
    services::ImportState* imports = nullptr;
};

using ReadyCallback = std::function<async::Future<services::Outcome<void>>(services::EditorState&)>;

// The root of the screen tree: the application theme and locale, and the editor screen.
class CorlithApp : public QWidget {
public:
    CorlithApp(AppServices& services, QWidget* parent);
};

// 0 when start-up goes on in the event loop; 1 when it stopped before any screen (the core library
// is missing, incomplete or from another API definition). `screenTreeStarted` runs once the
// screens are in `view`.
int uiMain(const QStringList& args, QWidget* view, std::function<void()> screenTreeStarted);

// The services made by the last runAppWithDeps, for tests.
AppServices* appServices();

async::Future<void> runAppWithDeps(std::unique_ptr<services::DialogService> dialogs, ReadyCallback ready,
                                   QWidget* view, std::function<void()> screenTreeStarted);

}  // namespace corlith::app
