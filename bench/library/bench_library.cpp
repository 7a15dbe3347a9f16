// The catalog panel over 100,000 catalog entries, side by side with a plain QListView showing the
// same rows (the file names, with Qt's own delegate and uniform row sizes), each iteration running both in swapped order:
// - opening: the panel (or the plain view) made over the listing, laid out at the sidebar's size
//   and its first page painted;
// - scrolling: one page further down and that page painted again.
// The catalog is the fake core's answer to the state's listing, read by EditorState as it reads
// the real core's; the thumbnails are the catalog's stored ones (one small JPEG for every entry).
// Also reported: the time from the first page's paint until every thumbnail on it has arrived.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QTreeView>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>

#include <memory>
#include <string>

#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "support/fake_core.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/library/catalog_panel.hpp"

using namespace corlith;

namespace {

constexpr int kEntries = 100000;
const QSize kSidebar(280, 900);

struct World {
    std::unique_ptr<test::FakeCore> fake;
    std::unique_ptr<services::EditorState> editor;
    std::unique_ptr<services::ThumbnailCache> thumbnails;
    QStringList names;
};

World& world() {
    static World w = [] {
        World out;
        out.fake = test::startFakeCore();
        std::string json = "[";
        for (int i = 1; i <= kEntries; ++i) {
            const std::string name = "IMG_" + std::to_string(100000 + i) + ".jpg";
            out.names << QString::fromStdString(name);
            if (i > 1) json += ',';
            json += R"({"image_id":)" + std::to_string(i) + R"(,"file_path":"/photos/2024/)" + name +
                    R"(","file_name":")" + name + R"(","metadata":{"width":6000,"height":4000},"capture_time":)" +
                    std::to_string(1718017507 + i) + "}";
        }
        json += "]";
        out.fake->byDefault(fn::search_catalog, test::ok().text(json));
        out.fake->byDefault(fn::list_groups, test::ok().text("[]"));
        QImage thumb(160, 107, QImage::Format_RGB32);
        thumb.fill(qRgb(90, 120, 160));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        thumb.save(&buffer, "JPG");
        out.fake->byDefault(fn::get_thumbnail, test::ok().u8(1).i32(std::int32_t(jpeg.size())).raw(test::Bytes(jpeg.begin(), jpeg.end())));
        out.editor = std::make_unique<services::EditorState>();
        test::await(out.editor->catalog().refreshCatalog(), 120000);
        if (out.editor->catalog().catalogEntries().size() != std::size_t(kEntries)) qFatal("the listing was not read");
        out.thumbnails = std::make_unique<services::ThumbnailCache>(*out.editor);
        return out;
    }();
    return w;
}

void paint(QWidget* w) {
    static QImage target(kSidebar, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&target);
    w->render(&p);
}

std::unique_ptr<QListView> plainView(QStringListModel& model) {
    auto view = std::make_unique<QListView>();
    view->setModel(&model);
    view->resize(kSidebar);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Its fastest form: one row's size stands for all, so opening measures no row but the first.
    view->setUniformItemSizes(true);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    return view;
}

std::unique_ptr<ui::CatalogPanel> panel() {
    World& w = world();
    auto p = std::make_unique<ui::CatalogPanel>(*w.editor, *w.thumbnails);
    p->resize(kSidebar);
    p->setAttribute(Qt::WA_DontShowOnScreen);
    p->show();
    return p;
}

void BM_open_first_page(benchmark::State& state) {
    World& w = world();
    QStringListModel model(w.names);
    velquin_bench::paired(
        state, "panel",
        [&] {
            auto p = panel();
            paint(p.get());
        },
        "plain",
        [&] {
            auto v = plainView(model);
            paint(v.get());
        });
}

void BM_scroll_page(benchmark::State& state) {
    World& w = world();
    QStringListModel model(w.names);
    auto p = panel();
    auto v = plainView(model);
    QScrollBar* ps = p->listView()->verticalScrollBar();
    QScrollBar* vs = v->verticalScrollBar();
    velquin_bench::paired(
        state, "panel",
        [&] {
            ps->setValue(ps->value() + ps->pageStep());
            paint(p->listView()->viewport());
        },
        "plain",
        [&] {
            vs->setValue(vs->value() + vs->pageStep());
            paint(v->viewport());
        });
    // What painting on screen left for the thumbnail loads is dropped as the page moves on.
    QCoreApplication::processEvents();
}

// The thumbnails of the first page, from its first paint until the last has arrived and been
// painted (report only: its peer is the paint itself).
void BM_first_page_thumbnails(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        w.thumbnails->clear();
        auto p = panel();
        paint(p.get());
        QElapsedTimer t;
        t.start();
        auto visibleReady = [&] {
            QAbstractItemView* list = p->listView();
            for (int r = 0; r < p->model()->rowCount(); ++r) {
                const QModelIndex i = p->model()->index(r, 0);
                if (!list->viewport()->rect().intersects(list->visualRect(i))) {
                    if (r > 0) break;
                    continue;
                }
                if (w.thumbnails->status(i.data(services::CatalogModel::ImageIdRole).toString(),
                                         i.data(services::CatalogModel::FilePathRole).toString()) !=
                    services::ThumbnailCache::Status::ready)
                    return false;
            }
            return true;
        };
        while (!visibleReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        paint(p.get());
        state.counters["after_rows_ms"] = double(t.nsecsElapsed()) / 1e6;
    }
}

}  // namespace

BENCHMARK(BM_open_first_page)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_scroll_page)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_first_page_thumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::loadKitFonts();
    ui::installAppTheme(app, ui::buildVornuiTheme());
    world();
    return velquin_bench::run(argc, argv,
                              {{"open: panel's first page / plain QListView's", "BM_open_first_page:ratio", "", 0},
                               {"open: panel's first page (ms, goal 200)", "BM_open_first_page:panel_ms", "", 200},
                               {"scroll: a page repainted, panel / plain QListView", "BM_scroll_page:ratio", "", 1.5},
                               {"thumbnails of the first page after its rows (ms, goal 100)",
                                "BM_first_page_thumbnails:after_rows_ms", "", 100}});
}
