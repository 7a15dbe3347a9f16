// VornStyle: the theme as Qt's style over Fusion. It draws the stock controls in the theme's
// looks (text fields, tooltips, dialogs, scroll bars without arrow buttons, radio marks) and the kit's tool
// buttons, push buttons, tab bars, section headers, menu rows and the search field's glyph slot by
// the look each names in kLookProperty, so that the controls stay Qt's own
// widgets (their fonts, focus, keys and accessibility) and paint nothing themselves. Hover and
// press fades come from the control's ControlStates. Colours come from VornuiTheme; the palette
// and the font are the theme's.
#pragma once

#include <QFontMetrics>
#include <QProxyStyle>
#include <QStyleOptionToolButton>

class QStyleOptionButton;
class QStyleOptionTab;

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

// What a section header is drawn from beside a tool button's own: how far its chevron has turned
// open (0 closed, 1 open), whether the section is open, and whether its title is dimmed.
struct VornSectionOption : QStyleOptionToolButton {
    enum { Type = SO_CustomBase + 1 };
    VornSectionOption() { type = Type; }
    double open = 0;
    bool expanded = false;
    bool dim = false;
};

class VornStyle : public QProxyStyle {
    Q_OBJECT

public:
    // The kit's looks: a control names its look in this property, and the style draws it so.
    static constexpr const char* kLookProperty = "vornLook";
    static constexpr const char* kIconLook = "icon";            // VornIconButton
    static constexpr const char* kFilledLook = "filled";        // a text button on the accent
    static constexpr const char* kOutlinedLook = "outlined";    // on the panel colour, outlined
    static constexpr const char* kPlainLook = "plain";          // transparent until hovered
    static constexpr const char* kBannerLook = "banner";        // white text on a banner
    static constexpr const char* kUnderlineLook = "underline";  // tabs over an accent underline
    static constexpr const char* kRaisedLook = "raised";        // tabs, the chosen one raised
    static constexpr const char* kPillLook = "pill";            // small tabs, the chosen one outlined in the accent
    static constexpr const char* kCompactLook = "compact";      // small muted text after a glyph
    static constexpr const char* kStripLook = "strip";          // a muted glyph on the panel colour
    static constexpr const char* kSearchLook = "search";        // a search field's bare line edit
    static constexpr const char* kMenuRowLook = "menuRow";      // a row of a Vorn menu
    static constexpr const char* kChipLook = "chip";            // a checkable rounded label, filled in the accent while checked
    // A plain text button with this property set writes its text in the muted colour.
    static constexpr const char* kMutedInkProperty = "vornMutedInk";

    // A menu row: the margin at either end, the icon's slot after the first and the label after
    // the slot's gap.
    static constexpr int kMenuRowMargin = 8;
    static constexpr int kMenuRowSlot = 14;
    static constexpr int kMenuRowSlotGap = 8;
    static constexpr int kMenuRowLabelLeft = kMenuRowMargin + kMenuRowSlot + kMenuRowSlotGap;

    // A search field's leading glyph: its size, its slot's margin from the line edit's edge, and
    // the gap between the glyph and the text.
    static constexpr int kSearchGlyphSize = 14;
    static constexpr int kSearchGlyphMargin = 5;
    static constexpr int kSearchGlyphGap = 8;

    static constexpr int kRaisedTabGap = 4;     // between two raised tabs
    static constexpr int kTextButtonInset = 12;  // the text buttons' room either side
    static constexpr int kGlyphGap = 6;          // between a glyph and its text
    static constexpr int kScrollBarExtent = 8;   // a scroll bar's thickness: a groove with no arrow buttons
    static constexpr int kScrollBarHandleMin = 24;

    VornStyle(QStyle* base, const AppTheme& theme);

    // The width a compact button's glyph and text take, with its room on either side.
    static int compactContentWidth(const QFontMetrics& metrics, QSize iconSize, const QString& text);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;

private:
    void drawIconButton(const QStyleOptionToolButton& option, QPainter* painter, const QWidget* widget) const;
    void drawSectionHeader(const VornSectionOption& option, QPainter* painter, const QWidget* widget) const;
    void drawCompactButton(const QStyleOptionToolButton& option, QPainter* painter, const QWidget* widget) const;
    void drawMenuRow(const QStyleOptionToolButton& option, QPainter* painter, const QWidget* widget) const;
    void drawTextButton(const QString& look, const QStyleOptionButton& option, QPainter* painter,
                        const QWidget* widget) const;
    void drawTab(const QString& look, const QStyleOptionTab& option, QPainter* painter, const QWidget* widget) const;

    AppTheme theme_;
};

}  // namespace corlith::ui
