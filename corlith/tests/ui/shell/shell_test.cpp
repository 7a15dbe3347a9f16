// The editor frame and its top bar. Without a core: the frame's looks by pixel probes, the top
// bar's entries, the sidebars' drags, collapses and module switches, the banner and the keys. Then
// the program's own start-up (runAppWithDeps) against the real core library on a temporary
// XDG_DATA_HOME: a damaged catalog and an unwritable data folder show the banner and leave the
// catalog as it was; a good start opens a generated photo through Ctrl+O, shows it turned and
// flipped as committed, moves exposure, undoes, redoes, exports through the menu and the save
// dialog, and closes.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <memory>

#include "app/app_shell.hpp"
#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "support/fake_core.hpp"
#include "support/panel_support.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/resizable_panel.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/tab_bar.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/editor_screen.hpp"
#include "ui/shell/shell_widgets.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/shell/top_bar.hpp"

using namespace corlith;
namespace fx = velquin::fixtures;

namespace {

const ui::VornuiTheme kTheme;

// File dialogs that answer from a script at once and remember what they were asked.
class ScriptedDialogs final : public services::DialogService {
public:
    std::deque<std::optional<QString>> openAnswers, folderAnswers, exportAnswers;
    QStringList suggestedNames;
    int opens = 0, folders = 0;

    services::PathChoice pickOpenImagePath() override {
        ++opens;
        return answer(openAnswers);
    }
    services::PathChoice pickImportDirectory() override {
        ++folders;
        return answer(folderAnswers);
    }
    services::PathChoice pickExportDirectory() override { return answer(folderAnswers); }
    services::PathChoice pickExportPath(const QString& suggestedName) override {
        suggestedNames << suggestedName;
        return answer(exportAnswers);
    }

private:
    static services::PathChoice answer(std::deque<std::optional<QString>>& q) {
        std::optional<QString> a;
        if (!q.empty()) {
            a = q.front();
            q.pop_front();
        }
        return services::PathChoice::ready(std::move(a));
    }
};

// A screen over state objects of its own, without a core.
struct Frame {
    services::EditorState editor;
    services::ImportState imports;
    ScriptedDialogs dialogs;
    services::ThumbnailCache thumbnails{editor};
    std::unique_ptr<ui::EditorScreen> screen;

    Frame() {
        screen = std::make_unique<ui::EditorScreen>(ui::ScreenServices{editor, imports, dialogs, thumbnails});
        screen->resize(1280, 720);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    }
    template <class W = QWidget>
    W* find(const QString& name) const {
        auto* w = screen->findChild<W*>(name);
        if (w == nullptr) qFatal("no %s", qPrintable(name));
        return w;
    }
    QRgb at(const QImage& shot, QWidget* w, QPoint p) const { return shot.pixel(w->mapTo(screen.get(), p)); }
};

// The top bar's entries: key, tooltip (also the accessible name), enabled without and with an
// open image (with no history in either case).
struct Entry {
    const char* key;
    const char* tooltip;
    bool withoutImage;
    bool withImage;
};
const Entry kEntries[] = {
    {"toolbar_import", "Import Folder", true, true},
    {"toolbar_open", "Open Image (Ctrl+O)", true, true},
    {"toolbar_undo", "Undo (Ctrl+Z)", false, false},
    {"toolbar_redo", "Redo (Ctrl+Y)", false, false},
    {"toolbar_close_image", "Close Image", false, true},
    {"toolbar_export", "Export", true, true},
    {"toolbar_publish", "Publish to Google Photos", true, true},
    {"toolbar_rotate_cw", "Rotate 90° CW", false, true},
    {"toolbar_flip_h", "Flip Horizontal (⇄)", false, true},
    {"tool_crop", "Crop / Free Rotate", true, true},
};

void checkEntries(QWidget* root, bool image) {
    for (const Entry& e : kEntries) {
        auto* b = root->findChild<ui::VornIconButton*>(e.key);
        QVERIFY2(b, e.key);
        QCOMPARE(b->toolTip(), QString::fromUtf8(e.tooltip));
        QCOMPARE(b->accessibleName(), QString::fromUtf8(e.tooltip));
        QVERIFY2(b->isEnabled() == (image ? e.withImage : e.withoutImage), e.key);
    }
}

// The names of a tab bar's tabs as assistive technology reads them, each a page tab.
QStringList pageTabNames(QWidget* bar) {
    QStringList names;
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(bar);
    for (int i = 0; tabs != nullptr && i < tabs->childCount(); ++i) {
        QAccessibleInterface* tab = tabs->child(i);
        if (tab->role() == QAccessible::PageTab) names << tab->text(QAccessible::Name);
    }
    return names;
}

// A drag of the handle by dx pixels.
void drag(QWidget* handle, int dx) {
    QPoint at(2, 100);
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    for (int step = 0; step < 4; ++step) {
        at += QPoint(dx / 4, 0);
        QTest::mouseMove(handle, at);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
}

// The control a user (or assistive technology) knows by this name.
template <class W = QAbstractButton>
W* named(QWidget* root, const QString& name) {
    for (W* w : root->findChildren<W*>())
        if (w->accessibleName() == name) return w;
    qFatal("nothing named \"%s\"", qPrintable(name));
}

bool reddish(QRgb c) { return qRed(c) > 150 && qBlue(c) < 100; }
bool bluish(QRgb c) { return qBlue(c) > 150 && qRed(c) < 100; }

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString photo_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The program's start-up in a window of its own, with the scripted dialogs; completes when
    // start-up has ended.
    struct Program {
        std::unique_ptr<QWidget> view = std::make_unique<QWidget>();
        ScriptedDialogs* dialogs = nullptr;
        ui::EditorScreen* screen = nullptr;
        services::EditorState* editor = nullptr;
    };
    static std::unique_ptr<Program> start() {
        auto p = std::make_unique<Program>();
        auto dialogs = std::make_unique<ScriptedDialogs>();
        p->dialogs = dialogs.get();
        p->view->resize(1280, 720);
        p->view->show();
        test::await(app::runAppWithDeps(std::move(dialogs), {}, p->view.get(), {}), 60000);
        p->screen = p->view->findChild<ui::EditorScreen*>();
        p->editor = app::appServices()->editor;
        if (!p->screen) qFatal("no editor screen");
        return p;
    }
    static QString catalogPath() {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/catalog.db";
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ui::installAppTheme(*qApp, ui::buildVornuiTheme());  // the frame's controls are drawn by its style
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());  // the settings of this run only
        test::loadCoreFrom(CORE_LIBRARY_DIR);
        // Left half red, right half blue, 2:1.
        fx::Rgba8 img{600, 300, std::vector<std::uint8_t>(600 * 300 * 4)};
        for (std::uint32_t y = 0; y < img.height; ++y)
            for (std::uint32_t x = 0; x < img.width; ++x) {
                std::uint8_t* px = &img.rgba[(y * img.width + x) * 4];
                const bool left = x < img.width / 2;
                px[0] = left ? 220 : 20;
                px[1] = 30;
                px[2] = left ? 20 : 220;
                px[3] = 255;
            }
        photo_ = path("photos/halves.png");
        QDir().mkpath(path("photos"));
        auto written = fx::write_png(photo_.toStdString(), img);
        QVERIFY2(written, written ? "" : written.error().c_str());
    }

    void cleanupTestCase() {
        QThreadPool::globalInstance()->waitForDone();
        test::settle();
    }

    // --- the frame without a core ---

    // The top bar is 40 px on the surface with its bottom row in the border colour; the active
    // module tab has a 2 px accent underline, the other none; Develop adds the right sidebar.
    void theFrameLooksAsItShould() {
        Frame f;
        auto* bar = f.find("top_bar");
        QCOMPARE(bar->geometry(), QRect(0, 0, 1280, 40));
        auto* modules = f.find<ui::VornTabBar>("module_tabs");
        QCOMPARE(pageTabNames(modules), (QStringList{"Library", "Develop"}));
        QCOMPARE(modules->currentIndex(), 0);
        const QRect library = modules->tabRect(0);
        const QRect develop = modules->tabRect(1);
        QImage shot = f.screen->grab().toImage();
        QCOMPARE(shot.pixel(640, 39), kTheme.border);
        QCOMPARE(shot.pixel(3, 39), kTheme.border);
        QCOMPARE(shot.pixel(3, 20), kTheme.surface);
        const int underline = library.bottom();
        QCOMPARE(f.at(shot, modules, {library.center().x(), underline}), kTheme.accent);
        QCOMPARE(f.at(shot, modules, {library.left() + 2, underline - 1}), kTheme.accent);
        QCOMPARE(f.at(shot, modules, {library.left() + 2, underline - 2}), kTheme.surface);
        QCOMPARE(f.at(shot, modules, {develop.center().x(), underline}), kTheme.surface);
        // The left sidebar: 280 px of surface, then the panel's strip; the viewport on the background.
        auto* left = f.find("left_sidebar");
        QCOMPARE(left->width(), 280);
        QCOMPARE(shot.pixel(4, 120), kTheme.surface);
        QCOMPARE(shot.pixel(290, 400), kTheme.panel);
        const QRgb backdrop = shot.pixel(800, 400) & 0xFFFFFF;  // the empty viewport's checkerboard
        QVERIFY(backdrop == 0x3A3A3A || backdrop == 0x4A4A4A);
        QVERIFY(!f.screen->rightSidebar()->isVisible());
        QVERIFY(!f.screen->filmstrip());
        QVERIFY(!f.screen->findChild<QWidget*>("filmstrip"));

        QSignalSpy moduleChanges(f.screen->topBar(), &ui::TopBarWidget::moduleChanged);
        QTest::mouseClick(modules, Qt::LeftButton, {}, library.center());  // the module already chosen: nothing
        QCOMPARE(moduleChanges.count(), 0);
        QTest::mouseClick(modules, Qt::LeftButton, {}, develop.center());
        QCOMPARE(moduleChanges.count(), 1);
        QCOMPARE(f.screen->module(), models::ModuleType::develop);
        QVERIFY(f.screen->rightSidebar()->isVisible());
        QCOMPARE(f.find<ui::VornLabel>("left_sidebar_module")->text(), QString("Develop"));
        QTRY_COMPARE_WITH_TIMEOUT(f.screen->rightSidebar()->content()->width(), 320, test::kStateTimeoutMs);
        shot = f.screen->grab().toImage();
        QCOMPARE(modules->currentIndex(), 1);
        QCOMPARE(f.at(shot, modules, {develop.center().x(), underline}), kTheme.accent);
        QCOMPARE(f.at(shot, modules, {library.center().x(), underline}), kTheme.surface);
        auto* slider = f.find<ui::VornSlider>("slider_exposure");
        QCOMPARE(slider->accessibleName(), QString("Exposure"));

        // The left tabs: Catalog chosen (raised on the panel colour), then Presets.
        auto* leftTabs = f.find<ui::VornTabBar>("left_tabs");
        QCOMPARE(pageTabNames(leftTabs), (QStringList{"Catalog", "Presets"}));
        const QRect catalog = leftTabs->tabBox(0);
        const QRect presets = leftTabs->tabBox(1);
        QCOMPARE(catalog.width(), presets.width());
        QCOMPARE(leftTabs->currentIndex(), 0);
        QCOMPARE(f.at(shot, leftTabs, {catalog.left() + 4, catalog.center().y()}), kTheme.panel);
        QCOMPARE(f.at(shot, leftTabs, {presets.left() + 4, presets.center().y()}), kTheme.surface);
        QVERIFY(f.find("catalog_panel")->isVisible());
        QTest::mouseClick(leftTabs, Qt::LeftButton, {}, presets.center());
        QCOMPARE(f.screen->leftTab(), 1);
        QVERIFY(f.find("presets_panel")->isVisible());
        QVERIFY(!f.find("catalog_panel")->isVisible());
        QVERIFY(f.find("history_panel")->isVisible());
        QVERIFY(f.find("left_sidebar_import")->isVisible());
        QCOMPARE(f.find("left_sidebar_import")->accessibleName(), QString("Import Folder"));
    }

    void theTopBarEntriesWithoutAnImage() {
        Frame f;
        checkEntries(f.screen.get(), false);
        // Export and crop stay enabled: export does nothing without an image, crop toggles the tool.
        QTest::mouseClick(f.find("toolbar_export"), Qt::LeftButton);
        test::settle();
        QVERIFY(!f.screen->window()->findChild<QWidget*>("vorn_menu"));
        QCOMPARE(f.dialogs.suggestedNames.size(), 0);
        QTest::mouseClick(f.find("tool_crop"), Qt::LeftButton);
        QCOMPARE(f.editor.image().activeTool(), models::EditorTool::crop);
        QTest::mouseClick(f.find("tool_crop"), Qt::LeftButton);
        QCOMPARE(f.editor.image().activeTool(), models::EditorTool::pointer);
    }

    // The top bar's flip and the crop bar's flips show the mirror each makes, the same glyph for
    // the same flip (the font's flip glyphs are named the other way round).
    void theFlipButtonsShowTheMirrorTheyMake() {
        Frame f;
        QTest::mouseClick(f.find("tool_crop"), Qt::LeftButton);
        const auto glyphOf = [&](const char* name) { return f.find<ui::VornIconButton>(name)->glyph(); };
        QCOMPARE(glyphOf("toolbar_flip_h"), ui::glyph::kMirrorLeftRight);
        QCOMPARE(glyphOf("crop_flip_h"), ui::glyph::kMirrorLeftRight);
        QCOMPARE(glyphOf("crop_flip_v"), ui::glyph::kMirrorTopBottom);
        QCOMPARE(ui::glyph::kMirrorLeftRight, ui::glyph::kFlipVertical);
    }

    // Drags beyond the limits stop at 240 and 360; a collapse keeps the remembered width; switching
    // modules leaves the left sidebar collapsed and brings the right one back open at its width.
    void theSidebarsResizeCollapseAndComeBack() {
        Frame f;
        auto* left = f.screen->leftSidebar();
        auto* handle = f.find("resizable_panel_handle");
        drag(handle, 400);
        QCOMPARE(left->panelWidth(), 360.0);
        QCOMPARE(f.find("left_sidebar")->width(), 360);
        drag(handle, -400);
        QCOMPARE(left->panelWidth(), 240.0);
        drag(handle, 60);
        QCOMPARE(f.screen->leftWidth(), 300.0);
        QTest::mouseClick(f.find<QAbstractButton>("resizable_panel_toggle"), Qt::LeftButton);
        QVERIFY(left->isCollapsed());
        QVERIFY(!f.find("left_sidebar")->isVisible());
        QCOMPARE(f.screen->leftWidth(), 300.0);

        f.screen->topBar()->setModule(models::ModuleType::develop);
        auto* right = f.screen->rightSidebar();
        auto* rightHandle = f.find("right_resizable_panel_handle");
        drag(rightHandle, -500);  // the right sidebar widens as its handle moves left
        QCOMPARE(right->panelWidth(), 420.0);
        drag(rightHandle, 40);
        QCOMPARE(f.screen->rightWidth(), 380.0);
        QTest::mouseClick(f.find<QAbstractButton>("right_resizable_panel_toggle"), Qt::LeftButton);
        QVERIFY(right->isCollapsed());
        f.screen->topBar()->setModule(models::ModuleType::library);
        QVERIFY(!right->isVisible());
        f.screen->topBar()->setModule(models::ModuleType::develop);
        QVERIFY(right->isVisible());
        QCOMPARE(right->panelWidth(), 380.0);
        QVERIFY(left->isCollapsed());
        QTest::mouseClick(f.find<QAbstractButton>("resizable_panel_toggle"), Qt::LeftButton);
        QCOMPARE(left->panelWidth(), 300.0);
    }

    // The catalog (or presets) above the history: three parts to two at first; a drag of the
    // divider gives the list more height, and the next screen comes back with that split.
    void theCatalogAndHistorySplitIsKept() {
        QSettings().remove(ui::EditorScreen::kSplitSettingsKey);
        int listHeight = 0;
        {
            Frame f;
            auto* split = f.find<QSplitter>("left_sidebar_split");
            const QList<int> first = split->sizes();
            QCOMPARE(first.size(), 2);
            QVERIFY2(std::abs(first[0] * 2 - first[1] * 3) <= 5, qPrintable(QString("%1:%2").arg(first[0]).arg(first[1])));
            QSplitterHandle* handle = split->handle(1);
            QCOMPARE(handle->accessibleName(), QString("Resize catalog and history"));
            const QPoint from(handle->width() / 2, handle->height() / 2);
            // One move: the handle follows the pointer, so later positions would count from its new place.
            QTest::mousePress(handle, Qt::LeftButton, {}, from);
            QTest::mouseMove(handle, from + QPoint(0, 120));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(0, 120));
            QTRY_COMPARE_WITH_TIMEOUT(split->sizes()[0], first[0] + 120, test::kStateTimeoutMs);
            listHeight = split->sizes()[0];
        }
        Frame f;
        QCOMPARE(f.find<QSplitter>("left_sidebar_split")->sizes()[0], listHeight);
    }

    void theBannerShowsUntilDismissed() {
        Frame f;
        auto* banner = f.find("init_error_banner");
        QVERIFY(!banner->isVisible());
        f.editor.setInitError("Failed to init catalog: disk full");
        QVERIFY(banner->isVisible());
        QCOMPARE(f.find<ui::VornLabel>("init_error_text")->text(),
                 QString("Editor failed to start: Failed to init catalog: disk full"));
        QCOMPARE(banner->y(), 40);
        const QImage shot = f.screen->grab().toImage();
        QCOMPARE(f.at(shot, banner, {2, 2}), ui::EditorScreen::kBannerColor);
        QCOMPARE(f.find("init_error_dismiss")->accessibleName(), QString("DISMISS"));
        QTest::mouseClick(f.find("init_error_dismiss"), Qt::LeftButton);
        QVERIFY(!banner->isVisible());
        QVERIFY(!f.editor.initError());
    }

    // Ctrl+O opens the dialog anywhere in the window; not with Shift or Alt held, nor while a
    // text field takes the keys. A cancelled dialog does nothing.
    void ctrlOOpensTheDialog() {
        Frame f;
        QApplication::setActiveWindow(f.screen.get());
        QVERIFY(QTest::qWaitForWindowActive(f.screen.get()));
        auto* viewport = f.find("develop_viewport");
        viewport->setFocus();
        QTest::keyClick(viewport, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(f.dialogs.opens, 1);
        QTest::keyClick(viewport, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(viewport, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(f.dialogs.opens, 1);
        auto* field = new QLineEdit(f.find("catalog_panel"));
        field->show();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(f.dialogs.opens, 1);
        QTest::mouseClick(f.find("toolbar_open"), Qt::LeftButton);
        QCOMPARE(f.dialogs.opens, 2);
        QVERIFY(!f.editor.image().hasImage());
        // The navigator's import button and the top bar's ask for a folder; cancelled, nothing.
        QTest::mouseClick(f.find("left_sidebar_import"), Qt::LeftButton);
        QTest::mouseClick(f.find("toolbar_import"), Qt::LeftButton);
        QCOMPARE(f.dialogs.folders, 2);
        test::settle();
        QVERIFY(!ui::VornSnackBar::current(f.screen.get()));
    }

    // --- the program's start-up against the real core ---

    // A catalog that is not a database: the banner shows the failure and the file stays as it was.
    void aDamagedCatalogShowsTheBanner() {
        qputenv("XDG_DATA_HOME", path("damaged").toUtf8());
        QDir().mkpath(QFileInfo(catalogPath()).path());
        const QByteArray junk = QByteArray("this is no catalog\n").repeated(300);
        {
            QFile file(catalogPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(junk);
        }
        auto p = start();
        auto* banner = p->screen->findChild<QWidget*>("init_error_banner");
        QVERIFY(banner->isVisibleTo(p->screen));
        const QString text = p->screen->findChild<ui::VornLabel*>("init_error_text")->text();
        QVERIFY2(text.startsWith("Editor failed to start: ") && text.size() > 24, qPrintable(text));
        QVERIFY(p->editor->initError());
        QFile file(catalogPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), junk);
    }

    void anUnwritableDataFolderShowsTheBanner() {
        // A file where the data folder should be: no folder can be made under it.
        QFile blocker(path("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_DATA_HOME", blocker.fileName().toUtf8());
        auto p = start();
        QVERIFY(p->screen->findChild<QWidget*>("init_error_banner")->isVisibleTo(p->screen));
        QVERIFY2(p->editor->initError().value_or("").contains("application-support folder is unavailable"),
                 qPrintable(p->editor->initError().value_or("")));
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }

    // The main road, through the controls' accessible names: open through Ctrl+O, see the photo, edit, undo, redo, turn, flip, export, close.
    void openEditUndoExportClose() {
        qputenv("XDG_DATA_HOME", path("share").toUtf8());
        auto p = start();
        ui::EditorScreen& screen = *p->screen;
        services::EditorState& editor = *p->editor;
        QVERIFY2(!editor.initError(), qPrintable(editor.initError().value_or("")));
        QVERIFY(!screen.findChild<QWidget*>("init_error_banner")->isVisibleTo(&screen));
        QVERIFY(!screen.filmstrip());
        checkEntries(&screen, false);

        QApplication::setActiveWindow(p->view.get());
        QVERIFY(QTest::qWaitForWindowActive(p->view.get()));
        p->dialogs->openAnswers.push_back(photo_);
        QTest::keyClick(named<QWidget>(&screen, "Viewport"), Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().hasImage() && !editor.image().previewImage().isNull() && !editor.isProcessing()), 60000);
        QCOMPARE(p->dialogs->opens, 1);
        checkEntries(&screen, true);
        // The photo registered itself in the catalog: the filmstrip is made, once.
        QTRY_VERIFY_WITH_TIMEOUT((!editor.catalog().catalogEntries().empty()), 60000);
        QVERIFY(screen.filmstrip());
        QCOMPARE(screen.filmstripsMade(), 1);
        QCOMPARE(screen.filmstrip()->objectName(), QString("filmstrip"));

        // Fitted, 2:1, red on the left, blue on the right.
        auto* viewport = named<ui::DevelopViewport>(&screen, "Viewport");
        QRectF box = viewport->drawnRect();
        QVERIFY(std::abs(box.width() / box.height() - 2.0) < 0.02);
        auto probe = [&](double fx, double fy) {
            const QImage shot = viewport->grab().toImage();
            return shot.pixel(int(box.left() + fx * box.width()), int(box.top() + fy * box.height()));
        };
        QVERIFY(reddish(probe(0.25, 0.5)));
        QVERIFY(bluish(probe(0.75, 0.5)));

        // A flip mirrors it; a quarter turn then stands it up (1:2) with the left half on top, the
        // flip kept; a crop to the left half shows that half alone (1:1).
        QTest::mouseClick(named(&screen, "Flip Horizontal (⇄)"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().appliedCrop().flipHorizontal && !editor.isProcessing()), 60000);
        QVERIFY(bluish(probe(0.25, 0.5)));
        QVERIFY(reddish(probe(0.75, 0.5)));
        QTest::mouseClick(named(&screen, "Rotate 90° CW"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().appliedCrop().degrees == 90.0 && !editor.isProcessing()), 60000);
        QVERIFY(editor.image().appliedCrop().flipHorizontal);
        box = viewport->drawnRect();
        QVERIFY(std::abs(box.height() / box.width() - 2.0) < 0.02);
        QVERIFY(reddish(probe(0.5, 0.25)));
        QVERIFY(bluish(probe(0.5, 0.75)));
        QVERIFY(test::await(editor.image().applyCropRotate(1.0, 0.5, 0.0, 0.0, 0.0), 60000));
        box = viewport->drawnRect();
        QVERIFY(std::abs(box.width() / box.height() - 1.0) < 0.02);
        QVERIFY(reddish(probe(0.1, 0.5)) && reddish(probe(0.9, 0.5)));
        QCOMPARE(editor.image().historyEntries().size(), std::size_t(3));
        QVERIFY(named(&screen, "Undo (Ctrl+Z)")->isEnabled());
        for (int i = 0; i < 3; ++i) QTest::mouseClick(named(&screen, "Undo (Ctrl+Z)"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().historyIndex() == -1 && !editor.isProcessing()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().appliedCrop() == models::CropState{}), 60000);
        QVERIFY(reddish(probe(0.25, 0.5)));

        // Exposure in Develop: a drag is one history entry; undo through the bar, redo through Ctrl+Y.
        QVERIFY(test::clickTab(&screen, "Develop"));
        auto* slider = named<ui::VornSlider>(&screen, "Exposure");
        QTRY_VERIFY_WITH_TIMEOUT(slider->isVisible() && slider->isEnabled(), test::kStateTimeoutMs);
        const QRgb before = probe(0.25, 0.5);
        const QPoint middle(slider->width() / 2, slider->height() / 2);
        QTest::mousePress(slider, Qt::LeftButton, {}, middle);
        // A short drag (eight pixels, a step each), so the exported halves keep their colours.
        for (int dx = 2; dx <= 8; dx += 2) QTest::mouseMove(slider, middle + QPoint(dx, 0));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, middle + QPoint(8, 0));
        // The commit replaces the three undone entries.
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().historyEntries().size() == 1 && !editor.isProcessing()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().historyIndex() == 0 && editor.image().previewImage().width() == 600), 60000);
        const double exposure = editor.image().paramValue(u"exposure");
        QVERIFY(exposure > 0);
        QVERIFY(editor.image().historyEntries()[0].label.startsWith(QString("Exposure ")));
        QCOMPARE(slider->value(), exposure);
        QVERIFY(probe(0.25, 0.5) != before);
        QTest::mouseClick(named(&screen, "Undo (Ctrl+Z)"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().historyIndex() == -1 && !editor.isProcessing()), 60000);
        QCOMPARE(slider->value(), 0.0);
        QVERIFY(named(&screen, "Redo (Ctrl+Y)")->isEnabled());
        QTest::keyClick(viewport, Qt::Key_Y, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().historyIndex() == 0 && !editor.isProcessing()), 60000);
        QCOMPARE(slider->value(), editor.image().paramValue(u"exposure"));  // read back from the core, in single precision
        QVERIFY(std::abs(slider->value() - exposure) < 1e-5);
        // The other keys: Ctrl+Z undoes, Ctrl+Shift+Z redoes.
        QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().historyIndex() == -1 && !editor.isProcessing()), 60000);
        QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().historyIndex() == 0 && !editor.isProcessing()), 60000);

        // Export: the menu under the button, PNG, the save dialog suggesting the photo's own name.
        const QString out = path("exports/shot.png");
        QDir().mkpath(path("exports"));
        p->dialogs->exportAnswers.push_back(out);
        auto* exportButton = named(&screen, "Export");
        QTest::mouseClick(exportButton, Qt::LeftButton);
        QWidget* menu = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((menu = p->view->findChild<QWidget*>("vorn_menu")) != nullptr && menu->isVisible()), test::kStateTimeoutMs);
        QWidget* png = nullptr;
        png = named<QWidget>(menu, "PNG");
        QVERIFY(menu->mapTo(p->view.get(), QPoint()).y() >= exportButton->mapTo(p->view.get(), QPoint()).y() + 32);
        QTest::mouseClick(png, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((QFileInfo(out).size() > 0 && !editor.isProcessing()), 60000);
        QCOMPARE(p->dialogs->suggestedNames, QStringList{"halves.png"});
        QTRY_VERIFY_WITH_TIMEOUT((ui::VornSnackBar::current(&screen) != nullptr), test::kStateTimeoutMs);
        QCOMPARE(ui::VornSnackBar::current(&screen)->text(), "Exported to " + out);
        QImageReader reader(out);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage exported = reader.read();
        QCOMPARE(exported.size(), QSize(600, 300));
        QVERIFY(reddish(exported.pixel(150, 150)) && bluish(exported.pixel(450, 150)));

        // Close: the bar's image entries go disabled, the picture goes.
        QTest::mouseClick(named(&screen, "Close Image"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!editor.image().hasImage() && !editor.isProcessing()), 60000);
        QVERIFY(!named(&screen, "Close Image")->isEnabled());
        QVERIFY(!named(&screen, "Rotate 90° CW")->isEnabled());
        // Nothing of the photo is left to edit, and Ctrl+Z reaches nothing: opened again, the
        // photo still has its exposure applied.
        QVERIFY(!named(&screen, "Undo (Ctrl+Z)")->isEnabled());
        QVERIFY(!slider->isEnabled());
        QCOMPARE(slider->value(), 0.0);
        QVERIFY(editor.image().historyEntries().empty());
        QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
        test::await(editor.image().undo(), 60000);
        p->dialogs->openAnswers.push_back(photo_);
        QTest::keyClick(viewport, Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().hasImage() && !editor.isProcessing()), 60000);
        QCOMPARE(editor.image().historyIndex(), 0);
        QVERIFY(std::abs(editor.image().paramValue(u"exposure") - exposure) < 1e-5);
        QVERIFY(slider->isEnabled());
    }

    // Each format of the menu writes a file of that format under the name the save dialog was
    // given; failures to export, to open and successes of a folder import show their messages.
    void exportFormatsMessagesAndImport() {
        auto p = start();
        ui::EditorScreen& screen = *p->screen;
        services::EditorState& editor = *p->editor;
        p->dialogs->openAnswers.push_back(photo_);
        QTest::mouseClick(named(&screen, "Open Image (Ctrl+O)"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().hasImage() && !editor.isProcessing()), 60000);

        auto message = [&] {
            test::until([&] { return ui::VornSnackBar::current(&screen) != nullptr; }, 60000);
            const QString text = ui::VornSnackBar::current(&screen)->text();
            ui::VornSnackBar::current(&screen)->hide();
            return text;
        };
        auto exportAs = [&](const QString& label, const QString& out) {
            // The last menu has faded out.
            test::until([&] { return p->view->findChildren<QWidget*>("vorn_menu_barrier").isEmpty(); });
            p->dialogs->exportAnswers.push_back(out);
            QTest::mouseClick(named(&screen, "Export"), Qt::LeftButton);
            QWidget* menu = nullptr;
            test::until([&] { return (menu = p->view->findChild<QWidget*>("vorn_menu")) != nullptr && menu->isVisible(); });
            QTest::mouseClick(named<QWidget>(menu, label), Qt::LeftButton);
            return message();
        };
        // Each file told by its first bytes (Qt may have no TIFF reader).
        struct Format {
            const char* label;
            const char* value;
            QByteArray magic;
        };
        const Format formats[] = {{"JPEG", "jpg", QByteArray("\xFF\xD8\xFF", 3)},
                                  {"PNG", "png", QByteArray("\x89PNG", 4)},
                                  {"TIFF", "tiff", QByteArray("II*\0", 4)}};
        QDir().mkpath(path("formats"));
        for (const Format& f : formats) {
            const QString out = path(QString("formats/photo.") + f.value);
            QCOMPARE(exportAs(f.label, out), "Exported to " + out);
            QCOMPARE(p->dialogs->suggestedNames.last(), QString("halves.") + f.value);
            QFile file(out);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray head = file.read(4);
            QVERIFY2(head.startsWith(f.magic) || (f.magic.startsWith("II") && head == QByteArray("MM\0*", 4)),
                     head.toHex().constData());
            if (QImageReader reader(out); reader.canRead()) QCOMPARE(reader.size(), QSize(600, 300));
        }
        // A folder that cannot be: the parent is a file.
        QFile blocker(path("export-blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString failed = exportAs("PNG", blocker.fileName() + "/photo.png");
        QVERIFY2(failed.startsWith("Export failed: ") && failed.size() > 15 && failed.count("Export failed: ") == 1, qPrintable(failed));

        QFile notAnImage(path("photos/notes.jpg"));
        QVERIFY(notAnImage.open(QIODevice::WriteOnly));
        notAnImage.write("not a picture");
        notAnImage.close();
        p->dialogs->openAnswers.push_back(notAnImage.fileName());
        QTest::mouseClick(named(&screen, "Open Image (Ctrl+O)"), Qt::LeftButton);
        const QString openFailed = message();
        QVERIFY2(openFailed.startsWith("Failed to open image: ") && openFailed.size() > 22 && openFailed.count("Failed to open image: ") == 1,
                 qPrintable(openFailed));

        const QString folder = path("card");
        QDir().mkpath(folder);
        QVERIFY(fx::write_jpeg((folder + "/c.jpg").toStdString(), fx::gradient(64, 48)).has_value());
        p->dialogs->folderAnswers.push_back(folder);
        QTest::mouseClick(named(&screen, "Import Folder"), Qt::LeftButton);
        QCOMPARE(message(), "Imported from " + folder);
        QVERIFY(std::any_of(editor.catalog().catalogEntries().begin(), editor.catalog().catalogEntries().end(),
                            [](const models::CatalogEntry& e) { return e.fileName == "c.jpg"; }));
    }

    // The module tabs show their focus ring for keyboard focus only; the arrow keys move between
    // them.
    void theFocusRingFollowsTheKeyboard() {
        Frame f;
        QApplication::setActiveWindow(f.screen.get());
        QVERIFY(QTest::qWaitForWindowActive(f.screen.get()));
        auto* modules = f.find<ui::VornTabBar>("module_tabs");
        QTest::mouseClick(modules, Qt::LeftButton, {}, modules->tabRect(0).center());
        QVERIFY(modules->hasFocus());
        QVERIFY(!modules->focusRingVisible());
        QTest::keyClick(modules, Qt::Key_Tab);
        QVERIFY(!modules->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(modules->hasFocus());
        QVERIFY(modules->focusRingVisible());
        QTest::keyClick(modules, Qt::Key_Right);
        QCOMPARE(f.screen->module(), models::ModuleType::develop);
    }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
