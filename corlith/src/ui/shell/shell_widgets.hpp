// Small painted pieces of the editor frame: a box on one of the theme's roles with optional
// one-pixel edges, a flat text button, and the tabs of the top bar and of the left sidebar.
#pragma once

#include <QAbstractButton>
#include <QRgb>
#include <QWidget>

#include <optional>

#include "ui/kit/focus_button.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

class FocusRing;

// A painted button of the frame: Space and Enter activate it, and its ring shows for keyboard
// focus only.
class FrameButton : public VornFocusButton {
public:
    FrameButton(const QString& accessibleName, double ringRadius, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusChanged() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hovered() const { return hovered_; }

private:
    FocusRing* ring_;
    bool hovered_ = false;
};

// A box filled with a theme role (or a fixed colour), with one-pixel lines in `border` on the
// chosen edges.
class ThemedBox : public QWidget {
public:
    using Role = QRgb VornuiTheme::*;
    ThemedBox(const QString& name, Role fill, Qt::Edges edges = {}, QWidget* parent = nullptr);
    // A fixed colour in place of the role (the start-up banner's).
    void setFixedFill(QRgb color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role fill_;
    std::optional<QRgb> fixedFill_;
    Qt::Edges edges_;
};

// A line of text painted in a font and a theme role (or a fixed colour): cut with an ellipsis when
// too long, or wrapped onto more lines. Painted rather than a QLabel, which the application's style
// sheet would give its own font size.
class TextLine : public QWidget {
public:
    TextLine(const QString& text, const QFont& font, ThemedBox::Role color, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    void setFixedColor(QRgb color);
    void setWordWrap(bool wrap);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    ThemedBox::Role color_;
    std::optional<QRgb> fixedColor_;
    bool wrap_ = false;
};

// One glyph of the icon font in a theme role, centred in its box.
class GlyphLabel : public QWidget {
public:
    GlyphLabel(char32_t glyph, int pixelSize, ThemedBox::Role color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char32_t glyph_;
    int pixelSize_;
    ThemedBox::Role color_;
};

// A flat button of white 12 px semibold text, lit on hover (the banner's "DISMISS").
class FlatTextButton : public FrameButton {
public:
    FlatTextButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A module tab of the top bar: the label in 12 px, semibold in the accent when active, regular
// and muted otherwise, over a 2 px underline in the accent when active; as tall as the bar.
class ModuleTab : public FrameButton {
public:
    static constexpr int kUnderline = 2;
    ModuleTab(const QString& label, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return active_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_ = false;
};

// A tab of the left sidebar: an icon (13 px) and a label (11 px) centred; the chosen one raised on
// the panel colour with a one-pixel border and radius 4, its label in the foreground at weight
// 600; the other flat and muted at weight 500.
class SidebarTab : public FrameButton {
public:
    SidebarTab(char32_t glyph, const QString& label, QWidget* parent = nullptr);
    void setChosen(bool chosen);
    bool isChosen() const { return chosen_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char32_t glyph_;
    bool chosen_ = false;
};

}  // namespace corlith::ui
