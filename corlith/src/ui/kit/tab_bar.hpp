// VornTabBar: a QTabBar in one of the kit's two looks, drawn by VornStyle. Underlined (the top
// bar's modules): each tab its text in 12 px with 16 px on either side, as tall as the bar given.
// Raised (the left sidebar's): the tabs share the width, 28 px tall, an optional glyph (13 px)
// before the text (11 px). The pointer is the hand; the ring shows around the current tab for
// keyboard focus only, and the arrow keys move between the tabs.
#pragma once

#include <QTabBar>

#include <optional>

namespace corlith::ui {

class ControlStates;

class VornTabBar : public QTabBar {
    Q_OBJECT

public:
    enum class Look { underline, raised };
    static constexpr int kRaisedHeight = 28;

    explicit VornTabBar(Look look, QWidget* parent = nullptr);

    Look look() const { return look_; }
    int addGlyphTab(std::optional<char32_t> glyph, const QString& text);
    // The underlined tabs' height.
    void setTabHeight(int height);
    bool focusRingVisible() const;
    // Where the tab's box lies: its rectangle, less the gap between raised tabs.
    QRect tabBox(int index) const;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void tabLayoutChange() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRing();

    Look look_;
    int tabHeight_ = kRaisedHeight;
    ControlStates* states_;
};

}  // namespace corlith::ui
