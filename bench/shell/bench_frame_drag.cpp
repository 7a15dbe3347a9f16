// A slider drag in the whole editor frame on the real core, side by side in one run with the same
// drag in two other worlds:
// - the frame: the editor screen at 1920 x 1080 in Develop (top bar, left sidebar with the catalog,
//   presets and history, the filmstrip, the viewport and the tone panel) over a catalog of 24
//   photos, a 24-megapixel photo open; each screen follows the signals of what it shows: a move
//   re-syncs the slider's own row (the curve, HSL and grading sections look at its id and pass), a
//   new picture the viewport, the busy state the viewport;
// - before: the same frame as it was while one notification told every screen that something
//   changed: on each notification of the state's parts (a move, the busy state, a new picture)
//   every screen runs its whole sync once, besides what listens to that notification now. The
//   catalog's own signals are left out, since the list's model is rebuilt on them while that
//   notification skipped an unchanged list: the model costs the old frame no more than it did.
//   Everything else (the theme, the widgets, the painting) is the frame's own: this side measures
//   the notifications' share alone, not the older binary's other costs;
// - alone: the viewport and the tone panel in a window of the same size, over the same state;
// each dragging the Exposure slider back and forth, a move every 16 ms for 2 s, the three in turn
// (the order rotated every iteration). The UI thread waits for events between moves, so its CPU
// time is the work the moves and the pictures they bring cost it.
// Counters: "<side>_us_per_move", the UI thread's CPU time over the drag per move; "<side>_move_us",
// the median of the UI thread's CPU time delivering one move (the slider, the state and every
// listener it notifies);
// "<side>_fps", new pictures per second; "ratio" and "move_ratio", frame over alone of the CPU time per
// move and of the move's delivery; "ratio_to_before" and "fps_to_before", the frame over before of
// the CPU time per move and of the pictures per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"
#include "ui_drive.hpp"
#include "services/dialog_service.hpp"
#include "services/catalog_state.hpp"
#include "services/editor_state.hpp"
#include "services/image_state.hpp"
#include "services/presets_state.hpp"
#include "services/import_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/editor_screen.hpp"
#include "ui/shell/top_bar.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;
using velquin_bench::await;
using velquin_bench::NoDialogs;
using velquin_bench::pointer;
using velquin_bench::spinUntil;

namespace {

constexpr int kDragMs = 2000;
constexpr int kMoveMs = 16;
constexpr int kPhotos = 24;

double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The real core with a catalog of photos, the 24-megapixel one open.
struct Session {
    QTemporaryDir dir;
    std::unique_ptr<services::EditorState> editor;
    std::unique_ptr<services::ImportState> imports;
    std::unique_ptr<services::ThumbnailCache> thumbnails;
    NoDialogs dialogs;
    bool ok = false;

    Session() {
        qputenv("XDG_DATA_HOME", dir.filePath("share").toUtf8());
        qputenv("CORE_LIBRARY_DIR", CORE_LIBRARY_DIR);
        if (!core_client::CoreLib::instance().init()) return;
        const QString photos = dir.filePath("photos");
        QDir().mkpath(photos);
        const QString photo = photos + QStringLiteral("/photo_00.jpg");
        if (!fx::write_jpeg(photo.toStdString(), fx::gradient(6000, 4000))) return;
        for (int i = 1; i < kPhotos; ++i)
            if (!fx::write_jpeg(QStringLiteral("%1/photo_%2.jpg").arg(photos).arg(i, 2, 10, QLatin1Char('0')).toStdString(),
                                fx::gradient(900, 600)))
                return;
        editor = std::make_unique<services::EditorState>();
        imports = std::make_unique<services::ImportState>();
        thumbnails = std::make_unique<services::ThumbnailCache>(*editor);
        if (!await(editor->initialize(dir.filePath("catalog.db")))) return;
        if (!await(editor->catalog().importCatalogFolder(photos))) return;
        if (!await(editor->image().openImage(photo))) return;
        spinUntil([&] { return !editor->isProcessing(); });
        ok = true;
    }

    static Session& get() {
        static Session s;
        return s;
    }
};

enum class Side { frame, before, alone };

// Every screen re-synced once on each notification of the state's parts, as when one signal told
// them all that something had changed and each ran its whole sync. One signal per screen reaches its
// whole sync: `imageChanged` the tone panel (every row and section), the viewport, the presets, the
// filmstrip and the catalog model's selection; `historyChanged` the history and the top bar;
// `sortChanged` the catalog's sort button; `initErrorChanged` the frame's banner and strip.
class ResyncAll : public QObject {
public:
    ResyncAll(services::EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
        services::ImageState* image = &editor.image();
        for (auto signal : {&services::ImageState::imageChanged, &services::ImageState::previewChanged,
                            &services::ImageState::paramsChanged, &services::ImageState::cropChanged,
                            &services::ImageState::toolChanged, &services::ImageState::historyChanged,
                            &services::ImageState::masksChanged, &services::ImageState::paletteChanged})
            connect(image, signal, this, &ResyncAll::all);
        connect(image, &services::ImageState::paramChanged, this, &ResyncAll::all);
        connect(&editor.presets(), &services::PresetsState::presetsChanged, this, &ResyncAll::all);
        connect(&editor.catalog(), &services::CatalogState::sortChanged, this, &ResyncAll::all);
        connect(&editor, &services::EditorState::busyChanged, this, &ResyncAll::all);
        connect(&editor, &services::EditorState::initErrorChanged, this, &ResyncAll::all);
    }

private:
    void all() {
        // The screens' own listeners of this notification have run or run next; the re-sync adds
        // what the others did on it.
        if (inside_) return;
        inside_ = true;
        services::ImageState& image = editor_.image();
        emit image.imageChanged();
        emit image.historyChanged();
        emit editor_.catalog().sortChanged();
        emit editor_.initErrorChanged();
        inside_ = false;
    }

    services::EditorState& editor_;
    bool inside_ = false;
};

// The whole frame in Develop (as it is, or re-synced as before), or the viewport and tone panel
// alone, shown at 1920 x 1080.
std::unique_ptr<QWidget> makeWindow(Session& s, Side side) {
    std::unique_ptr<QWidget> window;
    if (side != Side::alone) {
        auto screen = std::make_unique<ui::EditorScreen>(ui::ScreenServices{*s.editor, *s.imports, s.dialogs, *s.thumbnails});
        screen->topBar()->setModule(models::ModuleType::develop);
        if (side == Side::before) new ResyncAll(*s.editor, screen.get());
        window = std::move(screen);
    } else {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        auto* panel = new ui::TonePanel(*s.editor, window.get());
        panel->setFixedWidth(320);
        row->addWidget(new ui::DevelopViewport(*s.editor, window.get()), 1);
        row->addWidget(panel);
    }
    window->resize(1920, 1080);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    spinUntil([&] { return !s.editor->isProcessing(); });
    QCoreApplication::processEvents();
    return window;
}

struct DragFigures {
    double cpuUsPerMove = 0;
    double moveUs = 0;
    double fps = 0;
};

// A drag of the Exposure slider, a move every 16 ms, the UI thread sleeping between events.
DragFigures drag(Session& s, QWidget* window) {
    auto* panel = window->findChild<ui::TonePanel*>();
    ui::VornSlider* slider = panel->row(QStringLiteral("exposure"))->slider();
    const double y = slider->height() / 2.0;
    pointer(slider, QPointF(slider->width() * 0.5, y), true);
    std::vector<double> moveUs;
    int step = 0;
    int frames = 0;
    qint64 key = s.editor->image().previewImage().cacheKey();
    // Pictures are counted as they arrive, so that counting costs the measured thread no wake-ups
    // of its own.
    QObject counter;
    QObject::connect(&s.editor->image(), &services::ImageState::previewChanged, &counter, [&] {
        if (s.editor->image().previewImage().cacheKey() != key) {
            key = s.editor->image().previewImage().cacheKey();
            ++frames;
        }
    });
    QEventLoop loop;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        const double phase = (step++ % 60) / 60.0;
        const double x = slider->width() * (0.2 + 0.6 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase));
        const double t0 = threadCpuUs();
        pointer(slider, QPointF(x, y));
        moveUs.push_back(threadCpuUs() - t0);
    });
    const double cpu0 = threadCpuUs();
    mover.start(kMoveMs);
    QTimer::singleShot(kDragMs, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = threadCpuUs() - cpu0;
    mover.stop();
    QObject::disconnect(&s.editor->image(), nullptr, &counter, nullptr);
    pointer(slider, QPointF(slider->width() * 0.5, y), false, true);
    spinUntil([&] { return !s.editor->isProcessing(); });
    std::sort(moveUs.begin(), moveUs.end());
    DragFigures out;
    out.cpuUsPerMove = moveUs.empty() ? 0 : cpu / double(moveUs.size());
    out.moveUs = moveUs.empty() ? 0 : moveUs[moveUs.size() / 2];
    out.fps = frames * 1000.0 / kDragMs;
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_frame_drag(benchmark::State& state) {
    Session& s = Session::get();
    if (!s.ok) {
        state.SkipWithError("the real core did not load");
        return;
    }
    constexpr Side kSides[] = {Side::frame, Side::before, Side::alone};
    // A drag on each first: the first live render of a photo prepares its reduced copy.
    for (Side side : kSides) {
        auto w = makeWindow(s, side);
        if (!w) {
            state.SkipWithError("the window did not show");
            return;
        }
        drag(s, w.get());
    }
    std::vector<double> cpu[3], move[3], fps[3];
    int first = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int side = (first + k) % 3;
            state.PauseTiming();
            auto w = makeWindow(s, kSides[side]);
            state.ResumeTiming();
            const DragFigures f = drag(s, w.get());
            cpu[side].push_back(f.cpuUsPerMove);
            move[side].push_back(f.moveUs);
            fps[side].push_back(f.fps);
            state.PauseTiming();
            w.reset();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        first = (first + 1) % 3;
    }
    const char* names[] = {"frame", "before", "alone"};
    for (int side = 0; side < 3; ++side) {
        state.counters[std::string(names[side]) + "_us_per_move"] = median(cpu[side]);
        state.counters[std::string(names[side]) + "_move_us"] = median(move[side]);
        state.counters[std::string(names[side]) + "_fps"] = median(fps[side]);
    }
    auto over = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["ratio"] = over(median(cpu[0]), median(cpu[2]));
    state.counters["move_ratio"] = over(median(move[0]), median(move[2]));
    state.counters["ratio_to_before"] = over(median(cpu[0]), median(cpu[1]));
    state.counters["fps_to_before"] = over(median(fps[0]), median(fps[1]));
}

}  // namespace

BENCHMARK(BM_frame_drag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::loadKitFonts();
    ui::installAppTheme(app, ui::buildVornuiTheme());
    const int rc = velquin_bench::run(
        argc, argv,
        {{"drag: UI thread CPU per move, frame / viewport and tone panel alone", "BM_frame_drag/iterations:5/real_time:ratio", "", 0},
         {"drag: UI thread CPU per move in the frame (us)", "BM_frame_drag/iterations:5/real_time:frame_us_per_move", "", 0},
         {"drag: one move delivered, frame / viewport and tone panel alone", "BM_frame_drag/iterations:5/real_time:move_ratio", "", 0},
         {"drag: one move delivered in the frame (us, median)", "BM_frame_drag/iterations:5/real_time:frame_move_us", "", 0},
         {"drag: pictures per second in the frame", "BM_frame_drag/iterations:5/real_time:frame_fps", "", 0},
         {"drag: UI thread CPU per move, frame / frame re-syncing every screen (goal <= 0.5)",
          "BM_frame_drag/iterations:5/real_time:ratio_to_before", "", 0.5},
         {"drag: pictures per second, frame / frame re-syncing every screen", "BM_frame_drag/iterations:5/real_time:fps_to_before", "", 0}});
    if (Session::get().editor) {
        Session::get().thumbnails.reset();
        Session::get().imports.reset();
        Session::get().editor.reset();
    }
    QThreadPool::globalInstance()->waitForDone();
    return rc;
}
