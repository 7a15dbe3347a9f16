#include "ui/kit/panel_header.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"

namespace corlith::ui {

namespace {
constexpr int kMargin = 12;
constexpr int kTitleGap = 8;
constexpr int kTitleSize = 13;
constexpr double kLetterSpacing = 0.2;

QFont titleFont() {
    QFont f = vorn::textFont(kTitleSize, 600);
    f.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    return f;
}
}  // namespace

VornPanelHeader::VornPanelHeader(const QString& title, QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    setFixedHeight(vorn::kPanelHeaderHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_->setContentsMargins(kMargin, 0, kMargin, 0);
    row_->setSpacing(0);
    row_->addStretch(1);  // the title's room
    setTitle(title);
}

void VornPanelHeader::setTitle(const QString& title) {
    title_ = title;
    setAccessibleName(title);
    update();
}

void VornPanelHeader::addAction(QWidget* action) {
    row_->insertWidget(1 + actions_++, action, 0, Qt::AlignVCenter);
}

void VornPanelHeader::setClosable(bool closable) {
    if (closable == (close_ != nullptr)) return;
    if (!closable) {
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
    // The title takes the room left of the first action.
    int right = width() - kMargin;
    if (QLayoutItem* first = row_->count() > 1 ? row_->itemAt(1) : nullptr; first && first->widget())
        right = first->widget()->x() - kTitleGap;
    const QFont font = titleFont();
    p.setFont(font);
    p.setPen(toColor(theme.foreground));
    const QRect room(kMargin, 0, std::max(0, right - kMargin), height() - 1);
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(title_, Qt::ElideRight, room.width()));
}

}  // namespace corlith::ui
