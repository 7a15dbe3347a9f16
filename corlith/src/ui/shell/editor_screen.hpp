// EditorScreen: the application's one working screen. Top to bottom: the top bar; the start-up
// error banner; the main row of the left sidebar (resizable 240-360 px and collapsible: the
// navigator, the Catalog/Presets tabs over their panel, the history below it past a splitter that
// keeps its place across starts), the viewport, and in
// Develop the right sidebar (280-420 px) at its last width; the filmstrip, made once the catalog
// has entries. Transient messages show in one snack bar at the bottom of the window. While the
// crop tool is on with an image open, the crop controls sit between the top bar and the main row
// and Cancel and Apply below it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "models/ui_records.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/screen_services.hpp"

class QStackedWidget;
class QVBoxLayout;

namespace corlith::ui {

class CropConfirmBar;
class CropController;
class CropControlsBar;
class DevelopViewport;
class FlatTextButton;
class VornLabel;
class VornTabBar;
class ThemedBox;
class TopBarWidget;
class VornResizablePanel;

class EditorScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTopBarHeight = 40;
    static constexpr int kNavigatorHeight = 40;
    // The split between the left sidebar's panel and the history: its handle, and where the
    // user's split is kept in the program's settings.
    static constexpr int kSplitHandleWidth = 5;
    static constexpr int kSplitShare = 1000;  // the first split's sizes are in these shares, 3 to 2
    inline static const QString kSplitSettingsKey = QStringLiteral("editor/leftSidebarSplit");
    static constexpr double kLeftMin = 240, kLeftMax = 360, kLeftStart = 280;
    static constexpr double kRightMin = 280, kRightMax = 420, kRightStart = 320;
    static constexpr QRgb kBannerColor = vorn::color::bannerFill;
    static constexpr QRgb kBannerText = vorn::color::white;

    explicit EditorScreen(const ScreenServices& services, QWidget* parent = nullptr);

    models::ModuleType module() const { return module_; }
    int leftTab() const { return leftTab_; }
    // The last non-zero widths the sidebars reported.
    double leftWidth() const { return leftWidth_; }
    double rightWidth() const { return rightWidth_; }
    TopBarWidget* topBar() const { return topBar_; }
    VornResizablePanel* leftSidebar() const { return leftPanel_; }
    VornResizablePanel* rightSidebar() const { return rightPanel_; }
    // The filmstrip, once made; null before.
    QWidget* filmstrip() const { return filmstrip_; }
    int filmstripsMade() const { return filmstripsMade_; }
    // Crop mode's state for the screen's lifetime, and its two bars.
    CropController& cropController() const { return *cropController_; }
    CropControlsBar* cropControlsBar() const { return cropControls_; }
    CropConfirmBar* cropConfirmBar() const { return cropConfirm_; }

    // Sends the crop, angle and flips of crop mode as one command (one at a time); once applied,
    // crop mode ends and the pointer tool is back, else "Crop failed: " and the error show and
    // crop mode stays.
    void applyCrop();
    // Leaves crop mode without sending anything.
    void cancelCrop();

    // The window's one transient message, at the bottom (4 s unless told otherwise).
    void showMessage(const QString& text, int durationMs = vorn::kSnackBarMs, std::optional<QRgb> background = {});

    void setLeftTab(int tab);

private:
    // The places where the panels of the other screens go; each makes its panel once.
    QWidget* makeViewport();
    QWidget* makeTonePanel();
    QWidget* makeCatalogPanel();
    QWidget* makePresetsPanel();
    QWidget* makeHistoryPanel();
    QWidget* makeFilmstrip();

    QWidget* buildLeftSidebar();
    void onModuleChanged(models::ModuleType module);
    void importFolder();
    void refresh();
    void refreshCropBars();

    ScreenServices services_;
    models::ModuleType module_ = models::ModuleType::library;
    int leftTab_ = 0;
    double leftWidth_ = kLeftStart;
    double rightWidth_ = kRightStart;

    TopBarWidget* topBar_;
    ThemedBox* banner_;
    VornLabel* bannerText_;
    VornResizablePanel* leftPanel_ = nullptr;
    VornResizablePanel* rightPanel_ = nullptr;
    VornLabel* moduleName_ = nullptr;
    VornTabBar* leftTabs_ = nullptr;
    QStackedWidget* leftPages_ = nullptr;
    QVBoxLayout* column_;
    QWidget* filmstrip_ = nullptr;
    int filmstripsMade_ = 0;
    CropController* cropController_;
    CropControlsBar* cropControls_ = nullptr;
    CropConfirmBar* cropConfirm_ = nullptr;
    DevelopViewport* viewport_ = nullptr;
};

}  // namespace corlith::ui
