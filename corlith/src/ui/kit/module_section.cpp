#include "ui/kit/module_section.hpp"

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/kit/control_states.hpp"
#include "ui/kit/vorn_style.hpp"

namespace corlith::ui {

// The header: a tool button VornStyle draws from a section option.
class SectionHeader : public QToolButton {
public:
    explicit SectionHeader(VornModuleSection* section)
        : QToolButton(section), section_(section), chevron_(this, section->isExpanded() ? 1 : 0, vorn::kExpandMs) {
        setObjectName(QStringLiteral("vorn_module_section_header"));
        new ControlStates(this, 0.0);
        setFixedHeight(vorn::kSectionHeaderHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFont(vorn::textFont(vorn::font::title));
        setText(section->title());
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, section, &VornModuleSection::toggle);
    }

    void expandedChanged() { chevron_.animateTo(section_->isExpanded() ? 1 : 0); }
    double chevronOpen() const { return chevron_.value(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        VornSectionOption option;
        initStyleOption(&option);
        option.open = chevron_.value();
        option.expanded = section_->isExpanded();
        option.dim = section_->dimTitle();
        p.drawComplexControl(QStyle::CC_ToolButton, option);
    }

private:
    VornModuleSection* section_;
    Tween chevron_;  // 1 open, 0 closed
};

VornModuleSection::VornModuleSection(const QString& title, bool initiallyExpanded, QWidget* parent)
    : QWidget(parent), title_(title), expanded_(initiallyExpanded), header_(new SectionHeader(this)),
      body_(new QWidget(this)), content_(new QVBoxLayout(body_)), height_(new QVariantAnimation(this)) {
    header_->setAccessibleName(title);
    // As tall as its header and its (growing or shrinking) body, never more.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    content_->setContentsMargins(kBodyMargin, kBodyMargin, kBodyMargin, kBodyMargin);
    content_->setSpacing(kBodyMargin);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(body_);
    body_->setVisible(expanded_);
    height_->setDuration(vorn::kExpandMs);
    height_->setEasingCurve(easeInOut());
    connect(height_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        body_->setMaximumHeight(v.toInt());
        if (revealing_) revealExpanded();
    });
    connect(height_, &QVariantAnimation::finished, this, [this] {
        if (expanded_)
            body_->setMaximumHeight(QWIDGETSIZE_MAX);
        else
            body_->hide();
        // The last step of the reveal, with the full height laid out.
        if (revealing_) {
            revealExpanded();
            revealing_ = false;
        }
    });
}

QWidget* VornModuleSection::header() const { return header_; }

void VornModuleSection::addContent(QWidget* content) { content_->addWidget(content); }

void VornModuleSection::setDimTitle(bool dim) {
    dim_ = dim;
    header_->update();
}

void VornModuleSection::toggle() {
    expanded_ = !expanded_;
    header_->expandedChanged();
    header_->update();
    animateBody();
    emit expandedChanged(expanded_);
    revealing_ = false;
    if (expanded_) {
        // After the next frame: the section has its place in the scroll area by then.
        revealing_ = true;
        QTimer::singleShot(0, this, [this] {
            if (revealing_) revealExpanded();
        });
    }
}

void VornModuleSection::animateBody() {
    const int from = body_->isVisible() ? body_->height() : 0;
    const int to = expanded_ ? body_->sizeHint().height() : 0;
    height_->stop();
    body_->setMaximumHeight(from);
    body_->show();
    if (!isVisible()) {
        body_->setMaximumHeight(expanded_ ? QWIDGETSIZE_MAX : 0);
        body_->setVisible(expanded_);
        return;
    }
    height_->setStartValue(from);
    height_->setEndValue(to);
    height_->start();
}

// Scrolls the nearest scroll area at once so that the section's top is at its top (as far as the
// area can scroll; while the body grows, it can scroll further, so this runs at each step). The
// layouts waiting on the body's new height run first: a layout takes a turn of the event loop
// for each level up to the area, and an area that has not grown yet stops the scroll short.
void VornModuleSection::revealExpanded() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(this)) continue;
        const int top = mapTo(area->widget(), QPoint(0, 0)).y();
        area->verticalScrollBar()->setValue(top);
        return;
    }
}

}  // namespace corlith::ui
