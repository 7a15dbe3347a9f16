/*
 * Implements a side panel whose width lives in one place, `width_`, and is changed through
 * `setPanelWidth`. Two child widgets drive it: the strip's click calls `toggle`, and the handle
 * turns pointer travel into a clamped width. `setPanelWidth` then resizes or hides the content,
 * turns the strip's chevron and emits `widthChanged`. The strip and the handle keep no copy of the
 * panel's current width but ask the panel for it.
 */
#include "ui/kit/resizable_panel.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "ui/kit/control_states.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {
constexpr int kStripGlyphSize = 14;
}  // namespace

class CollapseStrip : public QToolButton {
public:
    explicit CollapseStrip(VornResizablePanel* panel) : QToolButton(panel), panel_(panel) {
        new ControlStates(this, 0.0);
        setProperty(VornStyle::kLookProperty, VornStyle::kStripLook);
        setIconSize(QSize(kStripGlyphSize, kStripGlyphSize));
        setFixedWidth(VornResizablePanel::kStripWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, panel, &VornResizablePanel::toggle);
        // Reads the panel's width and side, so the panel must have initialised both before it
        // creates the strip.
        refresh();
    }

    // The chevron points the way a click moves the panel's edge.
    void refresh() {
        setAccessibleName(panel_->isCollapsed() ? QStringLiteral("Expand panel") : QStringLiteral("Collapse panel"));
        const bool towardContent = !panel_->isCollapsed();
        // With the handle on the right, an open panel gives true == true, a left chevron, and a
        // collapsed one true == false, a right chevron. A left handle swaps the two.
        const bool left = (panel_->side() == VornResizablePanel::HandleSide::Right) == towardContent;
        setIcon(glyphIcon(left ? glyph::kChevronLeft : glyph::kChevronRight));
    }

private:
    VornResizablePanel* panel_;
};

// The bar a drag resizes the panel by: each step reports the width the drag started from plus the
// whole movement so far, clamped into the limits.
class DragHandle : public QWidget {
public:
    explicit DragHandle(VornResizablePanel* panel) : QWidget(panel), panel_(panel) {
        setFixedWidth(VornResizablePanel::kHandleWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setCursor(Qt::SplitHCursor);
        setAccessibleName(QStringLiteral("Resize panel"));
    }

    bool hovered() const { return hovered_; }
    bool dragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        const QRgb color = dragging_ ? theme.accent : hovered_ ? theme.borderStrong : vorn::kSubtleLine;
        QPainter(this).fillRect(rect(), toColor(color));
    }
    void enterEvent(QEnterEvent* e) override {
        hovered_ = true;
        update();
        QWidget::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        hovered_ = false;
        update();
        QWidget::leaveEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        // A collapsed panel opens again from the width it had before.
        dragStartWidth_ = panel_->isCollapsed() ? panel_->lastExpandedWidth() : panel_->panelWidth();
        dragDelta_ = 0;
        // Global coordinates, because the handle itself moves as the panel resizes and local ones
        // would shift under the pointer.
        lastX_ = e->globalPosition().x();
        dragging_ = true;
        update();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!dragging_) return;
        const double x = e->globalPosition().x();
        const double dx = x - lastX_;
        lastX_ = x;
        // The sum stays unclamped. With limits 200 to 400 and a start of 300, a pull of 150 shows
        // 400, and moving back 40 still shows 400 (410 clamped), so the edge waits for the pointer
        // to return.
        dragDelta_ += panel_->side() == VornResizablePanel::HandleSide::Right ? dx : -dx;
        panel_->setPanelWidth(std::clamp(dragStartWidth_ + dragDelta_, panel_->minWidth(), panel_->maxWidth()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        endDrag();
    }
    // A handle hidden in mid-drag may never get the release, so hiding ends the drag too.
    void hideEvent(QHideEvent* e) override {
        endDrag();
        QWidget::hideEvent(e);
    }

private:
    void endDrag() {
        if (!dragging_) return;
        dragging_ = false;
        update();
    }

    VornResizablePanel* panel_;
    double dragStartWidth_ = 0;
    double dragDelta_ = 0;
    double lastX_ = 0;
    bool hovered_ = false;
    bool dragging_ = false;
};

// The limits must satisfy minWidth <= maxWidth, as std::clamp requires, and `content` must not be
// null. `lastExpanded_` is initialised from `width_`, so `width_` has to stay declared before it.
VornResizablePanel::VornResizablePanel(QWidget* content, double minWidth, double maxWidth, double initialWidth,
                                       HandleSide side, QWidget* parent)
    : QWidget(parent), content_(content), minWidth_(minWidth), maxWidth_(maxWidth), side_(side),
      width_(std::clamp(initialWidth, minWidth, maxWidth)), lastExpanded_(width_) {
    strip_ = new CollapseStrip(this);
    handle_ = new DragHandle(this);
    setKeys(QStringLiteral("resizable_panel_toggle"), QStringLiteral("resizable_panel_handle"));
    content_->setParent(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (side == HandleSide::Right) {
        row->addWidget(content_);
        row->addWidget(strip_);
        row->addWidget(handle_);
    } else {
        row->addWidget(handle_);
        row->addWidget(strip_);
        row->addWidget(content_);
    }
    // The panel takes its width from the row: content 240 wide plus strip 20 and handle 4 makes
    // 264.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    content_->setFixedWidth(int(std::lround(width_)));
}

void VornResizablePanel::setKeys(const QString& toggleKey, const QString& handleKey) {
    strip_->setObjectName(toggleKey);
    handle_->setObjectName(handleKey);
}

// Does not clamp: the drag passes a width within the limits, while `toggle` passes 0, which may
// lie below the minimum. The signal goes out on each call, even if the width is the same.
void VornResizablePanel::setPanelWidth(double width) {
    width_ = width;
    content_->setFixedWidth(int(std::lround(width)));
    content_->setVisible(width > 0);
    strip_->refresh();
    emit widthChanged(width);
}

void VornResizablePanel::toggle() {
    if (width_ != 0) {
        // Saved before `setPanelWidth` overwrites `width_` with 0; both reopening and a drag from
        // the collapsed state start from it.
        lastExpanded_ = width_;
        setPanelWidth(0);
    } else {
        setPanelWidth(lastExpanded_);
    }
}

}  // namespace corlith::ui
