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

    static constexpr int kStripWidth = 20;
    static constexpr int kHandleWidth = 4;

    // Starts at `initialWidth` clamped into the limits.
    VornResizablePanel(QWidget* content, double minWidth, double maxWidth, double initialWidth,
                       HandleSide side = HandleSide::Right, QWidget* parent = nullptr);

    // The object names of the collapse strip and the drag handle, in place of
    // "resizable_panel_toggle" and "resizable_panel_handle".
    void setKeys(const QString& toggleKey, const QString& handleKey);

    double panelWidth() const { return width_; }
    double lastExpandedWidth() const { return lastExpanded_; }
    bool isCollapsed() const { return width_ == 0; }
    double minWidth() const { return minWidth_; }
    double maxWidth() const { return maxWidth_; }
    HandleSide side() const { return side_; }
    QWidget* content() const { return content_; }

    // Collapses to 0, remembering the width; or opens again at the remembered width.
    void toggle();
    // Every width change goes through here: drags and collapses alike.
    void setPanelWidth(double width);

signals:
    void widthChanged(double width);

private:
    QWidget* content_;
    double minWidth_;
    double maxWidth_;
    HandleSide side_;
    double width_;
    double lastExpanded_;
    CollapseStrip* strip_;
    DragHandle* handle_;
};

}  // namespace corlith::ui
