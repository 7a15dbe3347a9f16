#include "ui/kit/menu.hpp"

#include <cmath>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "ui/kit/focus_ring.hpp"
#include "ui/kit/focus_visibility.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/tween.hpp"

namespace corlith::ui {

namespace {

constexpr int kAnchorGap = 4;
constexpr int kBoxPadding = 4;  // above and below the rows, and beside them for their rings
constexpr int kRowMargin = 8;
constexpr int kSlot = 14;
constexpr int kSlotGap = 8;
constexpr int kLabelSize = 12;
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

class MenuRow : public QWidget {
public:
    MenuRow(const VornMenuEntry& entry, MenuLayer* layer, QWidget* parent);
    const VornMenuEntry& entry() const { return entry_; }
    bool focusRingVisible() const { return focus_.ringVisible(); }
    QSize sizeHint() const override;

protected:
    bool event(QEvent* e) override { return menuKey(e) || QWidget::event(e); }
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    void refresh();
    VornMenuEntry entry_;
    MenuLayer* layer_;
    bool hovered_ = false;
    FocusVisibility focus_;
    FocusRing* ring_;
    Tween highlight_;
};

class MenuDivider : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {2 * kDividerInset, 1 + 2 * kDividerSpace}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(kDividerInset, kDividerSpace, width() - 2 * kDividerInset, 1),
                                toColor(vorn::kSeparator));
    }
};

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
                box_->layout()->addWidget(new MenuDivider(box_));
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

        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0);
        setGraphicsEffect(fade);
        auto* in = new QPropertyAnimation(fade, "opacity", this);
        in->setDuration(vorn::kStateChangeMs);
        in->setStartValue(0.0);
        in->setEndValue(1.0);
        // Without the effect once it is opaque, the menu paints directly again.
        connect(in, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
        show();
        raise();
        in->start(QAbstractAnimation::DeleteWhenStopped);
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
        auto* fade = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(fade);
        auto* out = new QPropertyAnimation(fade, "opacity", this);
        out->setDuration(vorn::kStateChangeMs);
        out->setStartValue(1.0);
        out->setEndValue(0.0);
        connect(out, &QPropertyAnimation::finished, this, &QObject::deleteLater);
        out->start(QAbstractAnimation::DeleteWhenStopped);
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
    : QWidget(parent), entry_(entry), layer_(layer), ring_(new FocusRing(this, vorn::kControlRadius)), highlight_(this, 0) {
    setObjectName(entry.key);
    setAccessibleName(entry.label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(vorn::kMenuRowHeight);
}

QSize MenuRow::sizeHint() const {
    // The exact advance rounded up, and a pixel to spare: the label is elided against its fractional width.
    const int label = int(std::ceil(QFontMetricsF(vorn::textFont(kLabelSize)).horizontalAdvance(entry_.label))) + 1;
    return {kRowMargin + kSlot + kSlotGap + label + kRowMargin, vorn::kMenuRowHeight};
}

void MenuRow::refresh() {
    highlight_.animateTo(hovered_ || focus_.focused() ? 1 : 0);
    ring_->setRingVisible(focus_.ringVisible());
}

void MenuRow::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (highlight_.value() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), vorn::kControlRadius, vorn::kControlRadius);
        p.fillPath(path, toColor(lerpColor(theme.hover & 0x00FFFFFF, theme.hover, highlight_.value())));
    }
    const QRectF slot(kRowMargin, 0, kSlot, height());
    if (entry_.selected) {
        p.setPen(toColor(theme.accent));
        p.setFont(vorn::iconFont(kSlot));
        p.drawText(slot, Qt::AlignCenter, vorn::glyphText(glyph::kCheck));
    } else if (entry_.icon) {
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::iconFont(kSlot));
        p.drawText(slot, Qt::AlignCenter, vorn::glyphText(*entry_.icon));
    }
    const QFont font = vorn::textFont(kLabelSize);
    p.setFont(font);
    p.setPen(toColor(theme.foreground));
    const QRect label(kRowMargin + kSlot + kSlotGap, 0, std::max(0, width() - kRowMargin - (kRowMargin + kSlot + kSlotGap)),
                      height());
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(entry_.label, Qt::ElideRight, label.width()));
}

void MenuRow::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    refresh();
    QWidget::enterEvent(e);
}

void MenuRow::leaveEvent(QEvent* e) {
    hovered_ = false;
    refresh();
    QWidget::leaveEvent(e);
}

void MenuRow::mousePressEvent(QMouseEvent* e) {
    focus_.pointerPressed();
    e->accept();
}

void MenuRow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) layer_->close(entry_.value);
}

void MenuRow::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!e->isAutoRepeat()) layer_->close(entry_.value);
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        static_cast<MenuBox*>(parentWidget())->moveFocus(e->key() == Qt::Key_Down ? 1 : -1);
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void MenuRow::focusInEvent(QFocusEvent* e) {
    focus_.focusIn(e->reason(), true);
    refresh();
    QWidget::focusInEvent(e);
}

void MenuRow::focusOutEvent(QFocusEvent* e) {
    focus_.focusOut(e->reason());
    refresh();
    QWidget::focusOutEvent(e);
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
