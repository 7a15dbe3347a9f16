// The transient message: one bar floating at the bottom of the window, on the theme's snack-bar
// colours (the panel colour, a one-pixel border, radius 8, its text a wrapped 12 px label), for 4 s
// unless told otherwise. A new message replaces the one on show. The bar is named "vorn_snack_bar".
#pragma once

#include <QWidget>

#include <optional>

#include "ui/kit/vornui_theme.hpp"

class QTimer;

namespace corlith::ui {

class VornLabel;

class VornSnackBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSideMargin = 15;
    static constexpr int kBottomMargin = 10;
    static constexpr int kPaddingHorizontal = 16;
    static constexpr int kPaddingVertical = 14;

    // Shows `text` over `context`'s window for `durationMs`, on `background` in place of the theme's
    // when given (for example the accent); returns the bar, which deletes itself when its time is up.
    static VornSnackBar* show(QWidget* context, const QString& text, int durationMs = vorn::kSnackBarMs,
                              std::optional<QRgb> background = std::nullopt);
    // The bar on show in `context`'s window, or null.
    static VornSnackBar* current(const QWidget* context);

    QString text() const { return text_; }
    int durationMs() const { return durationMs_; }
    QRgb background() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    VornSnackBar(QWidget* window, const QString& text, int durationMs, std::optional<QRgb> background);
    void place();

    QWidget* window_;
    QString text_;
    VornLabel* label_;
    int durationMs_;
    std::optional<QRgb> background_;
    QTimer* timer_;
};

}  // namespace corlith::ui
