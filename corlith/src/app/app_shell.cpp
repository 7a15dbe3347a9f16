#include "app/app_shell.hpp"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/debug_console.hpp"
#include "app/profiling.hpp"
#include "core_client/core_lib.hpp"
#include "ui/theme/vornui_theme.hpp"
#include "ui/widgets/editor_screen.hpp"

namespace corlith::app {

namespace {

std::unique_ptr<AppServices>& servicesSlot() {
    static std::unique_ptr<AppServices> services;
    return services;
}

struct StartupFailure {
    QString error;
    QString where;  // the step that failed: C++ failures carry no stack trace
};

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
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ui::installAppTheme(*app, ui::buildVornuiTheme());
    window()->setWindowTitle(QStringLiteral("Velquin"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ui::EditorScreen(*services.editor, this));
}

async::Future<void> runAppWithDeps(std::unique_ptr<services::DialogService> dialogs, ReadyCallback ready,
                                   QWidget* view, std::function<void()> screenTreeStarted) {
    auto& slot = servicesSlot();
    slot = std::make_unique<AppServices>();
    slot->dialogs = std::move(dialogs);
    slot->editor = new services::EditorState(QCoreApplication::instance());
    slot->imports = new services::ImportState(QCoreApplication::instance());
    AppServices& services = *slot;
    // Camera and card imports register their files: the catalog and its stacks are listed again.
    QObject::connect(services.imports, &services::ImportState::importFinished, services.editor, [editor = services.editor] {
        async::detach(editor->refreshCatalog(editor->query()));
        async::detach(editor->refreshGroups());
    });

    std::optional<QString> dbPath;
    std::optional<StartupFailure> failure;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        failure = StartupFailure{QStringLiteral("the application-support folder is unavailable: ") +
                                     (folder.isEmpty() ? QStringLiteral("(no location)") : folder),
                                 QStringLiteral("runAppWithDeps: application-support folder")};
    } else {
        dbPath = folder + QStringLiteral("/catalog.db");
        auto initialised = co_await services.editor->initialize(*dbPath);
        if (!initialised) {
            failure = StartupFailure{initialised.error(), QStringLiteral("runAppWithDeps: EditorState.initialize")};
        } else {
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

    auto* root = new CorlithApp(services, view);
    if (view->layout() == nullptr) {
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    view->layout()->addWidget(root);
    if (screenTreeStarted) screenTreeStarted();
}

int uiMain(const QStringList& args, QWidget* view, std::function<void()> screenTreeStarted) {
    auto loaded = core_client::CoreLib::instance().init();
    if (!loaded) {
        debugLog(QStringLiteral("Velquin cannot start: ") + loaded.error());
        return 1;
    }
    const ProfilingOptions options = readProfilingOptions(args);
    ReadyCallback ready;
    if (options.requested())
        ready = [options](services::EditorState& editor) { return runProfiling(options, editor); };
    async::detach(runAppWithDeps(std::make_unique<services::SystemDialogService>(), std::move(ready), view,
                                 std::move(screenTreeStarted)));
    return 0;
}

}  // namespace corlith::app
