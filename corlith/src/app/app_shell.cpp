/*
 * Starts the UI inside a widget supplied by the caller. uiMain loads the core library, detaches
 * the runAppWithDeps coroutine and returns. The coroutine fills one process-wide services slot,
 * builds the splash and editor screens on it, and only then opens the catalog, so the widgets
 * exist before their data does. Failures after that are logged and stored on the editor state, and
 * start-up still finishes; a catalog already in use ends the program instead.
 */
#include "app/app_shell.hpp"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include "app/profiling.hpp"
#include "core_client/core_lib.hpp"
#include "corlith_bridge.h"
#include "debug/debug_console.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/splash_screen.hpp"
#include "ui/shell/editor_screen.hpp"

namespace corlith::app {

namespace {

// The slot is created empty on first use and filled by runAppWithDeps, so appServices() returns
// null before then. Callers borrow the pointer; the slot keeps ownership.
std::unique_ptr<AppServices>& servicesSlot() {
    static std::unique_ptr<AppServices> services;
    return services;
}

struct StartupFailure {
    QString error;
    QString where;  // the step that failed: C++ failures carry no stack trace
};

// dbPath is empty when the folder step failed, since no path was formed yet; the log then shows
// "null".
void reportStartupFailure(const StartupFailure& f, const std::optional<QString>& dbPath) {
    debugLog(QStringLiteral("=== Editor init FAILED ==="));
    debugLog(QStringLiteral("error : ") + f.error);
    debugLog(QStringLiteral("stack : ") + f.where);
    debugLog(QStringLiteral("dbPath: ") + dbPath.value_or(QStringLiteral("null")));
    debugLog(QString(26, QLatin1Char('=')));
}

}  // namespace

AppServices* appServices() { return servicesSlot().get(); }

CorlithApp::CorlithApp(AppServices& services, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("corlith_app"));
    // Set before the child screens are built, so default-constructed QLocale objects made from
    // here on use US English whatever the system locale is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!ui::loadKitFonts()) debugLog(QStringLiteral("The icon font could not be loaded: icons will not show"));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ui::installAppTheme(*app, ui::buildVornuiTheme());
        // Decoding the icon can wait until the first frame is on its way.
        QTimer::singleShot(0, app, [app] { app->setWindowIcon(ui::appIcon()); });
    }
    window()->setWindowTitle(QStringLiteral("Velquin"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Dereferences the service pointers, so all four must be set before a CorlithApp is
    // constructed.
    const ui::ScreenServices screens{*services.editor, *services.imports, *services.dialogs, *services.thumbnails};
    splash_ = new ui::VelquinSplashScreen(new ui::EditorScreen(screens), ui::VelquinSplashScreen::kDisplayMs, this);
    layout->addWidget(splash_);
    connect(splash_, &ui::VelquinSplashScreen::splashHidden, this,
            [] { debugLog(QStringLiteral("[startup] splash hidden")); });
}

void CorlithApp::endStartup() {
    debugLog(QStringLiteral("[startup] start-up ended"));
    emit startupEnded();
    splash_->startupFinished();
}

async::Future<void> runAppWithDeps(std::unique_ptr<services::DialogService> dialogs, ReadyCallback ready,
                                   QWidget* view, std::function<void()> screenTreeStarted) {
    auto& slot = servicesSlot();
    slot = std::make_unique<AppServices>();
    slot->dialogs = std::move(dialogs);
    // The editor state comes first because the thumbnail cache below takes a reference to it.
    slot->editor = new services::EditorState(QCoreApplication::instance());
    slot->imports = new services::ImportState(QCoreApplication::instance());
    slot->thumbnails = new services::ThumbnailCache(*slot->editor, slot->editor);
    AppServices& services = *slot;
    // Camera and card imports register their files: the catalog and its stacks are listed again.
    QObject::connect(services.imports, &services::ImportState::importFinished, services.editor, [editor = services.editor] {
        // Both refreshes run detached, neither waiting for the other. Passing the current query
        // back in lists the catalog again under the same query.
        async::detach(editor->catalog().refreshCatalog(editor->catalog().query()));
        async::detach(editor->catalog().refreshGroups());
    });

    // The screens first, under the splash: the window shows while the core starts.
    auto* root = new CorlithApp(services, view);
    if (view->layout() == nullptr) {
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    view->layout()->addWidget(root);
    if (screenTreeStarted) screenTreeStarted();
    // The widget can be destroyed while the coroutine is suspended; the QPointer then turns null
    // and the last step is skipped.
    const QPointer<CorlithApp> app(root);

    std::optional<QString> dbPath;
    std::optional<StartupFailure> failure;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // mkpath also succeeds when the folder already exists, so only a missing location or a failed
    // creation lands here.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        failure = StartupFailure{QStringLiteral("the application-support folder is unavailable: ") +
                                     (folder.isEmpty() ? QStringLiteral("(no location)") : folder),
                                 QStringLiteral("runAppWithDeps: application-support folder")};
    } else {
        dbPath = folder + QStringLiteral("/catalog.db");
        auto initialised = co_await services.editor->initialize(*dbPath);
        // This case is recognised by the start of the error text alone, so the core's message must
        // keep beginning with CORLITH_CATALOG_IN_USE.
        if (!initialised && initialised.error().startsWith(QLatin1String(CORLITH_CATALOG_IN_USE))) {
            // Another running program has this catalog: a second window on it could only lose
            // edits, so this one says why in one line and ends.
            debugLog(initialised.error());
            QCoreApplication::exit(1);
            // exit() only asks the event loop to stop and does return, so this keeps the code
            // below from running.
            co_return;
        }
        if (!initialised) {
            failure = StartupFailure{initialised.error(), QStringLiteral("runAppWithDeps: EditorState.initialize")};
        } else {
            // Reached only once the catalog has opened; the optional ready callback follows both
            // initialisations.
            co_await services.imports->initialize();
            if (ready) {
                auto run = co_await ready(*services.editor);
                if (!run) failure = StartupFailure{run.error(), QStringLiteral("runAppWithDeps: profiling run")};
            }
        }
    }
    if (failure) {
        reportStartupFailure(*failure, dbPath);
        services.editor->setInitError(failure->error);
    }
    if (app) app->endStartup();
}

int uiMain(const QStringList& args, QWidget* view, std::function<void()> screenTreeStarted) {
    auto loaded = core_client::CoreLib::instance().init();
    if (!loaded) {
        debugLog(QStringLiteral("Velquin cannot start: ") + loaded.error());
        return 1;
    }
    const ProfilingOptions options = readProfilingOptions(args);
    ReadyCallback ready;
    // Without a profiling request the callback stays empty, and runAppWithDeps skips that step.
    if (options.requested())
        ready = [options](services::EditorState& editor) { return runProfiling(options, editor); };
    async::detach(runAppWithDeps(std::make_unique<services::SystemDialogService>(), std::move(ready), view,
                                 std::move(screenTreeStarted)));
    // Zero means start-up was launched, not completed: later failures reach the log and the editor
    // state, not this result.
    return 0;
}

}  // namespace corlith::app
