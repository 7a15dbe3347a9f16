// The editor frame's work, side by side with a bound measured in the same run (Qt's offscreen
// platform, the fake core answering with a 1920 x 1280 preview):
// - the viewport painting the preview fitted into 976 x 680 against one smoothly scaled
//   draw of the same preview into the same rectangle on the same background (the least any fitted
//   view does); and the same paint with a crop and a 12 degree turn, against the same peer;
// - the notifications of one drag step (a value, then its picture) through the whole frame (the
//   listeners of those two signals; nothing changed, so nothing is redrawn) against one empty
//   listener.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

#include "core_client/core_lib.hpp"
#include "ratio_report.hpp"
#include "ui_drive.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "support/fake_core.hpp"
#include "ui/develop/develop_support.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/editor_screen.hpp"
#include "ui/develop/viewport.hpp"

namespace {

using corlith::test::ok;
using corlith::test::Wire;

constexpr int kWidth = 1920;
constexpr int kHeight = 1280;
const QSize kViewport(976, 680);

Wire preview() {
    Wire out = ok().u8(1).u32(kWidth).u32(kHeight).i32(kWidth * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) out.u8(std::uint8_t(x)).u8(std::uint8_t(y)).u8(std::uint8_t(x ^ y)).u8(255);
    return out;
}

struct World {
    std::unique_ptr<corlith::test::FakeCore> fake;
    corlith::services::EditorState editor;
    corlith::services::ImportState imports;
    velquin_bench::NoDialogs dialogs;
    corlith::services::ThumbnailCache thumbnails{editor};
    std::unique_ptr<corlith::ui::EditorScreen> screen;
    corlith::ui::DevelopViewport* viewport = nullptr;

    static World& get() {
        static World* w = [] {
            auto* world = new World;
            world->start();
            return world;
        }();
        return *w;
    }

    void start() {
        fake = std::make_unique<corlith::test::FakeCore>(corlith::test::kFakeCoreLibrary);
        // The develop tests' ordinary answers, with a full-size preview.
        corlith::test::develop::defaults(*fake);
        fake->byDefault(corlith::fn::get_preview_rgba, preview());
        screen = std::make_unique<corlith::ui::EditorScreen>(
            corlith::ui::ScreenServices{editor, imports, dialogs, thumbnails});
        screen->resize(1280, 720);
        screen->show();
        auto opened = corlith::test::await(editor.image().openImage("/photos/a.jpg"), 60000);
        if (!opened || editor.image().previewImage().width() != kWidth) qFatal("the preview did not arrive");
        viewport = screen->findChild<corlith::ui::DevelopViewport*>("develop_viewport");
        viewport->setParent(nullptr);  // painted on its own at a fixed size
        viewport->resize(kViewport);
    }
};

void paintPeer(QImage& target, const QImage& preview, const QRectF& box) {
    QPainter p(&target);
    p.fillRect(target.rect(), corlith::ui::toColor(corlith::ui::VornuiTheme().background));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(box, preview);
}

void viewportAgainstPeer(benchmark::State& state) {
    World& w = World::get();
    QImage target(kViewport, QImage::Format_ARGB32_Premultiplied);
    const QImage& preview = w.editor.image().previewImage();
    const QRectF fitted = [&] {
        const double scale = std::min((kViewport.width() - 32.0) / kWidth, (kViewport.height() - 32.0) / kHeight);
        const QSizeF size(kWidth * scale, kHeight * scale);
        return QRectF(QPointF((kViewport.width() - size.width()) / 2, (kViewport.height() - size.height()) / 2), size);
    }();
    velquin_bench::paired(
        state, "viewport",
        [&] {
            w.viewport->render(&target);
            benchmark::DoNotOptimize(target.constBits());
        },
        "draw",
        [&] {
            paintPeer(target, preview, fitted);
            benchmark::DoNotOptimize(target.constBits());
        });
}

void BM_viewport_fitted(benchmark::State& state) {
    World& w = World::get();
    corlith::test::await(w.editor.image().applyCropRotate(1, 1, 0, 0, 0), 60000);
    viewportAgainstPeer(state);
}

void BM_viewport_cropped_turned(benchmark::State& state) {
    World& w = World::get();
    corlith::test::await(w.editor.image().applyCropRotate(0.8, 0.8, 0.1, 0.1, 12), 60000);
    viewportAgainstPeer(state);
    corlith::test::await(w.editor.image().applyCropRotate(1, 1, 0, 0, 0), 60000);
}

void BM_notification(benchmark::State& state) {
    World& w = World::get();
    corlith::services::EditorState lone;
    int heard = 0;
    for (auto* e : {&w.editor, &lone})
        QObject::connect(&e->image(), &corlith::services::ImageState::paramChanged, &lone, [&] { ++heard; });
    constexpr int kNotes = 100;
    const QString id = QStringLiteral("exposure");
    // What one step of a drag tells: its value, then its picture.
    velquin_bench::paired(
        state, "frame",
        [&] {
            for (int i = 0; i < kNotes; ++i) {
                emit w.editor.image().paramChanged(id);
                emit w.editor.image().previewChanged();
            }
        },
        "empty",
        [&] {
            for (int i = 0; i < kNotes; ++i) {
                emit lone.image().paramChanged(id);
                emit lone.image().previewChanged();
            }
        });
    state.counters["frame_us_per_note"] = state.counters["frame_ms"] * 1000 / kNotes;
    benchmark::DoNotOptimize(heard);
}

BENCHMARK(BM_viewport_fitted)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_viewport_cropped_turned)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_notification)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2)->MinTime(0.5)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CORE_LIBRARY_DIR", FAKE_CORE_DIR);
    QApplication app(argc, argv);
    if (auto loaded = corlith::core_client::CoreLib::instance().init(); !loaded)
        qFatal("the fake core did not load: %s", qPrintable(loaded.error()));
    return velquin_bench::run(argc, argv,
                              {
                                  {"viewport paint, fitted / one fitted draw (goal <= 1.2)", "BM_viewport_fitted:ratio", "", 1.2},
                                  {"viewport paint, cropped and turned 12 deg / one fitted draw", "BM_viewport_cropped_turned:ratio", "", 0},
                                  {"a drag step's notifications through the frame / one empty listener", "BM_notification:ratio", "", 0},
                              });
}
