// The develop benches' common rig: the real core with one photo open, a window holding the tone
// panel (and the viewport beside it), and the timed loops they share: a pointer move to new
// pixels, and a 3 s drag's picture rate.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/module_section.hpp"
#include "ui_drive.hpp"

namespace develop_bench {

using clock_type = std::chrono::steady_clock;

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5))];
}

inline double msSince(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct DragResult {
    double fps = 0;      // new pictures per second
    double stallMs = 0;  // the longest the UI thread went without turning its event loop
};

struct RealCoreRig {
    QTemporaryDir dir;
    std::unique_ptr<corlith::services::EditorState> editor;
    std::unique_ptr<QWidget> window;
    corlith::ui::DevelopViewport* viewport = nullptr;
    corlith::ui::TonePanel* panel = nullptr;
    bool ok = false;                               // set once the session has started
    const char* notReady = "the real core did not load";  // why a benchmark is skipped otherwise

    // The core started and `photo` open in it, written as a JPEG of `quality`.
    bool open(const velquin::fixtures::Rgba8& photo, int quality) {
        using velquin_bench::await;
        qputenv("XDG_DATA_HOME", dir.filePath("share").toUtf8());
        qputenv("CORE_LIBRARY_DIR", CORE_LIBRARY_DIR);
        if (!corlith::core_client::CoreLib::instance().init()) return false;
        const QString path = dir.filePath("photo.jpg");
        if (!velquin::fixtures::write_jpeg(path.toStdString(), photo, quality)) return false;
        editor = std::make_unique<corlith::services::EditorState>();
        if (!await(editor->initialize(dir.filePath("catalog.db")))) return false;
        return bool(await(editor->image().openImage(path)));
    }

    // A window of `size` with the tone panel, 320 wide, the viewport filling the rest when
    // `withViewport`; the sections titled in `openSections` opened before it shows.
    bool show(QSize size, bool withViewport, const QStringList& openSections = {}) {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        if (withViewport) viewport = new corlith::ui::DevelopViewport(*editor, window.get());
        panel = new corlith::ui::TonePanel(*editor, window.get());
        panel->setFixedWidth(320);
        if (viewport != nullptr) row->addWidget(viewport, 1);
        row->addWidget(panel);
        for (corlith::ui::VornModuleSection* s : panel->sections())
            if (openSections.contains(s->title())) s->toggle();
        window->resize(size);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // The window and the state gone, and the workers' last results in, before the program ends.
    void close() {
        window.reset();
        editor.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    qint64 previewKey() const { return editor->image().previewImage().cacheKey(); }
    void waitIdle() const {
        velquin_bench::spinUntil([&] { return !editor->isProcessing(); });
    }

    // Pointer moves on `target` to the viewport painting the new picture, one per iteration, at
    // timed(k); pressed at `press` and released at `release`, after five untimed moves to warm(i)
    // (the first live render of a photo prepares its reduced copy). Sets p50_ms and p95_ms.
    void movesToPixels(benchmark::State& state, QWidget* target, QPointF press,
                       const std::function<QPointF(int)>& warm, const std::function<QPointF(int)>& timed,
                       QPointF release) {
        using velquin_bench::pointer;
        using velquin_bench::spinUntil;
        pointer(target, press, true);
        for (int i = 0; i < 5; ++i) {
            const qint64 key = previewKey();
            pointer(target, warm(i));
            spinUntil([&] { return previewKey() != key; });
        }
        std::vector<double> ms;
        int k = 0;
        for (auto _ : state) {
            const qint64 key = previewKey();
            const int paints = viewport->paintCount();
            const auto t0 = clock_type::now();
            pointer(target, timed(k++));
            spinUntil([&] { return previewKey() != key && viewport->paintCount() > paints; });
            ms.push_back(msSince(t0));
        }
        pointer(target, release, false, true);
        waitIdle();
        state.counters["p50_ms"] = percentile(ms, 0.5);
        state.counters["p95_ms"] = percentile(ms, 0.95);
    }

    // A 3 s drag on `target`: pressed at `press`, a move to at(i) every 16 ms, released at
    // `release`, else where the last move went. BENCH_DEVELOP_STALLS set prints each stall of the
    // UI thread.
    DragResult drag(QWidget* target, QPointF press, const std::function<QPointF(int)>& at,
                    std::optional<QPointF> release = std::nullopt) {
        using velquin_bench::pointer;
        pointer(target, press, true);
        QElapsedTimer t;
        t.start();
        int frames = 0;
        qint64 key = previewKey();
        qint64 lastTurn = 0, nextMove = 0;
        int step = 0;
        QPointF last = press;
        DragResult result;
        const bool printStalls = qEnvironmentVariableIsSet("BENCH_DEVELOP_STALLS");
        while (t.elapsed() < 3000) {
            const qint64 now = t.elapsed();
            if (now - lastTurn > 16 && printStalls)
                std::fprintf(stderr, "stall %lld ms at %lld ms (frames %d)\n", now - lastTurn, now, frames);
            result.stallMs = std::max(result.stallMs, double(now - lastTurn));
            lastTurn = now;
            if (now >= nextMove) {
                last = at(step++);
                pointer(target, last);
                nextMove = now + 16;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (previewKey() != key) {
                key = previewKey();
                ++frames;
            }
        }
        pointer(target, release.value_or(last), false, true);
        waitIdle();
        result.fps = frames / 3.0;
        return result;
    }
};

// 0 → 1 → 0 over 60 steps: a pointer going back and forth over a track.
inline double triangle(int step) {
    const double phase = (step % 60) / 60.0;
    return phase < 0.5 ? 2 * phase : 2 - 2 * phase;
}

// One session of a benchmark program, started on first use; ready() gives it, or none (and the
// benchmark skipped) when it could not start.
template <class Session>
struct Shared {
    static Session& get() {
        static Session s;
        return s;
    }
    static Session* ready(benchmark::State& state) {
        Session& s = get();
        if (s.ok) return &s;
        state.SkipWithError(s.notReady);
        return nullptr;
    }
};

}  // namespace develop_bench
