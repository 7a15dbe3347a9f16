// Draws the program's icon, our own mark: a lens ring in the accent around a "V", on the theme's
// near-black. usage: make_app_icon OUTPUT.png SIZE
// Shapes only (no text), so no font or display is needed; the build runs it to make the icon that
// the UI's resources carry.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_app_icon OUTPUT.png SIZE\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 4096) {
        std::fprintf(stderr, "make_app_icon: SIZE must lie between 16 and 4096\n");
        return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);  // drawn on a 256-unit square

    QLinearGradient ground(0, 0, 0, 256);
    ground.setColorAt(0, QColor(0xFF1C1C20));
    ground.setColorAt(1, QColor(0xFF09090B));
    p.setPen(QPen(QColor(0xFF27272A), 4));
    p.setBrush(ground);
    p.drawRoundedRect(QRectF(2, 2, 252, 252), 56, 56);

    QLinearGradient lens(48, 48, 208, 208);
    lens.setColorAt(0, QColor(0xFF81A1C1));
    lens.setColorAt(1, QColor(0xFF5E81AC));
    p.setPen(QPen(QBrush(lens), 14));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(128, 128), 78, 78);

    QPainterPath v;
    v.moveTo(90, 98);
    v.lineTo(128, 166);
    v.lineTo(166, 98);
    p.setPen(QPen(QColor(0xFFFAFAFA), 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(v);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF81A1C1));
    p.drawEllipse(QPointF(176, 74), 9, 9);
    p.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "make_app_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
