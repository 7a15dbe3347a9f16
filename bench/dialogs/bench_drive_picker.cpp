// A 1,000-folder Drive listing on screen, side by side with a plain QListView (Qt's own delegate,
// uniform row sizes) showing the same names, each iteration running both in swapped order at the
// picker dialog's size:
// - picker: made, its listing asked for (the fake core answers the JSON a Drive folder browser
//   gives), read, put into its list, and painted;
// - plain, the same work: the same listing asked for and read through the same state call, its
//   names put into a QStringListModel, the view made and painted (the goal's peer);
// - plain, names at hand: the view filled from names already in memory (report only: it leaves
//   out the call and the reading that any listing on screen needs).
// And the moment a user waits for, a listing arriving into an open picker (going into a folder
// and back to "My Drive"), beside an open plain view doing the same: the same listing call, read
// and put into its model with one reset, its rows painted through the window as they reach the
// screen. Each side is made and shown once, before the timing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QStringListModel>

#include <memory>
#include <string>

#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "services/output_state.hpp"
#include "support/fake_core.hpp"
#include "ui/dialogs/drive_folder_picker.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"

using namespace corlith;

namespace {

constexpr int kFolders = 1000;
const QSize kDialog(420, 480);

struct World {
    std::unique_ptr<test::FakeCore> fake;
    std::unique_ptr<services::EditorState> editor;
    QStringList names;
};

World& world() {
    static World w = [] {
        World out;
        out.fake = test::startFakeCore();
        std::string json = "[";
        for (int i = 1; i <= kFolders; ++i) {
            const std::string name = "Trip " + std::to_string(2000 + i);
            out.names << QString::fromStdString(name);
            if (i > 1) json += ',';
            json += R"({"id":"1a2b3c4d5e6f7g8h9i0j)" + std::to_string(i) + R"(","name":")" + name + R"(","parent_id":null})";
        }
        json += "]";
        out.fake->byDefault(fn::drive_list_folders, test::ok().text(json));
        out.editor = std::make_unique<services::EditorState>();
        return out;
    }();
    return w;
}

void paint(QWidget* w) {
    static QImage target(kDialog, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&target);
    w->render(&p);
}

// A picker on the state's Drive calls, dialog-sized and shown off screen; its first listing asked.
std::unique_ptr<ui::DriveFolderPicker> pickerShown() {
    services::OutputState& out = world().editor->output();
    auto picker = std::make_unique<ui::DriveFolderPicker>(
        [&out](std::optional<QString> parent) { return out.sendDriveListFolders(parent); },
        [&out](QString name, std::optional<QString> parent) { return out.sendDriveCreateFolder(name, parent); });
    picker->resize(kDialog);
    picker->setAttribute(Qt::WA_DontShowOnScreen);
    picker->show();
    return picker;
}

void showPicker() {
    const std::unique_ptr<ui::DriveFolderPicker> made = pickerShown();
    ui::DriveFolderPicker& picker = *made;
    while (picker.loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (picker.model()->rowCount() != kFolders) qFatal("the listing was not shown");
    paint(&picker);
}

// The plain view of the names as the picker's list is set up: uniform rows, dialog-sized, shown off
// screen.
void showListOf(QListView& view, QStringListModel& model) {
    view.setModel(&model);
    view.setUniformItemSizes(true);
    view.resize(kDialog);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
}

void showPlain(const QStringList& names) {
    QStringListModel model(names);
    QListView view;
    showListOf(view, model);
    paint(&view);
}

void showPlainFromListing() {
    auto listed = test::await(world().editor->output().sendDriveListFolders(std::nullopt));
    if (!listed) qFatal("the listing failed");
    QStringList names;
    names.reserve(qsizetype(listed->folders.size()));
    for (const models::DriveFolder& f : listed->folders) names << f.name;
    showPlain(names);
}

// Counts the paints a list's rows get through the window's backing store, the way they reach the
// screen.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QAbstractItemView* view) : viewport_(view->viewport()) { viewport_->installEventFilter(this); }
    int paints() const { return paints_; }
    // Runs the event loop until the rows were painted again after the count `since`.
    void awaitPaintAfter(int since) const {
        while (paints_ <= since) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == viewport_ && e->type() == QEvent::Paint) ++paints_;
        return false;
    }

private:
    QWidget* viewport_;
    int paints_ = 0;
};

void BM_listing_into_open_picker(benchmark::State& state) {
    services::OutputState& out = world().editor->output();
    const std::unique_ptr<ui::DriveFolderPicker> made = pickerShown();
    ui::DriveFolderPicker& picker = *made;
    auto* pickerList = picker.findChild<QListView*>(QStringLiteral("drive_folders"));
    PaintWatch pickerPaints(pickerList);
    while (picker.loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    pickerPaints.awaitPaintAfter(0);
    const models::DriveFolder into = picker.model()->folders().front();

    QStringListModel model;
    QListView view;
    showListOf(view, model);
    PaintWatch plainPaints(&view);
    plainPaints.awaitPaintAfter(0);

    // Each side ends when its rows of the new listing have been painted.
    const auto listIntoPicker = [&] {
        const int painted = pickerPaints.paints();
        if (picker.trail().empty()) picker.navigateInto(into);
        else picker.navigateToBreadcrumb(-1);
        while (picker.loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (picker.model()->rowCount() != kFolders) qFatal("the listing was not shown");
        pickerPaints.awaitPaintAfter(painted);
    };
    const auto listIntoPlain = [&] {
        const int painted = plainPaints.paints();
        auto listed = test::await(out.sendDriveListFolders(std::nullopt));
        if (!listed) qFatal("the listing failed");
        QStringList names;
        names.reserve(qsizetype(listed->folders.size()));
        for (const models::DriveFolder& f : listed->folders) names << f.name;
        model.setStringList(names);
        plainPaints.awaitPaintAfter(painted);
    };
    velquin_bench::paired(state, "picker", listIntoPicker, "plain", listIntoPlain);
}

void BM_listing_on_screen(benchmark::State& state) {
    velquin_bench::paired(state, "picker", showPicker, "plain", showPlainFromListing);
}

void BM_listing_vs_names_at_hand(benchmark::State& state) {
    const QStringList& names = world().names;
    velquin_bench::paired(state, "picker", showPicker, "plain", [&] { showPlain(names); });
}

}  // namespace

BENCHMARK(BM_listing_into_open_picker)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_listing_on_screen)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_listing_vs_names_at_hand)->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::loadKitFonts();
    ui::installAppTheme(app, ui::buildVornuiTheme());
    world();
    return velquin_bench::run(
        argc, argv,
        {{"1,000-folder listing into the open picker / open plain QListView", "BM_listing_into_open_picker:ratio", "", 1.5},
         {"1,000-folder listing on screen, picker made for it / plain QListView", "BM_listing_on_screen:ratio", "", 0},
         {"the same: picker / plain QListView of names at hand", "BM_listing_vs_names_at_hand:ratio", "", 0}});
}
