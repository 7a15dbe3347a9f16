// The focus ring of the kit: around a control's box, a soft glow of the accent at 30 % (spread 1,
// blur 6), then a hard ring of the accent (spread 2) over it. It is drawn by a widget of its own
// beside the control, above its siblings, so that it lies outside the control's box without
// growing it (the control keeps its exact size in layouts).
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace corlith::ui {

class FocusRing : public QWidget {
    Q_OBJECT

public:
    // A ring around `target`, whose box has corners of `radius`; it lives beside the target (in the
    // target's parent, following it when it moves to another) and goes with it.
    FocusRing(QWidget* target, double radius);

    void setRingVisible(bool visible);
    bool ringVisible() const { return wanted_; }
    // The ring around this part of the target (in its coordinates) only; none: its whole box.
    void setBox(std::optional<QRect> box);

    // Paints the ring around `box` with `painter`, outside the box only.
    static void paint(QPainter& painter, const QRectF& box, double radius, QRgb color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<QWidget> target_;
    double radius_;
    bool wanted_ = false;
    std::optional<QRect> box_;
};

}  // namespace corlith::ui
