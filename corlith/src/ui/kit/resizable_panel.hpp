// VornResizablePanel: a sidebar whose width the user drags within its limits and which one click
// collapses to nothing. A row of: the content, exactly the panel's width wide (hidden at 0); the
// 20 px collapse strip ("resizable_panel_toggle" unless named otherwise); the 4 px drag handle
// ("resizable_panel_handle"). A panel on the window's right side has them on its inner edge, in the
// mirrored order, and widens as the handle moves left. Every width change is reported.
#pragma once

#include <QWidget>

namespace corlith::ui {

class CollapseStrip;
class DragHandle;

class VornResizablePanel : public QWidget {
    Q_OBJECT

public:
    enum class HandleSide { Right, Left };
    struct Options {
        double minWidth = 240;
        double maxWidth = 360;
        double initialWidth = 280;
        QString toggleKey;  // the collapse strip's object name; "resizable_panel_toggle" when empty
        QString handleKey;  // the drag handle's; "resizable_panel_handle" when empty
        HandleSide side = HandleSide::Right;
    };

    static constexpr int kStripWidth = 20;
    static constexpr int kHandleWidth = 4;

    VornResizablePanel(QWidget* content, const Options& options, QWidget* parent = nullptr);

    double panelWidth() const { return width_; }
    double lastExpandedWidth() const { return lastExpanded_; }
    bool isCollapsed() const { return width_ == 0; }
    double minWidth() const { return options_.minWidth; }
    double maxWidth() const { return options_.maxWidth; }
    HandleSide side() const { return options_.side; }
    QWidget* content() const { return content_; }

    // Collapses to 0, remembering the width; or opens again at the remembered width.
    void toggle();
    // Every width change goes through here: drags and collapses alike.
    void setPanelWidth(double width);

signals:
    void widthChanged(double width);

private:
    QWidget* content_;
    Options options_;
    double width_;
    double lastExpanded_;
    CollapseStrip* strip_;
    DragHandle* handle_;
};

}  // namespace corlith::ui
