/*
 * Draws one glyph of the icon font as text whenever the icon is painted, so no fixed-size picture
 * is stored. Requests for a picture go from pixmap() through scaledPixmap() to the same paint()
 * that draws directly on a widget.
 */
#include "ui/kit/glyph_icon.hpp"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(char32_t glyph, std::optional<QRgb> color) : glyph_(glyph), color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Without a colour of its own the glyph takes the ink the painter draws text with.
        const QColor ink = mode == QIcon::Disabled ? toColor(VornuiTheme::of(nullptr).mutedForeground)
                                                   : color_ ? toColor(*color_) : painter->pen().color();
        painter->save();
        // The font size follows the height alone; a wider rectangle only centres the glyph.
        painter->setFont(vorn::iconFont(rect.height()));
        painter->setPen(ink);
        painter->drawText(rect, Qt::AlignCenter, vorn::glyphText(glyph_));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The pixmap holds device pixels while painting stays in logical ones: size 16 at scale 2
        // makes 32 x 32 pixels, yet paint() still gets a 16 x 16 rectangle.
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // paint() falls back to the painter's pen, so the pen must be set first.
        p.setPen(toColor(VornuiTheme::of(nullptr).foreground));
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(glyph_, color_); }
    QString key() const override { return QStringLiteral("vorn-glyph"); }

private:
    char32_t glyph_;
    std::optional<QRgb> color_;
};

}  // namespace

// The QIcon takes ownership of the engine.
QIcon glyphIcon(char32_t glyph, std::optional<QRgb> color) { return QIcon(new GlyphIconEngine(glyph, color)); }

}  // namespace corlith::ui
