/*
 * Sets up a QTabBar for one of two looks and leaves the painting to VornStyle, which reads the
 * look from a dynamic property. The code here supplies the sizes and keeps the focus ring on the
 * current tab: placeRing() hands its box to ControlStates after a change of current tab, a new tab
 * layout or a resize.
 */
#include "ui/kit/tab_bar.hpp"

#include <QFontMetrics>

#include "ui/kit/control_states.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {
constexpr int kUnderlinePadding = 16;
constexpr int kRaisedGlyphPx = 13;
constexpr int kRaisedMinWidth = 80;
}  // namespace

VornTabBar::VornTabBar(Look look, QWidget* parent)
    : QTabBar(parent),
      look_(look),
      states_(new ControlStates(this, look == Look::underline ? 0.0 : double(vorn::kSmallRadius))) {
    setProperty(VornStyle::kLookProperty, look == Look::underline ? VornStyle::kUnderlineLook : VornStyle::kRaisedLook);
    setFont(vorn::textFont(look == Look::underline ? vorn::font::body : vorn::font::caption));
    setIconSize(QSize(kRaisedGlyphPx, kRaisedGlyphPx));
    setAttribute(Qt::WA_Hover);
    setDrawBase(false);
    setExpanding(look == Look::raised);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(look == Look::raised ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QTabBar::currentChanged, this, [this] { placeRing(); });
}

int VornTabBar::addGlyphTab(std::optional<char32_t> glyph, const QString& text) {
    return glyph ? addTab(glyphIcon(*glyph), text) : addTab(text);
}

void VornTabBar::setTabHeight(int height) {
    tabHeight_ = height;
    updateGeometry();
}

bool VornTabBar::focusRingVisible() const { return states_->focusRingVisible(); }

// Each inner edge gives up half the gap, while the first tab's left edge and the last tab's right
// edge stay flush with the bar. A lone tab keeps its whole rectangle. VornStyle trims raised tabs
// the same way, so ring and painted box agree.
QRect VornTabBar::tabBox(int index) const {
    QRect box = tabRect(index);
    if (look_ == Look::raised) {
        const int half = VornStyle::kRaisedTabGap / 2;
        if (index > 0) box.adjust(half, 0, 0, 0);
        if (index < count() - 1) box.adjust(0, 0, -half, 0);
    }
    return box;
}

QSize VornTabBar::tabSizeHint(int index) const {
    if (look_ == Look::raised) return {kRaisedMinWidth, kRaisedHeight};
    // As wide as the text at its chosen weight, so that choosing a tab moves nothing.
    QFont chosen = font();
    // Text 40 px wide in semibold gives a tab of 40 + 2 * 16 = 72 px.
    chosen.setWeight(QFont::DemiBold);
    return {QFontMetrics(chosen).horizontalAdvance(tabText(index)) + 2 * kUnderlinePadding, tabHeight_};
}

QSize VornTabBar::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

void VornTabBar::tabLayoutChange() {
    // The base class goes first, so that placeRing() reads the new tab rectangles.
    QTabBar::tabLayoutChange();
    placeRing();
}

void VornTabBar::resizeEvent(QResizeEvent* event) {
    QTabBar::resizeEvent(event);
    placeRing();
}

void VornTabBar::placeRing() {
    // With no current tab the index is -1 and the ring gets no box.
    states_->setRingBox(currentIndex() >= 0 ? std::optional<QRect>(tabBox(currentIndex())) : std::nullopt);
}

}  // namespace corlith::ui
