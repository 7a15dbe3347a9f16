// The UI's start-up: `uiMain` loads and checks the core library, reads the profiling options and
// starts `runAppWithDeps`, which creates the state objects and starts the screen tree (`CorlithApp`:
// the splash card over the editor screen) in the host's view at once, so that the first frame comes
// while the core starts; then it initialises the core's editor on the catalog database in the
// user's application-support folder and runs a profiling run when asked. The splash stays until
// that start-up has ended.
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
#include "services/thumbnail_cache.hpp"

namespace corlith::ui {
class VelquinSplashScreen;
}

namespace corlith::app {

// What start-up provides to every screen; lives as long as the process.
struct AppServices {
    std::unique_ptr<services::DialogService> dialogs;
    services::EditorState* editor = nullptr;
    services::ImportState* imports = nullptr;
    services::ThumbnailCache* thumbnails = nullptr;
};

using ReadyCallback = std::function<async::Future<services::Outcome<void>>(services::EditorState&)>;

// The root of the screen tree: the application theme, fonts, icon and locale, and the editor screen
// under the splash.
class CorlithApp : public QWidget {
    Q_OBJECT

public:
    CorlithApp(AppServices& services, QWidget* parent);

    ui::VelquinSplashScreen* splash() const { return splash_; }
    // Start-up has ended, well or not: the splash may go.
    void endStartup();

signals:
    // Start-up has ended; the splash still shows (it goes at the earliest now).
    void startupEnded();

private:
    ui::VelquinSplashScreen* splash_;
};

// 0 when start-up goes on in the event loop; 1 when it stopped before any screen (the core library
// is missing, incomplete or from another API definition). A catalog that another running program
// has open ends the event loop with 1 once init_editor has said so. `screenTreeStarted` runs once the
// screens are in `view`, before the core's editor is initialised.
int uiMain(const QStringList& args, QWidget* view, std::function<void()> screenTreeStarted);

// The services made by the last runAppWithDeps, for tests.
AppServices* appServices();

async::Future<void> runAppWithDeps(std::unique_ptr<services::DialogService> dialogs, ReadyCallback ready,
                                   QWidget* view, std::function<void()> screenTreeStarted);

}  // namespace corlith::app
