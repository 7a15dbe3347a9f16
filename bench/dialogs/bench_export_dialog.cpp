// A batch export of 20 photos (640 x 480 JPEG, written as PNG) through the real core library, two
// ways side by side in one run, the order swapped every iteration: started from the export dialog
// (its job made first, its state read while the batch runs, the outcome shown), and the same
// batch through the state's export call alone. Each run writes over the same files in a folder of
// its own. While each runs, the event loop runs as the program's does (asleep until an event) and
// a 1 ms timer on the UI thread measures the longest gap between its ticks: the call alone gives
// the bound the machine's own scheduling sets while the core's workers take every core. Each gap
// is split into the UI thread's CPU time, its time waiting on a run queue for a core, and the rest
// (blocked), with the events that ran in it; the costliest events of each side are listed too, so
// that pre-emption and the UI's own work can be told apart. Also the time from Start to the first
// job state the dialog shows, and how many job reads were ever in flight at once.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>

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

// The UI thread's own clocks: its CPU time, and the time it waited on a run queue for a core
// (/proc/thread-self/schedstat: time on a core, time waiting to run, in ns).
struct ThreadClock {
    qint64 cpu = 0;
    qint64 waited = 0;
    static ThreadClock now() {
        ThreadClock c;
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        c.cpu = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        static const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        char text[96] = {};
        if (fd >= 0 && ::pread(fd, text, sizeof text - 1, 0) > 0) {
            unsigned long long ran = 0, queued = 0;
            if (std::sscanf(text, "%llu %llu", &ran, &queued) == 2) c.waited = qint64(queued);
        }
        return c;
    }
};

// Every event the UI thread handles, timed: what ran in the longest gap.
class ProbeApp final : public QApplication {
public:
    using QApplication::QApplication;
    struct Ran {
        QString what;
        qint64 wall = 0;
        qint64 cpu = 0;
    };
    bool on = false;
    std::vector<Ran> since;  // the events handled since the probe's last tick, outermost only
    std::map<std::string, std::vector<Ran>> costliest;  // by side, the events that took the most CPU time
    std::string side;

    bool notify(QObject* receiver, QEvent* e) override {
        if (!on || depth_ > 0) return QApplication::notify(receiver, e);
        ++depth_;
        QElapsedTimer t;
        t.start();
        const qint64 cpu0 = ThreadClock::now().cpu;
        const bool done = QApplication::notify(receiver, e);
        const qint64 wall = t.nsecsElapsed();
        --depth_;
        if (wall > 200000) {  // 0.2 ms
            const char* cls = receiver->metaObject()->className();
            QString name = QString::fromLatin1(cls);
            if (!receiver->objectName().isEmpty()) name += QLatin1Char('"') + receiver->objectName() + QLatin1Char('"');
            since.push_back({name + QStringLiteral(" event ") + QString::number(int(e->type())), wall, ThreadClock::now().cpu - cpu0});
            std::vector<Ran>& top = costliest[side];
            top.push_back(since.back());
            std::sort(top.begin(), top.end(), [](const Ran& a, const Ran& b) { return a.cpu > b.cpu; });
            if (top.size() > 5) top.pop_back();
        }
        return done;
    }

private:
    int depth_ = 0;
};

ProbeApp* probe() { return static_cast<ProbeApp*>(QCoreApplication::instance()); }

// The longest gap between two ticks of a 1 ms timer, in ms: its wall time, the UI thread's CPU time
// in it and its time waiting for a core; and the events that ran in it.
struct Gap {
    double wall = 0;
    double cpu = 0;
    double waited = 0;
    QStringList ran;
    void keepLonger(const Gap& g) {
        if (g.wall > wall) *this = g;
    }
};

// Runs the event loop as the program does (waiting for events, not spinning) until `done`, ticking
// every millisecond.
template <class Done>
Gap longestGap(const char* side, Done done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    ThreadClock lastClock = ThreadClock::now();
    Gap longest;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    probe()->since.clear();
    probe()->side = side;
    probe()->on = true;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const ThreadClock c = ThreadClock::now();
        if (now - last > qint64(longest.wall * 1e6)) {
            longest.wall = double(now - last) / 1e6;
            longest.cpu = double(c.cpu - lastClock.cpu) / 1e6;
            longest.waited = double(c.waited - lastClock.waited) / 1e6;
            longest.ran.clear();
            for (const ProbeApp::Ran& r : probe()->since)
                longest.ran << QStringLiteral("%1 (%2 ms, cpu %3 ms)").arg(r.what).arg(double(r.wall) / 1e6, 0, 'f', 2).arg(double(r.cpu) / 1e6, 0, 'f', 2);
        }
        probe()->since.clear();
        last = now;
        lastClock = c;
        if (done()) loop.quit();
    });
    tick.start();
    loop.exec();
    probe()->on = false;
    return longest;
}

void BM_batch_export_dialog_vs_core(benchmark::State& state) {
    World& w = world();
    const QString viaDialog = w.dir.filePath("out/dialog");
    const QString viaCore = w.dir.filePath("out/core");
    QDir().mkpath(viaDialog);
    QDir().mkpath(viaCore);
    std::vector<std::int64_t> ids;
    for (const QString& id : w.ids) ids.push_back(id.toLongLong());
    Gap gap;
    Gap coreGap;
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
            gap.keepLonger(longestGap("dialog", [&] { return !dialog.running(); }));
            if (!dialog.progress() || dialog.progress()->status != QLatin1String("completed") ||
                dialog.progress()->completed != kImages)
                qFatal("the dialog's batch did not export every image: %s", qPrintable(dialog.error().value_or("?")));
            firstProgress = std::max(firstProgress, shown.value_or(0));
            polls = std::max(polls, dialog.mostPollsInFlight());
        },
        "core",
        [&] {
            auto batch = w.editor->output().sendExportBatch(ids, viaCore, models::ExportProfile{}.encodeJson());
            coreGap.keepLonger(longestGap("call alone", [&] { return batch.isReady(); }));
            auto job = batch.take();
            if (!job) qFatal("the batch failed: %s", qPrintable(job.error()));
        });
    state.counters["ui_gap_ms"] = gap.wall;
    state.counters["ui_gap_cpu_ms"] = gap.cpu;
    state.counters["ui_gap_waited_ms"] = gap.waited;
    state.counters["core_gap_ms"] = coreGap.wall;
    state.counters["core_gap_cpu_ms"] = coreGap.cpu;
    state.counters["core_gap_waited_ms"] = coreGap.waited;
    state.counters["gap_ratio"] = coreGap.wall > 0 ? gap.wall / coreGap.wall : 0;
    for (const auto& [side, g] : {std::pair{"dialog", &gap}, std::pair{"call alone", &coreGap}}) {
        // What is left of the gap the thread was neither running nor runnable: blocked, or asleep
        // past its timer.
        std::fprintf(stderr,
                     "longest UI gap, %s: %.1f ms (the UI thread on a core %.1f ms, waiting for one %.1f ms, "
                     "blocked %.1f ms)\n",
                     side, g->wall, g->cpu, g->waited, std::max(0.0, g->wall - g->cpu - g->waited));
        for (const QString& r : g->ran) std::fprintf(stderr, "  ran in it: %s\n", qPrintable(r));
        std::fprintf(stderr, "  the UI thread's costliest events, %s:\n", side);
        for (const ProbeApp::Ran& r : probe()->costliest[side])
            std::fprintf(stderr, "    %s: %.2f ms, cpu %.2f ms\n", qPrintable(r.what), double(r.wall) / 1e6, double(r.cpu) / 1e6);
    }
    state.counters["first_progress_ms"] = firstProgress;
    state.counters["polls_in_flight"] = polls;
}

}  // namespace

BENCHMARK(BM_batch_export_dialog_vs_core)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ProbeApp app(argc, argv);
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
