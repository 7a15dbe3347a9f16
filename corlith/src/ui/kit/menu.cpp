#include "ui/kit/menu.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "ui/kit/control_states.hpp"
#include "ui/kit/glyph_icon.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/tween.hpp"
#include "ui/kit/vorn_style.hpp"

namespace corlith::ui {

namespace {

constexpr int kAnchorGap = 4;
constexpr int kBoxPadding = 4;  // above and below the rows, and beside them for their rings
constexpr int kDividerInset = 8;
constexpr int kDividerSpace = 4;
constexpr int kShadowOffset = 8;
constexpr double kShadowBlur = 24;

class MenuLayer;

// The menu's one report, from the event loop; then the menu goes.
void answer(VornMenu* menu, std::optional<QVariant> value) {
    QTimer::singleShot(0, menu, [menu, value = std::move(value)] {
        if (value) emit menu->chosen(*value);
        else emit menu->dismissed();
        menu->deleteLater();
    });
}

// The keys the menu answers itself, ahead of any shortcut the window binds to them.
bool menuKey(QEvent* e) {
    if (e->type() != QEvent::ShortcutOverride) return false;
    switch (static_cast<QKeyEvent*>(e)->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Up:
    case Qt::Key_Down:
        e->accept();
        return true;
    default:
        return false;
    }
}

// A row: a stock tool button that VornStyle draws in the menu-row look (its icon in the slot,
// the label beside it, the hover fill); its ControlStates give the hover fade and the ring.
class MenuRow : public QToolButton {
public:
    MenuRow(const VornMenuEntry& entry, MenuLayer* layer, QWidget* parent);
    const VornMenuEntry& entry() const { return entry_; }
    bool focusRingVisible() const { return states_->focusRingVisible(); }
    QSize sizeHint() const override;

protected:
    bool event(QEvent* e) override { return menuKey(e) || QToolButton::event(e); }
    void keyPressEvent(QKeyEvent*) override;

private:
    VornMenuEntry entry_;
    MenuLayer* layer_;
    ControlStates* states_;
};

// A divider: a line in the separator colour, inset from the box's sides.
QWidget* makeMenuDivider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* inset = new QHBoxLayout(holder);
    inset->setContentsMargins(kDividerInset, kDividerSpace, kDividerInset, kDividerSpace);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, toColor(vorn::kSeparator));
    line->setPalette(colours);
    inset->addWidget(line);
    return holder;
}

// The menu's box: rows in a column; Tab and the arrow keys stay among its rows.
class MenuBox : public QWidget {
public:
    explicit MenuBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("vorn_menu"));
        setFocusPolicy(Qt::StrongFocus);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
        column->setSpacing(0);
        column->setSizeConstraint(QLayout::SetNoConstraint);
    }

    std::vector<MenuRow*> rows;

    // Moves focus `step` rows from the focused one (from outside the rows: to the first or last).
    void moveFocus(int step) {
        if (rows.empty()) return;
        const auto at = std::find(rows.begin(), rows.end(), focusWidget());
        int i;
        if (at == rows.end())
            i = step > 0 ? 0 : int(rows.size()) - 1;
        else
            i = std::clamp(int(at - rows.begin()) + step, 0, int(rows.size()) - 1);
        rows[std::size_t(i)]->setFocus(Qt::TabFocusReason);
    }

protected:
    bool event(QEvent* e) override { return menuKey(e) || QWidget::event(e); }
    bool focusNextPrevChild(bool next) override {
        if (rows.empty()) return true;
        const auto at = std::find(rows.begin(), rows.end(), focusWidget());
        const int n = int(rows.size());
        const int i = at == rows.end() ? (next ? 0 : n - 1) : (int(at - rows.begin()) + (next ? 1 : n - 1)) % n;
        rows[std::size_t(i)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Down) return moveFocus(1);
        if (e->key() == Qt::Key_Up) return moveFocus(-1);
        QWidget::keyPressEvent(e);
    }

    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toColor(theme.borderStrong), 1));
        p.setBrush(toColor(theme.popover));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), vorn::kOverlayRadius, vorn::kOverlayRadius);
    }
};

// The barrier over the whole window, which holds the menu; a click on it closes the menu.
class MenuLayer : public QWidget {
public:
    MenuLayer(QWidget* window, std::optional<QRect> anchor, const std::vector<VornMenuEntry>& entries,
              VornMenu* menu)
        : QWidget(window), window_(window), anchor_(anchor), menu_(menu), box_(new MenuBox(this)) {
        setObjectName(QStringLiteral("vorn_menu_barrier"));
        setAccessibleName(QStringLiteral("Close menu"));
        setAttribute(Qt::WA_NoSystemBackground);
        int index = 0;
        for (const VornMenuEntry& e : entries) {
            if (e.divider) {
                box_->layout()->addWidget(makeMenuDivider(box_));
                continue;
            }
            auto* row = new MenuRow(e, this, box_);
            if (row->objectName().isEmpty()) row->setObjectName(QStringLiteral("vorn_menu_item_%1").arg(index));
            ++index;
            box_->rows.push_back(row);
            box_->layout()->addWidget(row);
        }
        window_->installEventFilter(this);
        place();
        fadeIn(this);
        show();
        raise();
        previousFocus_ = QApplication::focusWidget();
        box_->setFocus(Qt::PopupFocusReason);
    }

    ~MenuLayer() override {
        // The window went away with the menu open: the caller learns it was dismissed.
        if (!answered_) answer(menu_, std::nullopt);
    }

    void close(std::optional<QVariant> value) {
        if (answered_) return;
        answered_ = true;
        answer(menu_, std::move(value));
        if (previousFocus_ && previousFocus_->isVisible()) previousFocus_->setFocus(Qt::PopupFocusReason);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        fadeOutAndDelete(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && e->type() == QEvent::Resize) place();
        return QWidget::eventFilter(watched, e);
    }

    void mousePressEvent(QMouseEvent*) override { close(std::nullopt); }

    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) return close(std::nullopt);
        QWidget::keyPressEvent(e);
    }

    void paintEvent(QPaintEvent*) override {
        // The box's shadow: black at 60 %, 8 px lower, blurred by 24 (a sigma of 24 / sqrt(3) + 0.5),
        // in one-pixel bands outward from the box.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF box = QRectF(box_->geometry()).translated(0, kShadowOffset);
        const double sigma = kShadowBlur * 0.57735 + 0.5;
        const int reach = int(std::ceil(2 * sigma));
        QColor shade = toColor(vorn::kMenuShadow);
        const double alpha = shade.alphaF();
        auto rounded = [&](double grow) {
            QPainterPath path;
            path.addRoundedRect(box.adjusted(-grow, -grow, grow, grow), vorn::kOverlayRadius + grow,
                                vorn::kOverlayRadius + grow);
            return path;
        };
        for (int band = reach; band > -reach; --band) {
            const double coverage = 0.5 * std::erfc((band - 0.5) / (sigma * std::sqrt(2.0)));
            shade.setAlphaF(float(alpha * coverage));
            p.setBrush(shade);
            p.drawPath(rounded(band).subtracted(rounded(band - 1)));
        }
    }

private:
    void place() {
        setGeometry(window_->rect());
        const QSize overlay = size();
        QSize natural = box_->sizeHint();
        for (MenuRow* row : box_->rows) natural.setWidth(std::max(natural.width(), row->sizeHint().width() + 2 * kBoxPadding));
        const QSize menu = natural.boundedTo(overlay);
        box_->setGeometry(QRect(vornMenuPosition(anchor_, menu, overlay), menu));
        update();
    }

    QWidget* window_;
    std::optional<QRect> anchor_;
    VornMenu* menu_;  // not a child: it reports after the layer has gone
    MenuBox* box_;
    QPointer<QWidget> previousFocus_;
    bool answered_ = false;

    friend class MenuRow;
};

MenuRow::MenuRow(const VornMenuEntry& entry, MenuLayer* layer, QWidget* parent)
    : QToolButton(parent), entry_(entry), layer_(layer), states_(new ControlStates(this, vorn::kControlRadius)) {
    setObjectName(entry.key);
    setProperty(VornStyle::kLookProperty, QString::fromLatin1(VornStyle::kMenuRowLook));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setText(entry.label);
    setAccessibleName(entry.label);
    setFont(vorn::textFont(vorn::font::body));
    setIconSize(QSize(VornStyle::kMenuRowSlot, VornStyle::kMenuRowSlot));
    // The accent check mark marks the chosen row in place of its icon.
    if (entry.selected) setIcon(glyphIcon(glyph::kCheck, VornuiTheme::of(this).accent));
    else if (entry.icon) setIcon(glyphIcon(*entry.icon, VornuiTheme::of(this).mutedForeground));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(vorn::kMenuRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QToolButton::clicked, this, [this] { layer_->close(entry_.value); });
}

QSize MenuRow::sizeHint() const {
    // The exact advance rounded up, and a pixel to spare: the label is elided against its fractional width.
    const int label = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(entry_.label))) + 1;
    return {VornStyle::kMenuRowLabelLeft + label + VornStyle::kMenuRowMargin, vorn::kMenuRowHeight};
}

void MenuRow::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Space:
        // A row is chosen on the press, as Enter chooses it.
        if (!e->isAutoRepeat()) click();
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        static_cast<MenuBox*>(parentWidget())->moveFocus(e->key() == Qt::Key_Down ? 1 : -1);
        return;
    default:
        QToolButton::keyPressEvent(e);
    }
}

}  // namespace

VornMenuEntry VornMenuEntry::item(QVariant value, QString label, std::optional<char32_t> icon, bool selected, QString key) {
    VornMenuEntry e;
    e.value = std::move(value);
    e.label = std::move(label);
    e.icon = icon;
    e.selected = selected;
    e.key = std::move(key);
    return e;
}

VornMenuEntry VornMenuEntry::separator() {
    VornMenuEntry e;
    e.divider = true;
    return e;
}

std::optional<QRect> vornMenuAnchorRect(const QWidget* w) {
    if (w == nullptr || !w->isVisible() || w->size().isEmpty()) return std::nullopt;
    const QWidget* window = w->window();
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

QPoint vornMenuPosition(std::optional<QRect> anchor, QSize menu, QSize overlay) {
    if (!anchor) return {0, 0};
    const int x = std::clamp(anchor->left(), 0, std::max(0, overlay.width() - menu.width()));
    const int y = std::clamp(anchor->top() + anchor->height() + kAnchorGap, 0, std::max(0, overlay.height() - menu.height()));
    return {x, y};
}

VornMenu* showVornMenu(QWidget* context, std::optional<QRect> anchor, std::vector<VornMenuEntry> entries) {
    auto* menu = new VornMenu;
    if (context == nullptr) answer(menu, std::nullopt);
    else new MenuLayer(context->window(), anchor, entries, menu);
    return menu;
}

}  // namespace corlith::ui
