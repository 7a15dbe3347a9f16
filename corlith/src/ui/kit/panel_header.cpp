/*
 * Paints a fixed-height bar and lays out one row: the title, the actions, then an optional close
 * button. That order rests on actions_, the number of actions added, and on close_, null while
 * there is no button. The label holds the title's text, and a click on the close button goes out
 * as closeRequested.
 */
#include "ui/kit/panel_header.hpp"

#include "ui/kit/label.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"

namespace corlith::ui {

namespace {
constexpr int kMargin = 12;
constexpr int kTitleGap = 8;
constexpr double kLetterSpacing = 0.2;

QFont titleFont() {
    QFont f = vorn::textFont(vorn::font::title);
    f.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    return f;
}
}  // namespace

VornPanelHeader::VornPanelHeader(const QString& title, QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)), title_(new VornLabel(title, titleFont(), &VornuiTheme::foreground, this)) {
    setFixedHeight(vorn::kPanelHeaderHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_->setContentsMargins(kMargin, 0, kMargin, 0);
    row_->setSpacing(0);
    title_->setObjectName(QStringLiteral("vorn_panel_title"));
    // Ignored keeps a long title from widening the header; with stretch 1 it takes the width left
    // over and is elided there.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setContentsMargins(0, 0, kTitleGap, 1);  // centred above the bottom line
    row_->addWidget(title_, 1);
    // The label has its text already; this sets the header's accessible name.
    setTitle(title);
}

QString VornPanelHeader::title() const { return title_->text(); }

void VornPanelHeader::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

void VornPanelHeader::addAction(QWidget* action) {
    // The title is at index 0, so the first action goes to 1 and the second to 2, ahead of a close
    // button already there.
    row_->insertWidget(1 + actions_++, action, 0, Qt::AlignVCenter);
}

void VornPanelHeader::setClosable(bool closable) {
    if (closable == (close_ != nullptr)) return;
    if (!closable) {
        // Deleting the button also takes it out of the row; close_ must then be null for the check
        // above.
        delete close_;
        close_ = nullptr;
        return;
    }
    close_ = new VornIconButton(glyph::kX, QStringLiteral("Close"), this);
    close_->setGlyphSize(14);
    close_->setInsets({});
    close_->setMinimumBoxSize({24, 24});
    connect(close_, &QAbstractButton::clicked, this, &VornPanelHeader::closeRequested);
    row_->addWidget(close_, 0, Qt::AlignVCenter);
}

QSize VornPanelHeader::sizeHint() const { return {240, vorn::kPanelHeaderHeight}; }

void VornPanelHeader::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.fillRect(rect(), toColor(theme.panel));
    p.fillRect(QRect(0, height() - 1, width(), 1), toColor(vorn::kSeparator));
}

}  // namespace corlith::ui
