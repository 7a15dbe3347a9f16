// A card import of 200 JPEG files through the real core library, with the import panel and the
// catalog panel on show and the catalog listed again when it ends (as the program does). A 1 ms
// timer on the UI thread measures the longest gap between its ticks while the import runs; the
// same timer on the idle event loop for as long is the bound it is read against (the machine's own
// scheduling). Each iteration imports into a fresh destination, the two measurements in turn
// swapped. The process's first import, made before them, is reported apart: its gap holds the
// first paints of the running state.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "ui_drive.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/library/catalog_panel.hpp"
#include "ui/library/import_panel.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;

namespace {

constexpr int kFiles = 200;

template <class Done>
double longestGap(Done done);

struct World {
    QTemporaryDir dir;
    std::unique_ptr<services::EditorState> editor;
    std::unique_ptr<services::ThumbnailCache> thumbnails;
    std::unique_ptr<services::ImportState> imports;
    velquin_bench::NoDialogs dialogs;
    double coldGap = 0;  // the first import of the process: first paints of the running state
    std::unique_ptr<ui::CatalogPanel> catalog;
    std::unique_ptr<ui::ImportPanel> panel;
    int runs = 0;
};

World& world() {
    static World* w = [] {
        auto* out = new World;
        qputenv("XDG_DATA_HOME", out->dir.filePath("share").toUtf8());
        qputenv("CORE_LIBRARY_DIR", CORE_LIBRARY_DIR);
        auto loaded = core_client::CoreLib::instance().init();
        if (!loaded) qFatal("no core: %s", qPrintable(loaded.error()));
        QDir().mkpath(out->dir.filePath("card/DCIM"));
        for (int i = 0; i < kFiles; ++i) {
            const QString file = out->dir.filePath(QString("card/DCIM/DSC_%1.jpg").arg(1000 + i));
            auto done = fx::write_jpeg(file.toStdString(), fx::photo(640, 480, std::uint32_t(i)));
            if (!done) qFatal("cannot write %s", done.error().c_str());
        }
        out->editor = std::make_unique<services::EditorState>();
        bool started = false;
        out->editor->initialize(out->dir.filePath("data/catalog.db")).then([&](auto&&) { started = true; });
        while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out->thumbnails = std::make_unique<services::ThumbnailCache>(*out->editor);
        out->imports = std::make_unique<services::ImportState>();
        QObject::connect(out->imports.get(), &services::ImportState::importFinished, out->editor.get(), [e = out->editor.get()] {
            async::detach(e->catalog().refreshCatalog(e->catalog().query()));
            async::detach(e->catalog().refreshGroups());
        });
        out->catalog = std::make_unique<ui::CatalogPanel>(*out->editor, *out->thumbnails);
        out->catalog->resize(280, 900);
        out->catalog->setAttribute(Qt::WA_DontShowOnScreen);
        out->catalog->show();
        out->panel = std::make_unique<ui::ImportPanel>(*out->imports, out->dialogs);
        out->panel->resize(460, 600);
        out->panel->setAttribute(Qt::WA_DontShowOnScreen);
        out->panel->show();
        out->imports->selectFolder(out->dir.filePath("card"));
        // The panels' first paint, which the program does behind its splash long before an import.
        out->catalog->repaint();
        out->panel->repaint();
        QCoreApplication::processEvents();
        // One import before the measured ones (the process's first); its gap is reported on its own.
        QDir().mkpath(out->dir.filePath("library/cold"));
        out->imports->setDestRoot(out->dir.filePath("library/cold"));
        bool finished = false;
        out->imports->runImport().then([&] { finished = true; });
        out->coldGap = longestGap([&] { return finished; });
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

void BM_card_import_ui_gap(benchmark::State& state) {
    World& w = world();
    double importGap = 0;
    double idleGap = 0;
    double importMs = 0;
    bool importFirst = true;
    for (auto _ : state) {
        const QString dest = w.dir.filePath(QString("library/%1").arg(++w.runs));
        QDir().mkpath(dest);
        w.imports->setDestRoot(dest);
        double importOnce = 0;
        double took = 0;
        auto runImport = [&] {
            QElapsedTimer t;
            t.start();
            bool finished = false;
            w.imports->runImport().then([&] { finished = true; });
            importOnce = longestGap([&] { return finished; });
            took = double(t.nsecsElapsed()) / 1e6;
            if (!w.imports->lastSummary() || w.imports->lastSummary()->imported != kFiles)
                qFatal("the import did not copy every file: %s", qPrintable(w.imports->error().value_or("?")));
        };
        double idleOnce = 0;
        auto idle = [&](double ms) {
            QElapsedTimer t;
            t.start();
            idleOnce = longestGap([&] { return double(t.nsecsElapsed()) / 1e6 >= ms; });
        };
        if (importFirst) {
            runImport();
            idle(took);
        } else {
            idle(2000);
            runImport();
        }
        importFirst = !importFirst;
        importGap = std::max(importGap, importOnce);
        idleGap = std::max(idleGap, idleOnce);
        importMs += took;
    }
    state.counters["import_gap_ms"] = importGap;
    state.counters["idle_gap_ms"] = idleGap;
    state.counters["import_ms"] = importMs / double(state.iterations());
    state.counters["ratio"] = idleGap > 0 ? importGap / idleGap : 0;
    state.counters["cold_gap_ms"] = w.coldGap;
}

}  // namespace

BENCHMARK(BM_card_import_ui_gap)->Unit(benchmark::kMillisecond)->Iterations(4);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::loadKitFonts();
    ui::installAppTheme(app, ui::buildVornuiTheme());
    world();
    return velquin_bench::run(argc, argv,
                              {{"card import: longest UI-thread gap (ms, goal 16)", "BM_card_import_ui_gap:import_gap_ms", "", 16},
                               {"the process's first card import: its longest gap (ms, goal 16)", "BM_card_import_ui_gap:cold_gap_ms", "", 16},
                               {"card import: that gap / the idle loop's longest gap", "BM_card_import_ui_gap:ratio", "", 0}});
}
