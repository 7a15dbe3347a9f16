// The host's main window: a top-level window whose whole client area is the UI's view. It is made
// hidden, with its title, position and size in logical pixels (Qt scales them by the screen's
// device-pixel ratio), loads the UI module from the data folder and starts it, and shows itself
// when the UI has built its screens.
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace corlith::host {

class MainWindow : public QWidget {
public:
    MainWindow(QString dataDir, std::vector<std::string> arguments, QElapsedTimer sinceStart);

    // True when the window exists and the UI module started; false (nothing shown) when the module
    // cannot be loaded or the UI stopped at once.
    bool createWindow(const QString& title, QPoint origin, QSize size);

    // The window shown in its normal state.
    void showWindow();

protected:
    bool event(QEvent* e) override;

private:
    bool startUi();

    QString dataDir_;
    std::vector<std::string> arguments_;
    QElapsedTimer sinceStart_;
    QSize outerSize_;
    QWidget* view_ = nullptr;
    bool painted_ = false;
};

// Asks the window manager for a dark title bar where it honours the hint (X11); elsewhere nothing.
void applyTitleBarTheme(QWidget* window);

}  // namespace corlith::host
