#include "main_window.hpp"

#include <dlfcn.h>

#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include <cstdio>

#include "app/app_entry.h"
#include "window_place.hpp"

namespace corlith::host {

MainWindow::MainWindow(QString dataDir, std::vector<std::string> arguments, QElapsedTimer sinceStart)
    : dataDir_(std::move(dataDir)), arguments_(std::move(arguments)), sinceStart_(sinceStart) {}

bool MainWindow::createWindow(const QString& title, QPoint origin, QSize size) {
    setWindowTitle(title);
    // Where it was closed, else the first start's place, within a screen either way.
    QSettings settings;
    std::optional<QRect> saved;
    if (const QRect frame = settings.value(kFrameKey).toRect(); frame.isValid()) saved = frame;
    maximized_ = saved && settings.value(kMaximizedKey).toBool();
    std::vector<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) areas.push_back(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) areas.push_back(s->availableGeometry());
    const QRect place = windowPlace(saved, QRect(origin, size), areas);
    // move() places the frame, resize() sizes the client area; without a frame (or before the
    // window manager has made one) the two agree, and the first frame corrects for a frame.
    move(place.topLeft());
    resize(place.size());
    outerSize_ = place.size();
    normalFrame_ = place;
    applyTitleBarTheme(this);
    return startUi();
}

bool MainWindow::startUi() {
    view_ = new QWidget(this);
    view_->setObjectName(QStringLiteral("ui_view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    const QString modulePath = dataDir_ + QStringLiteral("/libapp.so");
    void* module = dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
    auto entry = module ? reinterpret_cast<CorlithAppMain>(dlsym(module, CORLITH_APP_MAIN_SYMBOL)) : nullptr;
    if (entry == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "corlith: cannot start the UI module %s: %s\n", QFile::encodeName(modulePath).constData(),
                     why ? why : "no entry point");
        return false;
    }

    std::vector<const char*> argv;
    for (const std::string& a : arguments_) argv.push_back(a.c_str());
    const QByteArray data = QFile::encodeName(dataDir_);
    CorlithAppLaunch launch{static_cast<int>(argv.size()),
                            argv.data(),
                            data.constData(),
                            view_,
                            [](void* self) { static_cast<MainWindow*>(self)->showWindow(); },
                            this};
    return entry(&launch) == 0;
}

void MainWindow::showWindow() {
    if (maximized_) showMaximized();
    else showNormal();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // A window that never showed has no place of its own to keep.
    if (painted_) {
        QSettings settings;
        settings.setValue(kFrameKey, normalFrame_);
        settings.setValue(kMaximizedKey, isMaximized());
    }
    QWidget::closeEvent(e);
}

bool MainWindow::event(QEvent* e) {
    // The frame in the normal state, kept while the window is maximised or full-screen.
    if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && painted_ &&
        !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        normalFrame_ = frameGeometry();
    if (e->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        std::fprintf(stderr, "[startup] first frame painted after %lld ms\n",
                     static_cast<long long>(sinceStart_.elapsed()));
        // A maximised window keeps the size the window system gave it.
        const QSize frame = frameGeometry().size();
        if (!isMaximized() && (frame.width() > width() || frame.height() > height()))
            resize(outerSize_ - (frame - size()));
    }
    return QWidget::event(e);
}

}  // namespace corlith::host
