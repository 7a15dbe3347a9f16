#include "ui/shell/splash_screen.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

constexpr int kLogoSize = 84;
constexpr int kGlow = 18;
constexpr int kBarWidth = 240;
constexpr int kBarHeight = 4;
constexpr int kBarCycleMs = 1400;
constexpr int kTipWidth = 360;
constexpr int kTipPadding = 12;
constexpr int kSplashCardPadding = 32;
constexpr int kSplashGap = 16;

}  // namespace

// The overlay: an opaque near-black cover with the card in its centre, all painted here. The card
// is drawn once into a pixmap and the running bar over it, so the bar's frames cost a blit and a
// rectangle. After the first frame (the window's own, which the program reports) the overlay says
// it paints every pixel it covers, so nothing under it is painted while it shows.
class SplashOverlay : public QWidget {
public:
    SplashOverlay(QWidget* parent, QString tip) : QWidget(parent), tip_(std::move(tip)) {
        // Before the name, whose change event makes and keeps the overlay's accessible interface.
        installAccessibility();
        setObjectName(QStringLiteral("splash_overlay"));
        setAccessibleName(QStringLiteral("Velquin"));
        card_ = new QVariantAnimation(this);
        card_->setDuration(VelquinSplashScreen::kCardAnimationMs);
        card_->setStartValue(0.0);
        card_->setEndValue(1.0);
        connect(card_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toDouble();
            update();
        });
        bar_ = new QVariantAnimation(this);
        bar_->setDuration(kBarCycleMs);
        bar_->setStartValue(0.0);
        bar_->setEndValue(1.0);
        bar_->setLoopCount(-1);
        connect(bar_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            barPhase_ = v.toDouble();
            // Before the first painted card its place is not known yet; the card's frames paint all.
            if (layout_) update(barRect().toAlignedRect().adjusted(-2, -2, 2, 2));
        });
    }

    void start() {
        card_->start();
        bar_->start();
    }

    // The card's texts, in the order they are drawn: the title, the subtitle and the tip.
    static constexpr int kTexts = 3;
    QString text(int i) const {
        switch (i) {
        case 0: return QStringLiteral("Velquin");
        case 1: return QStringLiteral("Professional AI Photo Workstation");
        default: return tip_;
        }
    }
    // Where text i is drawn, in the overlay's coordinates (the card at its full size).
    QRect textRect(int i) {
        const Layout& l = layout();
        const QRectF r = i == 0 ? l.title : i == 1 ? l.subtitle : l.tip;
        return r.translated(cardRect().topLeft()).toAlignedRect();
    }

    double fade() const { return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(progress_); }
    double scale() const { return 0.92 + 0.08 * QEasingCurve(QEasingCurve::OutBack).valueForProgress(progress_); }

protected:
    void mousePressEvent(QMouseEvent*) override {}  // the editor underneath takes no clicks yet

    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), toColor(theme.background));
        if (!testAttribute(Qt::WA_OpaquePaintEvent))
            QTimer::singleShot(0, this, [this] { setAttribute(Qt::WA_OpaquePaintEvent); });
        // The first frame comes before the card has begun to fade in: the cover alone, which needs
        // neither the logo nor the fonts yet.
        if (fade() <= 0) return;
        const QRectF card = cardRect();
        p.translate(card.center());
        p.scale(scale(), scale());
        p.translate(-card.center());
        p.setOpacity(fade());
        p.drawPixmap(card.topLeft(), cardPixmap(theme));

        // The bar runs without a value: a segment of the accent slides along the dark track.
        const QRectF bar = barRect();
        p.setPen(Qt::NoPen);
        p.setBrush(toColor(theme.border));
        p.drawRoundedRect(bar, vorn::kSmallRadius / 2.0, vorn::kSmallRadius / 2.0);
        QPainterPath track;
        track.addRoundedRect(bar, vorn::kSmallRadius / 2.0, vorn::kSmallRadius / 2.0);
        p.setClipPath(track, Qt::IntersectClip);
        const double t = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(barPhase_);
        const double segment = bar.width() * 0.4;
        const double x = bar.left() - segment + t * (bar.width() + segment);
        p.setBrush(toColor(theme.accent));
        p.drawRect(QRectF(x, bar.top(), segment, bar.height()));
    }

private:
    // The card's texts reach assistive technology as the overlay's children.
    static void installAccessibility();

    // The card's parts, from the card's top left corner.
    struct Layout {
        QSizeF card;
        QRectF logo, title, subtitle, bar, tip;
    };

    // The card's column, only as tall as its content; measured once, the texts never change.
    const Layout& layout() {
        if (layout_) return *layout_;
        const QFontMetrics title(vorn::textFont(vorn::font::display));
        const QFontMetrics subtitle(vorn::textFont(vorn::font::subtitle));
        const QFontMetrics tip(vorn::textFont(vorn::font::body));
        const int tipText = tip.boundingRect(QRect(0, 0, kTipWidth - 2 * kTipPadding, 1000), Qt::TextWordWrap, tip_).height();
        const double inner = kTipWidth;
        const double heights[] = {double(kLogoSize), double(title.height()), double(subtitle.height()), double(kBarHeight),
                                  double(tipText + 2 * kTipPadding)};
        double total = 0;
        for (double h : heights) total += h;
        total += kSplashGap * 4 + 8;  // and a little more room above the title than between the rest
        Layout l;
        l.card = QSizeF(inner + 2 * kSplashCardPadding, total + 2 * kSplashCardPadding);
        const double cx = l.card.width() / 2;
        double y = kSplashCardPadding;
        l.logo = QRectF(cx - kLogoSize / 2.0, y, kLogoSize, kLogoSize);
        y += kLogoSize + kSplashGap + 8;
        l.title = QRectF(0, y, l.card.width(), title.height());
        y += title.height() + kSplashGap;
        l.subtitle = QRectF(0, y, l.card.width(), subtitle.height());
        y += subtitle.height() + kSplashGap;
        l.bar = QRectF(cx - kBarWidth / 2.0, y, kBarWidth, kBarHeight);
        y += kBarHeight + kSplashGap;
        l.tip = QRectF(cx - inner / 2, y, inner, tipText + 2 * kTipPadding);
        layout_ = l;
        return *layout_;
    }

    // Centred in the window, on whole pixels so that its picture is drawn as it was made.
    QRectF cardRect() {
        const QSizeF card = layout().card;
        return QRectF(QPointF(std::round((width() - card.width()) / 2), std::round((height() - card.height()) / 2)), card);
    }

    QRectF barRect() { return layout().bar.translated(cardRect().topLeft()); }

    // Everything of the card but the running bar, on the cover's colour, drawn at the screen's
    // pixel ratio the first time it is needed there.
    const QPixmap& cardPixmap(const VornuiTheme& theme) {
        const qreal dpr = devicePixelRatioF();
        if (!cardPixmap_.isNull() && cardPixmap_.devicePixelRatio() == dpr) return cardPixmap_;
        const Layout& l = layout();
        QPixmap pixmap((l.card * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(toColor(theme.background));
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF card(QPointF(0, 0), l.card);

        p.setPen(QPen(toColor(theme.border), 1));
        p.setBrush(toColor(theme.panel));
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), vorn::kOverlayRadius, vorn::kOverlayRadius);

        // The logo in a circle, with a glow of the accent around it.
        const QPixmap logo(QString::fromLatin1(kAppIconResource));
        const QPointF centre = l.logo.center();
        QRadialGradient glow(centre, kLogoSize / 2.0 + kGlow);
        QColor accent = toColor(theme.accent);
        const double inner = (kLogoSize / 2.0) / (kLogoSize / 2.0 + kGlow);
        accent.setAlphaF(0.45f);
        glow.setColorAt(inner, accent);
        accent.setAlphaF(0);
        glow.setColorAt(1, accent);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, kLogoSize / 2.0 + kGlow, kLogoSize / 2.0 + kGlow);
        p.save();
        QPainterPath circle;
        circle.addEllipse(l.logo);
        p.setClipPath(circle);
        p.drawPixmap(l.logo.toRect(), logo);
        p.restore();

        p.setPen(toColor(theme.foreground));
        p.setFont(vorn::textFont(vorn::font::display));
        p.drawText(l.title, Qt::AlignCenter, text(0));
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::textFont(vorn::font::subtitle));
        p.drawText(l.subtitle, Qt::AlignCenter, text(1));

        p.setPen(QPen(toColor(theme.border), 1));
        p.setBrush(toColor(theme.surface));
        p.drawRoundedRect(l.tip.adjusted(0.5, 0.5, -0.5, -0.5), vorn::kControlRadius, vorn::kControlRadius);
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::textFont(vorn::font::body));
        p.drawText(l.tip.adjusted(kTipPadding, kTipPadding, -kTipPadding, -kTipPadding), Qt::AlignCenter | Qt::TextWordWrap,
                   text(2));
        p.end();
        cardPixmap_ = std::move(pixmap);
        return cardPixmap_;
    }

    QString tip_;
    std::optional<Layout> layout_;
    QPixmap cardPixmap_;
    QVariantAnimation* card_;
    QVariantAnimation* bar_;
    double progress_ = 0;
    double barPhase_ = 0;
};

namespace {

// One of the card's texts as assistive technology reads it: static text where it is drawn.
class SplashTextAccessible : public QAccessibleInterface {
public:
    SplashTextAccessible(SplashOverlay* overlay, int index) : overlay_(overlay), index_(index) {}
    bool isValid() const override { return overlay_ != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return overlay_ ? overlay_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(overlay_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && overlay_ ? overlay_->text(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!overlay_) return {};
        const QRect r = overlay_->textRect(index_);
        return QRect(overlay_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }

private:
    QPointer<SplashOverlay> overlay_;
    int index_;
};

// The overlay, named "Velquin", with the card's texts as its children.
class SplashOverlayAccessible : public QAccessibleWidget {
public:
    explicit SplashOverlayAccessible(SplashOverlay* overlay) : QAccessibleWidget(overlay, QAccessible::Client) {
        for (int i = 0; i < SplashOverlay::kTexts; ++i)
            ids_.push_back(QAccessible::registerAccessibleInterface(new SplashTextAccessible(overlay, i)));
    }
    ~SplashOverlayAccessible() override {
        for (QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return int(ids_.size()); }
    QAccessibleInterface* child(int i) const override {
        return i >= 0 && i < int(ids_.size()) ? QAccessible::accessibleInterface(ids_[std::size_t(i)]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        for (std::size_t i = 0; i < ids_.size(); ++i)
            if (QAccessible::accessibleInterface(ids_[i]) == c) return int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (child(i)->rect().contains(x, y)) return child(i);
        return nullptr;
    }

private:
    std::vector<QAccessible::Id> ids_;
};

QAccessibleInterface* splashAccessible(const QString&, QObject* object) {
    auto* overlay = dynamic_cast<SplashOverlay*>(object);
    return overlay ? new SplashOverlayAccessible(overlay) : nullptr;
}

}  // namespace

void SplashOverlay::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(splashAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

const std::array<QString, 7>& VelquinSplashScreen::tips() {
    static const std::array<QString, 7> t = {
        QStringLiteral("\U0001F4A1 Tip: Use \"Select Subject\" to isolate portrait subjects with AI precision in seconds."),
        QStringLiteral("\U0001F4A1 Tip: Press \"O\" on your keyboard to toggle the red mask overlay on and off."),
        QStringLiteral("\U0001F4A1 Tip: In \"Palette & Harmony\", click \"Auto Harmonize\" to balance complementary colors."),
        QStringLiteral("\U0001F4A1 Tip: Hold Spacebar or use Middle-Click to pan around high-resolution images smoothly."),
        QStringLiteral("\U0001F4A1 Tip: Double-click any slider label to instantly reset its value back to 0."),
        QStringLiteral("\U0001F4A1 Tip: Use \"Face Skin\" and \"Hair\" masking to retouch portraits without affecting the "
                       "background."),
        QStringLiteral("\U0001F4A1 Tip: Color Grading: Cool shadows and warm highlights create a classic cinematic film look."),
    };
    return t;
}

VelquinSplashScreen::VelquinSplashScreen(QWidget* content, int durationMs, QWidget* parent)
    : QWidget(parent), content_(content), display_(new QTimer(this)),
      // A new random source, not seeded by us: the tip differs from start to start.
      tipIndex_(int(QRandomGenerator::securelySeeded().bounded(int(tips().size())))) {
    setObjectName(QStringLiteral("splash_screen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content_);
    auto* overlay = new SplashOverlay(this, tips()[std::size_t(tipIndex_)]);
    overlay->raise();
    overlay_ = overlay;
    display_->setSingleShot(true);
    display_->setInterval(durationMs);
    connect(display_, &QTimer::timeout, this, [this] {
        timeUp_ = true;
        hideWhenDone();
    });
}

QWidget* VelquinSplashScreen::overlay() const { return overlay_.data(); }

void VelquinSplashScreen::resizeEvent(QResizeEvent* event) {
    if (overlay_) overlay_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// The card appears with the first frame: from then on it runs its animation and its time.
void VelquinSplashScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_ || !overlay_) return;
    appeared_ = true;
    overlay_->setGeometry(rect());
    static_cast<SplashOverlay*>(overlay_.data())->start();
    display_->start();
}

void VelquinSplashScreen::startupFinished() {
    startupDone_ = true;
    hideWhenDone();
}

void VelquinSplashScreen::hideWhenDone() {
    if (!overlay_ || !timeUp_ || !startupDone_) return;
    overlay_->hide();
    overlay_->deleteLater();
    overlay_ = nullptr;
    emit splashHidden();
}

}  // namespace corlith::ui
