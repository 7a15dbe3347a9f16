// VelquinSplashScreen: the application's home content. It shows its content (the editor screen)
// from the first frame and lays a start-up card over it: the logo, "Velquin", the subtitle, a
// running progress bar and one of seven tips, fading in and growing over 800 ms. The card costs no
// time: it goes 1600 ms after it appeared or when start-up has ended, whichever is later, in one
// step, and never comes back.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

class QTimer;
class QVariantAnimation;

namespace corlith::ui {

class SplashOverlay;

class VelquinSplashScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDisplayMs = 1600;
    static constexpr int kCardAnimationMs = 800;
    static const std::array<QString, 7>& tips();

    explicit VelquinSplashScreen(QWidget* content, int durationMs = kDisplayMs, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The overlay while it shows ("splash_overlay"), else null.
    QWidget* overlay() const;
    bool isShowingSplash() const { return overlay_ != nullptr; }
    int tipIndex() const { return tipIndex_; }
    // Start-up has ended: the card goes as soon as its time is up too.
    void startupFinished();
    // The card's time, running from its first frame (tests run it out).
    QTimer* displayTimer() const { return display_; }

signals:
    void splashHidden();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void hideWhenDone();

    QWidget* content_;
    QPointer<QWidget> overlay_;  // a SplashOverlay
    QTimer* display_;
    int tipIndex_;
    bool appeared_ = false;
    bool timeUp_ = false;
    bool startupDone_ = false;
};

}  // namespace corlith::ui
