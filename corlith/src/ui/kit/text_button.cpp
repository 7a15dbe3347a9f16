/*
 * Configures a QPushButton for one of four text looks and computes its size, while VornStyle
 * paints it from the look property. The banner look differs throughout: it has its own font and a
 * ring radius, and takes its height from the font instead of the fixed kHeight.
 */
#include "ui/kit/text_button.hpp"

#include "ui/kit/control_states.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {
constexpr int kInset = VornStyle::kTextButtonInset;
constexpr int kGlyphSize = 14;
constexpr int kGlyphGap = VornStyle::kGlyphGap;
constexpr int kBannerPadding = 8;

const char* lookName(VornTextButton::Look look) {
    switch (look) {
    case VornTextButton::Look::filled: return VornStyle::kFilledLook;
    case VornTextButton::Look::outlined: return VornStyle::kOutlinedLook;
    case VornTextButton::Look::plain: return VornStyle::kPlainLook;
    case VornTextButton::Look::banner: return VornStyle::kBannerLook;
    }
    // Reached only by a value outside the enumeration, which is then drawn as plain.
    return VornStyle::kPlainLook;
}
}  // namespace

VornTextButton::VornTextButton(const QString& text, Look look, std::optional<char32_t> glyph, QWidget* parent)
    : QPushButton(text, parent),
      look_(look),
      states_(new ControlStates(this, look == Look::banner ? std::optional<double>(vorn::kSmallRadius) : std::nullopt)) {
    setProperty(VornStyle::kLookProperty, lookName(look));
    setFont(vorn::textFont(look == Look::banner ? vorn::font::bodyStrong : vorn::font::bodyMedium));
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Inside a QDialog push buttons are auto-default, so Enter pressed elsewhere in the dialog
    // could trigger this one.
    setAutoDefault(false);
    if (glyph) {
        setIcon(glyphIcon(*glyph));
        setIconSize(QSize(kGlyphSize, kGlyphSize));
    }
    if (look != Look::banner) {
        setFixedHeight(kHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
}

bool VornTextButton::focusRingVisible() const { return states_->focusRingVisible(); }

QSize VornTextButton::sizeHint() const {
    const QFontMetrics fm(font());
    // The width gains 8 px on either side, the height 8 px in total: text 50 px wide gives 66.
    if (look_ == Look::banner) return {fm.horizontalAdvance(text()) + 2 * kBannerPadding, fm.height() + kBannerPadding};
    int w = 2 * kInset + fm.horizontalAdvance(text());
    if (!icon().isNull()) w += kGlyphSize + kGlyphGap;
    return {w, kHeight};
}

// Leaves the text out, so a layout may squeeze the button and the style cuts the label with an
// ellipsis; a banner button keeps its full hint.
QSize VornTextButton::minimumSizeHint() const {
    return look_ == Look::banner ? sizeHint() : QSize(2 * kInset, kHeight);
}


}  // namespace corlith::ui
