// EditorScreen: the application's one working screen. For now its frame: the top bar strip, the
// start-up error banner, and the main row of left sidebar and viewport on the theme's colours; the
// panels that fill them are built elsewhere.
#pragma once

#include <QWidget>

class QLabel;

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class EditorScreen : public QWidget {
public:
    static constexpr int kTopBarHeight = 40;
    static constexpr int kLeftSidebarWidth = 280;
    static constexpr QRgb kBannerColor = 0xFF5C1A1A;

    explicit EditorScreen(services::EditorState& editor, QWidget* parent = nullptr);

private:
    // The banner listens to EditorState: shown with the error text while there is one.
    void refreshBanner();

    services::EditorState& editor_;
    QWidget* banner_;
    QLabel* bannerText_;
};

}  // namespace corlith::ui
