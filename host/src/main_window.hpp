// The host's main window: a top-level window whose whole client area is the UI's view. It is made
// hidden, with its title, position and size in logical pixels (Qt scales them by the screen's
// device-pixel ratio), loads the UI module from the data folder and starts it, and shows itself
// when the UI has built its screens. It opens where it was last closed (its frame and whether it
// was maximised are kept in the program's settings), else at the first start's place, and always
// within a screen's available area.
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace corlith::host {

class MainWindow : public QWidget {
public:
    MainWindow(QString dataDir, std::vector<std::string> arguments, QElapsedTimer sinceStart);

    // Where the settings keep the frame (logical pixels) and the maximised state at closing.
    inline static const QString kFrameKey = QStringLiteral("window/frame");
    inline static const QString kMaximizedKey = QStringLiteral("window/maximized");

    // True when the window exists and the UI module started; false (nothing shown) when the module
    // cannot be loaded or the UI stopped at once. `origin` and `size` are the first start's frame.
    bool createWindow(const QString& title, QPoint origin, QSize size);

    // The window shown in its normal state.
    void showWindow();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool startUi();

    QString dataDir_;
    std::vector<std::string> arguments_;
    QElapsedTimer sinceStart_;
    QSize outerSize_;
    QRect normalFrame_;
    bool maximized_ = false;
    QWidget* view_ = nullptr;
    bool painted_ = false;
};

// Asks the window manager for a dark title bar where it honours the hint (X11); elsewhere nothing.
void applyTitleBarTheme(QWidget* window);

}  // namespace corlith::host
