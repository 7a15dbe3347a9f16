// VornPanelHeader: a 36 px bar on the `panel` colour with a one-pixel bottom line: the title (a
// label, 13 px, semibold, cut with an ellipsis), then the actions in order, then, when the header is closable, a
// close button ("Close").
#pragma once

#include <QWidget>

class QHBoxLayout;

namespace corlith::ui {

class VornIconButton;
class VornLabel;

class VornPanelHeader : public QWidget {
    Q_OBJECT

public:
    explicit VornPanelHeader(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    // Adds an element after the title (and before the close button).
    void addAction(QWidget* action);
    // Shows the close button, which reports closeRequested; none until then.
    void setClosable(bool closable);
    VornIconButton* closeButton() const { return close_; }

    QSize sizeHint() const override;

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
    VornLabel* title_;
    int actions_ = 0;
    VornIconButton* close_ = nullptr;
};

}  // namespace corlith::ui
