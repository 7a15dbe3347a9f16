// VornModuleSection: a titled section of a panel that folds open and shut. Its 32 px header (the
// `panel` colour, a chevron that cross-fades between open and closed, the title in 13 px semibold,
// muted when dimmed) toggles it on a click, or on Space or Enter when focused; its body (12 px
// margins) grows and shrinks in 200 ms. Opening it scrolls the scroll area it lies in so that the
// section's top meets the area's top.
#pragma once

#include <QWidget>

#include "ui/kit/tween.hpp"

class QVBoxLayout;
class QVariantAnimation;

namespace corlith::ui {

class SectionHeader;

class VornModuleSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBodyMargin = 12;

    VornModuleSection(const QString& title, bool initiallyExpanded, QWidget* parent = nullptr);

    void addContent(QWidget* content);
    void setDimTitle(bool dim);
    bool dimTitle() const { return dim_; }
    QString title() const { return title_; }

    bool isExpanded() const { return expanded_; }
    void toggle();
    QWidget* header() const;
    QWidget* body() const { return body_; }
    // The body's growing and shrinking (tests drive its clock).
    QVariantAnimation* heightAnimation() const { return height_; }

signals:
    void expandedChanged(bool expanded);

private:
    friend class SectionHeader;
    void animateBody();
    void revealExpanded();

    QString title_;
    bool expanded_;
    bool dim_ = false;
    SectionHeader* header_;
    QWidget* body_;
    QVBoxLayout* content_;
    QVariantAnimation* height_;
    bool revealing_ = false;
};

}  // namespace corlith::ui
