// A batch export of 20 photos (640 x 480 JPEG, written as PNG) through the real core library, two
// ways side by side in one run, the order swapped every iteration: started from the export dialog
// (its job made first, its state read while the batch runs, the outcome shown), and the same
// batch through the state's export call alone. Each run writes over the same files in a folder of
// its own. While each runs, a 1 ms timer on the UI thread measures the longest gap between its
// ticks: the call alone gives the bound the machine's own scheduling sets while the core's workers
// take every core. Also the time from Start to the first job state the dialog shows, and how many
// job reads were ever in flight at once.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "ui/dialogs/export_dialog.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui_drive.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;

namespace {

constexpr int kImages = 20;

struct World {
    QTemporaryDir dir;
    std::unique_ptr<services::EditorState> editor;
    velquin_bench::NoDialogs dialogs;
    std::vector<QString> ids;
};

World& world() {
    static World* w = [] {
        auto* out = new World;
        qputenv("XDG_DATA_HOME", out->dir.filePath("share").toUtf8());
        qputenv("CORE_LIBRARY_DIR", CORE_LIBRARY_DIR);
        auto loaded = core_client::CoreLib::instance().init();
        if (!loaded) qFatal("no core: %s", qPrintable(loaded.error()));
        QDir().mkpath(out->dir.filePath("photos"));
        for (int i = 0; i < kImages; ++i) {
            const QString file = out->dir.filePath(QString("photos/P%1.jpg").arg(1000 + i));
            auto done = fx::write_jpeg(file.toStdString(), fx::photo(640, 480, std::uint32_t(i)));
            if (!done) qFatal("cannot write %s", done.error().c_str());
        }
        out->editor = std::make_unique<services::EditorState>();
        auto init = velquin_bench::await(out->editor->initialize(out->dir.filePath("data/catalog.db")));
        if (!init) qFatal("no editor: %s", qPrintable(init.error()));
        auto imported = velquin_bench::await(out->editor->catalog().importCatalogFolder(out->dir.filePath("photos")));
        if (!imported) qFatal("no catalog: %s", qPrintable(imported.error()));
        for (const models::CatalogEntry& e : out->editor->catalog().catalogEntries()) out->ids.push_back(e.imageId);
        if (int(out->ids.size()) != kImages) qFatal("the catalog holds %d images", int(out->ids.size()));
        return out;
    }();
    return *w;
}

// Runs the loop until `done`, ticking every millisecond; the longest gap between ticks, in ms.
template <class Done>
double longestGap(Done done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(longest) / 1e6;
}

void BM_batch_export_dialog_vs_core(benchmark::State& state) {
    World& w = world();
    const QString viaDialog = w.dir.filePath("out/dialog");
    const QString viaCore = w.dir.filePath("out/core");
    QDir().mkpath(viaDialog);
    QDir().mkpath(viaCore);
    std::vector<std::int64_t> ids;
    for (const QString& id : w.ids) ids.push_back(id.toLongLong());
    double gap = 0;
    double coreGap = 0;
    double firstProgress = 0;
    int polls = 0;
    velquin_bench::paired(
        state, "dialog",
        [&] {
            ui::ExportDialog dialog(*w.editor, w.dialogs, w.ids);
            dialog.setAttribute(Qt::WA_DontShowOnScreen);
            dialog.setDestination(viaDialog);
            dialog.show();
            // Its first paint, which the user sees before pressing Start.
            dialog.repaint();
            QCoreApplication::processEvents();
            QElapsedTimer sinceStart;
            std::optional<double> shown;
            QObject::connect(&dialog, &ui::ExportDialog::progressChanged, &dialog, [&] {
                if (!shown && dialog.progress()) shown = double(sinceStart.nsecsElapsed()) / 1e6;
            });
            auto* start = dialog.findChild<QAbstractButton*>("export_start");
            sinceStart.start();
            start->click();
            gap = std::max(gap, longestGap([&] { return !dialog.running(); }));
            if (!dialog.progress() || dialog.progress()->status != QLatin1String("completed") ||
                dialog.progress()->completed != kImages)
                qFatal("the dialog's batch did not export every image: %s", qPrintable(dialog.error().value_or("?")));
            firstProgress = std::max(firstProgress, shown.value_or(0));
            polls = std::max(polls, dialog.mostPollsInFlight());
        },
        "core",
        [&] {
            auto batch = w.editor->output().sendExportBatch(ids, viaCore, models::ExportProfile{}.encodeJson());
            coreGap = std::max(coreGap, longestGap([&] { return batch.isReady(); }));
            auto job = batch.take();
            if (!job) qFatal("the batch failed: %s", qPrintable(job.error()));
        });
    state.counters["ui_gap_ms"] = gap;
    state.counters["core_gap_ms"] = coreGap;
    state.counters["gap_ratio"] = coreGap > 0 ? gap / coreGap : 0;
    state.counters["first_progress_ms"] = firstProgress;
    state.counters["polls_in_flight"] = polls;
}

}  // namespace

BENCHMARK(BM_batch_export_dialog_vs_core)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::loadKitFonts();
    ui::installAppTheme(app, ui::buildVornuiTheme());
    world();
    return velquin_bench::run(argc, argv,
                              {{"20-image batch: from the dialog / the state's call alone (goal 1.10)",
                                "BM_batch_export_dialog_vs_core:ratio", "", 1.10},
                               {"the dialog's batch: longest UI-thread gap (ms, goal 16)", "BM_batch_export_dialog_vs_core:ui_gap_ms", "", 16},
                               {"the state's call alone: the same timer's longest gap (ms)", "BM_batch_export_dialog_vs_core:core_gap_ms", "", 0},
                               {"longest gap: the dialog's batch / the call alone", "BM_batch_export_dialog_vs_core:gap_ratio", "", 0},
                               {"the dialog's batch: first progress after Start (ms, goal 300)",
                                "BM_batch_export_dialog_vs_core:first_progress_ms", "", 300},
                               {"job reads in flight at once (goal 1)", "BM_batch_export_dialog_vs_core:polls_in_flight", "", 1}});
}
