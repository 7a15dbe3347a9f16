/*
 * Lays the working screen out as one vertical column and keeps it in step with the editor's state.
 * The constructor adds the bars and the main row in the order they appear, and refresh appends the
 * filmstrip later, which puts it at the bottom. Signals from the editor, the catalog, the top bar
 * and the crop controller lead to refresh, onModuleChanged and refreshCropBars, which read the
 * state again instead of being told what to show. Folder imports and crop commands run as detached
 * coroutines. The sidebars' widths live in members as long as the screen does, while the split
 * inside the left one goes to the settings.
 */
#include "ui/shell/editor_screen.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/resizable_panel.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/tab_bar.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/shell/shell_widgets.hpp"
#include "ui/develop/crop_bars.hpp"
#include "ui/develop/crop_controller.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/library/catalog_panel.hpp"
#include "ui/library/history_panel.hpp"
#include "ui/library/presets_panel.hpp"
#include "ui/shell/filmstrip.hpp"
#include "ui/shell/top_bar.hpp"

namespace corlith::ui {

namespace {

// The line belongs to `parent`, but the caller still has to add it to a layout.
QWidget* divider(QWidget* parent) {
    auto* line = new ThemedBox(QString(), &VornuiTheme::border, {}, parent);
    line->setFixedHeight(1);
    return line;
}

// The handle between the sidebar's panel and the history: the divider line, with a few pixels
// of the surface around it to take the pointer.
class SplitHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // At the handle height of 5 the line falls on y = 5 / 2 = 2, with two pixels of surface above
    // and below. The base class is not called, so the style's own grip is not drawn. The line runs
    // across the width, which suits a vertical splitter.
    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        p.fillRect(rect(), toColor(theme.surface));
        p.fillRect(QRect(0, height() / 2, width(), 1), toColor(theme.border));
    }
};

class SidebarSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    // QSplitter calls this itself when a widget is added, so the override has to be in place
    // before the panels go in; the splitter owns the handle it gets.
    QSplitterHandle* createHandle() override {
        auto* handle = new SplitHandle(orientation(), this);
        handle->setAccessibleName(QStringLiteral("Resize catalog and history"));
        return handle;
    }
};

// A free coroutine that holds the screen through a QPointer, because the screen can be destroyed
// while the dialog or the import is pending. `editor` and `dialogs` are plain references and must
// outlive the whole run.
async::Future<void> runImportFolder(QPointer<EditorScreen> screen, services::EditorState& editor,
                                    services::DialogService& dialogs) {
    auto picked = dialogs.pickImportDirectory();
    const std::optional<QString> folder = co_await std::move(picked);
    // No folder means that nothing was picked, which ends the run without a message. If the screen
    // went away meanwhile, no import is started either.
    if (!folder || !screen) co_return;
    // The import lists the catalog and the stacks again itself.
    auto importing = editor.catalog().importCatalogFolder(*folder);
    auto imported = co_await std::move(importing);
    // Checked a second time, since the screen may also have gone during the import; the error is
    // then dropped with it.
    if (!imported && screen) screen->showMessage(QStringLiteral("Import failed: ") + imported.error());
}

}  // namespace

// cropController_ is made in the initializer list because both the crop controls bar and the
// viewport take it. The starting state is set by calling refreshCropBars and refresh by hand, as
// no signal has announced it.
EditorScreen::EditorScreen(const ScreenServices& services, QWidget* parent)
    : QWidget(parent), services_(services), cropController_(new CropController(this)) {
    setObjectName(QStringLiteral("editor_screen"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    topBar_ = new TopBarWidget(services_.editor, services_.dialogs, this);
    connect(topBar_, &TopBarWidget::moduleChanged, this, &EditorScreen::onModuleChanged);
    column_->addWidget(topBar_);

    banner_ = new ThemedBox(QStringLiteral("init_error_banner"), &VornuiTheme::surface, {}, this);
    banner_->setFixedFill(kBannerColor);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(12, 8, 8, 8);
    bannerText_ = new VornLabel(QString(), vorn::textFont(vorn::font::body), &VornuiTheme::foreground, banner_);
    bannerText_->setObjectName(QStringLiteral("init_error_text"));
    bannerText_->setFixedColor(kBannerText);
    // A long start-up error wraps onto further lines instead of asking for a wider screen.
    bannerText_->setWordWrap(true);
    bannerText_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* dismiss = new VornTextButton(QStringLiteral("DISMISS"), VornTextButton::Look::banner, std::nullopt, banner_);
    dismiss->setObjectName(QStringLiteral("init_error_dismiss"));
    bannerRow->addWidget(bannerText_, 1);
    bannerRow->addWidget(dismiss);
    column_->addWidget(banner_);
    // The button changes the editor's state only; refresh alone shows and hides the banner, when
    // initErrorChanged arrives.
    connect(dismiss, &QAbstractButton::clicked, this, [this] { services_.editor.setInitError(QString()); });

    cropControls_ = new CropControlsBar(*cropController_, this);
    cropControls_->hide();
    column_->addWidget(cropControls_);

    auto* mainRow = new QHBoxLayout();
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    leftPanel_ = new VornResizablePanel(buildLeftSidebar(), kLeftMin, kLeftMax, leftWidth_,
                                        VornResizablePanel::HandleSide::Right, this);
    // A width of 0 is not stored, so collapsing does not overwrite the last open width: after 300
    // and then 0, leftWidth_ is still 300.
    connect(leftPanel_, &VornResizablePanel::widthChanged, this, [this](double w) {
        if (w > 0) leftWidth_ = w;
    });
    rightPanel_ = new VornResizablePanel(makeTonePanel(), kRightMin, kRightMax, rightWidth_,
                                         VornResizablePanel::HandleSide::Left, this);
    rightPanel_->setKeys(QStringLiteral("right_resizable_panel_toggle"), QStringLiteral("right_resizable_panel_handle"));
    // onModuleChanged reads this width back to reopen a collapsed panel.
    connect(rightPanel_, &VornResizablePanel::widthChanged, this, [this](double w) {
        if (w > 0) rightWidth_ = w;
    });
    rightPanel_->hide();  // Develop only
    mainRow->addWidget(leftPanel_);
    // Only the viewport has a stretch factor in this row, so it takes the width that the sidebars
    // leave and grows when one collapses or hides.
    mainRow->addWidget(makeViewport(), 1);
    mainRow->addWidget(rightPanel_);
    column_->addLayout(mainRow, 1);
    cropConfirm_ = new CropConfirmBar(this);
    cropConfirm_->hide();
    column_->addWidget(cropConfirm_);
    connect(cropConfirm_, &CropConfirmBar::applyRequested, this, &EditorScreen::applyCrop);
    connect(cropConfirm_, &CropConfirmBar::cancelRequested, this, &EditorScreen::cancelCrop);
    connect(cropController_, &CropController::activeChanged, this, &EditorScreen::refreshCropBars);
    // Has to come after the main row is built, since refreshCropBars may hand the focus to
    // viewport_.
    refreshCropBars();

    connect(&services_.editor, &services::EditorState::initErrorChanged, this, &EditorScreen::refresh);
    connect(&services_.editor.catalog(), &services::CatalogState::catalogChanged, this, &EditorScreen::refresh);
    refresh();
}

// Sets moduleName_, leftTabs_ and leftPages_, which onModuleChanged and setLeftTab use without a
// null check. The box comes back without a parent, for the resizable panel to take.
QWidget* EditorScreen::buildLeftSidebar() {
    auto* content = new ThemedBox(QStringLiteral("left_sidebar"), &VornuiTheme::surface, {}, nullptr);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The navigator: the module's name and the import button.
    auto* navigator = new QWidget(content);
    navigator->setObjectName(QStringLiteral("left_sidebar_navigator"));
    navigator->setFixedHeight(kNavigatorHeight);
    auto* navRow = new QHBoxLayout(navigator);
    navRow->setContentsMargins(12, 0, 8, 0);
    navRow->setSpacing(8);
    auto* folder = new QLabel(navigator);
    folder->setFixedSize(16, 16);
    folder->setAlignment(Qt::AlignCenter);
    // The pixel ratio makes the glyph render in device pixels: 14 by 14 becomes 28 by 28 at a
    // ratio of 2.
    folder->setPixmap(glyphIcon(glyph::kFolder, VornuiTheme::of(navigator).mutedForeground)
                          .pixmap(QSize(14, 14), navigator->devicePixelRatioF()));
    navRow->addWidget(folder);
    moduleName_ = new VornLabel(QStringLiteral("Library"), vorn::textFont(vorn::font::bodyStrong), &VornuiTheme::foreground, navigator);
    moduleName_->setObjectName(QStringLiteral("left_sidebar_module"));
    // With an ignored width the label's text does not count towards the sidebar's minimum width;
    // the label just fills what the row leaves.
    moduleName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    navRow->addWidget(moduleName_, 1);
    auto* import = new VornIconButton(glyph::kPlus, QStringLiteral("Import Folder"), navigator);
    import->setObjectName(QStringLiteral("left_sidebar_import"));
    import->setGlyphSize(14);
    import->setInsets(QMargins());
    import->setMinimumBoxSize(QSize(24, 24));
    connect(import, &QAbstractButton::clicked, this, &EditorScreen::importFolder);
    navRow->addWidget(import);
    column->addWidget(navigator);
    column->addWidget(divider(content));

    auto* tabs = new QWidget(content);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(8, 6, 8, 6);
    leftTabs_ = new VornTabBar(VornTabBar::Look::raised, tabs);
    leftTabs_->setObjectName(QStringLiteral("left_tabs"));
    leftTabs_->setAccessibleName(QStringLiteral("Left sidebar"));
    leftTabs_->addGlyphTab(glyph::kFolder, QStringLiteral("Catalog"));
    leftTabs_->addGlyphTab(glyph::kSparkles, QStringLiteral("Presets"));
    // Connected after the tabs are in, because QTabBar emits currentChanged when it gets its first
    // tab and leftPages_ does not exist yet at this point.
    connect(leftTabs_, &QTabBar::currentChanged, this, &EditorScreen::setLeftTab);
    tabRow->addWidget(leftTabs_);
    column->addWidget(tabs);
    column->addWidget(divider(content));

    // The panel above the history, three parts to two at first; the user's split is kept in the
    // settings and comes back at the next start.
    auto* split = new SidebarSplitter(Qt::Vertical, content);
    split->setObjectName(QStringLiteral("left_sidebar_split"));
    split->setChildrenCollapsible(false);
    split->setHandleWidth(kSplitHandleWidth);
    leftPages_ = new QStackedWidget(split);
    // The pages must be added in the order of the tabs, as setLeftTab uses one index for both: 0
    // for the catalog, 1 for the presets.
    leftPages_->addWidget(makeCatalogPanel());
    leftPages_->addWidget(makePresetsPanel());
    split->addWidget(leftPages_);
    split->addWidget(makeHistoryPanel());
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // QSplitter shares out the room it really has by the weight of these sizes, so 3000 and 2000
    // give about 300 and 200 in 500 pixels. The stretch factors above keep that ratio in later
    // resizes.
    split->setSizes({3 * kSplitShare, 2 * kSplitShare});
    // Restored after both panels are added and the first sizes set, so that a saved split wins
    // over them. With nothing saved, three to two stays.
    if (const QByteArray saved = QSettings().value(kSplitSettingsKey).toByteArray(); !saved.isEmpty())
        split->restoreState(saved);
    // splitterMoved tells of a moved handle and not of a resized window, so resizing alone does
    // not write to the settings.
    connect(split, &QSplitter::splitterMoved, split,
            [split] { QSettings().setValue(kSplitSettingsKey, split->saveState()); });
    column->addWidget(split, 1);
    return content;
}

// Hands the viewport the same crop controller that drives the two bars, and keeps it in viewport_
// for the crop and focus calls.
QWidget* EditorScreen::makeViewport() {
    viewport_ = new DevelopViewport(services_.editor, this, cropController_);
    return viewport_;
}

QWidget* EditorScreen::makeTonePanel() { return new TonePanel(services_.editor); }

QWidget* EditorScreen::makeCatalogPanel() {
    auto* panel = new CatalogPanel(services_.editor, services_.thumbnails);
    panel->setImportServices(&services_.imports, &services_.dialogs);
    return panel;
}

QWidget* EditorScreen::makePresetsPanel() { return new PresetsPanel(services_.editor); }

QWidget* EditorScreen::makeHistoryPanel() { return new HistoryPanel(services_.editor); }

QWidget* EditorScreen::makeFilmstrip() { return new Filmstrip(services_.editor, services_.thumbnails, this); }

// Called from outside and by the tab bar's own signal. leftTab_ is stored first, so the
// currentChanged that setCurrentIndex emits comes back here with an equal tab and returns at once.
// The index is not checked against the number of tabs, so callers pass 0 or 1.
void EditorScreen::setLeftTab(int tab) {
    if (tab == leftTab_) return;
    leftTab_ = tab;
    leftTabs_->setCurrentIndex(tab);
    leftPages_->setCurrentIndex(tab);
}

void EditorScreen::onModuleChanged(models::ModuleType module) {
    module_ = module;
    const bool develop = module == models::ModuleType::develop;
    moduleName_->setText(develop ? QStringLiteral("Develop") : QStringLiteral("Library"));
    // The right sidebar comes back open at the last width it had open; the left one keeps its state.
    if (develop && rightPanel_->isCollapsed()) rightPanel_->setPanelWidth(rightWidth_);
    // Shown after the width is set, so a collapsed panel appears at its last open width straight
    // away.
    rightPanel_->setVisible(develop);
}

// Nobody waits for the detached run; a failure reaches the user through showMessage. `this` turns
// into the QPointer that the coroutine checks.
void EditorScreen::importFolder() { async::detach(runImportFolder(this, services_.editor, services_.dialogs)); }

// The viewport's own apply and cancel, which Enter and Escape run too.
void EditorScreen::applyCrop() { async::detach(viewport_->applyCrop()); }

void EditorScreen::cancelCrop() { viewport_->cancelCrop(); }

// The bars show while crop mode is on: the crop tool chosen with a photo open (the viewport enters
// and leaves it).
void EditorScreen::refreshCropBars() {
    // With no focus inside the screen, focusWidget() is null, neither ancestor test holds and the
    // focus is left alone.
    const bool shown = cropController_->isActive();
    // The focus on a bar that goes moves to the picture, not on to whatever follows in the window.
    if (!shown && (cropControls_->isAncestorOf(focusWidget()) || cropConfirm_->isAncestorOf(focusWidget())))
        viewport_->setFocus(Qt::OtherFocusReason);
    // isVisibleTo(this) answers for the bar's own state even while the window itself is not on
    // show, when isVisible() would be false either way.
    if (cropControls_->isVisibleTo(this) != shown) cropControls_->setVisible(shown);
    if (cropConfirm_->isVisibleTo(this) != shown) cropConfirm_->setVisible(shown);
}

void EditorScreen::showMessage(const QString& text, int durationMs, std::optional<QRgb> background) {
    VornSnackBar::show(this, text, durationMs, background);
}

// Runs on both signals and at the end of the constructor, so it must be harmless to repeat:
// widgets are changed only where they differ from the state.
void EditorScreen::refresh() {
    const auto& error = services_.editor.initError();
    if (banner_->isVisibleTo(this) != error.has_value()) banner_->setVisible(error.has_value());
    if (error) {
        const QString text = QStringLiteral("Editor failed to start: ") + *error;
        if (bannerText_->text() != text) bannerText_->setText(text);
    }
    const bool entries = !services_.editor.catalog().catalogEntries().empty();
    // Made once and then kept; a catalog that empties later only hides it, so filmstripsMade_ does
    // not go past 1.
    if (entries && filmstrip_ == nullptr) {
        filmstrip_ = makeFilmstrip();
        ++filmstripsMade_;
        column_->addWidget(filmstrip_);
    }
    // A search that matches nothing keeps the strip in its place.
    const bool strip = entries || !services_.editor.catalog().query().isEmpty();
    // Filmstrip::sync applies the same condition to itself, so a change to one must be made in the
    // other, or the two would switch the strip against each other.
    if (filmstrip_ != nullptr && filmstrip_->isVisibleTo(this) != strip) filmstrip_->setVisible(strip);
}

}  // namespace corlith::ui
