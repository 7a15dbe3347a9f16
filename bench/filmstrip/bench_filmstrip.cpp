// The filmstrip beside its peers, in one run, against the fake core (the catalog listing, no stored
// thumbnails, so every thumbnail is decoded from its file) and camera-size JPEGs (6000 x 4000):
// - scrolling: the strip moved by one arrow step and painted, against a plain QListView showing
//   the same rows' 64 x 64 pictures through the stock delegate;
// - a cold strip: shown until every visible thumbnail is loaded and painted, against QImageReader
//   with setScaledSize decoding the same files to the same size on as many threads as the cache
//   loads at once (goal: within 1.2 times);
// - loading 200 entries while the strip is scrolled through them: the largest gap of a 1 ms
//   heartbeat timer on the UI thread (goal: no stall over 16 ms, one frame), and the largest
//   processor time the UI thread spent between two heartbeats (the same goal; on a machine with
//   more runnable threads than processors the gap also holds the time the thread waited to run).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>

#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "support/fake_core.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/filmstrip.hpp"

namespace {

using namespace corlith;
namespace fx = velquin::fixtures;
using services::EditorState;
using services::ThumbnailCache;
using ui::Filmstrip;

constexpr int kFiles = 18;  // more than a 1280 px strip shows at once
constexpr int kStripWidth = 1280;

struct World {
    QTemporaryDir dir;
    std::vector<QString> files;
    std::unique_ptr<test::FakeCore> fake;
};

World& world() {
    static World* w = [] {
        auto* out = new World;
        for (int i = 0; i < kFiles; ++i) {
            const QString path = out->dir.filePath(QString("IMG_%1.jpg").arg(4000 + i));
            auto written = fx::write_jpeg(path.toStdString(), fx::photo(6000, 4000, 11 + std::uint32_t(i)), 90);
            if (!written) qFatal("could not write %s: %s", qPrintable(path), written.error().c_str());
            out->files.push_back(path);
        }
        out->fake = test::startFakeCore();
        out->fake->byDefault(fn::get_thumbnail, test::ok().u8(0));
        return out;
    }();
    return *w;
}

// A catalog of `count` entries over the generated files, ids from `firstId`.
void listCatalog(EditorState& editor, int count, int firstId) {
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
        const QString& path = world().files[std::size_t(i % kFiles)];
        if (i > 0) json += ",";
        json += "{\"image_id\":" + std::to_string(firstId + i) + ",\"file_path\":\"" + path.toStdString() +
                "\",\"file_name\":\"" + QFileInfo(path).fileName().toStdString() + "\"}";
    }
    json += "]";
    world().fake->script(fn::search_catalog, test::ok().text(json));
    test::await(editor.catalog().refreshCatalog(), 60000);
    if (int(editor.catalog().catalogEntries().size()) != count) qFatal("the catalog was not listed");
}

bool visibleLoaded(Filmstrip& strip, ThumbnailCache& cache) {
    for (int r = 0; r < strip.model()->rowCount(); ++r) {
        if (strip.thumbRect(r).isEmpty()) continue;
        const auto& row = strip.model()->row(r);
        if (cache.status(row.imageId, row.filePath) != ThumbnailCache::Status::ready) return false;
    }
    return true;
}

void waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 120000) qFatal("the strip did not load in time");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

// A window on screen holding the strip, as the editor's frame does; the strip shows itself when a
// listing arrives.
struct Host {
    QWidget window;
    Filmstrip strip;
    Host(EditorState& editor, ThumbnailCache& cache) : strip(editor, cache, &window) {
        window.resize(kStripWidth, Filmstrip::kHeight);
        strip.setGeometry(0, 0, kStripWidth, Filmstrip::kHeight);
        window.show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

// Scrolling a warm strip against the plain view of the same pictures.
void BM_scroll_paint(benchmark::State& state) {
    EditorState editor;
    ThumbnailCache cache(editor);
    constexpr int kRows = 200;
    listCatalog(editor, kRows, 1);
    Filmstrip strip(editor, cache);
    strip.resize(kStripWidth, Filmstrip::kHeight);
    strip.show();
    // Warm: every row's thumbnail in the cache, as after the user has seen them once.
    QScrollBar* bar = strip.list()->horizontalScrollBar();
    for (int v = 0;; v += 360) {
        bar->setValue(std::min(v, bar->maximum()));
        strip.list()->viewport()->repaint();
        waitFor([&] { return visibleLoaded(strip, cache); });
        if (v >= bar->maximum()) break;
    }
    bar->setValue(0);

    QStandardItemModel rows;
    for (int r = 0; r < kRows; ++r) {
        const auto& row = strip.model()->row(r);
        const QImage thumb = cache.thumbnail(row.imageId, row.filePath);
        auto* item = new QStandardItem;
        item->setData(QPixmap::fromImage(thumb.scaled(64, 64, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                             .copy(0, 0, 64, 64)),
                      Qt::DecorationRole);
        rows.appendRow(item);
    }
    QListView plain;
    plain.setModel(&rows);
    plain.setFlow(QListView::LeftToRight);
    plain.setWrapping(false);
    plain.setUniformItemSizes(true);
    plain.setIconSize(QSize(64, 64));
    plain.setGridSize(QSize(72, 72));
    plain.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.resize(kStripWidth - 2 * 32, 72);
    plain.show();
    QCoreApplication::processEvents();

    auto step = [](QListView* view) {
        QScrollBar* b = view->horizontalScrollBar();
        b->setValue(b->value() + 360 > b->maximum() ? 0 : b->value() + 360);
        view->viewport()->repaint();
    };
    velquin_bench::paired(state, "filmstrip", [&] { step(strip.list()); }, "plain", [&] { step(&plain); });
    state.counters["requests"] = strip.thumbnailRequests();
}

// A cold strip's visible thumbnails against QImageReader's scaled decode of the same files. Each
// iteration lists new ids first (not timed), then times a strip with an empty cache from its
// window's show until every visible thumbnail is painted, and the reader on the same files; the
// two alternate which goes first.
void BM_cold_visible(benchmark::State& state) {
    EditorState editor;
    constexpr int kRows = 200;
    int firstId = 1;
    // The files the strip shows at first.
    std::vector<QString> visible;
    {
        ThumbnailCache cache(editor);
        listCatalog(editor, kRows, firstId);
        Host host(editor, cache);
        for (int r = 0; r < kRows; ++r)
            if (!host.strip.thumbRect(r).isEmpty()) visible.push_back(host.strip.model()->row(r).filePath);
        waitFor([&] { return visibleLoaded(host.strip, cache); });
    }
    state.counters["visible"] = double(visible.size());

    QThreadPool readers;
    readers.setMaxThreadCount(ThumbnailCache::kMaxLoads);
    auto strip = [&] {
        ThumbnailCache cache(editor);
        Host host(editor, cache);
        waitFor([&] { return visibleLoaded(host.strip, cache); });
        host.strip.list()->viewport()->repaint();
    };
    auto reader = [&] {
        std::atomic<int> decoded{0};
        for (const QString& file : visible)
            readers.start([&decoded, file] {
                QImageReader r(file);
                const QSize full = r.size();
                r.setScaledSize(full.scaled(ThumbnailCache::kEdge, ThumbnailCache::kEdge, Qt::KeepAspectRatio));
                if (!r.read().isNull()) ++decoded;
            });
        readers.waitForDone();
        if (decoded != int(visible.size())) qFatal("a file was not decoded");
    };
    using clock = std::chrono::steady_clock;
    double stripS = 0;
    double readerS = 0;
    bool stripFirst = true;
    for (auto _ : state) {
        state.PauseTiming();
        // New ids, so no decode is remembered anywhere.
        firstId += kRows;
        listCatalog(editor, kRows, firstId);
        state.ResumeTiming();
        for (int k = 0; k < 2; ++k) {
            const bool runStrip = (k == 0) == stripFirst;
            const auto t0 = clock::now();
            if (runStrip) strip();
            else reader();
            (runStrip ? stripS : readerS) += std::chrono::duration<double>(clock::now() - t0).count();
        }
        stripFirst = !stripFirst;
    }
    const double n = double(state.iterations());
    state.counters["filmstrip_ms"] = stripS * 1e3 / n;
    state.counters["reader_ms"] = readerS * 1e3 / n;
    state.counters["ratio"] = readerS > 0 ? stripS / readerS : 0.0;
}

// The UI thread's own processor time: between two heartbeats it tells work on the thread from the
// thread waiting for a processor on a busy machine.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// 200 entries loading while the strip is scrolled through them: the UI thread's largest stall.
void BM_load_200_stall(benchmark::State& state) {
    EditorState editor;
    int firstId = 1000000;
    double worst = 0;
    double worstBusy = 0;
    for (auto _ : state) {
        firstId += 200;
        ThumbnailCache cache(editor);
        Host host(editor, cache);
        Filmstrip& strip = host.strip;
        QElapsedTimer beat;
        beat.start();
        qint64 last = 0;
        qint64 gap = 0;
        qint64 lastCpu = threadCpuNs();
        qint64 busy = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = beat.nsecsElapsed();
            gap = std::max(gap, now - last);
            last = now;
            const qint64 cpu = threadCpuNs();
            busy = std::max(busy, cpu - lastCpu);
            lastCpu = cpu;
        });
        heartbeat.start(1);
        QScrollBar* bar = strip.list()->horizontalScrollBar();
        // A page every 50 ms, as a user flicking through the strip, until all 200 were on screen.
        QTimer flick;
        QObject::connect(&flick, &QTimer::timeout, [&] { bar->setValue(std::min(bar->value() + 360, bar->maximum())); });
        last = beat.nsecsElapsed();
        lastCpu = threadCpuNs();
        listCatalog(editor, 200, firstId);
        flick.start(50);
        waitFor([&] { return bar->value() == bar->maximum() && bar->maximum() > 0 && visibleLoaded(strip, cache); });
        heartbeat.stop();
        flick.stop();
        worst = std::max(worst, double(gap) / 1e6);
        worstBusy = std::max(worstBusy, double(busy) / 1e6);
        state.counters["loads"] = cache.loadsStarted();
    }
    state.counters["max_gap_ms"] = worst;
    state.counters["max_busy_ms"] = worstBusy;
}

}  // namespace

BENCHMARK(BM_scroll_paint)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_cold_visible)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_load_200_stall)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::loadKitFonts();
    ui::installAppTheme(app, ui::buildVornuiTheme());
    world();  // loads the fake core
    std::printf("files: %d JPEGs of 6000 x 4000; strip %d px wide\n", kFiles, kStripWidth);
    return velquin_bench::run(argc, argv,
                              {{"scroll step painted: filmstrip / plain list view", "BM_scroll_paint:ratio", "", 0},
                               {"cold visible thumbnails: filmstrip / QImageReader scaled", "BM_cold_visible:ratio", "", 1.2},
                               {"largest UI-thread gap while 200 entries load (ms)", "BM_load_200_stall:max_gap_ms", "", 16},
                               {"largest UI-thread work between two heartbeats (ms)", "BM_load_200_stall:max_busy_ms", "", 16}});
}
